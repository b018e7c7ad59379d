// RGB rows to 8-bit 4:2:2 UYVY (Cb Y Cr Y) at BT.601 studio levels.
//
// Exact 16.16 fixed-point arithmetic: luma per pixel, chroma per pair of
// pixels through a 1/4-1/2-1/4 filter (co-sited with the pair's first pixel),
// and the fraction each output byte drops is added to the next sample of the
// same component. That feedback runs on across rows, so one image is
// converted with one convert_state, row after row, top to bottom.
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

// Converts `columns` pixels into 2 * columns bytes of `output`, four bytes
// (Cb Y Cr Y) per pair of pixels. `columns` must be even; a trailing odd
// pixel is ignored. Never fails and allocates nothing.
void convert_row(convert_state* state, const rgb_pixel* input, size_t columns,
                 uint8_t* output);

}  // namespace ppm2uyvy

#endif
