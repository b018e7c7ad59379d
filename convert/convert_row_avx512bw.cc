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

// Lanes moved up by n places, the vacated low lanes filled from the top n
// lanes of `below`.
template <int n>
TARGET_AVX512 inline __m512i shift_up(__m512i x, __m512i below) {
    return _mm512_alignr_epi32(x, below, 16 - n);
}

// A step's 16 pixels are 48 interleaved samples R G B R G B ... in three
// registers a, b, c. Samples are below 2^15 (checked first), so a | b << 16
// holds samples 0..31 as 16-bit words (sample k at word 2k for k < 16, at
// word 2(k - 16) + 1 above) and c holds samples 32..47 at its even words.
// One two-register word permute of those then builds, for each pixel j, the
// word pair (sample 3j + first, sample 3j + second) in lane j.
constexpr std::array<int16_t, 32> pair_index(int first, int second) {
    std::array<int16_t, 32> index{};
    for (size_t word = 0; word < index.size(); ++word) {
        const int pixel = static_cast<int>(word / 2);
        const int sample = 3 * pixel + (word % 2 == 0 ? first : second);
        const int at = sample < 16   ? 2 * sample
                       : sample < 32 ? 2 * (sample - 16) + 1
                                     : 32 + 2 * (sample - 32);
        index[word] = static_cast<int16_t>(at);
    }
    return index;
}
constexpr std::array<int16_t, 32> kRedBlueIndex = pair_index(0, 2);
constexpr std::array<int16_t, 32> kGreenGreenIndex = pair_index(1, 1);

// Hides a constant's value from the compiler, so that it stays in a register
// across the loop instead of being rebuilt (move, broadcast) every step.
TARGET_AVX512 inline void keep_in_register(__m512i& x) { asm("" : "+v"(x)); }

// Prefix sum in groups of `stride` lanes (1: every lane runs on from the one
// before; 2: even and odd lanes are two separate sums), within the register.
template <int stride>
TARGET_AVX512 inline __m512i prefix_sum(__m512i x) {
    const __m512i zero = _mm512_setzero_si512();
    if constexpr (stride == 1) x = _mm512_add_epi32(x, shift_up<1>(x, zero));
    x = _mm512_add_epi32(x, shift_up<2>(x, zero));
    x = _mm512_add_epi32(x, shift_up<4>(x, zero));
    return _mm512_add_epi32(x, shift_up<8>(x, zero));
}

// Each term plus the fraction carried into it, W(n) + low16(P(n) - W(n)),
// plus the output offset (in bits 16 and up): the fraction has no high bits,
// so one ternary-logic op, (x & 0xFFFF) | offset, adds both.
TARGET_AVX512 inline __m512i offset_sums_from_prefix(__m512i terms, __m512i prefix, __m512i low16,
                                                     __m512i offset) {
    return _mm512_add_epi32(
        terms, _mm512_ternarylogic_epi32(_mm512_sub_epi32(prefix, terms), low16, offset, 0xEA));
}

TARGET_AVX512 inline __m512i alternate(int32_t even, int32_t odd) {
    return _mm512_set_epi32(odd, even, odd, even, odd, even, odd, even, odd, even, odd, even, odd,
                            even, odd, even);
}

struct constants {
    __m512i red_blue_index;
    __m512i green_green_index;
    __m512i output_words;
    __m512i too_large;
    __m512i low16;
    __m512i luma_weights;
    __m512i luma_grey;
    __m512i half_weights;
    __m512i quarter_weights;
    __m512i last_pair;
    __m512i last_pixel;
    __m512i chroma_offset;
    __m512i luma_offset;
};

// What one step hands on to the next: the running sums (luma's in every
// lane, Cb's and Cr's in alternate lanes), and in lanes 14 and 15 the Cb and
// Cr quarter terms of its last pixel. The last step's sums (which carry the
// output offsets) make the row's final state.
struct carried {
    __m512i luma_run;
    __m512i chroma_run;
    __m512i quarter;
    __m512i luma_sums;
    __m512i chroma_sums;
};

