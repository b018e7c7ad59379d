// The row converters with Advanced SIMD (NEON), part of every arm64 core.
// So far grey: 16 pixels a step; the other shapes run the scalar reference.
//
// Grey has no colour difference: a grey pair's chroma terms are zero, so
// once the first pair has taken in the carried tails, every Cb and Cr sum is
// the previous one's fraction, below 2^16, and its byte is 128. Only luma
// needs summing. Each term W(n) = 56284 g splits into its high part
// H(n) = W(n) >> 16 and its fraction L(n) = low16(W(n)); with s(n) the
// running 16-bit sum of the fractions (wrapping, started from the carried
// fraction), the n-th byte is H(n) plus 1 when adding L(n) overflowed 16
// bits, which is when s(n) < L(n). With nearest rounding nothing runs on:
// each fraction gets half a unit, 2^15, in place of the running sum, and
// the same test gives its byte.
#include <arm_neon.h>

#include "convert_internal.h"

namespace ppm2uyvy {

namespace {

// 8 pixels' luma words: high parts and fractions of their terms, the
// fractions' sums (from `run`, which moves on to the last of them), and the
// bytes they give.
template <bool nearest>
inline uint16x8_t grey_luma(uint16x8_t samples, uint16x8_t& run, uint16x8_t& sums) {
    const uint16x8_t weight = vdupq_n_u16(static_cast<uint16_t>(kLumaGrey));
    const uint16x8_t zero = vdupq_n_u16(0);
    // 56284 g as high part and fraction: unsigned 16 x 16-bit products,
    // whose high halves the odd words of the 32-bit products hold.
    const uint32x4_t low_products = vmull_u16(vget_low_u16(samples), vget_low_u16(weight));
    const uint32x4_t high_products = vmull_high_u16(samples, weight);
    const uint16x8_t highs = vuzp2q_u16(vreinterpretq_u16_u32(low_products), vreinterpretq_u16_u32(high_products));
    const uint16x8_t fractions = vmulq_u16(samples, weight);
    if constexpr (nearest) {
        sums = vaddq_u16(fractions, run);
    } else {
        // Running sums in three shift-and-add stages (words moved up by 1,
        // 2 and 4 lanes, zeros shifted in), then the carried run.
        uint16x8_t x = vaddq_u16(fractions, vextq_u16(zero, fractions, 7));
        x = vaddq_u16(x, vextq_u16(zero, x, 6));
        x = vaddq_u16(x, vextq_u16(zero, x, 4));
        sums = vaddq_u16(x, run);
        run = vdupq_laneq_u16(sums, 7);
    }
    // All ones (-1) where the sum did not overflow: the 1 taken back.
    const uint16x8_t no_overflow = vcgeq_u16(sums, fractions);
    return vaddq_u16(vaddq_u16(highs, vdupq_n_u16(kLumaOffset + 1)), no_overflow);
}

template <bool nearest>
void convert_grey_steps(convert_state* state, const uint8_t* grey, size_t columns, uint8_t* output,
                        const row_setup& setup) {
    // Two halves of 8 a step: their running sums meet only in the run, so
    // an in-order core overlaps the rest.
    constexpr size_t kStep = 16;
    if (columns < 2 + kStep) {
        convert_bytes_row_scalar(state, grey, columns, output, setup);
        return;
    }
    // The first pair takes in the carried chroma tails; from the second on,
    // chroma is 128 and luma alone is summed.
    convert_bytes_row_scalar(state, grey, 2, output, setup);

    // Each pixel's two bytes, 128 and its luma in the output's order, as a
    // little-endian word: luma in its high byte where chroma comes first.
    const int luma_shift = luma_first(order_pattern(setup)) ? 0 : 8;
    const int16x8_t luma_place = vdupq_n_s16(static_cast<int16_t>(luma_shift));
    const uint16x8_t chroma = vdupq_n_u16(static_cast<uint16_t>(kChromaOffset << (8 - luma_shift)));
    // With nearest rounding, the half unit every sum gets in place of a run.
    uint16x8_t run = vdupq_n_u16(static_cast<uint16_t>(nearest ? 0x8000 : state->last_luma & 0xFFFF));
    uint16x8_t luma = vdupq_n_u16(0);
    uint16x8_t sums = luma;

    size_t done = 2;
    for (; done + kStep <= columns; done += kStep) {
        const uint8x16_t samples = vld1q_u8(grey + done);
        const uint16x8_t first = grey_luma<nearest>(vmovl_u8(vget_low_u8(samples)), run, sums);
        luma = grey_luma<nearest>(vmovl_high_u8(samples), run, sums);
        vst1q_u8(output + 2 * done, vreinterpretq_u8_u16(vorrq_u16(vshlq_u16(first, luma_place), chroma)));
        vst1q_u8(output + 2 * done + 16, vreinterpretq_u8_u16(vorrq_u16(vshlq_u16(luma, luma_place), chroma)));
    }

    hand_on_grey_steps(state, vgetq_lane_u16(luma, 7), vgetq_lane_u16(sums, 7), nearest);
    convert_bytes_row_scalar(state, grey + done, columns - done, output + 2 * done, continuing(setup));
}

}  // namespace

void convert_grey8_row_neon(convert_state* state, const uint8_t* grey, size_t columns, uint8_t* output,
                            const row_setup& setup) {
    (setup.rounding == convert_rounding::nearest ? convert_grey_steps<true> : convert_grey_steps<false>)(
        state, grey, columns, output, setup);
}

}  // namespace ppm2uyvy
