// The row converter with AVX2, 8 pixels a step.
//
// The fraction feedback is a running sum in disguise, and only the fractions
// need summing. Split each term W(n) into its high part H(n) = W(n) >> 16
// and its fraction L(n) = low16(W(n)); with s(n) the running 16-bit sum of
// the fractions (wrapping, started from the carried fraction), the n-th sum
// is W(n) + s(n-1), its carry is s(n), and its output byte is H(n) plus 1
// when adding L(n) overflowed 16 bits, which is when s(n) < L(n). Each
// 32-bit lane holds a chroma fraction in its low half and a luma fraction in
// its high half, so one pass of shifts sums both: luma runs per pixel, Cb
// and Cr per pair, side by side in alternate lanes, which is also the order
// they are stored in.
//
// Chroma weights sum to zero, so w_r R + w_g G + w_b B = w_r (R-G) + w_b (B-G):
// one vpmaddwd on 16-bit (R-G, B-G) pairs gives each term exactly while
// samples stay below 2^15. A step with a larger sample, and the last few
// pixels of a row, go to the scalar reference.
#include <immintrin.h>

#include "convert_internal.h"

namespace ppm2uyvy {

#define TARGET_AVX2 __attribute__((target("avx2")))

namespace {

// Lanes moved up by n places (across the whole 256 bits), the vacated low
// lanes filled from the top lanes of `below`.
template <int n>
TARGET_AVX2 inline __m256i shift_up(__m256i x, __m256i below) {
    const __m256i straddle = _mm256_permute2x128_si256(below, x, 0x21);  // [below high | x low]
    if constexpr (n == 4) return straddle;
    return _mm256_alignr_epi8(x, straddle, 16 - 4 * n);
}

// Splits 8 pixels of interleaved samples a = R0 G0 B0 R1 G1 B1 R2 G2,
// b = B2 R3 G3 B3 R4 G4 B4 R5, c = G5 B5 R6 G6 B6 R7 G7 B7 into one
// channel. Each channel's samples sit in distinct lanes of a, b and c, so two
// blends gather them and one permute puts them in pixel order.
template <int from_b, int from_c>
TARGET_AVX2 inline __m256i gather_channel(__m256i a, __m256i b, __m256i c, __m256i order) {
    return _mm256_permutevar8x32_epi32(
        _mm256_blend_epi32(_mm256_blend_epi32(a, b, from_b), c, from_c), order);
}

TARGET_AVX2 inline __m256i alternate(int32_t even, int32_t odd) {
    return _mm256_setr_epi32(even, odd, even, odd, even, odd, even, odd);
}

}  // namespace

TARGET_AVX2 void convert_row_avx2(convert_state* state, const rgb_pixel* input, size_t columns,
                                  uint8_t* output) {
    constexpr size_t kStep = 8;
    static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));
    const auto* samples = reinterpret_cast<const uint32_t*>(input);

    const __m256i too_large = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF8000u));
    const __m256i red_order = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i green_order = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i blue_order = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    const __m256i luma_weights = _mm256_set1_epi32(madd_weights(kLumaRed, kLumaBlue));
    const __m256i luma_grey = _mm256_set1_epi32(kLumaGrey);
    // Half weights apply to a pair's first pixel, quarter weights to its second.
    const __m256i half_weights = alternate(madd_weights(kCbHalfRed, kCbHalfBlue),
                                           madd_weights(kCrHalfRed, kCrHalfBlue));
    const __m256i quarter_weights = alternate(madd_weights(kCbQuarterRed, kCbQuarterBlue),
                                              madd_weights(kCrQuarterRed, kCrQuarterBlue));
    const __m256i luma_words = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    // The running sums at the end of a step, from its last two lanes (after
    // a permute that copies them into every 64 bits): each lane's chroma word
    // from the last Cb (bytes 0-1) or Cr (bytes 4-5), its luma word from the
    // last pixel (bytes 6-7).
    const __m256i run_words = _mm256_setr_epi8(0, 1, 6, 7, 4, 5, 6, 7, 0, 1, 6, 7, 4, 5, 6, 7, 0,
                                               1, 6, 7, 4, 5, 6, 7, 0, 1, 6, 7, 4, 5, 6, 7);
    // The output offsets, and the 1 that each byte gets unless its fraction
    // sum did not overflow (where the comparison below gives -1).
    const __m256i offsets_plus_one =
        _mm256_set1_epi32((kLumaOffset + 1) << 16 | (kChromaOffset + 1));
    // Bytes 0 and 2 of each lane: its chroma byte, then its luma byte.
    const __m256i pack_bytes = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1,
                                                -1, -1, 0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1,
                                                -1, -1, -1, -1);

    // The running fraction sums (chroma's in the low words, luma's in the
    // high words), started from the carried fractions.
    const auto run_lane = [&](uint32_t chroma_sum) {
        return static_cast<int32_t>((chroma_sum & 0xFFFF) | state->last_luma << 16);
    };
    __m256i run = alternate(run_lane(state->cb_sum), run_lane(state->cr_sum));
    // The quarter terms of each pair's second pixel, Cb and Cr; lanes 6 and 7
    // are handed on to the next step.
    __m256i quarter = alternate(state->cb_tail, state->cr_tail);
    // The last step's terms and running sums, for the row's final state.
    __m256i luma = _mm256_setzero_si256();
    __m256i chroma = _mm256_setzero_si256();
    __m256i sums = _mm256_setzero_si256();

    size_t done = 0;
    for (; done + kStep <= columns; done += kStep) {
        const uint32_t* step = samples + 3 * done;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step + 8));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step + 16));
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(a, b), c), too_large)) break;

        const __m256i red = gather_channel<0x92, 0x24>(a, b, c, red_order);
        const __m256i green = gather_channel<0x24, 0x49>(a, b, c, green_order);
        const __m256i blue = gather_channel<0x49, 0x92>(a, b, c, blue_order);
        // Each lane: R-G in its low 16 bits, B-G in its high 16 bits.
        const __m256i differences = _mm256_blend_epi16(
            _mm256_sub_epi32(red, green), _mm256_slli_epi32(_mm256_sub_epi32(blue, green), 16),
            0xAA);

        luma = _mm256_add_epi32(_mm256_madd_epi16(differences, luma_weights),
                                _mm256_mullo_epi32(green, luma_grey));

        // Each pair's first pixel twice, then its second pixel twice, so one
        // multiply gives [Cb, Cr, Cb, Cr, ...] terms for four pairs.
        const __m256i half = _mm256_madd_epi16(_mm256_shuffle_epi32(differences, 0xA0), half_weights);
        const __m256i previous_quarter = quarter;
        quarter = _mm256_madd_epi16(_mm256_shuffle_epi32(differences, 0xF5), quarter_weights);
        // Each pair's chroma: the previous pair's quarter, its half, its quarter.
        chroma = _mm256_add_epi32(_mm256_add_epi32(half, quarter),
                                  shift_up<2>(quarter, previous_quarter));

        // Running sums of the fractions, continued from the step before:
        // luma's lanes run on from the lane before, chroma's from two before.
        const __m256i zero = _mm256_setzero_si256();
        const __m256i fractions =
            _mm256_blend_epi16(chroma, _mm256_slli_epi32(luma, 16), 0xAA);
        __m256i x = _mm256_add_epi16(fractions,
                                     _mm256_and_si256(shift_up<1>(fractions, zero), luma_words));
        x = _mm256_add_epi16(x, shift_up<2>(x, zero));
        x = _mm256_add_epi16(x, shift_up<4>(x, zero));
        sums = _mm256_add_epi16(x, run);
        run = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(sums, 0xFF), run_words);

        // Each lane: its chroma and luma high parts as words, whose low bytes
        // are the output bytes, plus the offsets and the overflows.
        const __m256i no_overflow =
            _mm256_cmpeq_epi16(_mm256_max_epu16(sums, fractions), sums);
        const __m256i highs = _mm256_blend_epi16(_mm256_srli_epi32(chroma, 16), luma, 0xAA);
        const __m256i bytes = _mm256_shuffle_epi8(
            _mm256_add_epi16(_mm256_add_epi16(highs, offsets_plus_one), no_overflow), pack_bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 2 * done),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
    }

    if (done > 0) {
        // The last step's final sums, W(n) + s(n-1).
        alignas(32) uint32_t luma_lanes[8], chroma_lanes[8], quarter_lanes[8];
        alignas(32) uint16_t sum_words[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(luma_lanes), luma);
        _mm256_store_si256(reinterpret_cast<__m256i*>(chroma_lanes), chroma);
        _mm256_store_si256(reinterpret_cast<__m256i*>(quarter_lanes), quarter);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sum_words), sums);
        state->last_luma = luma_lanes[7] + sum_words[2 * 6 + 1];
        state->cb_sum = chroma_lanes[6] + sum_words[2 * 4];
        state->cr_sum = chroma_lanes[7] + sum_words[2 * 5];
        state->cb_tail = static_cast<int32_t>(quarter_lanes[6]);
        state->cr_tail = static_cast<int32_t>(quarter_lanes[7]);
    }
    convert_row_scalar(state, input + done, columns - done, output + 2 * done);
}

}  // namespace ppm2uyvy
