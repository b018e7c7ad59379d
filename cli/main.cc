// ppm2uyvy: converts one PPM image to a headerless UYVY stream on standard
// output, one row at a time, so memory depends on the width alone.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "convert.h"
#include "kv.h"

namespace {

// Maps samples of images whose maximum value is not 255 onto 0..255, rounding
// to nearest, so a 16-bit or 4-bit image gives the bytes of its 8-bit twin.
// The table keeps the division out of the row loop; it has room for the
// largest maximum value, 65535, and stays untouched for 8-bit images.
uint8_t scaled_sample[65536];

void build_sample_scale(uint32_t max_value) {
    for (uint32_t value = 0; value <= max_value; ++value) {
        scaled_sample[value] = static_cast<uint8_t>((value * 255 + max_value / 2) / max_value);
    }
}

void scale_row(rgb_pixel* row, size_t columns) {
    for (size_t i = 0; i < columns; ++i) {
        row[i].red = scaled_sample[row[i].red];
        row[i].green = scaled_sample[row[i].green];
        row[i].blue = scaled_sample[row[i].blue];
    }
}

// A full disk or a closed pipe must not pass for success, so every write is
// checked and a short one is continued.
void write_output(const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            kv_error("write error: %s", std::strerror(errno));
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Standard streams carry raw bytes: POSIX has no text mode to switch off.
    convert_state state{};
    kv_init(&argc, argv);
    if (argc > 2) kv_usage("[ppmfile]");

    kv_input* input = argc == 2 ? kv_open_read(argv[1]) : kv_standard_input();
    int columns = 0;
    int rows = 0;
    uint32_t max_value = 0;
    int format = 0;
    kv_read_header(input, &columns, &rows, &max_value, &format);
    if (columns % 2 != 0) {
        kv_error("Image must have even number of columns.\n"
                 "This image is %d columns wide.  Try Kadrel.",
                 columns);
    }

    const size_t width = static_cast<size_t>(columns);
    auto* pixels = static_cast<rgb_pixel*>(kv_alloc_row(width, sizeof(rgb_pixel)));
    auto* output = static_cast<uint8_t*>(kv_alloc_row(width, 2));
    if (max_value != 255) build_sample_scale(max_value);

    for (int row = 0; row < rows; ++row) {
        kv_read_row(input, pixels, columns, max_value, format);
        if (max_value != 255) scale_row(pixels, width);
        convert_row(&state, pixels, width, output);
        write_output(output, 2 * width);
    }
    kv_close(input);

    // Some file systems report a failed write only when the file is closed.
    if (close(STDOUT_FILENO) != 0) kv_error("write error: %s", std::strerror(errno));
    return 0;
}
