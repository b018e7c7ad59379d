// The row converters with Advanced SIMD (NEON), part of every arm64 core:
// 16 pixels a step, to the 8-bit and the 10-bit formats, packed or planar.
// The method is the x86 kernels' (see row_avx2.cc), with the sums whole
// where that is cheaper.
//
// Colour. A step's pixels are loaded as three planes (vld3 or vld4): the
// layout is where the loads start and which weights take the first plane,
// as every layout keeps green between red and blue. Chroma weights sum to
// zero, so a chroma term is w_r (R-G) + w_b (B-G), and luma adds 56284 G to
// its own: widening multiplies by lanes of a weight register, four terms an
// instruction. One table lookup per plane puts the step's pixels in the
// order 0 4 8 12 2 6 10 14 (each pair's first pixel, even pairs then odd)
// and 1 5 9 13 3 7 11 15 (its second). In that order the quarter term
// before an odd pair is the even pair's beside it, and before an even pair
// the odd half's one lane up; and the running sums take few stages: luma's
// four pixels 4k..4k+3 added in lane k, Cb's and Cr's pairs 2k and 2k+1,
// then two shifts.
//
// The sums. With S(n) the running sum of the terms from the carried
// fraction (wrapping at 2^32), sample n is S(n) less S(n-1), each shifted
// right by the output's fraction bits: modulo the sample's range, the
// scalar code's (W(n) + fraction carried) >> 16 (or >> 20 for 10 bits).
// Luma takes its sums so, whole in 32-bit lanes. The 8-bit chroma, two
// components a lane, sums the 16-bit fractions alone, as the x86 kernels
// do: each byte is its term's high part plus 1 where adding the fraction
// overflowed.
//
// Grey has no colour difference: a grey pair's chroma terms are zero, so
// once the first pair has taken in the carried tails, every Cb and Cr sum is
// the previous one's fraction, below 2^16, and its byte is 128. Only luma
// needs summing, 16-bit fractions as for chroma.
//
// With nearest rounding nothing runs on: each term gets half a unit in
// place of the fraction carried.
#include <arm_neon.h>

#include <array>

#include "convert_internal.h"

namespace ppm2uyvy {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "v210 words and lane views assume little-endian");

namespace {

// The steps' parts, inlined into their loops even where a loop has two
// steps of them: a call would spill every vector the loop holds.
#define STEP_PART inline __attribute__((always_inline))

constexpr size_t kStep = 16;

// 8 pixels' luma words: high parts and fractions of their terms, the
// fractions' sums (from `run`, which moves on to the last of them), and the
// bytes they give.
template <bool nearest>
STEP_PART uint16x8_t grey_luma(uint16x8_t samples, uint16x8_t& run, uint16x8_t& sums) {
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

template <bool nearest, format_shape shape>
void convert_grey_steps(convert_state* state, const uint8_t* grey, size_t columns, const convert_planes& output_planes,
                        const row_setup& setup) {
    // Two halves of 8 a step: their running sums meet only in the run, so
    // an in-order core overlaps the rest.
    if (columns < 2 + kStep) {
        convert_bytes_row_scalar(state, grey, columns, output_planes, setup);
        return;
    }
    // The first pair takes in the carried chroma tails; from the second on,
    // chroma is 128 and luma alone is summed.
    convert_bytes_row_scalar(state, grey, 2, output_planes, setup);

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
        if constexpr (shape == format_shape::packed) {
            uint8_t* const output = output_planes.plane[0] + 2 * done;
            vst1q_u8(output, vreinterpretq_u8_u16(vorrq_u16(vshlq_u16(first, luma_place), chroma)));
            vst1q_u8(output + 16, vreinterpretq_u8_u16(vorrq_u16(vshlq_u16(luma, luma_place), chroma)));
        } else {
            // 16 Y bytes (every luma word is below 256), and 128 for each
            // pair's Cb and Cr.
            vst1q_u8(output_planes.plane[0] + done, vmovn_high_u16(vmovn_u16(first), luma));
            if constexpr (shape == format_shape::pairs) {
                vst1q_u8(output_planes.plane[1] + done, vdupq_n_u8(kChromaOffset));
            } else {
                vst1_u8(output_planes.plane[1] + done / 2, vdup_n_u8(kChromaOffset));
                vst1_u8(output_planes.plane[2] + done / 2, vdup_n_u8(kChromaOffset));
            }
        }
    }

    hand_on_grey_steps(state, vgetq_lane_u16(luma, 7), vgetq_lane_u16(sums, 7), nearest);
    convert_bytes_row_scalar(state, grey + done, columns - done, skip_pixels(output_planes, setup.format, done),
                             continuing(setup));
}

// A step's pixels as the table lookups order them: each pair's first pixel,
// even pairs then odd, then each pair's second pixel.
constexpr std::array<uint8_t, 16> kPairOrder = {0, 4, 8, 12, 2, 6, 10, 14, 1, 5, 9, 13, 3, 7, 11, 15};

// The weights by lane. Plane a is the one loaded first (red or blue), c
// the third; green's luma weight is 56284 less the other two, taken as the
// sum 56284 G plus the differences' terms.
struct colour_weights {
    int16x8_t luma;    // a, c, then 56284 as an unsigned word
    int16x8_t chroma;  // Cb half a, c; Cb quarter a, c; Cr half a, c; Cr quarter a, c
};

inline colour_weights weights_for(const matrix_weights& w, bool a_is_red) {
    const auto a = [&](const weight_set& s) { return static_cast<int16_t>(a_is_red ? s.red : s.blue); };
    const auto c = [&](const weight_set& s) { return static_cast<int16_t>(a_is_red ? s.blue : s.red); };
    const int16_t luma[8] = {a(w.luma), c(w.luma), static_cast<int16_t>(kLumaGrey), 0, 0, 0, 0, 0};
    const int16_t chroma[8] = {a(w.cb_half), c(w.cb_half), a(w.cb_quarter), c(w.cb_quarter),
                               a(w.cr_half), c(w.cr_half), a(w.cr_quarter), c(w.cr_quarter)};
    return {vld1q_s16(luma), vld1q_s16(chroma)};
}

// A step's samples in pair order: the differences a - g and c - g, and g,
// for the pairs' first pixels and their second.
struct step_samples {
    int16x8_t a_first, c_first, a_second, c_second;
    uint16x8_t g_first, g_second;
};

// x - y, as the signed difference it is.
STEP_PART int16x8_t difference(uint16x8_t x, uint16x8_t y) { return vreinterpretq_s16_u16(vsubq_u16(x, y)); }

// From planes of bytes in pixel order; `shift` 6 moves them to the 0..16320
// scale.
template <int shift>
STEP_PART step_samples samples_of_bytes(uint8x16x3_t planes, uint8x16_t pair_order) {
    const uint8x16_t a = vqtbl1q_u8(planes.val[0], pair_order);
    const uint8x16_t g = vqtbl1q_u8(planes.val[1], pair_order);
    const uint8x16_t c = vqtbl1q_u8(planes.val[2], pair_order);
    if constexpr (shift == 0) {
        return {vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(a), vget_low_u8(g))),
                vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(c), vget_low_u8(g))),
                vreinterpretq_s16_u16(vsubl_high_u8(a, g)), vreinterpretq_s16_u16(vsubl_high_u8(c, g)),
                vmovl_u8(vget_low_u8(g)), vmovl_high_u8(g)};
    } else {
        const uint16x8_t g_first = vshll_n_u8(vget_low_u8(g), shift);
        const uint16x8_t g_second = vshll_high_n_u8(g, shift);
        return {difference(vshll_n_u8(vget_low_u8(a), shift), g_first),
                difference(vshll_n_u8(vget_low_u8(c), shift), g_first),
                difference(vshll_high_n_u8(a, shift), g_second), difference(vshll_high_n_u8(c, shift), g_second),
                g_first, g_second};
    }
}