// Converts `steps` steps of 16 pixels, or returns false, having done
// nothing, if any sample is 2^15 or more. The steps' independent work
// (gathers, terms, prefix sums within each register) is written side by
// side so that it overlaps; only joining the running sums is serial.
template <int steps>
TARGET_AVX512 inline bool convert_steps(const uint32_t* samples, uint8_t* output,
                                        const constants& k, carried& carry) {
    __m512i a[steps], b[steps], c[steps];
    __m512i any_sample = _mm512_setzero_si512();
    for (int i = 0; i < steps; ++i) {
        a[i] = _mm512_loadu_si512(samples + 48 * i);
        b[i] = _mm512_loadu_si512(samples + 48 * i + 16);
        c[i] = _mm512_loadu_si512(samples + 48 * i + 32);
        any_sample = _mm512_or_si512(any_sample, _mm512_ternarylogic_epi32(a[i], b[i], c[i], 0xFE));
    }
    if (_mm512_test_epi32_mask(any_sample, k.too_large)) return false;

    __m512i luma[steps], luma_prefix[steps], chroma[steps], chroma_prefix[steps], quarter[steps];
    for (int i = 0; i < steps; ++i) {
        // Each lane: R-G in its low 16 bits, B-G in its high 16 bits.
        const __m512i low_samples = _mm512_or_si512(a[i], _mm512_slli_epi32(b[i], 16));
        const __m512i green_green =
            _mm512_permutex2var_epi16(low_samples, k.green_green_index, c[i]);
        const __m512i differences = _mm512_sub_epi16(
            _mm512_permutex2var_epi16(low_samples, k.red_blue_index, c[i]), green_green);

        luma[i] = _mm512_add_epi32(_mm512_madd_epi16(differences, k.luma_weights),
                                   _mm512_madd_epi16(green_green, k.luma_grey));
        luma_prefix[i] = prefix_sum<1>(luma[i]);

        // Each pair's first pixel twice, then its second pixel twice, so one
        // multiply gives [Cb, Cr, Cb, Cr, ...] terms for eight pairs.
        const __m512i half = _mm512_madd_epi16(
            _mm512_shuffle_epi32(differences, _MM_PERM_CCAA), k.half_weights);
        quarter[i] = _mm512_madd_epi16(_mm512_shuffle_epi32(differences, _MM_PERM_DDBB),
                                       k.quarter_weights);
        // Each pair's chroma: the previous pair's quarter, its half, its quarter.
        chroma[i] = _mm512_add_epi32(
            _mm512_add_epi32(half, quarter[i]),
            shift_up<2>(quarter[i], i == 0 ? carry.quarter : quarter[i - 1]));
        chroma_prefix[i] = prefix_sum<2>(chroma[i]);
    }

    for (int i = 0; i < steps; ++i) {
        luma_prefix[i] = _mm512_add_epi32(luma_prefix[i], carry.luma_run);
        carry.luma_run = _mm512_permutexvar_epi32(k.last_pixel, luma_prefix[i]);
        chroma_prefix[i] = _mm512_add_epi32(chroma_prefix[i], carry.chroma_run);
        carry.chroma_run = _mm512_permutexvar_epi32(k.last_pair, chroma_prefix[i]);
    }

    for (int i = 0; i < steps; ++i) {
        carry.luma_sums = offset_sums_from_prefix(luma[i], luma_prefix[i], k.low16, k.luma_offset);
        carry.chroma_sums =
            offset_sums_from_prefix(chroma[i], chroma_prefix[i], k.low16, k.chroma_offset);
        // Each lane becomes [chroma byte, luma byte, ...]; its low 16 bits are
        // the two output bytes, gathered into the low 256 bits.
        const __m512i chroma_bytes =
            _mm512_srli_epi32(carry.chroma_sums, 16);
        const __m512i luma_bytes =
            _mm512_srli_epi32(carry.luma_sums, 8);
        const __m512i both =
            _mm512_mask_blend_epi8(0x2222222222222222, chroma_bytes, luma_bytes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 32 * i),
                            _mm512_castsi512_si256(_mm512_permutexvar_epi16(k.output_words, both)));
    }
    carry.quarter = quarter[steps - 1];
    return true;
}

}  // namespace

