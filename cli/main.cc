// ppm2uyvy: converts PPM images to a headerless UYVY stream on standard
// output, a row at a time, so memory depends on the width alone.
#include <unistd.h>

#include "convert_stream.h"
#include "kv.h"
#include "output.h"

int main(int argc, char** argv) {
    // Standard streams carry raw bytes: POSIX has no text mode to switch off.
    kv_init(&argc, argv);
    if (argc > 2) kv_usage("[ppmfile]");

    output_stream output;
    open_output(&output, STDOUT_FILENO);
    kv_input* input = argc == 2 ? kv_open_read(argv[1]) : kv_standard_input();
    convert_stream(input, &output);
    kv_close(input);
    close_output(&output);
    return 0;
}
