// One image converted by several threads at once: slices of whole rows,
// taken in turn by the main thread and its helpers, each read straight from
// the file, converted from the state the rows above it leave and written
// out in order, to the fill and, where there is one, the key.
#ifndef PPM2UYVY_SLICES_H
#define PPM2UYVY_SLICES_H

#include <cstddef>

#include "convert.h"
#include "kv.h"
#include "output.h"

struct slice_crew;  // the helper threads

// The helpers, waiting for images until the process ends: at least
// `threads` - 1 of them (started as an image first wants them, or again
// where a failure stopped them and the caller went on), or as many as could
// be had; null if none could.
slice_crew* slice_crew_serving(int threads);

// One output of an image: where it goes and how it is converted.
struct slice_output {
    output_stream* output;
    ppm2uyvy::convert_options options;
};

// What became of an image's slices: the rows converted and written to
// every output, in order from the first (all of them, those before the
// first row that could not be read, or none where memory for the main
// thread's slices is short), the rows read, as far as the furthest, and the
// errno of a failed write, or 0, with the output it failed on.
struct slices_done {
    size_t rows_written;
    size_t rows_read;
    int write_error;
    const output_stream* failed;
};

// Converts the image whose rows `rows` locates (pixels of `layout`, `width`
// of them a row, even) on up to `threads` threads, of `cpus_free` CPUs, to
// each of `count` outputs (one or two), whose frames, if planar, are begun,
// each from its states[i], and leaves there the state after the rows
// written.
slices_done convert_in_slices(slice_crew* crew, int threads, int cpus_free, const kv_file_rows& rows,
                              ppm2uyvy::convert_layout layout, size_t width, const slice_output outputs[],
                              size_t count, ppm2uyvy::convert_state states[]);

#endif
