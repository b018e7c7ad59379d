// The tests' own converter: the output defined pixel by pixel, written as
// plainly as it can be and never optimised, with its own weights, byte
// orders and pixel layouts typed out here. It shares no code and no table
// with convert/, so a slip there cannot cancel out: every path, the C
// interface and the program are held to it.
#ifndef PPM2UYVY_TESTS_REFERENCE_H
#define PPM2UYVY_TESTS_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference {

using bytes = std::vector<uint8_t>;

// One pixel's samples. The weights expect 0..255 for the 8-bit formats and
// 0..16320 for v210; larger values are allowed and wrap as the 32-bit
// arithmetic does.
struct pixel {
    uint32_t red, green, blue;
};

// Numbered as every interface numbers them.
enum matrix { bt601, bt709, bt2020 };
enum chroma_edge { carry, repeat };
enum format { uyvy, yuyv, yvyu, vyuy, v210, yuv422p, yuv422p10, nv16, p210 };
enum rounding { round_carry, round_nearest };
enum layout { rgb24, bgr24, rgba, bgra, argb, abgr, grey8, rgb48, grey16, x2rgb10, rgba64, argb64 };

struct options {
    int matrix = bt601;
    int edge = carry;
    int format = uyvy;
    int rounding = round_carry;
};

// The samples' scale for a format: 255, or 16320 = 255 * 64 for the 10-bit
// ones (v210, yuv422p10, p210).
uint32_t scale_of(int format);

// The planar formats hold the packed formats' samples in planes:
//   yuv422p    Y plane (w bytes a row), Cb plane (w/2), Cr plane (w/2)
//   yuv422p10  the same planes in little-endian 16-bit words, 0..1023
//   nv16       Y plane, then one plane of Cb Cr pairs (w bytes a row)
//   p210       as nv16 in little-endian 16-bit words, each value shifted
//              up 6 bits
// The planes of a format: 1 for the packed ones and v210.
size_t plane_count(int format);

// The bytes of a row of `width` pixels in a plane of a format (0 for a
// plane it does not have), and in all its planes.
size_t plane_row_bytes(int format, size_t width, size_t plane);
size_t row_bytes(int format, size_t width);

// One matrix's weights, in units of 2^-16 for samples on a 0..255 scale,
// each term as {red, green, blue}.
struct weights {
    int32_t luma[3];
    int32_t cb_half[3];     // Cb of a pair's first pixel
    int32_t cb_quarter[3];  // Cb of its second pixel and of the one before
    int32_t cr_half[3];
    int32_t cr_quarter[3];
};
extern const weights kWeights[3];  // by matrix

// What one pair of pixels hands on to the next, zero at an image's start.
struct state {
    uint32_t last_luma;  // the last luma sum; its low 16 bits (20 for v210) are carried
    uint32_t cb_sum;     // the last Cb sum; likewise
    uint32_t cr_sum;
    int32_t cb_tail;  // the last pixel's quarter Cb term
    int32_t cr_tail;
};

// Converts one row (a trailing odd pixel is ignored) from `s`, which it
// leaves as the next row needs it: the row of each plane, one after another.
bytes convert_row(state& s, const std::vector<pixel>& row, options chosen);

// Converts an image, rows top to bottom, from the zero state: each plane
// whole, one after another.
bytes convert_image(const std::vector<std::vector<pixel>>& rows, options chosen);

// A sample of maximum value `max` on the 0..`scale` scale, to nearest.
uint32_t rescale(uint32_t value, uint32_t max, uint32_t scale = 255);

// The bytes a pixel takes in a layout, and the pixels of `count` such on
// the 0..`scale` scale.
size_t bytes_per_pixel(int layout);
std::vector<pixel> pixels_of(int layout, const uint8_t* samples, size_t count, uint32_t scale = 255);

}  // namespace reference

#endif
