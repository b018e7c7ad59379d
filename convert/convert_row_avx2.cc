// The row converter with AVX2, 8 pixels a step.
//
// The fraction feedback is a running sum in disguise. For one component with
// weighted terms W(0), W(1), ... and a running sum P(n) = P(n-1) + W(n) that
// starts from the carried fraction, P(-1) = carry: the n-th sum is
// W(n) + low16(P(n-1)) = W(n) + low16(P(n) - W(n)), and its carry is
// low16(P(n)). So each step takes the prefix sum of its terms, continued from
// the step before, and reads the sums off it. Luma runs per pixel. Cb and Cr
// run per pair, side by side in alternate lanes, which is also the order they
// are stored in.
//
// Chroma weights sum to zero, so w_r R + w_g G + w_b B = w_r (R-G) + w_b (B-G):
// one vpmaddwd on 16-bit (R-G, B-G) pairs gives each term exactly while
// samples stay below 2^15. A step with a larger sample, and the last few
// pixels of a row, go to the scalar reference.
#include <immintrin.h>

#include "convert_internal.h"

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

// Prefix sum of the lanes in groups of `stride` (1: every lane runs on from
// the one before; 2: even and odd lanes are two separate sums), continued
// from `run`, which holds the running sums in every group of lanes. Returns
// the prefix; `run` becomes its top group, broadcast.
template <int stride>
TARGET_AVX2 inline __m256i prefix_sum(__m256i x, __m256i* run) {
    const __m256i zero = _mm256_setzero_si256();
    if constexpr (stride == 1) x = _mm256_add_epi32(x, shift_up<1>(x, zero));
    x = _mm256_add_epi32(x, shift_up<2>(x, zero));
    x = _mm256_add_epi32(_mm256_add_epi32(x, shift_up<4>(x, zero)), *run);
    *run = _mm256_permutevar8x32_epi32(
        x, stride == 1 ? _mm256_set1_epi32(7) : _mm256_setr_epi32(6, 7, 6, 7, 6, 7, 6, 7));
    return x;
}

// The sums the scalar code would form: each term plus the fraction carried
// into it, low16(P(n) - W(n)).
TARGET_AVX2 inline __m256i sums_from_prefix(__m256i terms, __m256i prefix) {
    return _mm256_add_epi32(terms, _mm256_and_si256(_mm256_sub_epi32(prefix, terms),
                                                    _mm256_set1_epi32(0xFFFF)));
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
    const __m256i chroma_offset = _mm256_set1_epi32(kChromaOffset << 16);
    const __m256i luma_offset = _mm256_set1_epi32(kLumaOffset << 16);
    // Bytes 0 and 2 of each lane: its chroma byte, then its luma byte.
    const __m256i pack_bytes = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1,
                                                -1, -1, 0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1,
                                                -1, -1, -1, -1);

    // Running sums, luma's in every lane, Cb's and Cr's in alternate lanes,
    // started from the carried fractions.
    __m256i luma_run = _mm256_set1_epi32(static_cast<int32_t>(state->last_luma & 0xFFFF));
    __m256i chroma_run = alternate(static_cast<int32_t>(state->cb_sum & 0xFFFF),
                                   static_cast<int32_t>(state->cr_sum & 0xFFFF));
    // The quarter terms of each pair's second pixel, Cb and Cr; lanes 6 and 7
    // are handed on to the next step.
    __m256i quarter = alternate(state->cb_tail, state->cr_tail);
    __m256i luma_sums = _mm256_setzero_si256();
    __m256i chroma_sums = _mm256_setzero_si256();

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

        const __m256i luma = _mm256_add_epi32(_mm256_madd_epi16(differences, luma_weights),
                                              _mm256_mullo_epi32(green, luma_grey));
        luma_sums = sums_from_prefix(luma, prefix_sum<1>(luma, &luma_run));

        // Each pair's first pixel twice, then its second pixel twice, so one
        // multiply gives [Cb, Cr, Cb, Cr, ...] terms for four pairs.
        const __m256i half = _mm256_madd_epi16(_mm256_shuffle_epi32(differences, 0xA0), half_weights);
        const __m256i previous_quarter = quarter;
        quarter = _mm256_madd_epi16(_mm256_shuffle_epi32(differences, 0xF5), quarter_weights);
        // Each pair's chroma: the previous pair's quarter, its half, its quarter.
        const __m256i chroma = _mm256_add_epi32(_mm256_add_epi32(half, quarter),
                                                shift_up<2>(quarter, previous_quarter));
        chroma_sums = sums_from_prefix(chroma, prefix_sum<2>(chroma, &chroma_run));

        // Bits 16..23 of each sum are its byte: put the chroma byte at byte 0
        // and the luma byte at byte 2 of each lane, then gather those pairs.
        const __m256i chroma_bytes =
            _mm256_srli_epi32(_mm256_add_epi32(chroma_sums, chroma_offset), 16);
        const __m256i luma_bytes = _mm256_add_epi32(luma_sums, luma_offset);
        const __m256i both = _mm256_shuffle_epi8(
            _mm256_blend_epi16(chroma_bytes, luma_bytes, 0xAA), pack_bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 2 * done),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(both, 0x08)));
    }

    if (done > 0) {
        state->last_luma = static_cast<uint32_t>(_mm256_extract_epi32(luma_sums, 7));
        state->cb_sum = static_cast<uint32_t>(_mm256_extract_epi32(chroma_sums, 6));
        state->cr_sum = static_cast<uint32_t>(_mm256_extract_epi32(chroma_sums, 7));
        state->cb_tail = _mm256_extract_epi32(quarter, 6);
        state->cr_tail = _mm256_extract_epi32(quarter, 7);
    }
    convert_row_scalar(state, input + done, columns - done, output + 2 * done);
}
