// What the AVX-512 row converters share: lane shifts, the 16-bit running
// sums of the fractions (see convert_row_avx2.cc for the method), and the
// state a row hands on. Included only by those converters; everything here
// needs AVX-512F and BW.
#ifndef PPM2UYVY_CONVERT_AVX512_H
#define PPM2UYVY_CONVERT_AVX512_H

#include <immintrin.h>

#include <array>

#include "convert_internal.h"

namespace ppm2uyvy {

#define TARGET_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace avx512 {

// Lanes moved up by n places, the vacated low lanes filled from the top n
// lanes of `below`.
template <int n>
TARGET_AVX512 inline __m512i shift_up(__m512i x, __m512i below) {
    return _mm512_alignr_epi32(x, below, 16 - n);
}

// Hides a constant's value from the compiler, so that it stays in a register
// across the loop instead of being rebuilt (move, broadcast) every step.
TARGET_AVX512 inline void keep_in_register(__m512i& x) { asm("" : "+v"(x)); }

TARGET_AVX512 inline __m512i alternate(int32_t even, int32_t odd) {
    return _mm512_set_epi32(odd, even, odd, even, odd, even, odd, even, odd, even, odd, even, odd,
                            even, odd, even);
}

// The weights as vpmaddwd and vpdpwssd take them, on (R-G, B-G) word
// pairs; luma's grey term, 56284 G, comes from the (G, G) pair as
// G * 28142 + G * 28142. Half and quarter weights alternate Cb and Cr by lane.
struct term_weights {
    __m512i luma;
    __m512i luma_grey;
    __m512i half;
    __m512i quarter;
};

TARGET_AVX512 inline term_weights make_term_weights() {
    static_assert(kLumaGrey % 2 == 0 && kLumaGrey / 2 < 32768);
    return {
        _mm512_set1_epi32(madd_weights(kLumaRed, kLumaBlue)),
        _mm512_set1_epi32(madd_weights(kLumaGrey / 2, kLumaGrey / 2)),
        alternate(madd_weights(kCbHalfRed, kCbHalfBlue), madd_weights(kCrHalfRed, kCrHalfBlue)),
        alternate(madd_weights(kCbQuarterRed, kCbQuarterBlue),
                  madd_weights(kCrQuarterRed, kCrQuarterBlue)),
    };
}

// Loads `steps` steps of 16 pixels, 48 interleaved samples a step in three
// registers; false if any sample has a bit of `too_large`, for the scalar
// code to take those pixels.
template <int steps>
TARGET_AVX512 inline bool load_samples(const uint32_t* samples, __m512i too_large,
                                       __m512i (&a)[steps], __m512i (&b)[steps],
                                       __m512i (&c)[steps]) {
    __m512i any_sample = _mm512_setzero_si512();
    for (int i = 0; i < steps; ++i) {
        a[i] = _mm512_loadu_si512(samples + 48 * i);
        b[i] = _mm512_loadu_si512(samples + 48 * i + 16);
        c[i] = _mm512_loadu_si512(samples + 48 * i + 32);
        any_sample = _mm512_or_si512(any_sample, _mm512_ternarylogic_epi32(a[i], b[i], c[i], 0xFE));
    }
    return _mm512_test_epi32_mask(any_sample, too_large) == 0;
}

// A step's fractions, one 32-bit lane per pixel: (chroma & 0xFFFF) | luma << 16,
// where lanes 2p and 2p+1 carry pair p's Cb and Cr.
TARGET_AVX512 inline __m512i pack_fractions(__m512i chroma, __m512i luma, __m512i low16) {
    return _mm512_ternarylogic_epi32(_mm512_slli_epi32(luma, 16), chroma, low16, 0xD8);
}

// Running 16-bit sums of the fractions within a step: luma's lanes run on
// from the lane before, chroma's from two lanes before.
TARGET_AVX512 inline __m512i running_sums(__m512i fractions) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i x =
        _mm512_mask_add_epi16(fractions, 0xAAAAAAAA, fractions, shift_up<1>(fractions, zero));
    x = _mm512_add_epi16(x, shift_up<2>(x, zero));
    x = _mm512_add_epi16(x, shift_up<4>(x, zero));
    return _mm512_add_epi16(x, shift_up<8>(x, zero));
}

