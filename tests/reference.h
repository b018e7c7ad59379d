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
enum format { uyvy, yuyv, yvyu, vyuy, v210, yuv422p, yuv422p10, nv16, p210, uyva, yuva422p, yuva422p10 };
enum rounding { round_carry, round_nearest };
// rgbx, bgrx, xrgb and xbgr are rgba, bgra, argb and abgr with padding for
// alpha: opaque.
enum layout { rgb24, bgr24, rgba, bgra, argb, abgr, grey8, rgb48, grey16, x2rgb10, rgba64, argb64, rgbx, bgrx, xrgb, xbgr };
// What the colour planes hold of an image with alpha (see convert_row).
enum alpha_use { alpha_fill, alpha_shaped, alpha_key };

struct options {
    int matrix = bt601;
    int edge = carry;
    int format = uyvy;
    int rounding = round_carry;
    int alpha = alpha_fill;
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
// The formats with alpha add its plane, a sample a pixel (a byte, or a
// little-endian word of 0..1023), to another's:
//   uyva       uyvy's rows, then the alpha plane
//   yuva422p   yuv422p's planes, then the alpha plane
//   yuva422p10 yuv422p10's planes, then the alpha plane in words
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
// The pixels are opaque.
bytes convert_row(state& s, const std::vector<pixel>& row, options chosen);

// Converts an image, rows top to bottom, from the zero state: each plane
// whole, one after another.
bytes convert_image(const std::vector<std::vector<pixel>>& rows, options chosen);

// A pixel with alpha, every sample from 0 to a maximum value M.
struct alpha_pixel {
    uint32_t red, green, blue, alpha;
};

// The same for pixels with alpha of maximum M. The colour planes hold, by
// options.alpha: the fill, each sample rescaled to the format's scale; the
// shaped fill, each sample c first taken as (c * a + M / 2) / M; or the
// key, the conversion of the grey image whose level is the alpha. An alpha
// plane holds (a * 255 + M / 2) / M, or (a * 1023 + M / 2) / M at 10 bits.
bytes convert_row(state& s, const std::vector<alpha_pixel>& row, uint32_t max, options chosen);
bytes convert_image(const std::vector<std::vector<alpha_pixel>>& rows, uint32_t max, options chosen);

// A sample of maximum value `max` on the 0..`scale` scale, to nearest.
uint32_t rescale(uint32_t value, uint32_t max, uint32_t scale = 255);

// The bytes a pixel takes in a layout, and the pixels of `count` such on
// the 0..`scale` scale.
size_t bytes_per_pixel(int layout);
std::vector<pixel> pixels_of(int layout, const uint8_t* samples, size_t count, uint32_t scale = 255);

// The pixels of a layout as stored, with their alpha (the maximum for a
// layout without it), and that maximum: 255, 1023 (x2rgb10) or 65535.
uint32_t max_of(int layout);
std::vector<alpha_pixel> alpha_pixels_of(int layout, const uint8_t* samples, size_t count);

}  // namespace reference

#endif