// From planes of 16-bit samples in pixel order, two vectors a plane, as
// load_word_planes leaves them. Each plane goes to pair order in two
// rounds of unzipping: 32-bit lanes (pixels 4k, 4k+1, then 4k+2, 4k+3),
// then 16-bit ones. Then rescaled to 0..16320: the high half of v * 65281,
// shifted right 2 bits with rounding, as prepare_ten_bit_pairs derives.
struct word_planes {
    uint16x8_t a[2], g[2], c[2];
};
STEP_PART step_samples samples_of_words(const word_planes& planes) {
    const uint16x8_t multiplier = vdupq_n_u16(65281);
    const auto rescale = [&](uint16x8_t v) {
        const uint16x8_t high = vuzp2q_u16(vreinterpretq_u16_u32(vmull_u16(vget_low_u16(v), vget_low_u16(multiplier))),
                                           vreinterpretq_u16_u32(vmull_high_u16(v, multiplier)));
        return vrshrq_n_u16(high, 2);
    };
    const auto in_pair_order = [&](const uint16x8_t (&plane)[2]) {
        const uint32x4_t low = vreinterpretq_u32_u16(plane[0]), high = vreinterpretq_u32_u16(plane[1]);
        const uint16x8_t even_halves = vreinterpretq_u16_u32(vuzp1q_u32(low, high));
        const uint16x8_t odd_halves = vreinterpretq_u16_u32(vuzp2q_u32(low, high));
        return uint16x8x2_t{{rescale(vuzp1q_u16(even_halves, odd_halves)), rescale(vuzp2q_u16(even_halves, odd_halves))}};
    };
    const uint16x8x2_t a = in_pair_order(planes.a), g = in_pair_order(planes.g), c = in_pair_order(planes.c);
    return {difference(a.val[0], g.val[0]), difference(c.val[0], g.val[0]), difference(a.val[1], g.val[1]),
            difference(c.val[1], g.val[1]), g.val[0], g.val[1]};
}

// A step's terms: luma for pixels 4k, 4k+1, 4k+2, 4k+3 in lane k; Cb and Cr
// for pairs 2k and 2k+1.
struct colour_terms {
    uint32x4_t luma[4];
    uint32x4_t cb[2], cr[2];
};

// One component's chroma terms: half weights (lanes `lane`, +1) on each
// pair's first pixel, quarter weights (+2, +3) on its second and on the
// previous pair's second: the odd pairs' quarter terms of the step before,
// `quarter_odd`, whose lane 3 precedes pair 0, and which moves on to this
// step's.
template <int lane>
STEP_PART void chroma_terms(const step_samples& s, int16x8_t w, int32x4_t& quarter_odd, uint32x4_t (&terms)[2]) {
    const int32x4_t quarter_even = vmlal_laneq_s16(vmull_laneq_s16(vget_low_s16(s.a_second), w, lane + 2),
                                                   vget_low_s16(s.c_second), w, lane + 3);
    const int32x4_t before_even = quarter_odd;
    quarter_odd = vmlal_high_laneq_s16(vmull_high_laneq_s16(s.a_second, w, lane + 2), s.c_second, w, lane + 3);
    const int32x4_t even =
        vmlal_laneq_s16(vaddq_s32(quarter_even, vextq_s32(before_even, quarter_odd, 3)), vget_low_s16(s.a_first), w, lane);
    const int32x4_t odd = vmlal_high_laneq_s16(vaddq_s32(quarter_odd, quarter_even), s.a_first, w, lane);
    terms[0] = vreinterpretq_u32_s32(vmlal_laneq_s16(even, vget_low_s16(s.c_first), w, lane + 1));
    terms[1] = vreinterpretq_u32_s32(vmlal_high_laneq_s16(odd, s.c_first, w, lane + 1));
}