// Each lane's words from the running sums at the end of a step: chroma's low
// word from the last Cb (lane 14) or Cr (lane 15), luma's from lane 15.
constexpr std::array<int16_t, 32> run_index() {
    std::array<int16_t, 32> index{};
    for (size_t lane = 0; lane < 16; ++lane) {
        index[2 * lane] = static_cast<int16_t>(lane % 2 == 0 ? 28 : 30);
        index[2 * lane + 1] = 31;
    }
    return index;
}
constexpr std::array<int16_t, 32> kRunIndex = run_index();

// What one step hands on to the next: the running fraction sums as of its
// last pixel (in every lane, as run_index lays them out), its last pixel's
// quarter terms (Cb, Cr in lanes 14, 15), and, for the row's final state,
// its terms and running sums.
struct carried {
    __m512i run;
    __m512i quarter;
    __m512i luma;
    __m512i chroma;
    __m512i sums;
};

// Continues the steps' running sums from the one before, in order.
template <int steps>
TARGET_AVX512 inline void join_running_sums(__m512i (&sums)[steps], __m512i run_index,
                                            carried& carry) {
    for (int i = 0; i < steps; ++i) {
        sums[i] = _mm512_add_epi16(sums[i], carry.run);
        carry.run = _mm512_permutexvar_epi16(run_index, sums[i]);
    }
}

// What the last of `steps` steps hands on, once its running sums are joined.
template <int steps>
TARGET_AVX512 inline void hand_on(const __m512i (&luma)[steps], const __m512i (&chroma)[steps],
                                  const __m512i (&quarter)[steps], const __m512i (&sums)[steps],
                                  carried& carry) {
    carry.luma = luma[steps - 1];
    carry.chroma = chroma[steps - 1];
    carry.quarter = quarter[steps - 1];
    carry.sums = sums[steps - 1];
}

// The carried state as a converter starts a row; `quarter_offset` is what
// the converter's quarter terms include beyond the plain term.
TARGET_AVX512 inline carried carried_from(const convert_state& state, uint32_t quarter_offset) {
    const auto run = [&](uint32_t chroma_sum) {
        return static_cast<int32_t>((chroma_sum & 0xFFFF) | state.last_luma << 16);
    };
    const auto quarter = [&](int32_t tail) {
        return static_cast<int32_t>(static_cast<uint32_t>(tail) + quarter_offset);
    };
    return {
        alternate(run(state.cb_sum), run(state.cr_sum)),
        alternate(quarter(state.cb_tail), quarter(state.cr_tail)),
        _mm512_setzero_si512(),
        _mm512_setzero_si512(),
        _mm512_setzero_si512(),
    };
}

// The state after the last step: its final sums, W(n) + s(n-1), and quarter
// terms, less what the converter's terms include beyond the plain ones.
TARGET_AVX512 inline void store_state(const carried& carry, uint32_t luma_offset,
                                      uint32_t chroma_offset, uint32_t quarter_offset,
                                      convert_state* state) {
    alignas(64) uint32_t luma[16], chroma[16], quarter[16];
    alignas(64) uint16_t sums[32];
    _mm512_store_si512(luma, carry.luma);
    _mm512_store_si512(chroma, carry.chroma);
    _mm512_store_si512(quarter, carry.quarter);
    _mm512_store_si512(sums, carry.sums);
    state->last_luma = luma[15] - luma_offset + sums[2 * 14 + 1];
    state->cb_sum = chroma[14] - chroma_offset + sums[2 * 12];
    state->cr_sum = chroma[15] - chroma_offset + sums[2 * 13];
    state->cb_tail = static_cast<int32_t>(quarter[14] - quarter_offset);
    state->cr_tail = static_cast<int32_t>(quarter[15] - quarter_offset);
}

}  // namespace avx512

}  // namespace ppm2uyvy

#endif
