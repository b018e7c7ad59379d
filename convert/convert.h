// RGB rows to 8-bit 4:2:2 UYVY (Cb Y Cr Y) at BT.601 studio levels.
//
// Exact 16.16 fixed-point arithmetic: luma per pixel, chroma per pair of
// pixels through a 1/4-1/2-1/4 filter (co-sited with the pair's first pixel),
// and the fraction each output byte drops is added to the next sample of the
// same component. That feedback runs on across rows, so one image is
// converted with one convert_state, row after row, top to bottom.
//
// Every row function fills 2 * columns bytes of `output`, four bytes (Cb Y
// Cr Y) per pair of pixels; `columns` must be even (a trailing odd pixel is
// ignored). They never fail and allocate nothing, and all of them give the
// same bytes and state for the same pixels, so rows of one image may mix
// them. A row may also be converted in pieces of whole pairs: converting
// pixels [0, n) and then [n, columns) equals converting [0, columns).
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

// Converts `columns` pixels of 32-bit samples.
void convert_row(convert_state* state, const rgb_pixel* input, size_t columns,
                 uint8_t* output);

// Converts `columns` pixels of 8-bit samples, R G B R G B ... (3 * columns
// bytes), as convert_row does the same samples widened.
void convert_rgb24_row(convert_state* state, const uint8_t* rgb, size_t columns,
                       uint8_t* output);

// Converts `columns` 8-bit grey samples, as convert_row does pixels whose
// red, green and blue are each that sample.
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
