// The image library the driver calls: arguments, PPM-family input, row
// buffers and fatal errors. None of these operations returns a failure: each
// reports what went wrong on standard error and ends the run itself.
#ifndef PPM2UYVY_KV_H
#define PPM2UYVY_KV_H

#include <cstddef>
#include <cstdint>

#include "convert.h"

struct kv_input;  // an open image stream

// Handles the library's own options (--help, --version, --) and removes them
// from argv in place, lowering *argc to match. "-" stays as an operand.
void kv_init(int* argc, char** argv);

// Reports how to call the program and ends the run.
[[noreturn]] void kv_usage(const char* synopsis);

// Opens a named file for reading; "-" names standard input.
kv_input* kv_open_read(const char* name);
kv_input* kv_standard_input();

// Reads a PPM, PGM or PBM header. Grey and bitmap images are read as colour
// (red = green = blue); a bitmap reads as maximum value 1 with 1 for white.
// `format` is opaque: pass it back to kv_read_row unchanged.
void kv_read_header(kv_input* input, int* columns, int* rows, uint32_t* max_value,
                    int* format);

// Fills `columns` pixels with samples from 0 to max_value.
void kv_read_row(kv_input* input, rgb_pixel* row, int columns, uint32_t max_value,
                 int format);

// Returns room for `count` elements of `size` bytes each, never less.
void* kv_alloc_row(size_t count, size_t size);

// Reports the formatted message and ends the run.
[[noreturn]] void kv_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

void kv_close(kv_input* input);

#endif
