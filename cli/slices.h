// One image converted by two threads at once: slices of whole rows, taken
// in turn by the main thread and a second one, each read straight from the
// file, converted from the state the rows above it leave and written out in
// order.
#ifndef PPM2UYVY_SLICES_H
#define PPM2UYVY_SLICES_H

#include <cstddef>

#include "convert.h"
#include "kv.h"
#include "output.h"

struct slice_worker;  // the second thread

// The second thread, waiting for images until the process ends: started on
// first use (or again, where a failure stopped it and the caller went on);
// null if none can be had.
slice_worker* slice_worker_serving();

// What became of an image's slices: the rows converted and written, in
// order from the first (all of them, those before the first row that could
// not be read, or none where memory for the second thread's slices is
// short), the rows read, as far as the furthest, and the errno of a failed
// write, or 0.
struct slices_done {
    size_t rows_written;
    size_t rows_read;
    int write_error;
};

// Converts the image whose rows `rows` locates (pixels of `layout`, `width`
// of them a row, even) to `output`, whose frame, if planar, is begun, from
// *state, and leaves there the state after the rows written.
slices_done convert_in_slices(slice_worker* worker, const kv_file_rows& rows, ppm2uyvy::convert_layout layout,
                              size_t width, output_stream* output, const ppm2uyvy::convert_options& options,
                              ppm2uyvy::convert_state* state);

#endif
