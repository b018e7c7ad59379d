// The row loop: reads each image's header and rows through the kv_ layer
// and converts each row into the output's next batch; every image goes out
// whole before the input is read for the next.
#ifndef PPM2UYVY_CONVERT_STREAM_H
#define PPM2UYVY_CONVERT_STREAM_H

#include "kv.h"
#include "options.h"
#include "output.h"

// Converts every image on `input`, one after another, into one stream of
// frames in the options' format on `output`, and its key into another on
// `key` if that is not null, describing the output on standard error if
// they ask for it. Failures end the run through the kv_ layer.
void convert_stream(kv_input* input, output_stream* output, output_stream* key, const program_options& options);

#endif
