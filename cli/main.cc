// ppm2uyvy: converts PPM images to headerless 4:2:2 video on standard
// output (UYVY by default), a row at a time, so memory depends on the width
// alone.
#include <unistd.h>

#include "convert_stream.h"
#include "kv.h"
#include "kv_hooks.h"
#include "options.h"
#include "output.h"

int main(int argc, char** argv) {
    // Standard streams carry raw bytes: POSIX has no text mode to switch off.
    kv_init(&argc, argv);
    const program_options options = parse_options(&argc, argv);
    if (argc > 2) kv_usage(kSynopsis);
    kv_set_odd_width(options.odd_width);

    output_stream output;
    open_output(&output, STDOUT_FILENO);
    kv_input* input = argc == 2 ? kv_open_read(argv[1]) : kv_standard_input();
    convert_stream(input, &output, options);
    kv_close(input);
    close_output(&output);
    return 0;
}
