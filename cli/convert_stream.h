// The row loop: reads each image's header and rows through the kv_ layer,
// converts each row and writes it out before reading the next.
#ifndef PPM2UYVY_CONVERT_STREAM_H
#define PPM2UYVY_CONVERT_STREAM_H

#include "kv.h"
#include "output.h"

// Converts every image on `input`, one after another, into one UYVY stream
// on `output`. Failures end the run through the kv_ layer.
void convert_stream(kv_input* input, output_stream* output);

#endif
