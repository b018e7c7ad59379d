// The converter's row functions, one per instruction set. The scalar one is
// the reference: every other must give the same bytes and the same state.
#ifndef PPM2UYVY_CONVERT_INTERNAL_H
#define PPM2UYVY_CONVERT_INTERNAL_H

#include <span>

#include "convert.h"

namespace ppm2uyvy {

// Weights in units of 2^-16 for samples on a 0..255 scale.
//
// Luma is BT.601 at studio range (16..235 spans 219 steps), so each weight is
// 219/255 of the BT.601 coefficient, times 65536, rounded:
//   0.299 * 219/255 * 65536 = 16828.9 -> 16829
//   0.587 * 219/255 * 65536 = 33038.6 -> 33039
//   0.114 * 219/255 * 65536 =  6416.4 ->  6416
// They sum to 56284, so white (255) lands on 235 + 36/65536: that small
// excess is what the fraction feedback accumulates over long white runs.
constexpr int32_t kLumaRed = 16829;
constexpr int32_t kLumaGreen = 33039;
constexpr int32_t kLumaBlue = 6416;

// Chroma is filtered 1/4, 1/2, 1/4 over (previous pixel, first, second pixel
// of the pair). The weights are near half and a quarter of BT.601's 8-bit Cb
// and Cr (224/255 of -0.1687, -0.3313, +0.5 for Cb and of +0.5, -0.4187,
// -0.0813 for Cr), i.e. near -4857, -9535, +14392 and +14392, -12052, -2341
// for the half weights. They are not derived: these exact integers define the
// output format. Each set sums to zero, so grey carries no colour difference.
constexpr int32_t kCbHalfRed = -4853;
constexpr int32_t kCbHalfGreen = -9530;
constexpr int32_t kCbHalfBlue = 14383;
constexpr int32_t kCbQuarterRed = -2426;
constexpr int32_t kCbQuarterGreen = -4765;
constexpr int32_t kCbQuarterBlue = 7191;
constexpr int32_t kCrHalfRed = 14386;
constexpr int32_t kCrHalfGreen = -12046;
constexpr int32_t kCrHalfBlue = -2340;
constexpr int32_t kCrQuarterRed = 7193;
constexpr int32_t kCrQuarterGreen = -6023;
constexpr int32_t kCrQuarterBlue = -1170;

// Luma sits on 16, chroma on 128.
constexpr int32_t kLumaOffset = 16;
constexpr int32_t kChromaOffset = 128;

// For the SIMD variants, which weigh (R-G, B-G) pairs with vpmaddwd: the
// chroma weights sum to zero, so w_r R + w_g G + w_b B = w_r (R-G) + w_b (B-G),
// and luma's sum to 56284, so its term is that plus 56284 G.
static_assert(kCbHalfRed + kCbHalfGreen + kCbHalfBlue == 0);
static_assert(kCbQuarterRed + kCbQuarterGreen + kCbQuarterBlue == 0);
static_assert(kCrHalfRed + kCrHalfGreen + kCrHalfBlue == 0);
static_assert(kCrQuarterRed + kCrQuarterGreen + kCrQuarterBlue == 0);
constexpr int32_t kLumaGrey = kLumaRed + kLumaGreen + kLumaBlue;

// A 32-bit lane holding (red weight, blue weight) as 16-bit halves.
constexpr int32_t madd_weights(int32_t red, int32_t blue) {
    return static_cast<int32_t>(static_cast<uint32_t>(blue) << 16 |
                                (static_cast<uint32_t>(red) & 0xFFFF));
}

using convert_row_function = void (*)(convert_state*, const rgb_pixel*, size_t, uint8_t*);
using convert_bytes_function = void (*)(convert_state*, const uint8_t*, size_t, uint8_t*);

// Each row function's scalar reference.
void convert_row_scalar(convert_state* state, const rgb_pixel* input, size_t columns,
                        uint8_t* output);
void convert_rgb24_row_scalar(convert_state* state, const uint8_t* rgb, size_t columns,
                              uint8_t* output);
void convert_grey8_row_scalar(convert_state* state, const uint8_t* grey, size_t columns,
                              uint8_t* output);

#if defined(__x86_64__)
void convert_row_avx2(convert_state* state, const rgb_pixel* input, size_t columns,
                      uint8_t* output);
void convert_rgb24_row_avx2(convert_state* state, const uint8_t* rgb, size_t columns,
                            uint8_t* output);
void convert_grey8_row_avx2(convert_state* state, const uint8_t* grey, size_t columns,
                            uint8_t* output);
void convert_row_avx512(convert_state* state, const rgb_pixel* input, size_t columns,
                        uint8_t* output);
void convert_rgb24_row_avx512(convert_state* state, const uint8_t* rgb, size_t columns,
                              uint8_t* output);
void convert_grey8_row_avx512(convert_state* state, const uint8_t* grey, size_t columns,
                              uint8_t* output);
#endif

// What a grey row's SIMD steps leave in the state. After a first pair that
// takes in the carried tails, every chroma sum is the one before's fraction
// and every tail is 0 (see row_avx2.cc), so the chroma sums keep only their
// fractions; the last pixel's sum, W(n) + s(n-1), is its luma byte less the
// offset (the high part plus the overflow) over its running fraction sum.
inline void hand_on_grey_steps(convert_state* state, uint16_t last_luma_byte, uint16_t last_sum) {
    state->last_luma = static_cast<uint32_t>(last_luma_byte - kLumaOffset) << 16 | last_sum;
    state->cb_sum &= 0xFFFF;
    state->cr_sum &= 0xFFFF;
}

// One instruction set's row functions.
struct convert_path {
    const char* name;
    convert_row_function row;
    convert_bytes_function rgb24_row;
    convert_bytes_function grey8_row;
};

// Every path this CPU can run, the scalar reference first and the fastest
// last.
std::span<const convert_path> convert_paths();

}  // namespace ppm2uyvy

#endif
