// The row loop: reads an image's header and rows through the kv_ layer,
// converts each row and writes it out before reading the next.
#ifndef PPM2UYVY_CONVERT_IMAGE_H
#define PPM2UYVY_CONVERT_IMAGE_H

#include "kv.h"

// Converts the image on `input`, writing its UYVY rows to `output_fd`.
// Failures end the run through the kv_ layer.
void convert_image(kv_input* input, int output_fd);

#endif
