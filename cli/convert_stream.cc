#include "convert_stream.h"

#include <cstdlib>
#include <memory>

#include "convert.h"

namespace {

using ppm2uyvy::convert_state;
using ppm2uyvy::rgb_pixel;

// Maps samples of images whose maximum value is not 255 onto 0..255, rounding
// to nearest, so a 16-bit or 4-bit image gives the bytes of its 8-bit twin.
// The table keeps the division out of the row loop; it has room for the
// largest maximum value, 65535, and stays untouched for 8-bit images.
uint8_t scaled_sample[65536];
uint32_t scaled_for = 0;  // the maximum value the table holds

void build_sample_scale(uint32_t max_value) {
    if (scaled_for == max_value) return;
    for (uint32_t value = 0; value <= max_value; ++value) {
        scaled_sample[value] = static_cast<uint8_t>((value * 255 + max_value / 2) / max_value);
    }
    scaled_for = max_value;
}

void scale_row(rgb_pixel* row, size_t columns) {
    for (size_t i = 0; i < columns; ++i) {
        row[i].red = scaled_sample[row[i].red];
        row[i].green = scaled_sample[row[i].green];
        row[i].blue = scaled_sample[row[i].blue];
    }
}

struct free_row {
    void operator()(void* row) const { std::free(row); }
};

}  // namespace

void convert_stream(kv_input* input, output_stream* output) {
    // Rows of 32-bit samples, for the formats that have no byte rows:
    // allocated once, when the first such row needs them. Every image of a
    // stream has the same size, and memory depends on the width alone.
    std::unique_ptr<rgb_pixel, free_row> pixels;
    const ppm2uyvy::convert_options options = kv_convert_options();
    do {
        int columns = 0;
        int rows = 0;
        uint32_t max_value = 0;
        int format = 0;
        kv_read_header(input, &columns, &rows, &max_value, &format);
        if (columns % 2 != 0) {
            kv_error("Image must have even number of columns.\n"
                     "This image is %d columns wide.  Try --odd=pad or --odd=crop.",
                     columns);
        }
        // A zero-width image has nothing to read or write in any of its
        // rows, however many it claims.
        const size_t width = static_cast<size_t>(columns);
        if (rows == 0 || width == 0) continue;

        // Each image starts afresh: its bytes are those it has alone.
        convert_state state{};
        ppm2uyvy::convert_layout layout{};
        if (kv_row_bytes_layout(input, &layout)) {
            // 8-bit samples convert where the input holds them.
            for (int row = 0; row < rows; ++row) {
                const uint8_t* samples = kv_read_row_bytes(input, columns);
                ppm2uyvy::convert_pixels_row(&state, samples, layout, width,
                                             next_row(output, 2 * width), options);
                row_done(output, 2 * width);
            }
        } else {
            if (!pixels) pixels.reset(static_cast<rgb_pixel*>(kv_alloc_row(width, sizeof(rgb_pixel))));
            if (max_value != 255) build_sample_scale(max_value);
            for (int row = 0; row < rows; ++row) {
                kv_read_row(input, pixels.get(), columns, max_value, format);
                if (max_value != 255) scale_row(pixels.get(), width);
                ppm2uyvy::convert_row(&state, pixels.get(), width, next_row(output, 2 * width),
                                      options);
                row_done(output, 2 * width);
            }
        }
        // The image goes out whole before the input is read for the next, so
        // a caller that waits for a frame's output is never stuck.
        flush_output(output);
    } while (kv_next_image(input));
}
