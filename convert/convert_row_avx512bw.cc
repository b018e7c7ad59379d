// The row converter with AVX-512BW, 16 pixels a step. The method is the AVX2
// one (see convert_row_avx2.cc): prefix sums of the weighted terms, continued
// from step to step, luma per pixel and Cb, Cr per pair in alternate lanes,
// terms from vpmaddwd on (R-G, B-G) pairs. Word permutes build those pairs
// straight from the interleaved samples, and valignd moves lanes across the
// whole register in one instruction, so each prefix step costs one shuffle.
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

// A step's 16 pixels are 48 interleaved samples R G B R G B ... in three
// registers a, b, c. Samples are below 2^15 (checked first), so each is the
// low 16-bit word of its lane: sample k is word 2k of a:b when k < 32, else
// word 2(k - 32) of c. One two-register word permute and one masked permute
// then build, for each pixel j, the word pair (sample 3j + first,
// sample 3j + second) in lane j.
struct pair_gather {
    __m512i from_ab;
    __m512i from_c;
    __mmask32 words_from_c;
};

TARGET_AVX512 inline pair_gather gather_of(int first, int second) {
    std::array<int16_t, 32> from_ab{};
    std::array<int16_t, 32> from_c{};
    uint32_t words_from_c = 0;
    for (int word = 0; word < 32; ++word) {
        const int sample = 3 * (word / 2) + (word % 2 == 0 ? first : second);
        if (sample < 32) {
            from_ab[word] = static_cast<int16_t>(2 * sample);
        } else {
            from_c[word] = static_cast<int16_t>(2 * (sample - 32));
            words_from_c |= 1u << word;
        }
    }
    return {_mm512_loadu_si512(from_ab.data()), _mm512_loadu_si512(from_c.data()), words_from_c};
}

TARGET_AVX512 inline __m512i gather_pairs(__m512i a, __m512i b, __m512i c,
                                          const pair_gather& gather) {
    const __m512i from_ab = _mm512_permutex2var_epi16(a, gather.from_ab, b);
    return _mm512_mask_permutexvar_epi16(from_ab, gather.words_from_c, gather.from_c, c);
}

// Hides a constant's value from the compiler, so that it stays in a register
// across the loop instead of being rebuilt (move, broadcast) every step.
TARGET_AVX512 inline void keep_in_register(__m512i& x) { asm("" : "+v"(x)); }

// Prefix sum in groups of `stride` lanes continued from `run`, as in the AVX2
// code; `run` becomes the top group of the result, broadcast.
template <int stride>
TARGET_AVX512 inline __m512i prefix_sum(__m512i x, __m512i* run, __m512i top_group) {
    const __m512i zero = _mm512_setzero_si512();
    if constexpr (stride == 1) x = _mm512_add_epi32(x, shift_up<1>(x, zero));
    x = _mm512_add_epi32(x, shift_up<2>(x, zero));
    x = _mm512_add_epi32(x, shift_up<4>(x, zero));
    x = _mm512_add_epi32(_mm512_add_epi32(x, shift_up<8>(x, zero)), *run);
    *run = _mm512_permutexvar_epi32(top_group, x);
    return x;
}

// Each term plus the fraction carried into it: W(n) + low16(P(n) - W(n)).
TARGET_AVX512 inline __m512i sums_from_prefix(__m512i terms, __m512i prefix, __m512i low16) {
    return _mm512_add_epi32(terms, _mm512_and_si512(_mm512_sub_epi32(prefix, terms), low16));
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

    const pair_gather red_blue_gather = gather_of(0, 2);
    const pair_gather green_green_gather = gather_of(1, 1);
    __m512i too_large = _mm512_set1_epi32(static_cast<int32_t>(0xFFFF8000u));
    __m512i low16 = _mm512_set1_epi32(0xFFFF);
    __m512i luma_weights = _mm512_set1_epi32(madd_weights(kLumaRed, kLumaBlue));
    // 56284 G as G * 28142 + G * 28142 from the (G, G) pair.
    static_assert(kLumaGrey % 2 == 0 && kLumaGrey / 2 < 32768);
    __m512i luma_grey = _mm512_set1_epi32(madd_weights(kLumaGrey / 2, kLumaGrey / 2));
    __m512i half_weights = alternate(madd_weights(kCbHalfRed, kCbHalfBlue),
                                           madd_weights(kCrHalfRed, kCrHalfBlue));
    __m512i quarter_weights = alternate(madd_weights(kCbQuarterRed, kCbQuarterBlue),
                                              madd_weights(kCrQuarterRed, kCrQuarterBlue));
    __m512i last_pair = alternate(14, 15);
    __m512i last_pixel = _mm512_set1_epi32(15);
    __m512i chroma_offset = _mm512_set1_epi32(kChromaOffset << 16);
    __m512i luma_offset = _mm512_set1_epi32(kLumaOffset << 16);
    for (__m512i* constant : {&too_large, &low16, &luma_weights, &luma_grey, &half_weights,
                              &quarter_weights, &last_pair, &last_pixel, &chroma_offset,
                              &luma_offset}) {
        keep_in_register(*constant);
    }

    __m512i luma_run = _mm512_set1_epi32(static_cast<int32_t>(state->last_luma & 0xFFFF));
    __m512i chroma_run = alternate(static_cast<int32_t>(state->cb_sum & 0xFFFF),
                                   static_cast<int32_t>(state->cr_sum & 0xFFFF));
    // Lanes 14 and 15 are handed on to the next step.
    __m512i quarter = alternate(state->cb_tail, state->cr_tail);
    __m512i luma_sums = _mm512_setzero_si512();
    __m512i chroma_sums = _mm512_setzero_si512();

    size_t done = 0;
    for (; done + kStep <= columns; done += kStep) {
        const uint32_t* step = samples + 3 * done;
        const __m512i a = _mm512_loadu_si512(step);
        const __m512i b = _mm512_loadu_si512(step + 16);
        const __m512i c = _mm512_loadu_si512(step + 32);
        // Any sample of 2^15 or more: the scalar code finishes the row.
        if (_mm512_test_epi32_mask(_mm512_ternarylogic_epi32(a, b, c, 0xFE), too_large)) break;

        // Each lane: R-G in its low 16 bits, B-G in its high 16 bits.
        const __m512i green_green = gather_pairs(a, b, c, green_green_gather);
        const __m512i differences =
            _mm512_sub_epi16(gather_pairs(a, b, c, red_blue_gather), green_green);

        const __m512i luma = _mm512_add_epi32(_mm512_madd_epi16(differences, luma_weights),
                                              _mm512_madd_epi16(green_green, luma_grey));
        luma_sums = sums_from_prefix(luma, prefix_sum<1>(luma, &luma_run, last_pixel), low16);

        const __m512i half = _mm512_madd_epi16(
            _mm512_shuffle_epi32(differences, _MM_PERM_CCAA), half_weights);
        const __m512i previous_quarter = quarter;
        quarter = _mm512_madd_epi16(_mm512_shuffle_epi32(differences, _MM_PERM_DDBB),
                                    quarter_weights);
        const __m512i chroma = _mm512_add_epi32(_mm512_add_epi32(half, quarter),
                                                shift_up<2>(quarter, previous_quarter));
        chroma_sums = sums_from_prefix(chroma, prefix_sum<2>(chroma, &chroma_run, last_pair), low16);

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
