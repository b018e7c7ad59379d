// Run-ending reports and row allocation: every failure ends here, as one
// "ppm2uyvy: ..." message on standard error and exit status 1.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kv.h"

void kv_error(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::fputs("ppm2uyvy: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
    std::exit(EXIT_FAILURE);
}

void kv_usage(const char* synopsis) { kv_error("usage: ppm2uyvy %s", synopsis); }

void* kv_alloc_row(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        kv_error("out of memory: a row of %zu elements of %zu bytes is too large", count, size);
    }
    // malloc(0) may return null; an empty row still gets a valid pointer.
    const size_t bytes = count * size;
    void* row = std::malloc(bytes == 0 ? 1 : bytes);
    if (row == nullptr) kv_error("out of memory: cannot allocate %zu bytes for a row", bytes);
    return row;
}
