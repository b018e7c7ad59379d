// RGB rows to 8-bit 4:2:2 video (UYVY by default: Cb Y Cr Y) at studio
// levels.
//
// Exact 16.16 fixed-point arithmetic: luma per pixel, chroma per pair of
// pixels through a 1/4-1/2-1/4 filter (co-sited with the pair's first pixel),
// and the fraction each output byte drops is added to the next sample of the
// same component. That feedback runs on across rows, so one image is
// converted with one convert_state, row after row, top to bottom.
//
// Every row function fills 2 * columns bytes of `output`, four bytes per
// pair of pixels; `columns` must be even (a trailing odd pixel is ignored).
// They never fail and allocate nothing, and all of them give the same bytes
// and state for the same pixels and options, so rows of one image may mix
// them. A row may also be converted in pieces of whole pairs: converting
// pixels [0, n) and then [n, columns) equals converting [0, columns), as
// long as only the first piece asks for the repeat chroma edge.
//
// This header is for C++ programs that convert rows; <ppm2uyvy.h> is the
// stable C interface for whole frames.
#ifndef PPM2UYVY_CONVERT_H
#define PPM2UYVY_CONVERT_H

#include <cstddef>
#include <cstdint>

namespace ppm2uyvy {

// One input pixel; samples are expected on a 0..255 scale.
struct rgb_pixel {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
};

// What one pair of pixels hands on to the next. Zero it before an image's
// first row and never reset it after that.
struct convert_state {
    uint32_t last_luma;  // luma sum of the last pixel; only its low 16 bits are used
    uint32_t cb_sum;     // last Cb sum; only its low 16 bits are used
    uint32_t cr_sum;     // last Cr sum; only its low 16 bits are used
    int32_t cb_tail;     // quarter-weight Cb term of the last pixel
    int32_t cr_tail;     // quarter-weight Cr term of the last pixel
};

// The colour matrix: BT.601 for standard definition, BT.709 for HD,
// BT.2020 (non-constant luminance) for UHD wide gamut. All at studio levels.
enum class convert_matrix : uint8_t { bt601, bt709, bt2020 };

// The left neighbour of each row's first pair in the chroma filter: the
// last pixel of the row above (none for an image's first row), or the
// row's own first pixel, which gives a clean left edge.
enum class convert_chroma_edge : uint8_t { carry, repeat };

// The order of the four bytes of each pair: UYVY is Cb Y0 Cr Y1, YUYV
// (YUY2) Y0 Cb Y1 Cr, YVYU Y0 Cr Y1 Cb, VYUY Cr Y0 Cb Y1.
enum class convert_byte_order : uint8_t { uyvy, yuyv, yvyu, vyuy };

// The choices for one image; zero-initialised, it is BT.601, carry, UYVY.
struct convert_options {
    convert_matrix matrix;
    convert_chroma_edge chroma_edge;
    convert_byte_order order;
};

// Layouts of pixel rows in memory, named by their bytes' order at
// increasing addresses (as ffmpeg names pixel formats): bgra is B, G, R, A.
// Alpha is ignored. The 16-bit layouts hold samples in this machine's byte
// order and are rescaled to 8 bits as (v * 255 + 32767) / 65535.
enum class convert_layout : uint8_t { rgb24, bgr24, rgba, bgra, argb, abgr, grey8, rgb48, grey16 };

// Converts `columns` pixels of 32-bit samples.
void convert_row(convert_state* state, const rgb_pixel* input, size_t columns,
                 uint8_t* output);
void convert_row(convert_state* state, const rgb_pixel* input, size_t columns, uint8_t* output,
                 convert_options options);

// Converts `columns` pixels of the given layout, as convert_row does the
// same samples widened (and rescaled, for 16 bits).
void convert_pixels_row(convert_state* state, const uint8_t* pixels, convert_layout layout,
                        size_t columns, uint8_t* output, convert_options options);

// Shorthands with the default options: 8-bit R G B R G B ... (3 * columns
// bytes), and 8-bit grey.
void convert_rgb24_row(convert_state* state, const uint8_t* rgb, size_t columns,
                       uint8_t* output);
void convert_grey8_row(convert_state* state, const uint8_t* grey, size_t columns,
                       uint8_t* output);

// The row functions come in paths by instruction set: "scalar" (the
// reference, everywhere), "avx2" and "avx512" (with VBMI and VNNI, as of Ice
// Lake and Zen 4). They use the fastest path this CPU runs, unless told
// otherwise.
const char* convert_path_in_use();

enum convert_path_choice { convert_path_chosen, convert_path_unknown, convert_path_unsupported };

// Makes every row function use the named path from now on; changes nothing
// if no path has that name or this CPU cannot run it.
convert_path_choice convert_use_path(const char* name);

}  // namespace ppm2uyvy

#endif