STEP_PART colour_terms weigh(const step_samples& s, const colour_weights& w, int32x4_t& cb_quarter,
                          int32x4_t& cr_quarter) {
    const uint16x8_t grey_weight = vreinterpretq_u16_s16(w.luma);
    const auto luma_low = [&](int16x8_t a, int16x8_t c, uint16x8_t g) {
        const int32x4_t t = vmlal_laneq_s16(vmull_laneq_s16(vget_low_s16(a), w.luma, 0), vget_low_s16(c), w.luma, 1);
        return vmlal_laneq_u16(vreinterpretq_u32_s32(t), vget_low_u16(g), grey_weight, 2);
    };
    const auto luma_high = [&](int16x8_t a, int16x8_t c, uint16x8_t g) {
        const int32x4_t t = vmlal_high_laneq_s16(vmull_high_laneq_s16(a, w.luma, 0), c, w.luma, 1);
        return vmlal_high_laneq_u16(vreinterpretq_u32_s32(t), g, grey_weight, 2);
    };
    colour_terms t;
    t.luma[0] = luma_low(s.a_first, s.c_first, s.g_first);
    t.luma[1] = luma_low(s.a_second, s.c_second, s.g_second);
    t.luma[2] = luma_high(s.a_first, s.c_first, s.g_first);
    t.luma[3] = luma_high(s.a_second, s.c_second, s.g_second);
    chroma_terms<0>(s, w.chroma, cb_quarter, t.cb);
    chroma_terms<4>(s, w.chroma, cr_quarter, t.cr);
    return t;
}

// Where a row's colour steps start and leave off: the running sums (luma's
// whole, in every lane; the chroma fractions', Cb and Cr in the words of
// every lane), and the quarter terms before the next pair.
struct colour_carry {
    uint32x4_t luma_run;
    uint16x8_t chroma_run;
    int32x4_t cb_quarter, cr_quarter;
};

inline colour_carry colour_carry_from(const convert_state& state) {
    return {vdupq_n_u32(state.last_luma & 0xFFFF),
            vreinterpretq_u16_u32(vdupq_n_u32((state.cb_sum & 0xFFFF) | state.cr_sum << 16)),
            vdupq_n_s32(state.cb_tail), vdupq_n_s32(state.cr_tail)};
}

// The state after a row's steps: the last pair's terms, weighed again by the
// scalar code from its pixels and the one before them, and the fractions
// carried into them, which are the running sums at the end less those
// terms, modulo the output's fraction.
inline void hand_on_colour_steps(convert_state* state, const row_setup& setup, const rgb_pixel& before,
                                 const rgb_pixel& first, const rgb_pixel& second, uint32_t luma_run, uint32_t cb_run,
                                 uint32_t cr_run) {
    const matrix_weights& w = *setup.weights;
    const uint32_t luma = weigh(second, w.luma);
    const uint32_t cb_tail = weigh(second, w.cb_quarter), cr_tail = weigh(second, w.cr_quarter);
    const uint32_t cb = weigh(before, w.cb_quarter) + weigh(first, w.cb_half) + cb_tail;
    const uint32_t cr = weigh(before, w.cr_quarter) + weigh(first, w.cr_half) + cr_tail;
    const uint32_t fraction = (1u << precision_of(setup).fraction_bits) - 1;
    const bool nearest = setup.rounding == convert_rounding::nearest;
    const auto carried = [&](uint32_t run, uint32_t term) { return nearest ? (fraction + 1) / 2 : (run - term) & fraction; };
    state->last_luma = luma + carried(luma_run, luma);
    state->cb_sum = cb + carried(cb_run, cb);
    state->cr_sum = cr + carried(cr_run, cr);
    state->cb_tail = static_cast<int32_t>(cb_tail);
    state->cr_tail = static_cast<int32_t>(cr_tail);
}

// The same, for steps over a row of a layout that ended `done` pixels in,
// its pixels on the 0..`scale` scale.
inline void hand_on_colour_steps(convert_state* state, const uint8_t* pixels, size_t done, const row_setup& setup,
                                 uint32_t scale, uint32_t luma_run, uint32_t cb_run, uint32_t cr_run) {
    const layout_info& layout = info_of(setup.layout);
    hand_on_colour_steps(state, setup, layout_pixel(pixels, layout, done - 3, scale),
                         layout_pixel(pixels, layout, done - 2, scale), layout_pixel(pixels, layout, done - 1, scale),
                         luma_run, cb_run, cr_run);
}

// The output bytes of a step from its luma bytes (pixels 4k, 4k+2, 4k+1,
// 4k+3 by quarters) and its chroma bytes (Cb, Cr of pairs 0 2 4 6, then of
// 1 3 5 7): indices into the two registers for each output byte, in the
// format's byte order; for the planar formats the 16 Y bytes, then Cb of
// pairs 0..7 and Cr of pairs 0..7 (or their Cb Cr pairs).
constexpr std::array<uint8_t, 32> output_index(const format_info& format) {
    // Sample 0 Cb, 1 Y0, 2 Cr, 3 Y1 of a pair.
    const auto sample = [](size_t pair, size_t which) {
        const size_t odd = pair % 2, half = pair / 2;
        switch (which) {
            case 0: return static_cast<uint8_t>(16 + 8 * odd + 2 * half);
            case 1: return static_cast<uint8_t>(4 * odd + half);
            case 2: return static_cast<uint8_t>(16 + 8 * odd + 2 * half + 1);
            default: return static_cast<uint8_t>(8 + 4 * odd + half);
        }
    };
    std::array<uint8_t, 32> index{};
    for (size_t k = 0; k < 32; ++k) {
        if (format.shape == format_shape::packed || format.shape == format_shape::v210) {
            index[k] = sample(k / 4, format.order[k % 4]);
        } else if (k < 16) {
            index[k] = sample(k / 2, k % 2 == 0 ? 1 : 3);
        } else if (format.shape == format_shape::pairs) {
            index[k] = sample((k - 16) / 2, k % 2 == 0 ? 0 : 2);
        } else {
            index[k] = sample((k - 16) % 8, k < 24 ? 0 : 2);
        }
    }
    return index;
}
constexpr auto kOutputIndex = for_every_format([](const format_info& f) { return output_index(f); });

// The running sums of a step's luma terms, whole, in 32-bit lanes (wrapping)
// from `run`, which moves on to the last of them: the four pixels of lane k
// summed, their running sums, and each pixel's sum back from the last of its
// four (from partial sums, so that no chain of subtractions is longer than
// two); and the sums before pixels 4k.
struct luma_sums {
    uint32x4_t through[4];  // to pixel 4k+j
    uint32x4_t before;      // to pixel 4k-1
};
STEP_PART luma_sums running_sums(const uint32x4_t (&luma)[4], uint32x4_t& run) {
    const uint32x4_t zero = vdupq_n_u32(0);
    const uint32x4_t last_two = vaddq_u32(luma[2], luma[3]);
    const uint32x4_t quads = vaddq_u32(vaddq_u32(luma[0], luma[1]), last_two);
    uint32x4_t running = vaddq_u32(quads, vextq_u32(zero, quads, 3));
    running = vaddq_u32(running, vextq_u32(zero, running, 2));
    const uint32x4_t through_last = vaddq_u32(running, run);
    run = vdupq_laneq_u32(through_last, 3);
    const uint32x4_t before = vsubq_u32(through_last, quads);
    return {{vaddq_u32(before, luma[0]), vsubq_u32(through_last, last_two), vsubq_u32(through_last, luma[3]),
             through_last},
            before};
}

