// RGB rows to 4:2:2 video at studio levels: 8-bit (UYVY by default: Cb Y Cr
// Y) or 10-bit v210, packed or in planes.
//
// Exact fixed-point arithmetic: luma per pixel, chroma per pair of pixels
// through a 1/4-1/2-1/4 filter (co-sited with the pair's first pixel). Each
// sum holds its output sample and a fraction below it: 16 bits of fraction
// for 8-bit output, 20 for 10-bit. By default (carry rounding) the fraction
// each sample drops is added to the next sample of the same component. That
// feedback runs on across rows, so one image is converted with one
// convert_state, row after row, top to bottom. With nearest rounding each
// sample is rounded on its own instead.
//
// Every row function fills convert_row_bytes(format, columns, plane) bytes
// of each plane of its output; `columns` must be even (a trailing odd pixel
// is ignored). They
// never fail and allocate nothing, and all of them give the same bytes and
// state for the same pixels and options, so rows of one image may mix them.
// A row may also be converted in pieces of whole pairs (of 48 pixels for
// v210, whose rows are padded): converting pixels [0, n) and then
// [n, columns) equals converting [0, columns), as long as only the first
// piece asks for the repeat chroma edge.
//
// This header is for C++ programs that convert rows; <ppm2uyvy.h> is the
// stable C interface for whole frames.
#ifndef PPM2UYVY_CONVERT_H
#define PPM2UYVY_CONVERT_H

#include <cstddef>
#include <cstdint>

