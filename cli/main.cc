// ppm2uyvy: converts one PPM image to a headerless UYVY stream on standard
// output, one row at a time, so memory depends on the width alone.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "convert_image.h"
#include "kv.h"

int main(int argc, char** argv) {
    // Standard streams carry raw bytes: POSIX has no text mode to switch off.
    kv_init(&argc, argv);
    if (argc > 2) kv_usage("[ppmfile]");

    kv_input* input = argc == 2 ? kv_open_read(argv[1]) : kv_standard_input();
    convert_image(input, STDOUT_FILENO);
    kv_close(input);

    // Some file systems report a failed write only when the file is closed.
    if (close(STDOUT_FILENO) != 0) kv_error("write error: %s", std::strerror(errno));
    return 0;
}
