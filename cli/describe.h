// --describe: the output carries no header, so a reader must be told its
// size, format and colour. This says them on standard error, with the ffmpeg
// and GStreamer commands that read the output back exactly.
#ifndef PPM2UYVY_DESCRIBE_H
#define PPM2UYVY_DESCRIBE_H

#include <cstddef>
#include <cstdio>

#include "options.h"

// Writes to `out` lines about the output of image `image` (from 1),
// `columns` x `rows` pixels converted with the program's options: one
// naming its size, format, matrix and range; the ffmpeg input options that
// read it from standard input (from "ffmpeg" to "-i -", and for VYUY a
// filter after it); and, unless GStreamer has no name for the format or the
// output is y4m, the start of a GStreamer pipeline that parses it from
// standard input (from "gst-launch-1.0 fdsrc" to rawvideoparse, or for the
// planar formats to the capssetter after it). An image with no pixels gives
// one line saying that it gives no output.
void describe_image(std::FILE* out, int image, size_t columns, size_t rows, const program_options& program);

#endif