// A step's 32 output bytes from its terms: luma's from its whole sums,
// chroma's from its fractions' (see the top of the file).
// The step of pixels from `done` on.
template <bool nearest, format_shape shape>
STEP_PART void store_bytes(const colour_terms& t, const convert_planes& out, size_t done, uint8x16x2_t output_index,
                           colour_carry& carry) {
    const auto words = [](uint32x4_t x) { return vreinterpretq_u16_u32(x); };
    const uint32x4_t (&luma)[4] = t.luma;
    uint16x8_t luma_first, luma_second;  // pixels 4k | 4k+2, and 4k+1 | 4k+3
    if constexpr (nearest) {
        const uint32x4_t half = vdupq_n_u32(0x8000);
        luma_first = vuzp2q_u16(words(vaddq_u32(luma[0], half)), words(vaddq_u32(luma[2], half)));
        luma_second = vuzp2q_u16(words(vaddq_u32(luma[1], half)), words(vaddq_u32(luma[3], half)));
    } else {
        // Pixel n's byte: S(n) >> 16 less S(n-1) >> 16.
        const luma_sums sums = running_sums(luma, carry.luma_run);
        const uint16x8_t whole_first = vuzp2q_u16(words(sums.through[0]), words(sums.through[2]));
        luma_first = vsubq_u16(whole_first, vuzp2q_u16(words(sums.before), words(sums.through[1])));
        luma_second = vsubq_u16(vuzp2q_u16(words(sums.through[1]), words(sums.through[3])), whole_first);
    }

    // Chroma fractions as (Cb, Cr) word pairs, pairs 2k and 2k+1.
    const uint16x8_t even = vtrn1q_u16(words(t.cb[0]), words(t.cr[0]));
    const uint16x8_t odd = vtrn1q_u16(words(t.cb[1]), words(t.cr[1]));
    uint16x8_t even_sums, odd_sums;
    if constexpr (nearest) {
        const uint16x8_t half = vdupq_n_u16(0x8000);
        even_sums = vaddq_u16(even, half);
        odd_sums = vaddq_u16(odd, half);
    } else {
        // Pairs 2k and 2k+1 together in lane k, then running sums over the
        // lanes.
        const uint16x8_t zero = vdupq_n_u16(0);
        uint16x8_t both = vaddq_u16(even, odd);
        both = vaddq_u16(both, vextq_u16(zero, both, 6));
        both = vaddq_u16(both, vextq_u16(zero, both, 4));
        odd_sums = vaddq_u16(both, carry.chroma_run);
        even_sums = vsubq_u16(odd_sums, odd);
        carry.chroma_run = vreinterpretq_u16_u32(vdupq_laneq_u32(vreinterpretq_u32_u16(odd_sums), 3));
    }
    // Each chroma sample: its high part, plus 1 (less all ones) where its
    // sum overflowed.
    const uint16x8_t chroma_even =
        vsubq_u16(vtrn2q_u16(words(t.cb[0]), words(t.cr[0])), vcltq_u16(even_sums, even));
    const uint16x8_t chroma_odd = vsubq_u16(vtrn2q_u16(words(t.cb[1]), words(t.cr[1])), vcltq_u16(odd_sums, odd));

    // Each pixel's luma byte and a chroma byte side by side, the offsets
    // added bytewise; then all luma bytes and all chroma bytes, as the
    // table the output's byte order indexes.
    const uint8x16_t offsets = vreinterpretq_u8_u16(vdupq_n_u16(kChromaOffset << 8 | kLumaOffset));
    const uint8x16x2_t table =
        vuzpq_u8(vaddq_u8(vreinterpretq_u8_u16(vsliq_n_u16(luma_first, chroma_even, 8)), offsets),
                 vaddq_u8(vreinterpretq_u8_u16(vsliq_n_u16(luma_second, chroma_odd, 8)), offsets));
    const uint8x16_t first = vqtbl2q_u8(table, output_index.val[0]);
    const uint8x16_t second = vqtbl2q_u8(table, output_index.val[1]);
    if constexpr (shape == format_shape::packed) {
        vst1q_u8(out.plane[0] + 2 * done, first);
        vst1q_u8(out.plane[0] + 2 * done + 16, second);
    } else {
        vst1q_u8(out.plane[0] + done, first);
        if constexpr (shape == format_shape::pairs) {
            vst1q_u8(out.plane[1] + done, second);
        } else {
            vst1_u8(out.plane[1] + done / 2, vget_low_u8(second));
            vst1_u8(out.plane[2] + done / 2, vget_high_u8(second));
        }
    }
}

// Where a layout's first plane starts in a pixel: a sample before green.
inline size_t plane_start(const layout_info& layout) {
    return layout.red == layout.green ? 0 : layout.green - (layout.kind == sample_kind::byte ? 1u : 2u);
}

template <size_t bytes_per_pixel>
STEP_PART uint8x16x3_t load_byte_planes(const uint8_t* at) {
    if constexpr (bytes_per_pixel == 1) {
        const uint8x16_t grey = vld1q_u8(at);
        return {{grey, grey, grey}};
    } else if constexpr (bytes_per_pixel == 3) {
        return vld3q_u8(at);
    } else {
        const uint8x16x4_t planes = vld4q_u8(at);
        return {{planes.val[0], planes.val[1], planes.val[2]}};
    }
}