namespace ppm2uyvy {

// One input pixel; samples are expected on a 0..255 scale for the 8-bit
// formats, and on a 0..16320 scale (64 times that) for the 10-bit ones.
struct rgb_pixel {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
};

// What one pair of pixels hands on to the next. Zero it before an image's
// first row and never reset it after that.
// Only the sums' fractions are carried: their low 16 bits (20 at 10 bits).
struct convert_state {
    uint32_t last_luma;  // luma sum of the last pixel
    uint32_t cb_sum;     // last Cb sum
    uint32_t cr_sum;     // last Cr sum
    int32_t cb_tail;     // quarter-weight Cb term of the last pixel
    int32_t cr_tail;     // quarter-weight Cr term of the last pixel
};

// The colour matrix: BT.601 for standard definition, BT.709 for HD,
// BT.2020 (non-constant luminance) for UHD wide gamut. All at studio levels.
enum class convert_matrix : uint8_t { bt601, bt709, bt2020 };
constexpr size_t convert_matrix_count = 3;  // the values above

// The left neighbour of each row's first pair in the chroma filter: the
// last pixel of the row above (none for an image's first row), or the
// row's own first pixel, which gives a clean left edge.
enum class convert_chroma_edge : uint8_t { carry, repeat };

// The output. The packed 8-bit formats give four bytes a pair of pixels,
// in the order UYVY Cb Y0 Cr Y1, YUYV (YUY2) Y0 Cb Y1 Cr, YVYU Y0 Cr Y1 Cb,
// VYUY Cr Y0 Cb Y1. v210 packs 10-bit samples in the order Cb Y0 Cr Y1,
// three to a little-endian 32-bit word (bits 0-9, 10-19, 20-29), four words
// to each group of 6 pixels, and pads each row with zeros to a multiple of
// 128 bytes. The planar formats hold the same samples (UYVY's at 8 bits,
// v210's at 10) in planes: yuv422p a Y plane (a byte a pixel), a Cb and a Cr
// plane (a byte a pair); nv16 the Y plane and one plane of Cb Cr pairs;
// yuv422p10 and p210 the same in little-endian 16-bit words, p210's values
// shifted up 6 bits. The formats with alpha add a plane of it, a sample a
// pixel, full range: uyva UYVY's rows then a byte a pixel; yuva422p and
// yuva422p10 yuv422p's and yuv422p10's planes then one of bytes or words.
enum class convert_format : uint8_t {
    uyvy, yuyv, yvyu, vyuy, v210, yuv422p, yuv422p10, nv16, p210, uyva, yuva422p, yuva422p10
};
constexpr size_t convert_format_count = 12;  // the values above

// Carry feeds each sample's dropped fraction into the next, so a long run
// averages to its exact value; nearest rounds each sample on its own, so
// flat fields are flat and, with the repeat edge, each row depends on its
// own pixels alone.
enum class convert_rounding : uint8_t { carry, nearest };

// What the colour samples of an image with alpha become (M its maximum
// value): the fill as stored; the fill shaped (premultiplied), each colour
// sample c taken as (c * a + M / 2) / M; or the key, which is exactly what
// the grey image whose level at each pixel is that pixel's alpha converts
// to. Pixels without alpha are opaque (alpha M): their key is white.
enum class convert_alpha : uint8_t { fill, shaped, key };

// The choices for one image; zero-initialised, it is BT.601, carry edge,
// UYVY, carry rounding, the fill as stored.
struct convert_options {
    convert_matrix matrix;
    convert_chroma_edge chroma_edge;
    convert_format format;
    convert_rounding rounding;
    convert_alpha alpha = convert_alpha::fill;
};

// The names the formats go by, for programs that take one by name: each
// format's own (as ffmpeg names the pixel format, where it has one), then
// any other it also goes by, the 8-bit packed formats first. How many bits
// and planes a format has, convert_ten_bit and convert_plane_count say.
struct convert_format_name {
    const char* name;
    convert_format format;
};
constexpr size_t convert_format_name_count = 13;
extern const convert_format_name convert_format_names[convert_format_name_count];

// The bytes of one output row of `columns` pixels (even) in one plane of a
// format (0 for a plane the format does not have), and its planes: 1 for the
// packed formats and v210, 3 for yuv422p and yuv422p10, 2 for nv16, p210 and
// uyva, 4 for yuva422p and yuva422p10.
size_t convert_row_bytes(convert_format format, size_t columns, size_t plane = 0);
size_t convert_plane_count(convert_format format);

// Whether a format's samples are 10-bit (v210, yuv422p10, p210,
// yuva422p10): their input scale is 0..16320.
bool convert_ten_bit(convert_format format);

// Whether a format has a plane of alpha (uyva, yuva422p, yuva422p10).
bool convert_has_alpha_plane(convert_format format);

// Layouts of pixel rows in memory, named by their bytes' order at
// increasing addresses (as ffmpeg names pixel formats): bgra is B, G, R, A.
// rgba, bgra, argb, abgr, rgba64, argb64 and rgba64be have alpha; in the
// others every pixel is opaque, rgbx, bgrx, xrgb and xbgr too (the bytes
// where the others keep alpha are padding). The 16-bit layouts (rgb48,
// grey16, rgba64, argb64) hold samples in this machine's byte order, their
// "be" twins most significant byte first, as PPM files do. x2rgb10 is a
// little-endian 32-bit word with blue in bits 0-9, green in 10-19 and red
// in 20-29. A sample of maximum M is rescaled to the output's scale S (255,
// or 16320 for v210) as (v * S + M / 2) / M; 8-bit samples go to 16320 as
// v * 64.
enum class convert_layout : uint8_t {
    rgb24, bgr24, rgba, bgra, argb, abgr, grey8, rgb48, grey16, x2rgb10, rgba64, argb64,
    rgb48be, grey16be, rgba64be, rgbx, bgrx, xrgb, xbgr
};
constexpr size_t convert_layout_count = 19;  // the values above

// Where a row function writes one output row: the row's start in each
// plane of the format (Y, Cb, Cr; or Y, CbCr; or the packed formats' one;
// the alpha plane last).
struct convert_planes {
    uint8_t* plane[4];
};

// Converts `columns` pixels of 32-bit samples (on the format's scale).
void convert_row(convert_state* state, const rgb_pixel* input, size_t columns,
                 const convert_planes& output, convert_options options);

// Converts `columns` pixels of the given layout, as convert_row does the
// same samples widened and rescaled.
void convert_pixels_row(convert_state* state, const uint8_t* pixels, convert_layout layout,
                        size_t columns, const convert_planes& output, convert_options options);

// Converts `columns` pixels of samples from 0 to `max_value` (1 to 65535)
// with their alpha on the same scale, or none (opaque), as convert_row does
// the same samples rescaled to the format's scale.
void convert_samples_row(convert_state* state, const rgb_pixel* input, const uint32_t* alpha,
                         uint32_t max_value, size_t columns, const convert_planes& output,
                         convert_options options);

// Each sample value of one maximum value M (1 to 65535) on a format's scale
// S (255, or 16320 for the 10-bit formats), (v * S + M / 2) / M: made once
// an image, so that its rows are rescaled by looking up, not dividing.
struct convert_scale {
    uint32_t max_value;
    uint32_t scale;  // S
    uint16_t sample[65536];
};
void convert_make_scale(convert_scale* scale, uint32_t max_value, convert_format format);

// convert_samples_row with the samples' scale made (for options.format);
// a sample above its maximum value gives an unspecified sample.
void convert_samples_row(convert_state* state, const rgb_pixel* input, const uint32_t* alpha,
                         const convert_scale& scale, size_t columns, const convert_planes& output,
                         convert_options options);

// The same into the one plane of a packed format or v210; convert_row
// without options takes the defaults.
void convert_row(convert_state* state, const rgb_pixel* input, size_t columns,
                 uint8_t* output);
void convert_row(convert_state* state, const rgb_pixel* input, size_t columns, uint8_t* output,
                 convert_options options);
void convert_pixels_row(convert_state* state, const uint8_t* pixels, convert_layout layout,
                        size_t columns, uint8_t* output, convert_options options);

// Shorthands with the default options: 8-bit R G B R G B ... (3 * columns
// bytes), and 8-bit grey.
void convert_rgb24_row(convert_state* state, const uint8_t* rgb, size_t columns,
                       uint8_t* output);
void convert_grey8_row(convert_state* state, const uint8_t* grey, size_t columns,
                       uint8_t* output);

// Splitting an image: the state before any row is the state at the image's
// start advanced by sums over the rows above it, so rows can be converted in
// slices at once, each slice from its own start state. convert_sum_rows adds
// `rows` rows of `columns` pixels (even), one after another in `pixels`, to
// `sums` (zeroed before the first); convert_advance takes a state to the one
// converting those rows would leave, as far as later rows' bytes depend on
// it. Sums and advance must be given the options the rows are converted
// with (a key's and a shaped fill's pixels are summed as the rows make
// them from alpha). The sums are of the samples on the format's scale, by colour
// and by a pixel's place in its pair, exact modulo 2^16 (enough for every
// format's carried fractions), with each row's first and last pixel for the
// repeat edge and the last pixel, whose quarter terms the next pair takes.
struct convert_sums {
    rgb_pixel even;    // pixels at even columns
    rgb_pixel odd;     // pixels at odd columns
    rgb_pixel firsts;  // each row's first pixel
    rgb_pixel lasts;   // each row's last pixel
    rgb_pixel last;    // the last row's last pixel
    size_t rows;       // rows summed
};

// Premultiplies `count` pixels of a layout with alpha into `out` (which may
// be `pixels`), keeping their alpha: converted with the fill as stored, they
// give the bytes a shaped fill gives, for every format and a key alike. A
// layout without alpha is opaque, shaped as it is: false, and nothing done.
bool convert_shape_pixels(const uint8_t* pixels, convert_layout layout, size_t count, uint8_t* out);

void convert_sum_rows(convert_sums* sums, const uint8_t* pixels, convert_layout layout, size_t columns,
                      size_t rows, convert_options options);
void convert_advance(convert_state* state, const convert_sums& sums, convert_options options);

// The row functions come in paths by instruction set: "scalar" (the
// reference, everywhere), "avx2" and "avx512" (with VBMI and VNNI, as of Ice
// Lake and Zen 4) on x86-64, "neon" on arm64. They use the path that
// PPM2UYVY_SIMD names (in any case), read once, where this CPU runs it; else
// the fastest path this CPU runs; unless told otherwise.
const char* convert_path_in_use();

enum convert_path_choice { convert_path_chosen, convert_path_unknown, convert_path_unsupported };

// How PPM2UYVY_SIMD was taken: chosen (or unset or empty), or naming no path
// or one this CPU cannot run, where the fastest serves instead.
convert_path_choice convert_path_from_environment();

// Makes every row function use the named path (in any case) from now on;
// changes nothing if no path has that name or this CPU cannot run it.
convert_path_choice convert_use_path(const char* name);

}  // namespace ppm2uyvy

#endif
