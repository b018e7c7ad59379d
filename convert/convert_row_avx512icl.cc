// The row converter for AVX-512 as of Ice Lake (BW, VL, VBMI and VNNI), 16
// pixels a step. The method is the AVX2 one (see convert_row_avx2.cc):
// 16-bit running sums of the fractions, chroma's and luma's side by side in
// each lane, and output bytes that are the terms' high parts plus the
// overflows. The overflow mask comes out in the order of the output bytes
// (chroma, luma, chroma, luma, ...), so it adds straight onto them.
//
// Here the (R-G, B-G) pairs are gathered by byte permutes from samples
// packed into bytes, so a step with a sample over 255 (which the program
// never passes), and the last pixels of a row, go to the scalar reference.
// vpdpwssd weighs them and adds the output offsets in the same instruction.
#include <array>

#include "convert_avx512.h"

namespace ppm2uyvy {

#define TARGET_AVX512ICL \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

namespace {

using namespace avx512;

// The output offsets ride in the terms' high parts. Chroma's is split
// between a pair's two quarter terms (its own and its predecessor's), as
// those are the terms every chroma sum has two of.
constexpr int32_t kLumaOffsetTerm = kLumaOffset << 16;
constexpr int32_t kQuarterOffsetTerm = (kChromaOffset / 2) << 16;
static_assert(kChromaOffset % 2 == 0);

// A step's 16 pixels are 48 interleaved samples R G B R G B ... in three
// registers a, b, c. Samples are at most 255 (checked first), so
// a | b << 8 | c << 16 holds them all as bytes (sample k at byte 4k for
// k < 16, 4(k - 16) + 1 below 32, 4(k - 32) + 2 above), and one byte
// permute, zeroing the odd bytes, builds for each pixel j the word pair
// (sample 3j + first, sample 3j + second) in lane j.
constexpr std::array<uint8_t, 64> pair_index(int first, int second) {
    std::array<uint8_t, 64> index{};
    for (size_t word = 0; word < 32; ++word) {
        const int pixel = static_cast<int>(word / 2);
        const int sample = 3 * pixel + (word % 2 == 0 ? first : second);
        const int at = sample < 16   ? 4 * sample
                       : sample < 32 ? 4 * (sample - 16) + 1
                                     : 4 * (sample - 32) + 2;
        index[2 * word] = static_cast<uint8_t>(at);
    }
    return index;
}
constexpr std::array<uint8_t, 64> kRedBlueIndex = pair_index(0, 2);
constexpr std::array<uint8_t, 64> kGreenGreenIndex = pair_index(1, 1);
constexpr __mmask64 kLowBytes = 0x5555555555555555;

// Byte 2 of each lane of (chroma, luma), its high part's low byte,
// interleaved into the 32 output bytes.
constexpr std::array<uint8_t, 64> output_index() {
    std::array<uint8_t, 64> index{};
    for (size_t lane = 0; lane < 16; ++lane) {
        index[2 * lane] = static_cast<uint8_t>(4 * lane + 2);
        index[2 * lane + 1] = static_cast<uint8_t>(64 + 4 * lane + 2);
    }
    return index;
}
constexpr std::array<uint8_t, 64> kOutputIndex = output_index();

struct constants {
    __m512i red_blue_index;
    __m512i green_green_index;
    __m512i low16;
    __m512i run_index;
    __m512i output_index;
    __m512i too_large;
    term_weights weights;
    __m512i luma_offset;
    __m512i quarter_offset;
};

// Converts `steps` steps of 16 pixels, or returns false, having done
// nothing, if any sample is over 255. The steps' independent work is
// written side by side so that it overlaps; only joining the running sums
// is serial.
template <int steps>
TARGET_AVX512ICL inline bool convert_steps(const uint32_t* samples, uint8_t* output,
                                           const constants& k, carried& carry) {
    __m512i a[steps], b[steps], c[steps];
    if (!load_samples(samples, k.too_large, a, b, c)) return false;

    __m512i luma[steps], chroma[steps], fractions[steps], sums[steps], quarter[steps];
    for (int i = 0; i < steps; ++i) {
        // Each lane: R-G in its low 16 bits, B-G in its high 16 bits.
        const __m512i bytes = _mm512_ternarylogic_epi32(a[i], _mm512_slli_epi32(b[i], 8),
                                                        _mm512_slli_epi32(c[i], 16), 0xFE);
        const __m512i green_green =
            _mm512_maskz_permutexvar_epi8(kLowBytes, k.green_green_index, bytes);
        const __m512i differences = _mm512_sub_epi16(
            _mm512_maskz_permutexvar_epi8(kLowBytes, k.red_blue_index, bytes), green_green);

        luma[i] = _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(k.luma_offset, differences, k.weights.luma),
                                      green_green, k.weights.luma_grey);

        // Each pair's second pixel twice, then its first pixel twice, so one
        // multiply gives [Cb, Cr, Cb, Cr, ...] terms for eight pairs; a
        // pair's chroma is the previous pair's quarter, its half, its quarter.
        quarter[i] = _mm512_dpwssd_epi32(
            k.quarter_offset, _mm512_shuffle_epi32(differences, _MM_PERM_DDBB), k.weights.quarter);
        const __m512i quarters = _mm512_add_epi32(
            quarter[i], shift_up<2>(quarter[i], i == 0 ? carry.quarter : quarter[i - 1]));
        chroma[i] = _mm512_dpwssd_epi32(quarters, _mm512_shuffle_epi32(differences, _MM_PERM_CCAA),
                                        k.weights.half);

        fractions[i] = pack_fractions(chroma[i], luma[i], k.low16);
        sums[i] = running_sums(fractions[i]);
    }