// 16 pixels of 16-bit samples in planes, in this machine's byte order.
template <size_t words_per_pixel, bool big_endian>
STEP_PART word_planes load_word_planes(const uint8_t* at) {
    const auto native = [](uint16x8_t v) {
        return big_endian ? vreinterpretq_u16_u8(vrev16q_u8(vreinterpretq_u8_u16(v))) : v;
    };
    word_planes planes;
    for (size_t half = 0; half < 2; ++half) {
        const auto* words = reinterpret_cast<const uint16_t*>(at + 16 * words_per_pixel * half);
        if constexpr (words_per_pixel == 1) {
            planes.a[half] = planes.g[half] = planes.c[half] = native(vld1q_u16(words));
        } else if constexpr (words_per_pixel == 3) {
            const uint16x8x3_t p = vld3q_u16(words);
            planes.a[half] = native(p.val[0]), planes.g[half] = native(p.val[1]), planes.c[half] = native(p.val[2]);
        } else {
            const uint16x8x4_t p = vld4q_u16(words);
            planes.a[half] = native(p.val[0]), planes.g[half] = native(p.val[1]), planes.c[half] = native(p.val[2]);
        }
    }
    return planes;
}

// A plane of 16-bit samples to bytes: (v * 255 + 32767) / 65535, which is
// r(v - r(v, 8), 8) for every v, with r(x, n) x shifted right n bits with
// rounding.
STEP_PART uint8x16_t narrow_to_bytes(const uint16x8_t (&plane)[2]) {
    const auto less_its_share = [](uint16x8_t v) { return vsubq_u16(v, vrshrq_n_u16(v, 8)); };
    return vrshrn_high_n_u16(vrshrn_n_u16(less_its_share(plane[0]), 8), less_its_share(plane[1]), 8);
}

// Colour rows to an 8-bit format: 3- or 4-byte pixels (`words_per_pixel`
// 0), or 16-bit ones, rescaled as they are loaded.
template <size_t bytes_per_pixel, size_t words_per_pixel, bool big_endian, bool nearest, format_shape shape>
void convert_colour_steps(convert_state* state, const uint8_t* pixels, size_t columns, const convert_planes& output_planes,
                          const row_setup& setup) {
    const layout_info& layout = info_of(setup.layout);
    if (columns >= 2) begin_row(state, setup, layout_pixel(pixels, layout, 0));
    const size_t start = plane_start(layout);
    const colour_weights w = weights_for(*setup.weights, layout.red == start);
    const uint8x16_t pair_order = vld1q_u8(kPairOrder.data());
    const std::array<uint8_t, 32>& index = kOutputIndex[static_cast<size_t>(setup.format)];
    const uint8x16x2_t output_index = {{vld1q_u8(index.data()), vld1q_u8(index.data() + 16)}};
    colour_carry carry = colour_carry_from(*state);

    const auto load = [&](const uint8_t* at) {
        if constexpr (words_per_pixel == 0) {
            return load_byte_planes<bytes_per_pixel>(at);
        } else {
            const word_planes words = load_word_planes<words_per_pixel, big_endian>(at);
            return uint8x16x3_t{{narrow_to_bytes(words.a), narrow_to_bytes(words.g), narrow_to_bytes(words.c)}};
        }
    };
    // The loads of a step end `start` bytes after its pixels (4-byte
    // layouts with alpha first).
    const auto step = [&](size_t at) __attribute__((always_inline)) {
        const uint8x16x3_t planes = load(pixels + bytes_per_pixel * at + start);
        const colour_terms t = weigh(samples_of_bytes<0>(planes, pair_order), w, carry.cb_quarter, carry.cr_quarter);
        store_bytes<nearest, shape>(t, output_planes, at, output_index, carry);
    };
    size_t done = 0;
    for (; bytes_per_pixel * (done + 2 * kStep) + start <= bytes_per_pixel * columns; done += 2 * kStep) {
        step(done);
        step(done + kStep);
    }
    for (; bytes_per_pixel * (done + kStep) + start <= bytes_per_pixel * columns; done += kStep) step(done);

    if (done > 0) {
        hand_on_colour_steps(state, pixels, done, setup, kEightBit.sample_max, vgetq_lane_u32(carry.luma_run, 3),
                             vgetq_lane_u16(carry.chroma_run, 0), vgetq_lane_u16(carry.chroma_run, 1));
    }
    convert_bytes_row_scalar(state, pixels + bytes_per_pixel * done, columns - done,
                             skip_pixels(output_planes, setup.format, done), continuing(setup));
}

// Rows of 32-bit samples to an 8-bit format, a step at a time: its 48
// samples narrowed to bytes, then as 3-byte rows. A step with a sample over
// 255 (which the program never passes) ends the steps, and the scalar code
// converts the rest of the row, as it does the last pixels.
template <bool nearest, format_shape shape>
void convert_pixel_steps(convert_state* state, const rgb_pixel* input, size_t columns, const convert_planes& output_planes,
                         const row_setup& setup) {
    static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));
    if (columns >= 2) begin_row(state, setup, input[0]);
    const auto* samples = reinterpret_cast<const uint32_t*>(input);
    const colour_weights w = weights_for(*setup.weights, true);
    const uint8x16_t pair_order = vld1q_u8(kPairOrder.data());
    const std::array<uint8_t, 32>& index = kOutputIndex[static_cast<size_t>(setup.format)];
    const uint8x16x2_t output_index = {{vld1q_u8(index.data()), vld1q_u8(index.data() + 16)}};
    colour_carry carry = colour_carry_from(*state);

    size_t done = 0;
    for (; done + kStep <= columns; done += kStep) {
        uint32x4x3_t quarters[4];
        uint32x4_t any = vdupq_n_u32(0);
        for (size_t q = 0; q < 4; ++q) {
            quarters[q] = vld3q_u32(samples + 3 * (done + 4 * q));
            any = vorrq_u32(any, vorrq_u32(quarters[q].val[0], vorrq_u32(quarters[q].val[1], quarters[q].val[2])));
        }
        if (vmaxvq_u32(any) > 255) break;
        const auto narrow = [&](size_t channel) {
            const uint16x8_t low = vmovn_high_u32(vmovn_u32(quarters[0].val[channel]), quarters[1].val[channel]);
            const uint16x8_t high = vmovn_high_u32(vmovn_u32(quarters[2].val[channel]), quarters[3].val[channel]);
            return vmovn_high_u16(vmovn_u16(low), high);
        };
        const uint8x16x3_t planes = {{narrow(0), narrow(1), narrow(2)}};
        const colour_terms t = weigh(samples_of_bytes<0>(planes, pair_order), w, carry.cb_quarter, carry.cr_quarter);
        store_bytes<nearest, shape>(t, output_planes, done, output_index, carry);
    }

    if (done > 0) {
        hand_on_colour_steps(state, setup, input[done - 3], input[done - 2], input[done - 1],
                             vgetq_lane_u32(carry.luma_run, 3), vgetq_lane_u16(carry.chroma_run, 0),
                             vgetq_lane_u16(carry.chroma_run, 1));
    }
    convert_row_scalar(state, input + done, columns - done, skip_pixels(output_planes, setup.format, done),
                       continuing(setup));
}

