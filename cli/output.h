// Standard output as the row loop writes it: whole rows, every write
// checked, and after a failure a regular file is cut back to its last whole
// row, so the output never ends in a partial one.
#ifndef PPM2UYVY_OUTPUT_H
#define PPM2UYVY_OUTPUT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct output_stream {
    int fd;
    bool regular_file;  // can be cut back after a failed write
    off_t start;        // where this run's output begins in that file
    uint64_t written;   // bytes of whole rows written so far
};

// Takes `fd` for output; refuses a terminal (binary output would only garble
// it) and a closed descriptor. Failures end the run.
output_stream open_output(int fd);

// Writes whole rows; a failure reports a write error and ends the run.
void write_rows(output_stream* output, const uint8_t* rows, size_t size);

// Closes the output, whose last write some file systems report only here.
void close_output(output_stream* output);

#endif