    join_running_sums(sums, k.run_index, carry);

    for (int i = 0; i < steps; ++i) {
        const __mmask32 overflowed = _mm512_cmplt_epu16_mask(sums[i], fractions[i]);
        const __m256i bytes = _mm512_castsi512_si256(
            _mm512_permutex2var_epi8(chroma[i], k.output_index, luma[i]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 32 * i),
                            _mm256_mask_sub_epi8(bytes, overflowed, bytes, _mm256_set1_epi8(-1)));
    }
    hand_on(luma, chroma, quarter, sums, carry);
    return true;
}

}  // namespace

TARGET_AVX512ICL void convert_row_avx512icl(convert_state* state, const rgb_pixel* input,
                                            size_t columns, uint8_t* output) {
    static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));
    const auto* samples = reinterpret_cast<const uint32_t*>(input);

    constants k{
        _mm512_loadu_si512(kRedBlueIndex.data()),
        _mm512_loadu_si512(kGreenGreenIndex.data()),
        _mm512_set1_epi32(0xFFFF),
        _mm512_loadu_si512(kRunIndex.data()),
        _mm512_loadu_si512(kOutputIndex.data()),
        _mm512_set1_epi32(static_cast<int32_t>(0xFFFFFF00u)),
        make_term_weights(),
        _mm512_set1_epi32(kLumaOffsetTerm),
        _mm512_set1_epi32(kQuarterOffsetTerm),
    };
    for (__m512i* constant : {&k.low16, &k.run_index, &k.output_index, &k.too_large,
                              &k.weights.luma, &k.weights.luma_grey, &k.weights.half,
                              &k.weights.quarter, &k.luma_offset, &k.quarter_offset}) {
        keep_in_register(*constant);
    }

    carried carry = carried_from(*state, kQuarterOffsetTerm);

    // Two steps at a time, then one; a step with a sample over 255, and the
    // last pixels of the row, go to the scalar code.
    size_t done = 0;
    while (done + 32 <= columns &&
           convert_steps<2>(samples + 3 * done, output + 2 * done, k, carry)) {
        done += 32;
    }
    while (done + 16 <= columns &&
           convert_steps<1>(samples + 3 * done, output + 2 * done, k, carry)) {
        done += 16;
    }

    if (done > 0) {
        store_state(carry, kLumaOffsetTerm, 2 * kQuarterOffsetTerm, kQuarterOffsetTerm, state);
    }
    convert_row_scalar(state, input + done, columns - done, output + 2 * done);
}

}  // namespace ppm2uyvy