// The 10-bit formats, 48 pixels (three steps; eight groups of 6 for v210) a
// loop. The weighing is the 8-bit one on the 0..16320 scale, where (R-G,
// B-G) and G still fit 16-bit words; each sum then holds a 10-bit sample over 20 bits of
// fraction, so luma and chroma alike take their sums whole (see the top of
// the file): sample n is S(n) >> 20 less S(n-1) >> 20.
struct ten_bit_carry {
    uint32x4_t luma_run, cb_run, cr_run;  // S so far, in every lane
    int32x4_t cb_quarter, cr_quarter;
};

inline ten_bit_carry ten_bit_carry_from(const convert_state& state) {
    return {vdupq_n_u32(state.last_luma & 0xFFFFF), vdupq_n_u32(state.cb_sum & 0xFFFFF),
            vdupq_n_u32(state.cr_sum & 0xFFFFF), vdupq_n_s32(state.cb_tail), vdupq_n_s32(state.cr_tail)};
}

// S >> 20 for 8 sums in two vectors, one after the other.
STEP_PART uint16x8_t whole_units(uint32x4_t x, uint32x4_t y) {
    return vshrq_n_u16(vuzp2q_u16(vreinterpretq_u16_u32(x), vreinterpretq_u16_u32(y)), 4);
}

// One step's samples, offsets added, each in the low 10 bits of its word
// (the bits above may hold what the packing drops): each vector of pairs
// 0 2 4 6, then 1 3 5 7.
struct ten_bit_samples {
    uint16x8_t y0, y1, cb, cr;
};

template <bool nearest>
STEP_PART ten_bit_samples ten_bit_step_samples(const colour_terms& t, ten_bit_carry& carry) {
    // Each vector: pairs 0 2 4 6, then 1 3 5 7.
    uint16x8_t y0, y1, cb, cr;
    if constexpr (nearest) {
        const uint32x4_t half = vdupq_n_u32(1u << 19);
        y0 = whole_units(vaddq_u32(t.luma[0], half), vaddq_u32(t.luma[2], half));
        y1 = whole_units(vaddq_u32(t.luma[1], half), vaddq_u32(t.luma[3], half));
        cb = whole_units(vaddq_u32(t.cb[0], half), vaddq_u32(t.cb[1], half));
        cr = whole_units(vaddq_u32(t.cr[0], half), vaddq_u32(t.cr[1], half));
    } else {
        const uint32x4_t zero = vdupq_n_u32(0);
        // Luma: S(n) >> 20 of each pixel less that of the one before it.
        const luma_sums sums = running_sums(t.luma, carry.luma_run);
        const uint16x8_t first_units = whole_units(sums.through[0], sums.through[2]);
        y0 = vsubq_u16(first_units, whole_units(sums.before, sums.through[1]));
        y1 = vsubq_u16(whole_units(sums.through[1], sums.through[3]), first_units);
        // Chroma: pairs 2k and 2k+1 summed in lane k, their running sums,
        // and each pair's sum back from them; the same differences.
        const auto chroma = [&](const uint32x4_t (&terms)[2], uint32x4_t& run) {
            uint32x4_t both = vaddq_u32(terms[0], terms[1]);
            both = vaddq_u32(both, vextq_u32(zero, both, 3));
            both = vaddq_u32(both, vextq_u32(zero, both, 2));
            const uint32x4_t odd_sums = vaddq_u32(both, run);
            run = vdupq_laneq_u32(odd_sums, 3);
            const uint32x4_t even_sums = vsubq_u32(odd_sums, terms[1]);
            const uint16x8_t units = whole_units(even_sums, odd_sums);
            return vsubq_u16(units, whole_units(vsubq_u32(even_sums, terms[0]), even_sums));
        };
        cb = chroma(t.cb, carry.cb_run);
        cr = chroma(t.cr, carry.cr_run);
    }
    const uint16x8_t luma_offset = vdupq_n_u16(static_cast<uint16_t>(kTenBit.luma_offset));
    const uint16x8_t chroma_offset = vdupq_n_u16(static_cast<uint16_t>(kTenBit.chroma_offset));
    return {vaddq_u16(y0, luma_offset), vaddq_u16(y1, luma_offset), vaddq_u16(cb, chroma_offset),
            vaddq_u16(cr, chroma_offset)};
}

// Stores one step's 32 samples in output order: Cb, Y0, Cr, Y1 of pairs
// 0..7; the packing drops the bits above each sample's ten.
STEP_PART void store_ten_bit_samples(const ten_bit_samples& t, uint16_t* samples) {
    const uint16x8_t cb_y0[2] = {vzip1q_u16(t.cb, t.y0), vzip2q_u16(t.cb, t.y0)};
    const uint16x8_t cr_y1[2] = {vzip1q_u16(t.cr, t.y1), vzip2q_u16(t.cr, t.y1)};
    // Cb Y0 Cr Y1 of pairs (0, 2), (4, 6), then (1, 3), (5, 7); stored in
    // order, a pair at a time.
    const uint64x2_t quads[4] = {
        vreinterpretq_u64_u32(vzip1q_u32(vreinterpretq_u32_u16(cb_y0[0]), vreinterpretq_u32_u16(cr_y1[0]))),
        vreinterpretq_u64_u32(vzip2q_u32(vreinterpretq_u32_u16(cb_y0[0]), vreinterpretq_u32_u16(cr_y1[0]))),
        vreinterpretq_u64_u32(vzip1q_u32(vreinterpretq_u32_u16(cb_y0[1]), vreinterpretq_u32_u16(cr_y1[1]))),
        vreinterpretq_u64_u32(vzip2q_u32(vreinterpretq_u32_u16(cb_y0[1]), vreinterpretq_u32_u16(cr_y1[1])))};
    vst1q_u16(samples, vreinterpretq_u16_u64(vzip1q_u64(quads[0], quads[2])));
    vst1q_u16(samples + 8, vreinterpretq_u16_u64(vzip2q_u64(quads[0], quads[2])));
    vst1q_u16(samples + 16, vreinterpretq_u16_u64(vzip1q_u64(quads[1], quads[3])));
    vst1q_u16(samples + 24, vreinterpretq_u16_u64(vzip2q_u64(quads[1], quads[3])));
}