TARGET_AVX512 void convert_row_avx512bw(convert_state* state, const rgb_pixel* input,
                                        size_t columns, uint8_t* output) {
    static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));
    const auto* samples = reinterpret_cast<const uint32_t*>(input);

    // 56284 G as G * 28142 + G * 28142 from the (G, G) pair.
    static_assert(kLumaGrey % 2 == 0 && kLumaGrey / 2 < 32768);
    constants k{
        _mm512_loadu_si512(kRedBlueIndex.data()),
        _mm512_loadu_si512(kGreenGreenIndex.data()),
        // Word 2j of each lane, its pair of output bytes, into the low 256 bits.
        _mm512_setr_epi32(0x00020000, 0x00060004, 0x000A0008, 0x000E000C, 0x00120010,
                          0x00160014, 0x001A0018, 0x001E001C, 0, 0, 0, 0, 0, 0, 0, 0),
        _mm512_set1_epi32(static_cast<int32_t>(0xFFFF8000u)),
        _mm512_set1_epi32(0xFFFF),
        _mm512_set1_epi32(madd_weights(kLumaRed, kLumaBlue)),
        _mm512_set1_epi32(madd_weights(kLumaGrey / 2, kLumaGrey / 2)),
        alternate(madd_weights(kCbHalfRed, kCbHalfBlue), madd_weights(kCrHalfRed, kCrHalfBlue)),
        alternate(madd_weights(kCbQuarterRed, kCbQuarterBlue),
                  madd_weights(kCrQuarterRed, kCrQuarterBlue)),
        alternate(14, 15),
        _mm512_set1_epi32(15),
        _mm512_set1_epi32(kChromaOffset << 16),
        _mm512_set1_epi32(kLumaOffset << 16),
    };
    for (__m512i* constant : {&k.output_words, &k.too_large, &k.low16, &k.luma_weights,
                              &k.luma_grey, &k.half_weights, &k.quarter_weights, &k.last_pair,
                              &k.last_pixel, &k.chroma_offset, &k.luma_offset}) {
        keep_in_register(*constant);
    }

    carried carry{
        _mm512_set1_epi32(static_cast<int32_t>(state->last_luma & 0xFFFF)),
        alternate(static_cast<int32_t>(state->cb_sum & 0xFFFF),
                  static_cast<int32_t>(state->cr_sum & 0xFFFF)),
        alternate(state->cb_tail, state->cr_tail),
        _mm512_setzero_si512(),
        _mm512_setzero_si512(),
    };

    // Two steps at a time, then one; a step with a sample of 2^15 or more,
    // and the last pixels of the row, go to the scalar code.
    size_t done = 0;
    while (done + 32 <= columns && convert_steps<2>(samples + 3 * done, output + 2 * done, k, carry)) {
        done += 32;
    }
    while (done + 16 <= columns && convert_steps<1>(samples + 3 * done, output + 2 * done, k, carry)) {
        done += 16;
    }

    if (done > 0) {
        alignas(64) uint32_t lanes[16];
        _mm512_store_si512(lanes, carry.luma_sums);
        state->last_luma = lanes[15] - (kLumaOffset << 16);
        _mm512_store_si512(lanes, carry.chroma_sums);
        state->cb_sum = lanes[14] - (kChromaOffset << 16);
        state->cr_sum = lanes[15] - (kChromaOffset << 16);
        _mm512_store_si512(lanes, carry.quarter);
        state->cb_tail = static_cast<int32_t>(lanes[14]);
        state->cr_tail = static_cast<int32_t>(lanes[15]);
    }
    convert_row_scalar(state, input + done, columns - done, output + 2 * done);
}
