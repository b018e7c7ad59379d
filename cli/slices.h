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

// Starts the second thread, which waits for images; null if none can be
// had.
slice_worker* start_slice_worker();

// Converts the image whose rows `rows` locates (pixels of `layout`, `width`
// of them a row, even) to `output`, whose frame, if planar, is begun.
// Returns the rows converted and written, in order from the first: all of
// them, or those before the first row that could not be read, with the
// state after them in *state, for reading on from there. A failed write
// ends the run.
size_t convert_in_slices(slice_worker* worker, const kv_file_rows& rows, ppm2uyvy::convert_layout layout,
                         size_t width, output_stream* output, const ppm2uyvy::convert_options& options,
                         ppm2uyvy::convert_state* state);

#endif
