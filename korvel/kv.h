// The image library the driver calls: arguments, PPM-family input, row
// buffers and fatal errors. None of these operations returns a failure: each
// reports what went wrong on standard error and ends the run itself, with
// every extra thread stopped first. A harness that runs the library
// in-process may have failures unwind instead (kv_hooks.h); then every input
// and buffer is still whole and owned where it was (a buffer is replaced
// only once its successor is had), and is closed or freed as usual.
#ifndef PPM2UYVY_KV_H
#define PPM2UYVY_KV_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "convert.h"

struct kv_input;  // an open image stream

// Takes the library's settings: PPM2UYVY_THREADS, how many threads a
// regular file gets (1 to kv_max_threads whatever its size and the load;
// unset or empty, as many as the CPUs free and its size pay for); any other
// value ends the run. The library has no
// command-line options, so argv and *argc are left as they are.
void kv_init(int* argc, char** argv);

// Reports how to call the program, `synopsis` after its name, and ends the
// run.
[[noreturn]] void kv_usage(const char* synopsis);

// Room for any text kv_printable writes, with its terminating zero.
constexpr size_t kv_printable_size = 1024;

// Writes `text` as messages show it: control characters (C0, DEL and C1)
// and bytes that are not UTF-8 escaped (\n, \t, \r, \xHH), so that a
// crafted name or argument can neither forge a second line nor drive the
// terminal, and a very long text shortened to its start and end, so the
// reason after it still fits.
void kv_printable(const char* text, char (&out)[kv_printable_size]);

// Opens a named file for reading; "-" names standard input.
kv_input* kv_open_read(const char* name);
kv_input* kv_standard_input();

// Reads the header of the stream's next image: PPM, PGM, PBM or PAM. Grey
// and bitmap images are read as colour (red = green = blue), and a bitmap
// reads as maximum value 1 with 1 for white. `format` is opaque: pass it
// back to kv_read_row unchanged. With --odd=pad or --odd=crop an odd width is
// reported, and its rows delivered, one pixel wider or narrower. Every image
// of a stream must have the first one's size.
void kv_read_header(kv_input* input, int* columns, int* rows, uint32_t* max_value,
                    int* format);

// Fills `columns` pixels with samples from 0 to max_value; alpha, if the
// image has it, is dropped.
void kv_read_row(kv_input* input, ppm2uyvy::rgb_pixel* row, int columns, uint32_t max_value,
                 int format);

// The same, with each pixel's alpha in `alpha` (a PAM's of depth 2 or 4, on
// the same scale; max_value for the images without alpha).
void kv_read_alpha_row(kv_input* input, ppm2uyvy::rgb_pixel* row, uint32_t* alpha, int columns);

// Whether kv_read_row_bytes can deliver the current image's rows, and in
// which layout: raw RGB, RGB with alpha (its alpha in the layout), and grey
// images at maximum value 255 (8-bit layouts) or 65535 (16-bit, most
// significant byte first) can; the rest are read by kv_read_row (or
// kv_read_alpha_row) only.
bool kv_row_bytes_layout(const kv_input* input, ppm2uyvy::convert_layout* layout);

// Reads the next row as `columns` pixels in the layout kv_row_bytes_layout
// gives, and returns where they are: straight in the input where possible,
// else in a row of the library's. They stay there until the next read.
const uint8_t* kv_read_row_bytes(kv_input* input, int columns);

// Rows of the current image for other threads to read: in a regular file,
// where the first lies; each row's bytes and how many there are; or, from
// a pipe, the input they are read from in order.
struct kv_file_rows {
    int fd;
    long long first;
    size_t row_bytes;
    size_t rows;
    kv_input* in_order;  // null in a regular file
};

// The most threads a run uses.
constexpr int kv_max_threads = 64;

// How many threads pay for this input's current image (1 to
// kv_max_threads), as kv_init's setting and, unset, the size of the file or
// (from a pipe) of the image and the CPUs free when it was opened say.
int kv_thread_count(const kv_input* input);

// The CPUs that were free when the input was opened (1 where one thread was
// set): more threads than these take turns.
int kv_cpus_free(const kv_input* input);

// Whether the current image, its header just read and none of its rows,
// has rows that kv_read_rows_at can read: raw rows as kv_read_row_bytes
// gives them (no --odd change to `columns`); if so, where they are.
bool kv_rows_for_threads(kv_input* input, int columns, kv_file_rows* rows);

// Reads rows [first, first + count) into `into` and returns how many whole
// ones came before the end of input or a read error. In a file, from any
// thread, as it moves no offset and changes nothing the input holds; from
// a pipe, from one thread at a time, each read the one after the last
// (`first` is where it is, for the caller's count).
size_t kv_read_rows_at(const kv_file_rows& rows, size_t first, size_t count, uint8_t* into);

// Says that the image's first `rows` rows were read with kv_read_rows_at:
// the input reads on after them (and a missing row is reported as reading
// it here reports it; from a pipe, what was read past them is gone, and a
// read that failed is reported here).
void kv_rows_done(kv_input* input, size_t rows);

// Finishes the current image (reading any rows left unread) and looks for
// another: true if one follows, false at the end of input. Whitespace may
// separate images; anything else after an image ends the run.
bool kv_next_image(kv_input* input);

// Returns room for `count` elements of `size` bytes each, never less.
void* kv_alloc_row(size_t count, size_t size);

// Returns `bytes` for an I/O buffer, 64-byte aligned, never less: from one
// block in 2 MiB pages that the input's and the output's buffers share
// while it has room (touching a huge page costs one fault where 4 KiB pages
// cost one each, and faults are dear), else from a block of their own.
// Give it back with kv_free_buffer, saying how many bytes it asked for.
void* kv_alloc_buffer(size_t bytes);
// The same for a buffer the run can do without (a second thread's, whose
// work the first can do): null where memory is short, which is no failure.
void* kv_alloc_spare_buffer(size_t bytes);
void kv_free_buffer(void* buffer, size_t bytes);

// Starts run(context) on a thread of the run's own, with a small stack;
// false where no thread can be had (the caller does the work itself). The
// thread is stopped by kv_stop_thread(context) or, before a failure is
// reported, by kv_error: either calls stop(context), which must make run
// return soon (and may be called before run begins), and waits for it to.
bool kv_start_thread(void (*run)(void* context), void (*stop)(void* context), void* context, pthread_t* id);
void kv_stop_thread(void* context);

// Reports the formatted message and ends the run.
[[noreturn]] void kv_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

void kv_close(kv_input* input);

#endif
