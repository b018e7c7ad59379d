// Run-ending reports and row allocation: every failure ends here, by default
// as one "ppm2uyvy: ..." message on standard error and exit status 1, those
// about the input naming it.
#include <sys/mman.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kv.h"
#include "kv_hooks.h"
#include "kv_internal.h"

namespace {

[[noreturn]] void report_and_exit(const char* message) {
    std::fprintf(stderr, "ppm2uyvy: %s\n", message);
    std::exit(EXIT_FAILURE);
}

kv_failure_handler failure_handler = report_and_exit;
void (*failure_cleanup)(void*) = nullptr;
void* failure_cleanup_context = nullptr;
size_t allocation_limit = SIZE_MAX;

// A name longer than twice this keeps this many bytes of its start and of
// its end; escaped, each byte takes at most 4 characters, so the result
// always fits kv_printable_size.
constexpr size_t kKeptNameBytes = 100;
static_assert(2 * 4 * kKeptNameBytes + 3 < kv_printable_size);

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character that starts `bytes` (of
// `count`), or 0 where none does: a stray continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF, or a character cut short.
size_t utf8_length(const unsigned char* bytes, size_t count) {
    const unsigned char lead = bytes[0];
    size_t length = 0;
    uint32_t code = 0;
    uint32_t smallest = 0;  // below this, a shorter form exists: overlong
    if (lead < 0x80) return 1;
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2, code = lead & 0x1Fu, smallest = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3, code = lead & 0x0Fu, smallest = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        length = 4, code = lead & 0x07u, smallest = 0x10000;
    } else {
        return 0;
    }
    if (length > count) return 0;
    for (size_t i = 1; i < length; ++i) {
        if (!is_utf8_continuation(static_cast<char>(bytes[i]))) return 0;
        code = code << 6 | (bytes[i] & 0x3Fu);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Copies `bytes` as a message shows them. Printable ASCII and well-formed
// UTF-8 letters stay as they are; control characters, C0 and DEL as well
// as C1 (U+0080 to U+009F, which terminals obey as NEL, CSI and the like),
// and bytes that are not UTF-8 become \n, \t, \r or \xHH, byte by byte.
char* append_escaped(char* out, const char* bytes, size_t count) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count;) {
        const unsigned char c = in[i];
        const size_t length = utf8_length(in + i, count - i);
        const bool c1_control = length == 2 && c == 0xC2 && in[i + 1] < 0xA0;
        if (length > 0 && (c >= 0x80 ? !c1_control : c >= 0x20 && c != 0x7F)) {
            std::memcpy(out, in + i, length);
            out += length;
            i += length;
            continue;
        }
        for (const size_t end = i + std::max<size_t>(length, 1); i < end; ++i) {
            if (in[i] == '\n' || in[i] == '\t' || in[i] == '\r') {
                *out++ = '\\';
                *out++ = in[i] == '\n' ? 'n' : in[i] == '\t' ? 't' : 'r';
            } else {
                out += std::snprintf(out, 5, "\\x%02x", in[i]);
            }
        }
    }
    return out;
}

}  // namespace

void kv_printable(const char* name, char (&out)[kv_printable_size]) {
    const size_t length = std::strlen(name);
    char* end = out;
    if (length <= 2 * kKeptNameBytes + 3) {
        end = append_escaped(end, name, length);
    } else {
        // Cut between characters, not inside a UTF-8 sequence.
        size_t head = kKeptNameBytes;
        while (head > 0 && is_utf8_continuation(name[head])) --head;
        size_t tail = length - kKeptNameBytes;
        while (tail < length && is_utf8_continuation(name[tail])) ++tail;
        end = append_escaped(end, name, head);
        end = append_escaped(end, "...", 3);
        end = append_escaped(end, name + tail, length - tail);
    }
    *end = '\0';
}

void fail(const kv_input* input, const char* format, ...) {
    char message[256];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    kv_error("%s: %s%s", input->name, input->header_label, message);
}

void fail_truncated(const kv_input* input) {
    fail(input, "unexpected end of file in %srow %d of %d", input->row_label, input->row,
         input->rows);
}

