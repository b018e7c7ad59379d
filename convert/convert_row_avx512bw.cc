// The row converter with AVX-512BW, 16 pixels a step. The method is the AVX2
// one (see convert_row_avx2.cc): prefix sums of the weighted terms, continued
// from step to step, with luma per pixel and Cb, Cr per pair in alternate
// lanes. valignd moves lanes across the whole register in one instruction,
// so each prefix step costs one shuffle.
#include <immintrin.h>

#include <array>

#include "convert_internal.h"

#define TARGET_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace {

constexpr int32_t madd_weights(int32_t red, int32_t blue) {
    return static_cast<int32_t>(static_cast<uint32_t>(blue) << 16 |
                                (static_cast<uint32_t>(red) & 0xFFFF));
}
constexpr int32_t kLumaGrey = kLumaRed + kLumaGreen + kLumaBlue;

// Lanes moved up by n places, the vacated low lanes filled from the top n
// lanes of `below`.
template <int n>
TARGET_AVX512 inline __m512i shift_up(__m512i x, __m512i below) {
    return _mm512_alignr_epi32(x, below, 16 - n);
}

// Where channel `channel` of pixel j sits among the 48 interleaved samples of
// a step: sample 3j + channel, in the first two registers (a, b) below 32,
// else in the third (c).
constexpr std::array<int32_t, 16> channel_index(int channel, bool in_third) {
    std::array<int32_t, 16> index{};
    for (int j = 0; j < 16; ++j) {
        const int sample = 3 * j + channel;
        index[j] = in_third ? (sample >= 32 ? sample - 32 : 0) : (sample < 32 ? sample : 0);
    }
    return index;
}
constexpr __mmask16 third_register_lanes(int channel) {
    unsigned mask = 0;
    for (int j = 0; j < 16; ++j) mask |= (3 * j + channel >= 32 ? 1u : 0u) << j;
    return static_cast<__mmask16>(mask);
}

TARGET_AVX512 inline __m512i load_index(const std::array<int32_t, 16>& index) {
    return _mm512_loadu_si512(index.data());
}

template <int channel>
TARGET_AVX512 inline __m512i gather_channel(__m512i a, __m512i b, __m512i c) {
    static constexpr std::array<int32_t, 16> kFromAB = channel_index(channel, false);
    static constexpr std::array<int32_t, 16> kFromC = channel_index(channel, true);
    const __m512i from_ab = _mm512_permutex2var_epi32(a, load_index(kFromAB), b);
    return _mm512_mask_permutexvar_epi32(from_ab, third_register_lanes(channel),
                                         load_index(kFromC), c);
}

TARGET_AVX512 inline __m512i alternate(int32_t even, int32_t odd) {
    return _mm512_set_epi32(odd, even, odd, even, odd, even, odd, even, odd, even, odd, even, odd,
                            even, odd, even);
}

}  // namespace

