// The row converter with AVX-512BW, 16 pixels a step. The method is the
// AVX2 one (see convert_row_avx2.cc): 16-bit running sums of the fractions,
// chroma's and luma's side by side in each lane, and output bytes that are
// the terms' high parts plus the overflows. Word permutes build the
// (R-G, B-G) pairs straight from the interleaved samples, and valignd moves
// lanes across the whole register in one instruction, so each step of the
// running sums costs one shuffle.
#include <array>

#include "convert_avx512.h"

namespace ppm2uyvy {

#define TARGET_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace {

using namespace avx512;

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

struct constants {
    __m512i red_blue_index;
    __m512i green_green_index;
    __m512i low16;
    __m512i run_index;
    __m512i too_large;
    term_weights weights;
    __m512i offsets;
};

// Converts `steps` steps of 16 pixels, or returns false, having done
// nothing, if any sample is 2^15 or more. The steps' independent work is
// written side by side so that it overlaps; only joining the running sums
// is serial.
template <int steps>
TARGET_AVX512 inline bool convert_steps(const uint32_t* samples, uint8_t* output,
                                        const constants& k, carried& carry) {
    __m512i a[steps], b[steps], c[steps];
    if (!load_samples(samples, k.too_large, a, b, c)) return false;

    __m512i luma[steps], chroma[steps], fractions[steps], sums[steps], quarter[steps];
    for (int i = 0; i < steps; ++i) {
        // Each lane: R-G in its low 16 bits, B-G in its high 16 bits.
        const __m512i low_samples = _mm512_or_si512(a[i], _mm512_slli_epi32(b[i], 16));
        const __m512i green_green =
            _mm512_permutex2var_epi16(low_samples, k.green_green_index, c[i]);
        const __m512i differences = _mm512_sub_epi16(
            _mm512_permutex2var_epi16(low_samples, k.red_blue_index, c[i]), green_green);

        luma[i] = _mm512_add_epi32(_mm512_madd_epi16(differences, k.weights.luma),
                                   _mm512_madd_epi16(green_green, k.weights.luma_grey));

        // Each pair's first pixel twice, then its second pixel twice, so one
        // multiply gives [Cb, Cr, Cb, Cr, ...] terms for eight pairs; a
        // pair's chroma is the previous pair's quarter, its half, its quarter.
        const __m512i half = _mm512_madd_epi16(
            _mm512_shuffle_epi32(differences, _MM_PERM_CCAA), k.weights.half);
        quarter[i] = _mm512_madd_epi16(_mm512_shuffle_epi32(differences, _MM_PERM_DDBB),
                                       k.weights.quarter);
        chroma[i] = _mm512_add_epi32(
            _mm512_add_epi32(half, quarter[i]),
            shift_up<2>(quarter[i], i == 0 ? carry.quarter : quarter[i - 1]));

        fractions[i] = pack_fractions(chroma[i], luma[i], k.low16);
        sums[i] = running_sums(fractions[i]);
    }

    join_running_sums(sums, k.run_index, carry);

    for (int i = 0; i < steps; ++i) {
        // Each lane: its chroma and luma high parts as words, whose low
        // bytes, with the offsets and the overflows added, are the output.
        const __mmask32 overflowed = _mm512_cmplt_epu16_mask(sums[i], fractions[i]);
        __m512i words = _mm512_add_epi16(
            _mm512_mask_blend_epi16(0xAAAAAAAA, _mm512_srli_epi32(chroma[i], 16), luma[i]),
            k.offsets);
        words = _mm512_mask_sub_epi16(words, overflowed, words, _mm512_set1_epi16(-1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 32 * i),
                            _mm512_cvtepi16_epi8(words));
    }
    hand_on(luma, chroma, quarter, sums, carry);
    return true;
}

}  // namespace

TARGET_AVX512 void convert_row_avx512bw(convert_state* state, const rgb_pixel* input,
                                         size_t columns, uint8_t* output) {
    static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));
    const auto* samples = reinterpret_cast<const uint32_t*>(input);

    constants k{
        _mm512_loadu_si512(kRedBlueIndex.data()),
        _mm512_loadu_si512(kGreenGreenIndex.data()),
        _mm512_set1_epi32(0xFFFF),
        _mm512_loadu_si512(kRunIndex.data()),
        _mm512_set1_epi32(static_cast<int32_t>(0xFFFF8000u)),
        make_term_weights(),
        // Chroma's in each lane's low word, luma's in its high word.
        _mm512_set1_epi32(kLumaOffset << 16 | kChromaOffset),
    };
    for (__m512i* constant : {&k.low16, &k.run_index, &k.too_large, &k.weights.luma,
                              &k.weights.luma_grey, &k.weights.half, &k.weights.quarter,
                              &k.offsets}) {
        keep_in_register(*constant);
    }

    carried carry = carried_from(*state, 0);

    // Two steps at a time, then one; a step with a sample of 2^15 or more,
    // and the last pixels of the row, go to the scalar code.
    size_t done = 0;
    while (done + 32 <= columns &&
           convert_steps<2>(samples + 3 * done, output + 2 * done, k, carry)) {
        done += 32;
    }
    while (done + 16 <= columns &&
           convert_steps<1>(samples + 3 * done, output + 2 * done, k, carry)) {
        done += 16;
    }

    if (done > 0) store_state(carry, 0, 0, 0, state);
    convert_row_scalar(state, input + done, columns - done, output + 2 * done);
}

}  // namespace ppm2uyvy