// Stores one step's samples (pixels `done` on) in the planar formats'
// planes: 16 Y words, and 8 Cb and 8 Cr words (or 8 Cb Cr pairs), each
// little-endian, cut to 10 bits and shifted up as the format says.
template <format_shape shape>
STEP_PART void store_ten_bit_planes(const ten_bit_samples& t, const convert_planes& out, size_t done,
                                    int16x8_t shift) {
    const uint16x8_t code = vdupq_n_u16(0x3FF);
    const auto stored = [&](uint16x8_t x) { return vshlq_u16(vandq_u16(x, code), shift); };
    // Each pair's Y0 Y1 as a 32-bit lane, pairs 0 2 4 6 and 1 3 5 7; then
    // in pair order.
    const uint32x4_t even = vreinterpretq_u32_u16(vzip1q_u16(t.y0, t.y1));
    const uint32x4_t odd = vreinterpretq_u32_u16(vzip2q_u16(t.y0, t.y1));
    auto* luma = reinterpret_cast<uint16_t*>(out.plane[0] + 2 * done);
    vst1q_u16(luma, stored(vreinterpretq_u16_u32(vzip1q_u32(even, odd))));
    vst1q_u16(luma + 8, stored(vreinterpretq_u16_u32(vzip2q_u32(even, odd))));
    // Pairs 0 2 4 6 1 3 5 7 to 0..7: lanes 0 4 1 5 2 6 3 7.
    const uint16x8_t cb = stored(vzip1q_u16(t.cb, vextq_u16(t.cb, t.cb, 4)));
    const uint16x8_t cr = stored(vzip1q_u16(t.cr, vextq_u16(t.cr, t.cr, 4)));
    if constexpr (shape == format_shape::pairs) {
        auto* chroma = reinterpret_cast<uint16_t*>(out.plane[1] + 2 * done);
        vst1q_u16(chroma, vzip1q_u16(cb, cr));
        vst1q_u16(chroma + 8, vzip2q_u16(cb, cr));
    } else {
        vst1q_u16(reinterpret_cast<uint16_t*>(out.plane[1] + done), cb);
        vst1q_u16(reinterpret_cast<uint16_t*>(out.plane[2] + done), cr);
    }
}

// Packs 96 samples in output order into 32 v210 words, 8 at a time: each
// word's three samples from one de-interleaving load, its low and high
// halves by shift-and-insert (which drops the bits above the first's ten
// and the second's; the third's are masked), the halves interleaved.
STEP_PART void store_v210(const uint16_t* samples, uint8_t* output) {
    const uint16x8_t code = vdupq_n_u16(0x3FF);
    for (size_t i = 0; i < 4; ++i) {
        const uint16x8x3_t s = vld3q_u16(samples + 24 * i);
        const uint16x8_t low = vsliq_n_u16(s.val[0], s.val[1], 10);
        const uint16x8_t high = vsliq_n_u16(vshrq_n_u16(s.val[1], 6), vandq_u16(s.val[2], code), 4);
        vst1q_u16(reinterpret_cast<uint16_t*>(output + 32 * i), vzip1q_u16(low, high));
        vst1q_u16(reinterpret_cast<uint16_t*>(output + 32 * i + 16), vzip2q_u16(low, high));
    }
}

// Rows to the 10-bit formats: 1-, 3- and 4-byte pixels (`words_per_pixel`
// 0) moved to the 16320 scale, or 16-bit ones rescaled to it, as they are
// loaded.
template <size_t bytes_per_pixel, size_t words_per_pixel, bool big_endian, bool nearest, format_shape shape>
void convert_ten_bit_steps(convert_state* state, const uint8_t* pixels, size_t columns,
                           const convert_planes& output_planes, const row_setup& setup) {
    const int16x8_t shift = vdupq_n_s16(info_of(setup.format).sample_shift);
    const layout_info& layout = info_of(setup.layout);
    if (columns >= 2) begin_row(state, setup, layout_pixel(pixels, layout, 0, kTenBit.sample_max));
    const size_t start = plane_start(layout);
    const colour_weights w = weights_for(*setup.weights, layout.red == start);
    const uint8x16_t pair_order = vld1q_u8(kPairOrder.data());
    ten_bit_carry carry = ten_bit_carry_from(*state);
    alignas(16) uint16_t samples[3 * 2 * kStep];

    constexpr size_t kLoop = 3 * kStep;
    size_t done = 0;
    // The step of pixels `pixel` on: v210's samples into `samples` at
    // `step_index`, for packing; the planar formats' into their planes.
    const auto step = [&](size_t pixel, size_t step_index) __attribute__((always_inline)) {
        const uint8_t* at = pixels + bytes_per_pixel * pixel + start;
        step_samples s;
        if constexpr (words_per_pixel == 0) {
            s = samples_of_bytes<6>(load_byte_planes<bytes_per_pixel>(at), pair_order);
        } else {
            s = samples_of_words(load_word_planes<words_per_pixel, big_endian>(at));
        }
        const ten_bit_samples out = ten_bit_step_samples<nearest>(weigh(s, w, carry.cb_quarter, carry.cr_quarter), carry);
        if constexpr (shape == format_shape::v210) {
            store_ten_bit_samples(out, samples + 2 * kStep * step_index);
        } else {
            store_ten_bit_planes<shape>(out, output_planes, pixel, shift);
        }
    };
    for (; bytes_per_pixel * (done + kLoop) + start <= bytes_per_pixel * columns; done += kLoop) {
        step(done, 0);
        step(done + kStep, 1);
        step(done + 2 * kStep, 2);
        if constexpr (shape == format_shape::v210) store_v210(samples, output_planes.plane[0] + v210_group_bytes(done));
    }
    if (done > 0) {
        hand_on_colour_steps(state, pixels, done, setup, kTenBit.sample_max, vgetq_lane_u32(carry.luma_run, 3),
                             vgetq_lane_u32(carry.cb_run, 3), vgetq_lane_u32(carry.cr_run, 3));
    }
    convert_bytes_row_scalar(state, pixels + bytes_per_pixel * done, columns - done,
                             skip_pixels(output_planes, setup.format, done), continuing(setup));
}

