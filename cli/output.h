// Standard output as the row loop writes it: whole rows, gathered into
// batches of at least 256 KiB so that a frame costs a few writes, not one a
// row; every write checked; and after a failure a regular file is cut back
// to its last whole row, so the output never ends in a partial one (unless
// the file was longer than that before the run: it keeps its old length).
// A regular file's size limit (ulimit -f) is met at a row's end: no row is
// written in part, even over older bytes that the cut-back must keep.
//
// Planar output is whole frames instead (see begin_frame). Where the output
// can seek (a file, not opened to append), each plane's rows are placed at
// their offsets in batches as they come, so memory stays constant; else (a
// pipe) the Y plane's rows go out in batches and the chroma planes are held
// until it is out. After a failure a regular file is cut back to its last
// whole frame; to a pipe, what is already written stays, and nothing more
// of the frame follows.
#ifndef PPM2UYVY_OUTPUT_H
#define PPM2UYVY_OUTPUT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct output_stream {
    int fd;
    const char* name;      // in messages; null for standard output
    output_stream* beside;  // another output of the run, cleaned up with it
    bool regular_file;  // can be cut back after a failed write
    off_t start;        // where this run's output begins in that file
    off_t size_before;  // its size then: a cut-back goes no lower
    off_t size_limit;   // the largest size the process may give it
    uint64_t written;   // bytes written so far (packed: of whole rows)
    bool whole_frames;  // whether output is whole only at frames' ends
    bool placing;       // planar frames' planes written at their offsets
    uint64_t frames_end;  // bytes written up to the last whole frame
    uint8_t* batch;     // whole rows converted and not yet written
    size_t capacity;
    size_t pending;
    size_t row_bytes;   // every row's size (the images of a stream share it)

    // The planar frame being written: for each plane its rows' size, where
    // it starts in the frame, the rows gathered and not yet written, and
    // the bytes of it written so far.
    struct plane_rows {
        size_t row_bytes;
        uint64_t start;
        uint8_t* rows;
        size_t capacity;
        size_t pending;
        uint64_t written;
    } plane[4];
    size_t planes;
    uint64_t frame_bytes;
    uint8_t* held;  // the chroma planes of one frame, where they are held
    size_t held_capacity;
};

// Takes `fd` for output, called `name` in messages (null: standard
// output); refuses a terminal (binary output would only garble it) and a
// closed descriptor. Until close_output, any failure first writes out the
// rows converted so far, here and in the output `beside` it (opened
// before, and so closed after it). Failures end the run.
void open_output(output_stream* output, int fd, const char* name = nullptr, output_stream* beside = nullptr);

// Where to convert the next row of `bytes`; it counts once row_done says so.
uint8_t* next_row(output_stream* output, size_t bytes);
inline void row_done(output_stream* output, size_t bytes) { output->pending += bytes; }

// Writes every row converted so far; a failure reports a write error and
// ends the run.
void flush_output(output_stream* output);

// Begins a frame of planar output: `prefix_bytes` of `prefix` (a y4m
// stream's header and FRAME line), then `planes` planes of `rows` rows of
// `row_bytes[p]` bytes each. From the first frame on, output is whole at
// frames' ends only.
void begin_frame(output_stream* output, const void* prefix, size_t prefix_bytes, const size_t row_bytes[],
                 size_t planes, size_t rows);

// Where the next row of a plane of the frame goes; it counts, with every
// plane's, once planar_row_done says so.
uint8_t* plane_row(output_stream* output, size_t plane);
void planar_row_done(output_stream* output);

// Writes `rows` whole rows converted elsewhere (by another thread, in
// each plane's own buffer): the next rows of packed output, each of
// `row_bytes`, or the next rows of the planar frame begun, gathered and
// written as plane_row's are. Callers take turns, in row order. Returns 0
// or the errno of a failed write, having cut a regular file back as a
// failure does, and ends nothing itself.
int put_rows(output_stream* output, const uint8_t* const planes[], size_t row_bytes, size_t rows);

// Reports a write error put_rows returned, and ends the run.
[[noreturn]] void fail_output(const output_stream* output, int error);

// Ends the frame: writes what is left of it.
void frame_done(output_stream* output);

// Writes what is left and closes the output, whose last write some file
// systems report only then.
void close_output(output_stream* output);

#endif