void kv_usage(const char* synopsis) { kv_error("usage: ppm2uyvy %s; try 'ppm2uyvy --help'", synopsis); }

void kv_set_failure_handler(kv_failure_handler handler) { failure_handler = handler; }

void kv_set_failure_cleanup(void (*cleanup)(void*), void* context) {
    failure_cleanup = cleanup;
    failure_cleanup_context = context;
}

void kv_set_allocation_limit(size_t bytes) { allocation_limit = bytes; }

void kv_error(const char* format, ...) {
    // No thread outlives the run, whichever way it ends.
    stop_every_thread();
    // Long enough for any message with a printable name.
    char message[2 * kv_printable_size];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (failure_cleanup != nullptr) failure_cleanup(failure_cleanup_context);
    failure_handler(message);
    std::abort();  // a handler that returns has broken its contract
}

namespace {

// The shared block: handed out from the front, and from the front again
// once every piece is back. It stays for the run, as the program's buffers
// do, so a harness that opens input after input reuses it. Threads that
// convert slices take their buffers themselves: under `block_lock`.
constexpr size_t kHugePage = 2 << 20;
struct shared_block {
    unsigned char* base;
    size_t used;
    int pieces;
} block{};
std::mutex block_lock;

// `bytes` (whole huge pages) aligned to 2 MiB and advised for huge pages,
// or null; where the advice is not taken, ordinary pages serve as well.
// Mapped directly, as malloc would write its bookkeeping on a page of its
// own just below the block.
void* map_huge_pages(size_t bytes) {
    void* mapped = bytes > allocation_limit ? MAP_FAILED
                                            : mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    // Keep the aligned part of the mapping; past it there is always some
    // of the extra huge page left over.
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + bytes), start + kHugePage - aligned);
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

size_t whole_huge_pages(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// A piece of the shared block while it has room, else huge pages of its
// own; null where memory is short, or the run ends unless it is `spare`.
void* buffer_of(size_t bytes, bool spare) {
    if (bytes > SIZE_MAX - kHugePage) {
        if (spare) return nullptr;
        kv_error("out of memory: a buffer of %zu bytes is too large", bytes);
    }
    const size_t rounded = (bytes + 63) / 64 * 64;
    void* buffer = nullptr;
    {
        const std::lock_guard<std::mutex> hold(block_lock);
        if (block.base == nullptr) block.base = static_cast<unsigned char*>(map_huge_pages(kHugePage));
        if (block.base != nullptr && rounded <= kHugePage - block.used) {
            buffer = block.base + block.used;
            block.used += rounded;
            ++block.pieces;
        }
    }
    if (buffer == nullptr) buffer = map_huge_pages(whole_huge_pages(rounded));
    if (buffer == nullptr && !spare) kv_error("out of memory: cannot allocate %zu bytes for a buffer", bytes);
    return buffer;
}

}  // namespace

void* kv_alloc_buffer(size_t bytes) { return buffer_of(bytes, false); }
void* kv_alloc_spare_buffer(size_t bytes) { return buffer_of(bytes, true); }

void kv_free_buffer(void* buffer, size_t bytes) {
    auto* start = static_cast<unsigned char*>(buffer);
    if (start == nullptr) return;
    const std::lock_guard<std::mutex> hold(block_lock);
    if (start < block.base || start >= block.base + kHugePage) {
        munmap(buffer, whole_huge_pages(bytes));
    } else if (--block.pieces == 0) {
        block.used = 0;
    }
}

void* kv_alloc_row(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        kv_error("out of memory: a row of %zu elements of %zu bytes is too large", count, size);
    }
    const size_t bytes = count * size;
    // Rows start on a cache line, so whole-vector loads and stores never
    // straddle two (a misaligned row costs the P6 read about a third more).
    // An empty row still gets a valid pointer.
    void* row = nullptr;
    if (bytes > allocation_limit || posix_memalign(&row, 64, bytes == 0 ? 1 : bytes) != 0) {
        kv_error("out of memory: cannot allocate %zu bytes for a row", bytes);
    }
    return row;
}