// The kernel for a layout's shape, the row's rounding and the format's
// shape, chosen once a row.
template <size_t bytes_per_pixel, size_t words_per_pixel, bool big_endian>
convert_bytes_function colour_kernel(const row_setup& setup) {
    return for_rounding_and_shape<format_shape::packed>(setup, [](auto nearest, auto shape) {
        return convert_colour_steps<bytes_per_pixel, words_per_pixel, big_endian, decltype(nearest)::value,
                                    decltype(shape)::value>;
    });
}

template <size_t bytes_per_pixel, size_t words_per_pixel, bool big_endian>
convert_bytes_function ten_bit_kernel(const row_setup& setup) {
    return for_rounding_and_shape<format_shape::v210>(setup, [](auto nearest, auto shape) {
        return convert_ten_bit_steps<bytes_per_pixel, words_per_pixel, big_endian, decltype(nearest)::value,
                                     decltype(shape)::value>;
    });
}

void convert_row_neon(convert_state* state, const rgb_pixel* input, size_t columns, const convert_planes& output,
                      const row_setup& setup) {
    for_rounding_and_shape<format_shape::packed>(setup, [](auto nearest, auto shape) {
        return convert_pixel_steps<decltype(nearest)::value, decltype(shape)::value>;
    })(state, input, columns, output, setup);
}

template <size_t bytes_per_pixel>
void convert_bytes_row_neon(convert_state* state, const uint8_t* pixels, size_t columns,
                            const convert_planes& output, const row_setup& setup) {
    colour_kernel<bytes_per_pixel, 0, false>(setup)(state, pixels, columns, output, setup);
}

void convert_grey8_row_neon(convert_state* state, const uint8_t* grey, size_t columns, const convert_planes& output,
                            const row_setup& setup) {
    for_rounding_and_shape<format_shape::packed>(setup, [](auto nearest, auto shape) {
        return convert_grey_steps<decltype(nearest)::value, decltype(shape)::value>;
    })(state, grey, columns, output, setup);
}

PPM2UYVY_PATH_LOOPS(, neon)

// 16-bit colour rescaled in the step; 16-bit grey and 10-bit fields a
// piece at a time, through the 8-bit kernels.
void convert_wide_row_neon(convert_state* state, const uint8_t* pixels, size_t columns, const convert_planes& output,
                           const row_setup& setup) {
    const layout_info& layout = info_of(setup.layout);
    const bool big = layout.kind == sample_kind::big_word;
    convert_bytes_function kernel = convert_wide_row<convert_bytes_row_neon<3>, convert_grey8_row_neon, narrow_samples_neon>;
    if (layout.kind != sample_kind::packed10 && layout.red != layout.green) {
        if (layout.bytes_per_pixel == 6) kernel = big ? colour_kernel<6, 3, true>(setup) : colour_kernel<6, 3, false>(setup);
        if (layout.bytes_per_pixel == 8) kernel = big ? colour_kernel<8, 4, true>(setup) : colour_kernel<8, 4, false>(setup);
    }
    kernel(state, pixels, columns, output, setup);
}

void convert_ten_bit_row_neon(convert_state* state, const uint8_t* pixels, size_t columns, const convert_planes& output,
                           const row_setup& setup) {
    const layout_info& layout = info_of(setup.layout);
    const bool big = layout.kind == sample_kind::big_word;
    convert_bytes_function kernel = convert_bytes_row_scalar;
    if (layout.kind == sample_kind::byte && layout.bytes_per_pixel == 1) kernel = ten_bit_kernel<1, 0, false>(setup);
    if (layout.kind == sample_kind::byte && layout.bytes_per_pixel == 3) kernel = ten_bit_kernel<3, 0, false>(setup);
    if (layout.kind == sample_kind::byte && layout.bytes_per_pixel == 4) kernel = ten_bit_kernel<4, 0, false>(setup);
    if (layout.kind == sample_kind::word || big) {
        switch (layout.bytes_per_pixel) {
            case 2: kernel = big ? ten_bit_kernel<2, 1, true>(setup) : ten_bit_kernel<2, 1, false>(setup); break;
            case 6: kernel = big ? ten_bit_kernel<6, 3, true>(setup) : ten_bit_kernel<6, 3, false>(setup); break;
            default: kernel = big ? ten_bit_kernel<8, 4, true>(setup) : ten_bit_kernel<8, 4, false>(setup); break;
        }
    }
    kernel(state, pixels, columns, output, setup);
}

}  // namespace

// Advanced SIMD is part of every arm64 core: nothing to detect.
// Each kernel stores every format of its group; 32-bit pixels to the 10-bit
// formats fall through to the scalar path.
constexpr format_kernels kEightBitKernels = {convert_row_neon, convert_bytes_row_neon<3>, convert_bytes_row_neon<4>,
                                             convert_grey8_row_neon, convert_wide_row_neon};
constexpr format_kernels kTenBitKernels = {nullptr, convert_ten_bit_row_neon, convert_ten_bit_row_neon,
                                           convert_ten_bit_row_neon, convert_ten_bit_row_neon};

extern const convert_path kNeonPath = {
    .name = "neon",
    .runs_here = [] { return true; },
    .packed = kEightBitKernels,
    .planes = kEightBitKernels,
    .v210 = kTenBitKernels,
    .ten_bit_planes = kTenBitKernels,
    .shape_bytes = shape_bytes_neon,
    .sum_bytes = sum_bytes_neon,
    .sum_words = sum_words_neon,
};

}  // namespace ppm2uyvy