TARGET_AVX512 void convert_row_avx512bw(convert_state* state, const rgb_pixel* input,
                                        size_t columns, uint8_t* output) {
    constexpr size_t kStep = 16;
    static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));
    const auto* samples = reinterpret_cast<const uint32_t*>(input);

    const __m512i zero = _mm512_setzero_si512();
    const __m512i too_large = _mm512_set1_epi32(static_cast<int32_t>(0xFFFF8000u));
    const __m512i low16 = _mm512_set1_epi32(0xFFFF);
    const __m512i luma_weights = _mm512_set1_epi32(madd_weights(kLumaRed, kLumaBlue));
    const __m512i luma_grey = _mm512_set1_epi32(kLumaGrey);
    const __m512i cb_weights = alternate(madd_weights(kCbHalfRed, kCbHalfBlue),
                                         madd_weights(kCbQuarterRed, kCbQuarterBlue));
    const __m512i cr_weights = alternate(madd_weights(kCrHalfRed, kCrHalfBlue),
                                         madd_weights(kCrQuarterRed, kCrQuarterBlue));
    const __m512i last_pair = alternate(14, 15);
    const __m512i last_pixel = _mm512_set1_epi32(15);
    const __m512i chroma_offset = _mm512_set1_epi32(kChromaOffset << 16);
    const __m512i luma_offset = _mm512_set1_epi32(kLumaOffset << 16);

    __m512i luma_run = _mm512_set1_epi32(static_cast<int32_t>(state->last_luma & 0xFFFF));
    __m512i chroma_run = alternate(static_cast<int32_t>(state->cb_sum & 0xFFFF),
                                   static_cast<int32_t>(state->cr_sum & 0xFFFF));
    // Lanes 14 and 15 hold the Cb and Cr quarter terms of the last pixel.
    __m512i quarter = _mm512_mask_blend_epi32(0xC000, zero, alternate(state->cb_tail, state->cr_tail));
    __m512i luma_sums = zero;
    __m512i chroma_sums = zero;

    size_t done = 0;
    for (; done + kStep <= columns; done += kStep) {
        const uint32_t* step = samples + 3 * done;
        const __m512i a = _mm512_loadu_si512(step);
        const __m512i b = _mm512_loadu_si512(step + 16);
        const __m512i c = _mm512_loadu_si512(step + 32);
        // Any sample of 2^15 or more: the scalar code finishes the row.
        if (_mm512_test_epi32_mask(_mm512_ternarylogic_epi32(a, b, c, 0xFE), too_large)) break;

        const __m512i red = gather_channel<0>(a, b, c);
        const __m512i green = gather_channel<1>(a, b, c);
        const __m512i blue = gather_channel<2>(a, b, c);
        const __m512i differences = _mm512_mask_blend_epi16(
            0xAAAAAAAA, _mm512_sub_epi32(red, green),
            _mm512_slli_epi32(_mm512_sub_epi32(blue, green), 16));

        const __m512i luma = _mm512_add_epi32(_mm512_madd_epi16(differences, luma_weights),
                                              _mm512_mullo_epi32(green, luma_grey));
        const __m512i cb = _mm512_madd_epi16(differences, cb_weights);
        const __m512i cr = _mm512_madd_epi16(differences, cr_weights);

        const __m512i low = _mm512_unpacklo_epi32(cb, cr);
        const __m512i high = _mm512_unpackhi_epi32(cb, cr);
        const __m512i half = _mm512_unpacklo_epi64(low, high);
        const __m512i previous_quarter = quarter;
        quarter = _mm512_unpackhi_epi64(low, high);
        const __m512i chroma = _mm512_add_epi32(_mm512_add_epi32(half, quarter),
                                                shift_up<2>(quarter, previous_quarter));

        __m512i chroma_prefix = _mm512_add_epi32(chroma, shift_up<2>(chroma, zero));
        chroma_prefix = _mm512_add_epi32(chroma_prefix, shift_up<4>(chroma_prefix, zero));
        chroma_prefix = _mm512_add_epi32(chroma_prefix, shift_up<8>(chroma_prefix, zero));
        chroma_prefix = _mm512_add_epi32(chroma_prefix, chroma_run);
        chroma_sums = _mm512_add_epi32(
            chroma, _mm512_and_si512(shift_up<2>(chroma_prefix, chroma_run), low16));
        chroma_run = _mm512_permutexvar_epi32(last_pair, chroma_prefix);

        __m512i luma_prefix = _mm512_add_epi32(luma, shift_up<1>(luma, zero));
        luma_prefix = _mm512_add_epi32(luma_prefix, shift_up<2>(luma_prefix, zero));
        luma_prefix = _mm512_add_epi32(luma_prefix, shift_up<4>(luma_prefix, zero));
        luma_prefix = _mm512_add_epi32(luma_prefix, shift_up<8>(luma_prefix, zero));
        luma_prefix = _mm512_add_epi32(luma_prefix, luma_run);
        luma_sums =
            _mm512_add_epi32(luma, _mm512_and_si512(shift_up<1>(luma_prefix, luma_run), low16));
        luma_run = _mm512_permutexvar_epi32(last_pixel, luma_prefix);

        // Each lane becomes [chroma byte, luma byte, ...]; its low 16 bits are
        // the two output bytes.
        const __m512i chroma_bytes =
            _mm512_srli_epi32(_mm512_add_epi32(chroma_sums, chroma_offset), 16);
        const __m512i luma_bytes = _mm512_srli_epi32(_mm512_add_epi32(luma_sums, luma_offset), 8);
        const __m512i both = _mm512_mask_blend_epi8(0x2222222222222222, chroma_bytes, luma_bytes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 2 * done),
                            _mm512_cvtepi32_epi16(both));
    }

    if (done > 0) {
        alignas(64) uint32_t lanes[16];
        _mm512_store_si512(lanes, luma_sums);
        state->last_luma = lanes[15];
        _mm512_store_si512(lanes, chroma_sums);
        state->cb_sum = lanes[14];
        state->cr_sum = lanes[15];
        _mm512_store_si512(lanes, quarter);
        state->cb_tail = static_cast<int32_t>(lanes[14]);
        state->cr_tail = static_cast<int32_t>(lanes[15]);
    }
    convert_row_scalar(state, input + done, columns - done, output + 2 * done);
}
