// What the library's own files share; not part of its interface.
#ifndef PPM2UYVY_KV_INTERNAL_H
#define PPM2UYVY_KV_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "kv.h"

struct read_ahead;  // a thread reading a large file ahead (input.cc)

struct kv_input {
    // The bytes: buffer[position, end) are read and not yet used (input.cc).
    int fd;
    unsigned char* buffer;
    size_t position;
    size_t end;
    bool at_end;  // the end of input has been read
    unsigned char* own_buffer;  // read into by the main thread, or
    read_ahead* ahead;          // the reader thread's slots
    size_t largest_request;     // the most ensure may ask for: a row used in place
    bool regular_file;          // so rows lie at offsets that pread can read
    int threads;                // threads that pay for this input, from 1
    int cpus_free;              // when it was opened, for threads by image
    int read_error;             // errno of a read by a thread converting rows in order
    bool read_ahead_wanted;     // and the reader thread starts with the first
                                // rows read on the main thread
    long long rows_at;          // the offset of the current image's first row
    size_t stored_row_bytes;    // each of its rows' bytes, as read elsewhere

    // The image being read (ppm_read.cc).
    int image;           // its number, from 1
    int first_columns;   // the first image's size as stored, which every
    int first_rows;      // later image must share
    int stored_columns;  // its width as stored; --odd may deliver one more or less
    int rows;
    int row;         // the row being read or used, from 1; 0 in a header
    uint32_t max_value;
    int format;
    int depth;  // samples a pixel: 1 grey, 3 RGB, and one more with alpha
    unsigned char* scratch;  // a row assembled for kv_read_row_bytes
    size_t scratch_size;
    // From the second image on, messages name the image: "image 2: " before
    // a header's message, "image 2, " before a row's position.
    const char* header_label;
    char row_label[24];
    char header_label_text[24];
    char name[kv_printable_size];  // for messages
};

// Ends the run with "<name>: <message>".
[[noreturn]] void fail(const kv_input* input, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Ends the run as input that stops short: "unexpected end of file in row R
// of N".
[[noreturn]] void fail_truncated(const kv_input* input);

// The input's bytes (input.cc), read 1 MiB at a time: a frame costs a few
// calls, and the buffer shares its huge page with the output's batch.
constexpr size_t read_buffer_size = 1 << 20;
void open_bytes(kv_input* input, int fd);
void close_bytes(kv_input* input);

// Stops (and joins) every thread kv_start_thread started, before a failure
// is reported.
void stop_every_thread();

// Starts the reader thread, if it is wanted and not yet started, before
// rows are read on the main thread.
void read_rows_here(kv_input* input);

// The offset in the file of the next unread byte, or -1.
long long unread_offset(const kv_input* input);

// Drops what the buffer holds and reads on from `offset`.
void read_from(kv_input* input, long long offset);

inline size_t available(const kv_input* input) { return input->end - input->position; }

// Reads until at least `count` unread bytes are available, which must not
// pass largest_request; false if the input ends first.
bool read_more(kv_input* input, size_t count);

// Moves `count` bytes to `into`, the unread ones first and then straight
// from read(); returns how many there were before the end of input.
size_t read_directly(kv_input* input, unsigned char* into, size_t count);

// Makes at least `count` unread bytes available; the parser asks for every
// byte, so the common case stays inline.
inline bool ensure(kv_input* input, size_t count) {
    return available(input) >= count || read_more(input, count);
}

#endif
