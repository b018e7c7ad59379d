// Run-ending reports and row allocation: every failure ends here, by default
// as one "ppm2uyvy: ..." message on standard error and exit status 1.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kv.h"
#include "kv_hooks.h"

namespace {

[[noreturn]] void report_and_exit(const char* message) {
    std::fprintf(stderr, "ppm2uyvy: %s\n", message);
    std::exit(EXIT_FAILURE);
}

kv_failure_handler failure_handler = report_and_exit;
size_t allocation_limit = SIZE_MAX;

}  // namespace

void kv_set_failure_handler(kv_failure_handler handler) { failure_handler = handler; }
void kv_set_allocation_limit(size_t bytes) { allocation_limit = bytes; }

void kv_error(const char* format, ...) {
    // Long enough for any message with a file name up to PATH_MAX.
    char message[4608];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    failure_handler(message);
    std::abort();  // a handler that returns has broken its contract
}

void kv_usage(const char* synopsis) { kv_error("usage: ppm2uyvy %s", synopsis); }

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
