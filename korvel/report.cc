// Run-ending reports and row allocation: every failure ends here, by default
// as one "ppm2uyvy: ..." message on standard error and exit status 1, those
// about the input naming it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
// always fits printable_name_size.
constexpr size_t kKeptNameBytes = 100;
static_assert(2 * 4 * kKeptNameBytes + 3 < printable_name_size);

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

char* append_escaped(char* out, const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c != 0x7F) {
            *out++ = static_cast<char>(c);
        } else if (c == '\n' || c == '\t' || c == '\r') {
            *out++ = '\\';
            *out++ = c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
        } else {
            out += std::snprintf(out, 5, "\\x%02x", c);
        }
    }
    return out;
}

}  // namespace

void printable_name(const char* name, char (&out)[printable_name_size]) {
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

void kv_set_failure_handler(kv_failure_handler handler) { failure_handler = handler; }

void kv_set_failure_cleanup(void (*cleanup)(void*), void* context) {
    failure_cleanup = cleanup;
    failure_cleanup_context = context;
}

void kv_set_allocation_limit(size_t bytes) { allocation_limit = bytes; }

void kv_error(const char* format, ...) {
    // Long enough for any message with a printable name.
    char message[2 * printable_name_size];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (failure_cleanup != nullptr) failure_cleanup(failure_cleanup_context);
    failure_handler(message);
    std::abort();  // a handler that returns has broken its contract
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
