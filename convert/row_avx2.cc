// The row converters with AVX2: 8 pixels a step for colour, 16 for grey.
//
// The fraction feedback is a running sum in disguise, and only the fractions
// need summing. Split each term W(n) into its high part H(n) = W(n) >> 16
// and its fraction L(n) = low16(W(n)); with s(n) the running 16-bit sum of
// the fractions (wrapping, started from the carried fraction), the n-th sum
// is W(n) + s(n-1), its carry is s(n), and its output byte is H(n) plus 1
// when adding L(n) overflowed 16 bits, which is when s(n) < L(n). For colour,
// each 32-bit lane holds a chroma fraction in its low half and a luma
// fraction in its high half, so one pass of shifts sums both: luma runs per
// pixel, Cb and Cr per pair, side by side in alternate lanes, which is also
// the order they are stored in.
//
// Chroma weights sum to zero, so w_r R + w_g G + w_b B = w_r (R-G) + w_b (B-G):
// one vpmaddwd on 16-bit (R-G, B-G) pairs gives each term exactly while
// samples stay below 2^15, and luma adds 56284 G as vpmaddwd of (G, G) with
// (28142, 28142). A step with a larger sample, and the last few pixels of a
// row, go to the scalar reference.
//
// With nearest rounding nothing runs on: each sum's fraction gets half an
// output unit, 2^15, in place of its running sum, and the same overflow
// test gives its byte.
//
// Grey has no colour difference at all: a grey pair's chroma terms are
// zero, so once the first pair has taken in the carried tails, every Cb and
// Cr sum is the previous one's fraction, below 2^16, and its byte is 128.
// Only luma needs summing, 16 words a step.
#include <immintrin.h>

#include <algorithm>
#include <array>

#include "convert_internal.h"

namespace ppm2uyvy {

#define TARGET_AVX2 __attribute__((target("avx2")))

namespace {

// Lanes moved up by n 32-bit places (across the whole 256 bits), the vacated
// low lanes filled from the top lanes of `below`.
template <int n>
TARGET_AVX2 inline __m256i shift_up(__m256i x, __m256i below) {
    const __m256i straddle = _mm256_permute2x128_si256(below, x, 0x21);  // [below high | x low]
    if constexpr (n == 4) return straddle;
    return _mm256_alignr_epi8(x, straddle, 16 - 4 * n);
}

// [zero | x's low half]: a low half's running totals, for the high half.
TARGET_AVX2 inline __m256i low_half_up(__m256i x) { return _mm256_permute2x128_si256(x, x, 0x08); }

// x's halves swapped: with x, both halves' totals in each.
TARGET_AVX2 inline __m256i halves_swapped(__m256i x) { return _mm256_permute2x128_si256(x, x, 0x01); }

// Words moved up by n 16-bit places, zeros shifted in.
template <int n>
TARGET_AVX2 inline __m256i shift_words_up(__m256i x) {
    const __m256i straddle = _mm256_permute2x128_si256(x, x, 0x08);  // [zero | x low]
    if constexpr (n == 8) return straddle;
    return _mm256_alignr_epi8(x, straddle, 16 - 2 * n);
}

TARGET_AVX2 inline __m256i alternate(int32_t even, int32_t odd) {
    return _mm256_setr_epi32(even, odd, even, odd, even, odd, even, odd);
}

// The output bytes of the two pairs of each 128-bit half, gathered into
// its low 8 bytes: in a packed format's order, or for the planar ones its 4
// Y bytes and then its chroma, Cb Cb Cr Cr (or Cb Cr Cb Cr for one plane of
// pairs). In UYVY's order the half's bytes are Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3.
constexpr std::array<int8_t, 32> pack_pattern(const format_info& format) {
    constexpr std::array<uint8_t, 8> kPlanes = {1, 3, 5, 7, 0, 4, 2, 6};
    constexpr std::array<uint8_t, 8> kPairs = {1, 3, 5, 7, 0, 2, 4, 6};
    constexpr byte_order_pattern kUyvy = {0, 1, 2, 3};
    std::array<int8_t, 32> pattern{};
    for (size_t half = 0; half < 2; ++half) {
        for (size_t k = 0; k < 16; ++k) {
            size_t byte = lane_byte(k % 8, format.order);
            if (format.shape == format_shape::planes) byte = lane_byte(kPlanes[k % 8], kUyvy);
            if (format.shape == format_shape::pairs) byte = lane_byte(kPairs[k % 8], kUyvy);
            pattern[16 * half + k] = k < 8 ? static_cast<int8_t>(byte) : -1;
        }
    }
    return pattern;
}
constexpr auto kPackPatterns = for_every_format([](const format_info& f) { return pack_pattern(f); });

TARGET_AVX2 inline void store_dword(uint8_t* at, int32_t value) { __builtin_memcpy(at, &value, sizeof value); }

// Stores a step's 8 pixels, whose bytes pack_pattern gathered into the low
// 8 bytes of each half: 16 packed bytes, or 8 Y bytes and 4 of each chroma
// plane (8 of Cb Cr pairs).
template <format_shape shape>
TARGET_AVX2 inline void store_step(__m256i bytes, const convert_planes& out, size_t done) {
    if constexpr (shape == format_shape::packed) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.plane[0] + 2 * done),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
    } else {
        // The halves' Y dwords side by side, then their chroma dwords.
        __m128i x = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.plane[0] + done), x);
        if constexpr (shape == format_shape::pairs) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out.plane[1] + done), _mm_unpackhi_epi64(x, x));
        } else {
            // Words Cb0Cb1 Cr0Cr1 Cb2Cb3 Cr2Cr3 to Cb0-3 Cr0-3.
            x = _mm_shufflehi_epi16(x, 0xD8);
            store_dword(out.plane[1] + done / 2, _mm_extract_epi32(x, 2));
            store_dword(out.plane[2] + done / 2, _mm_extract_epi32(x, 3));
        }
    }
}

// Two steps' 16 pixels of a planar format, from pixel `done` on, in one
// store a plane: 16 Y bytes, and 8 of each chroma plane (16 of Cb Cr pairs).
template <format_shape shape>
TARGET_AVX2 inline void store_two_steps(__m256i first, __m256i second, const convert_planes& out, size_t done) {
    // Each step's Y dwords side by side, then its chroma dwords.
    const __m256i index = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
    const __m128i a = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(first, index));
    const __m128i b = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(second, index));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.plane[0] + done), _mm_unpacklo_epi64(a, b));
    __m128i chroma = _mm_unpackhi_epi64(a, b);
    if constexpr (shape == format_shape::pairs) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.plane[1] + done), chroma);
    } else {
        // Cb0 Cb1 Cr0 Cr1 Cb2 Cb3 Cr2 Cr3 and so on to Cb0-7, Cr0-7.
        chroma = _mm_shuffle_epi8(chroma, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.plane[1] + done / 2), chroma);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.plane[2] + done / 2), _mm_unpackhi_epi64(chroma, chroma));
    }
}

struct constants {
    __m256i luma_weights;
    __m256i luma_grey;
    __m256i half_weights;
    __m256i quarter_weights;
    __m256i luma_words;
    __m256i run_words;
    __m256i offsets_plus_one;
    __m256i pack_bytes;
    __m256i halves;
};

TARGET_AVX2 inline constants make_constants(const row_setup& setup) {
    static_assert(kLumaGrey % 2 == 0 && kLumaGrey / 2 < 32768);
    const matrix_weights& w = *setup.weights;
    const size_t order = static_cast<size_t>(setup.format);
    return {
        _mm256_set1_epi32(madd_weights(w.luma)),
        _mm256_set1_epi32(madd_weights({kLumaGrey / 2, 0, kLumaGrey / 2})),
        // Half weights apply to a pair's first pixel, quarter weights to its second.
        alternate(madd_weights(w.cb_half), madd_weights(w.cr_half)),
        alternate(madd_weights(w.cb_quarter), madd_weights(w.cr_quarter)),
        _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u)),
        // A half's running totals, from its last two lanes, in every lane
        // of it: each lane's chroma word from the half's last Cb (bytes
        // 8-9) or Cr (bytes 12-13), its luma word from its last pixel
        // (bytes 14-15).
        _mm256_setr_epi8(8, 9, 14, 15, 12, 13, 14, 15, 8, 9, 14, 15, 12, 13, 14, 15, 8, 9, 14, 15, 12, 13, 14,
                         15, 8, 9, 14, 15, 12, 13, 14, 15),
        // The output offsets, and the 1 that each byte gets unless its
        // fraction sum did not overflow (where the comparison gives -1).
        _mm256_set1_epi32((kLumaOffset + 1) << 16 | (kChromaOffset + 1)),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPackPatterns[order].data())),
        _mm256_set1_epi16(static_cast<int16_t>(0x8000)),
    };
}

// What one step hands on to the next: the running fraction sums (chroma's in
// the low words, luma's in the high words), the quarter terms of each
// pair's second pixel (lanes 6 and 7 are the next step's predecessor), and,
// for the row's final state, the last step's terms and running sums.
struct carried {
    __m256i run;
    __m256i quarter;
    __m256i luma;
    __m256i chroma;
    __m256i sums;
};

TARGET_AVX2 inline carried carried_from(const convert_state& state) {
    const auto run_lane = [&](uint32_t chroma_sum) {
        return static_cast<int32_t>((chroma_sum & 0xFFFF) | state.last_luma << 16);
    };
    return {alternate(run_lane(state.cb_sum), run_lane(state.cr_sum)),
            alternate(state.cb_tail, state.cr_tail), _mm256_setzero_si256(),
            _mm256_setzero_si256(), _mm256_setzero_si256()};
}

// The state after the last step: its final sums, W(n) + s(n-1), or with
// nearest rounding W(n) + 2^15.
template <bool nearest>
TARGET_AVX2 inline void store_state(const carried& carry, convert_state* state) {
    alignas(32) uint32_t luma[8], chroma[8], quarter[8];
    alignas(32) uint16_t sums[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(luma), carry.luma);
    _mm256_store_si256(reinterpret_cast<__m256i*>(chroma), carry.chroma);
    _mm256_store_si256(reinterpret_cast<__m256i*>(quarter), carry.quarter);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), carry.sums);
    if constexpr (nearest) {
        state->last_luma = luma[7] + 0x8000;
        state->cb_sum = chroma[6] + 0x8000;
        state->cr_sum = chroma[7] + 0x8000;
    } else {
        state->last_luma = luma[7] + sums[2 * 6 + 1];
        state->cb_sum = chroma[6] + sums[2 * 4];
        state->cr_sum = chroma[7] + sums[2 * 5];
    }
    state->cb_tail = static_cast<int32_t>(quarter[6]);
    state->cr_tail = static_cast<int32_t>(quarter[7]);
}

// Converts 8 pixels into their 16 output bytes, given each pixel's 16-bit
// (R-G, B-G) and (G, G) word pairs in its 32-bit lane: the bytes in each
// half's low 8, as store_step takes them.
template <bool nearest>
TARGET_AVX2 inline __m256i convert_step(__m256i differences, __m256i green_green, const constants& k,
                                        carried& carry) {
    // Lane p (of 8): pixel p's luma term.
    carry.luma = _mm256_add_epi32(_mm256_madd_epi16(differences, k.luma_weights),
                                  _mm256_madd_epi16(green_green, k.luma_grey));

    // The pixels' lanes are p0..p7; pair k is (p2k, p2k+1). Within each
    // 128-bit half, 0xA0 picks dwords 0 0 2 2 and 0xF5 dwords 1 1 3 3:
    //   first  = [p0 p0 p2 p2 | p4 p4 p6 p6]   each pair's first pixel twice
    //   second = [p1 p1 p3 p3 | p5 p5 p7 p7]   and its second
    // and the weights alternate Cb, Cr, so lanes 2k and 2k+1 take pair k's
    // Cb and Cr terms.
    const __m256i half = _mm256_madd_epi16(_mm256_shuffle_epi32(differences, 0xA0), k.half_weights);
    const __m256i previous_quarter = carry.quarter;
    carry.quarter = _mm256_madd_epi16(_mm256_shuffle_epi32(differences, 0xF5), k.quarter_weights);
    // Each pair's chroma: its half, its quarter, and the pair before's
    // quarter, two lanes down (lanes 0 and 1 take the last step's 6 and 7).
    carry.chroma = _mm256_add_epi32(_mm256_add_epi32(half, carry.quarter),
                                    shift_up<2>(carry.quarter, previous_quarter));

    // Blend 0xAA takes the odd words from the second operand: each lane's
    // low word is its chroma fraction, its high word its luma fraction.
    const __m256i fractions =
        _mm256_blend_epi16(carry.chroma, _mm256_slli_epi32(carry.luma, 16), 0xAA);
    if constexpr (nearest) {
        carry.sums = _mm256_add_epi16(fractions, k.halves);
    } else {
        // Running sums of the fractions, continued from the step before:
        // luma's words run on from the lane before, chroma's from two lanes
        // before (the pair before, of the same component). First within
        // each 128-bit half, by byte shifts that stay in their half (the
        // first adds to luma's words alone, the second to both); then the
        // low half's totals go into the high half, and both halves' into
        // the next step. The run the next step takes depends on this one's
        // only through an add: the totals come from this step's terms.
        __m256i x = _mm256_add_epi16(fractions, _mm256_and_si256(_mm256_slli_si256(fractions, 4), k.luma_words));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
        const __m256i totals = _mm256_shuffle_epi8(x, k.run_words);
        carry.sums = _mm256_add_epi16(_mm256_add_epi16(x, carry.run), low_half_up(totals));
        carry.run = _mm256_add_epi16(carry.run, _mm256_add_epi16(totals, halves_swapped(totals)));
    }

    // Each lane: its chroma and luma high parts as words (blend 0xAA again:
    // chroma's bits 16-31 moved down to the low word, luma's left in the
    // high one), whose low bytes are the output bytes, plus the offsets and
    // the overflows. The shuffle gathers each half's 8 bytes into its low
    // 64 bits; permute 0x08 (qwords 0, 2) puts the two halves' side by side.
    const __m256i no_overflow =
        _mm256_cmpeq_epi16(_mm256_max_epu16(carry.sums, fractions), carry.sums);
    const __m256i highs = _mm256_blend_epi16(_mm256_srli_epi32(carry.chroma, 16), carry.luma, 0xAA);
    return _mm256_shuffle_epi8(_mm256_add_epi16(_mm256_add_epi16(highs, k.offsets_plus_one), no_overflow),
                               k.pack_bytes);
}

// Splits 8 pixels of interleaved 32-bit samples a = R0 G0 B0 R1 G1 B1 R2 G2,
// b = B2 R3 G3 B3 R4 G4 B4 R5, c = G5 B5 R6 G6 B6 R7 G7 B7 into one
// channel. Each channel's samples sit in distinct lanes of a, b and c, so two
// blends gather them and one permute puts them in pixel order.
// The blend masks say which lanes each channel takes from b and from c:
// red lies in a at lanes 0 3 6, b at 1 4 7 (0x92) and c at 2 5 (0x24);
// green in a at 1 4 7, b at 2 5 (0x24) and c at 0 3 6 (0x49); blue in a at
// 2 5, b at 0 3 6 (0x49) and c at 1 4 7 (0x92).
template <int from_b, int from_c>
TARGET_AVX2 inline __m256i gather_channel(__m256i a, __m256i b, __m256i c, __m256i order) {
    return _mm256_permutevar8x32_epi32(
        _mm256_blend_epi32(_mm256_blend_epi32(a, b, from_b), c, from_c), order);
}

// For pixel p of each 128-bit half (four pixels of `stride` bytes from
// its start), the 16-bit word pair (byte `first`, byte `second`).
constexpr std::array<int8_t, 32> word_pairs(size_t stride, uint8_t first, uint8_t second) {
    std::array<int8_t, 32> pattern{};
    for (size_t half = 0; half < 2; ++half) {
        for (size_t p = 0; p < 4; ++p) {
            int8_t* pair = &pattern[16 * half + 4 * p];
            pair[0] = static_cast<int8_t>(stride * p + first);
            pair[1] = -1;
            pair[2] = static_cast<int8_t>(stride * p + second);
            pair[3] = -1;
        }
    }
    return pattern;
}

// Each 8-bit layout's (R, B) and (G, G) word pairs. Indexed by
// convert_layout, for the 3- and 4-byte ones.
struct load_patterns {
    std::array<int8_t, 32> red_blue;
    std::array<int8_t, 32> green_green;
};
constexpr load_patterns patterns_for(const layout_info& layout) {
    const size_t stride = layout.bytes_per_pixel;
    return {word_pairs(stride, layout.red, layout.blue), word_pairs(stride, layout.green, layout.green)};
}
constexpr auto kLoadPatterns = for_every_layout([](const layout_info& layout) {
    const bool loaded_whole = layout.kind == sample_kind::byte && layout.bytes_per_pixel >= 3;
    return loaded_whole ? patterns_for(layout) : load_patterns{};
});

// Converts 8-bit pixels, 8 at a time from 32 bytes whose halves hold four
// whole pixels each: the word pairs come from one shuffle each.
template <size_t bytes_per_pixel, bool nearest, format_shape shape>
TARGET_AVX2 void convert_byte_steps(convert_state* state, const uint8_t* pixels, size_t columns,
                                    const convert_planes& planes, const row_setup& setup) {
    if (columns >= 2) begin_row(state, setup, layout_pixel(pixels, info_of(setup.layout), 0));
    const constants k = make_constants(setup);
    const load_patterns& load = kLoadPatterns[static_cast<size_t>(setup.layout)];
    const __m256i red_blue = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(load.red_blue.data()));
    const __m256i green_twice =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(load.green_green.data()));
    // 3-byte pixels: bytes 12..27 into the high half, so that each half
    // holds four whole pixels: [R0 G0 B0 .. B3 | R4 G4 B4 .. B7].
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    carried carry = carried_from(*state);
    // A copy the output's stores cannot alias, so the planes stay in registers.
    const convert_planes out = planes;

    // Each step loads 32 bytes; 3-byte pixels use 24 of them, so a step
    // begins only while 32 remain.
    const auto fits = [&](size_t at) { return bytes_per_pixel * at + 32 <= bytes_per_pixel * columns; };
    const auto step = [&](size_t at) __attribute__((always_inline, target("avx2"))) {
        __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + bytes_per_pixel * at));
        if constexpr (bytes_per_pixel == 3) bytes = _mm256_permutevar8x32_epi32(bytes, halves);
        const __m256i green_green = _mm256_shuffle_epi8(bytes, green_twice);
        const __m256i differences = _mm256_sub_epi16(_mm256_shuffle_epi8(bytes, red_blue), green_green);
        return convert_step<nearest>(differences, green_green, k, carry);
    };
    size_t done = 0;
    if constexpr (shape != format_shape::packed) {
        // The planar formats store two steps at a time: a third of the
        // stores, where they would otherwise bound the loop.
        for (; fits(done + 8); done += 16) {
            const __m256i first = step(done);
            store_two_steps<shape>(first, step(done + 8), out, done);
        }
    }
    for (; fits(done); done += 8) store_step<shape>(step(done), out, done);

    if (done > 0) store_state<nearest>(carry, state);
    convert_bytes_row_scalar(state, pixels + bytes_per_pixel * done, columns - done,
                             skip_pixels(planes, setup.format, done), continuing(setup));
}

template <bool nearest, format_shape shape>
TARGET_AVX2 void convert_pixel_steps(convert_state* state, const rgb_pixel* input, size_t columns,
                                     const convert_planes& planes, const row_setup& setup) {
    static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));
    if (columns >= 2) begin_row(state, setup, input[0]);
    const auto* samples = reinterpret_cast<const uint32_t*>(input);
    const constants k = make_constants(setup);
    const __m256i too_large = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF8000u));
    const __m256i red_order = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i green_order = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i blue_order = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    carried carry = carried_from(*state);
    // A copy the output's stores cannot alias, so the planes stay in registers.
    const convert_planes out = planes;

    size_t done = 0;
    for (; done + 8 <= columns; done += 8) {
        const uint32_t* step = samples + 3 * done;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step + 8));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step + 16));
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(a, b), c), too_large)) break;

        const __m256i red = gather_channel<0x92, 0x24>(a, b, c, red_order);
        const __m256i green = gather_channel<0x24, 0x49>(a, b, c, green_order);
        const __m256i blue = gather_channel<0x49, 0x92>(a, b, c, blue_order);
        // Blend 0xAA: R-G in each lane's low word, B-G in its high word.
        const __m256i differences = _mm256_blend_epi16(
            _mm256_sub_epi32(red, green), _mm256_slli_epi32(_mm256_sub_epi32(blue, green), 16),
            0xAA);
        const __m256i green_green = _mm256_or_si256(green, _mm256_slli_epi32(green, 16));
        store_step<shape>(convert_step<nearest>(differences, green_green, k, carry), out, done);
    }

    if (done > 0) store_state<nearest>(carry, state);
    convert_row_scalar(state, input + done, columns - done, skip_pixels(planes, setup.format, done),
                       continuing(setup));
}

template <bool nearest, format_shape shape>
TARGET_AVX2 void convert_grey_steps(convert_state* state, const uint8_t* grey, size_t columns,
                                    const convert_planes& planes, const row_setup& setup) {
    // The first pair takes in the carried chroma tails; from the second on,
    // chroma is 128 and luma alone is summed.
    constexpr size_t kStep = 16;
    if (columns < 2 + kStep) {
        convert_bytes_row_scalar(state, grey, columns, planes, setup);
        return;
    }
    convert_bytes_row_scalar(state, grey, 2, planes, setup);

    const __m256i weight = _mm256_set1_epi16(static_cast<int16_t>(kLumaGrey));
    // After a permute that copies words 12..15 into every 64 bits, bytes 6
    // and 7 of each are word 15.
    const __m256i last_word = _mm256_set1_epi16(0x0706);
    const __m256i luma_offset_plus_one = _mm256_set1_epi16(kLumaOffset + 1);
    // Each pixel's two bytes: 128 and its luma, in the output's order.
    const int luma_shift = luma_first(order_pattern(setup)) ? 0 : 8;
    const __m128i luma_place = _mm_cvtsi32_si128(luma_shift);
    const __m256i chroma = _mm256_set1_epi16(static_cast<int16_t>(kChromaOffset << (8 - luma_shift)));
    // With nearest rounding, the half unit every sum gets in place of a run.
    __m256i run = _mm256_set1_epi16(static_cast<int16_t>(nearest ? 0x8000 : state->last_luma & 0xFFFF));
    __m256i luma = _mm256_setzero_si256();
    __m256i sums = _mm256_setzero_si256();

    size_t done = 2;
    for (; done + kStep <= columns; done += kStep) {
        const __m256i samples = _mm256_cvtepu8_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + done)));
        // 56284 g as high part and fraction: unsigned 16 x 16-bit products.
        const __m256i highs = _mm256_mulhi_epu16(samples, weight);
        const __m256i fractions = _mm256_mullo_epi16(samples, weight);
        if constexpr (nearest) {
            sums = _mm256_add_epi16(fractions, run);
        } else {
            __m256i x = _mm256_add_epi16(fractions, shift_words_up<1>(fractions));
            x = _mm256_add_epi16(x, shift_words_up<2>(x));
            x = _mm256_add_epi16(x, shift_words_up<4>(x));
            x = _mm256_add_epi16(x, shift_words_up<8>(x));
            sums = _mm256_add_epi16(x, run);
            run = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(sums, 0xFF), last_word);
        }

        const __m256i no_overflow = _mm256_cmpeq_epi16(_mm256_max_epu16(sums, fractions), sums);
        luma = _mm256_add_epi16(_mm256_add_epi16(highs, luma_offset_plus_one), no_overflow);
        if constexpr (shape == format_shape::packed) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes.plane[0] + 2 * done),
                                _mm256_or_si256(_mm256_sll_epi16(luma, luma_place), chroma));
        } else {
            // 16 Y bytes (every luma word is below 256), and 128 for each
            // pair's Cb and Cr.
            const __m256i luma_bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(luma, luma), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(planes.plane[0] + done), _mm256_castsi256_si128(luma_bytes));
            const __m128i neutral = _mm_set1_epi8(static_cast<char>(kChromaOffset));
            if constexpr (shape == format_shape::pairs) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(planes.plane[1] + done), neutral);
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(planes.plane[1] + done / 2), neutral);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(planes.plane[2] + done / 2), neutral);
            }
        }
    }

    alignas(32) uint16_t luma_words[16], sum_words[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(luma_words), luma);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sum_words), sums);
    hand_on_grey_steps(state, luma_words[15], sum_words[15], nearest);
    convert_bytes_row_scalar(state, grey + done, columns - done, skip_pixels(planes, setup.format, done),
                             continuing(setup));
}

// The 10-bit formats: 48 pixels (six steps of 8, eight groups of 6 for v210) a loop. Samples come
// on the 0..16320 scale, where (R-G, B-G) and G still fit 16-bit words, so
// the weighing is the 8-bit one; each sum then holds a 10-bit sample over
// 20 bits of fraction, and the running sums of the fractions take 32-bit
// lanes (see row_avx512.cc). 3- and 4-byte rows load as the 8-bit steps do,
// times 64; other layouts are made into their word pairs a piece at a time
// first (prepare_ten_bit_pairs).
struct ten_bit_constants {
    __m256i luma_weights;
    __m256i luma_grey;
    __m256i half_weights;
    __m256i quarter_weights;
    __m256i fraction;  // the low 20 bits
    __m256i half;      // 2^19
    __m256i offsets;   // chroma's 512 in the low word, luma's 64 in the high
    __m256i code;      // 10 bits in each word
    __m256i first_two;      // (1, 1024) word pairs
    __m256i pack_first[2];  // from the group's words 0-7 and 4-11
    __m256i pack_third[2];
    __m256i plane_words;    // the planar formats' Y words, then chroma's
    __m128i sample_shift;   // each planar sample's shift up in its word
};

// For the planar formats, the words of each half (Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1
// Y3) as they are stored: the 4 Y words, then Cb0 Cb1 Cr0 Cr1 (or Cb0 Cr0
// Cb1 Cr1 for one plane of pairs).
constexpr std::array<int8_t, 32> plane_word_pattern(format_shape shape) {
    constexpr std::array<uint8_t, 8> kPlanes = {1, 3, 5, 7, 0, 4, 2, 6};
    constexpr std::array<uint8_t, 8> kPairs = {1, 3, 5, 7, 0, 2, 4, 6};
    std::array<int8_t, 32> pattern{};
    for (size_t k = 0; k < 32; ++k) {
        const size_t word = (shape == format_shape::pairs ? kPairs : kPlanes)[k % 16 / 2];
        pattern[k] = static_cast<int8_t>(2 * word + k % 2);
    }
    return pattern;
}
constexpr auto kPlaneWordPatterns = for_every_format([](const format_info& f) { return plane_word_pattern(f.shape); });

// For each 128-bit half (a group of 6 pixels: words w0..w11, loaded as
// w0..w7 and w4..w11), dword j's word pair (w3j, w3j+1), or its word w3j+2.
constexpr std::array<int8_t, 32> v210_pattern(bool upper, bool third) {
    std::array<int8_t, 32> pattern{};
    for (size_t half = 0; half < 2; ++half) {
        for (size_t j = 0; j < 4; ++j) {
            for (size_t k = 0; k < 2; ++k) {
                const size_t word = 3 * j + (third ? 2 : k);  // of the group
                const bool from_upper = word >= 8 || (j >= 2 && word >= 4);
                const size_t at = from_upper ? word - 4 : word;
                const bool wanted = from_upper == upper && !(third && k == 1);
                pattern[16 * half + 4 * j + 2 * k] = wanted ? static_cast<int8_t>(2 * at) : -1;
                pattern[16 * half + 4 * j + 2 * k + 1] = wanted ? static_cast<int8_t>(2 * at + 1) : -1;
            }
        }
    }
    return pattern;
}
constexpr std::array<int8_t, 32> kV210Patterns[] = {v210_pattern(false, false), v210_pattern(true, false),
                                                    v210_pattern(false, true), v210_pattern(true, true)};

TARGET_AVX2 inline __m256i load_pattern(const std::array<int8_t, 32>& pattern) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern.data()));
}

TARGET_AVX2 inline ten_bit_constants make_ten_bit_constants(const row_setup& setup) {
    const matrix_weights& w = *setup.weights;
    return {_mm256_set1_epi32(madd_weights(w.luma)),
            _mm256_set1_epi32(madd_weights({kLumaGrey / 2, 0, kLumaGrey / 2})),
            alternate(madd_weights(w.cb_half), madd_weights(w.cr_half)),
            alternate(madd_weights(w.cb_quarter), madd_weights(w.cr_quarter)),
            _mm256_set1_epi32(0xFFFFF),
            _mm256_set1_epi32(1 << 19),
            _mm256_set1_epi32(static_cast<int32_t>(kTenBit.luma_offset << 16 | kTenBit.chroma_offset)),
            _mm256_set1_epi16(0x3FF),
            _mm256_set1_epi32(1 | 1024 << 16),
            {load_pattern(kV210Patterns[0]), load_pattern(kV210Patterns[1])},
            {load_pattern(kV210Patterns[2]), load_pattern(kV210Patterns[3])},
            load_pattern(kPlaneWordPatterns[static_cast<size_t>(setup.format)]),
            _mm_cvtsi32_si128(info_of(setup.format).sample_shift)};
}

// __m256i's vector as a plain vector type (__m256i's aliasing attribute does not
// carry into a template argument).
using lanes_vector = long long __attribute__((vector_size(32)));
using ten_bit_carry = ten_bit_lanes<lanes_vector>;

// One step's 16 samples as words, in the order Cb Y0 Cr Y1 ...
template <bool nearest>
TARGET_AVX2 inline __m256i ten_bit_step(__m256i differences, __m256i green_green, const ten_bit_constants& k,
                                        ten_bit_carry& carry) {
    const __m256i luma = _mm256_add_epi32(_mm256_madd_epi16(differences, k.luma_weights),
                                          _mm256_madd_epi16(green_green, k.luma_grey));
    const __m256i quarter = _mm256_madd_epi16(_mm256_shuffle_epi32(differences, 0xF5), k.quarter_weights);
    const __m256i chroma =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(differences, 0xA0), k.half_weights),
                         _mm256_add_epi32(quarter, shift_up<2>(quarter, carry.quarter)));
    carry.quarter = quarter;
    carry.luma = luma;
    carry.chroma = chroma;
    // Each sum's sample: luma's in bits 16..25 (and up), chroma's in bits 0..9.
    __m256i luma_high, chroma_high;
    if constexpr (nearest) {
        luma_high = _mm256_srli_epi32(_mm256_add_epi32(luma, k.half), 4);
        chroma_high = _mm256_srli_epi32(_mm256_add_epi32(chroma, k.half), 20);
    } else {
        // The terms sum whole: modulo 2^20 their running sums are their
        // fractions', and no more is used (32-bit wrapping keeps that too).
        // Luma's run on from the lane before, chroma's from two lanes
        // before: first within each 128-bit half (byte shifts stay in their
        // half), then the low half's totals (its last lane's luma, its last
        // Cb and Cr) go into the high half, and both halves' into the next
        // step's runs, which depend on this step's only through an add.
        __m256i x = _mm256_add_epi32(luma, _mm256_slli_si256(luma, 4));
        x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
        const __m256i y = _mm256_add_epi32(chroma, _mm256_slli_si256(chroma, 8));
        const __m256i luma_totals = _mm256_shuffle_epi32(x, 0xFF);
        const __m256i chroma_totals = _mm256_shuffle_epi32(y, 0xEE);
        const __m256i luma_sums = _mm256_add_epi32(_mm256_add_epi32(x, carry.luma_run), low_half_up(luma_totals));
        const __m256i chroma_sums =
            _mm256_add_epi32(_mm256_add_epi32(y, carry.chroma_run), low_half_up(chroma_totals));
        carry.luma_before = _mm256_and_si256(_mm256_sub_epi32(luma_sums, luma), k.fraction);
        carry.chroma_before = _mm256_and_si256(_mm256_sub_epi32(chroma_sums, chroma), k.fraction);
        luma_high = _mm256_srli_epi32(_mm256_add_epi32(luma, carry.luma_before), 4);
        chroma_high = _mm256_srli_epi32(_mm256_add_epi32(chroma, carry.chroma_before), 20);
        carry.luma_run = _mm256_add_epi32(carry.luma_run, _mm256_add_epi32(luma_totals, halves_swapped(luma_totals)));
        carry.chroma_run =
            _mm256_add_epi32(carry.chroma_run, _mm256_add_epi32(chroma_totals, halves_swapped(chroma_totals)));
    }
    const __m256i words = _mm256_blend_epi16(chroma_high, luma_high, 0xAA);
    return _mm256_and_si256(_mm256_add_epi16(words, k.offsets), k.code);
}

// A step of 8 grey pixels after a row's first step: with no colour
// difference every chroma term is 0, so each chroma sum is its carried
// fraction alone (the sample is the offset, and the fraction stays as the
// first step left it, in chroma_before); luma runs as in ten_bit_step.
template <bool nearest>
TARGET_AVX2 inline __m256i ten_bit_grey_step(__m256i green_green, const ten_bit_constants& k,
                                             ten_bit_carry& carry) {
    const __m256i luma = _mm256_madd_epi16(green_green, k.luma_grey);
    carry.luma = luma;
    __m256i luma_high;
    if constexpr (nearest) {
        luma_high = _mm256_srli_epi32(_mm256_add_epi32(luma, k.half), 4);
    } else {
        __m256i x = _mm256_add_epi32(luma, _mm256_slli_si256(luma, 4));
        x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
        const __m256i totals = _mm256_shuffle_epi32(x, 0xFF);
        const __m256i sums = _mm256_add_epi32(_mm256_add_epi32(x, carry.luma_run), low_half_up(totals));
        carry.luma_before = _mm256_and_si256(_mm256_sub_epi32(sums, luma), k.fraction);
        luma_high = _mm256_srli_epi32(_mm256_add_epi32(luma, carry.luma_before), 4);
        carry.luma_run = _mm256_add_epi32(carry.luma_run, _mm256_add_epi32(totals, halves_swapped(totals)));
    }
    const __m256i words = _mm256_blend_epi16(_mm256_setzero_si256(), luma_high, 0xAA);
    return _mm256_and_si256(_mm256_add_epi16(words, k.offsets), k.code);
}

// 8 words from `words` and the 8 from 12 words on, one to each half.
TARGET_AVX2 inline __m256i two_groups(const uint16_t* words) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 12)), 1);
}

// Packs a loop's 96 samples (its six steps' words, stored in order) into
// 32 v210 words, two groups of 6 pixels at a time.
TARGET_AVX2 inline void store_v210(const uint16_t* samples, uint8_t* output, const ten_bit_constants& k) {
    for (size_t group = 0; group < 8; group += 2) {
        const uint16_t* words = samples + 12 * group;
        const __m256i lower = two_groups(words);
        const __m256i upper = two_groups(words + 4);
        const __m256i two = _mm256_madd_epi16(
            _mm256_or_si256(_mm256_shuffle_epi8(lower, k.pack_first[0]), _mm256_shuffle_epi8(upper, k.pack_first[1])),
            k.first_two);
        const __m256i third =
            _mm256_or_si256(_mm256_shuffle_epi8(lower, k.pack_third[0]), _mm256_shuffle_epi8(upper, k.pack_third[1]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 16 * group),
                            _mm256_or_si256(two, _mm256_slli_epi32(third, 20)));
    }
}

// Stores one step's 16 samples of the 8 pixels from pixel `done` on: for
// v210 among the loop's samples, which store_v210 packs; for the planar
// formats as 8 Y words and 4 of each chroma plane (8 of Cb Cr pairs).
template <format_shape shape>
TARGET_AVX2 inline void store_ten_bit_step(__m256i words, uint16_t* samples, const convert_planes& out,
                                           size_t done, const ten_bit_constants& k) {
    if constexpr (shape == format_shape::v210) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(samples), words);
    } else {
        // Permute 0xD8 (qwords 0 2 1 3): the halves' Y words side by side,
        // then their chroma words.
        const __m256i x = _mm256_permute4x64_epi64(
            _mm256_sll_epi16(_mm256_shuffle_epi8(words, k.plane_words), k.sample_shift), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.plane[0] + 2 * done), _mm256_castsi256_si128(x));
        __m128i chroma = _mm256_extracti128_si256(x, 1);
        if constexpr (shape == format_shape::pairs) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.plane[1] + 2 * done), chroma);
        } else {
            // Dwords Cb0Cb1 Cr0Cr1 Cb2Cb3 Cr2Cr3 to Cb0-3 Cr0-3.
            chroma = _mm_shuffle_epi32(chroma, 0xD8);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out.plane[1] + done), chroma);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out.plane[2] + done), _mm_unpackhi_epi64(chroma, chroma));
        }
    }
}

// Rows to the 10-bit formats: 3- and 4-byte layouts and grey bytes straight
// from the row, the others through word pairs made a piece at a time on the
// stack.
template <bool nearest, format_shape shape, size_t bytes_per_pixel>
TARGET_AVX2 void convert_ten_bit_steps(convert_state* state, const uint8_t* pixels, size_t columns,
                                       const convert_planes& planes, const row_setup& setup) {
    const layout_info& layout = info_of(setup.layout);
    if (columns >= 2) begin_row(state, setup, layout_pixel(pixels, layout, 0, kTenBit.sample_max));
    const ten_bit_constants k = make_ten_bit_constants(setup);
    ten_bit_carry carry = ten_bit_lanes_from<lanes_vector>(*state);
    alignas(32) uint16_t samples[96];
    size_t done = 0;
    if constexpr (bytes_per_pixel == 1) {
        // Grey: no colour difference, and G on the 0..16320 scale (g << 6)
        // in both words of each pixel's pair, from 8 bytes a step. The
        // first step takes in the carried chroma tails; the rest are luma
        // alone (ten_bit_grey_step), from the chroma fractions it leaves.
        const __m256i differences = _mm256_setzero_si256();
        const auto pairs_at = [&](size_t at) __attribute__((always_inline, target("avx2"))) {
            const __m256i grey = _mm256_slli_epi32(
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + at))), 6);
            return _mm256_or_si256(grey, _mm256_slli_epi32(grey, 16));
        };
        for (; done + 48 <= columns; done += 48) {
            for (size_t i = 0; i < 6; ++i) {
                __m256i words;
                if (done == 0 && i == 0) {
                    words = ten_bit_step<nearest>(differences, pairs_at(0), k, carry);
                    carry.chroma_before = _mm256_and_si256(carry.chroma_run, k.fraction);
                    carry.chroma = _mm256_setzero_si256();
                } else {
                    words = ten_bit_grey_step<nearest>(pairs_at(done + 8 * i), k, carry);
                }
                store_ten_bit_step<shape>(words, samples + 16 * i, planes, done + 8 * i, k);
            }
            if constexpr (shape == format_shape::v210) store_v210(samples, planes.plane[0] + done / 48 * 128, k);
        }
    } else if constexpr (bytes_per_pixel > 0) {
        const load_patterns& load = kLoadPatterns[static_cast<size_t>(setup.layout)];
        const __m256i red_blue = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(load.red_blue.data()));
        const __m256i green_twice = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(load.green_green.data()));
        const __m256i halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
        // Each step loads 32 bytes; 3-byte pixels use 24 of them, so the
        // loop's last load must end within the row.
        for (; bytes_per_pixel * (done + 40) + 32 <= bytes_per_pixel * columns; done += 48) {
            for (size_t i = 0; i < 6; ++i) {
                __m256i bytes = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(pixels + bytes_per_pixel * (done + 8 * i)));
                if constexpr (bytes_per_pixel == 3) bytes = _mm256_permutevar8x32_epi32(bytes, halves);
                const __m256i green_green = _mm256_slli_epi16(_mm256_shuffle_epi8(bytes, green_twice), 6);
                const __m256i differences =
                    _mm256_sub_epi16(_mm256_slli_epi16(_mm256_shuffle_epi8(bytes, red_blue), 6), green_green);
                store_ten_bit_step<shape>(ten_bit_step<nearest>(differences, green_green, k, carry),
                                          samples + 16 * i, planes, done + 8 * i, k);
            }
            if constexpr (shape == format_shape::v210) store_v210(samples, planes.plane[0] + done / 48 * 128, k);
        }
    } else {
        constexpr size_t kPiece = 480;
        alignas(32) uint32_t differences[kPiece], green_green[kPiece];
        while (done + 48 <= columns) {
            const size_t piece = std::min(kPiece, (columns - done) / 48 * 48);
            prepare_ten_bit_pairs(pixels + layout.bytes_per_pixel * done, layout, piece, differences, green_green);
            for (size_t at = 0; at < piece; at += 48, done += 48) {
                for (size_t i = 0; i < 6; ++i) {
                    const size_t pixel = at + 8 * i;
                    store_ten_bit_step<shape>(
                        ten_bit_step<nearest>(_mm256_load_si256(reinterpret_cast<const __m256i*>(differences + pixel)),
                                              _mm256_load_si256(reinterpret_cast<const __m256i*>(green_green + pixel)),
                                              k, carry),
                        samples + 16 * i, planes, done + 8 * i, k);
                }
                if constexpr (shape == format_shape::v210) store_v210(samples, planes.plane[0] + done / 48 * 128, k);
            }
        }
    }
    if (done > 0) store_ten_bit_lanes<nearest>(carry, state);
    convert_bytes_row_scalar(state, pixels + layout.bytes_per_pixel * done, columns - done,
                             skip_pixels(planes, setup.format, done), continuing(setup));
}

// Each chooses its kernel for the row's rounding, format shape (and
// layout) once a row.
TARGET_AVX2 void convert_row_avx2(convert_state* state, const rgb_pixel* input, size_t columns,
                                  const convert_planes& output, const row_setup& setup) {
    for_rounding_and_shape<format_shape::packed>(setup, [](auto nearest, auto shape) {
        return convert_pixel_steps<decltype(nearest)::value, decltype(shape)::value>;
    })(state, input, columns, output, setup);
}

template <size_t bytes_per_pixel>
TARGET_AVX2 void convert_bytes_row_avx2(convert_state* state, const uint8_t* pixels, size_t columns,
                                        const convert_planes& output, const row_setup& setup) {
    for_rounding_and_shape<format_shape::packed>(setup, [](auto nearest, auto shape) {
        return convert_byte_steps<bytes_per_pixel, decltype(nearest)::value, decltype(shape)::value>;
    })(state, pixels, columns, output, setup);
}

TARGET_AVX2 void convert_grey8_row_avx2(convert_state* state, const uint8_t* grey, size_t columns,
                                        const convert_planes& output, const row_setup& setup) {
    for_rounding_and_shape<format_shape::packed>(setup, [](auto nearest, auto shape) {
        return convert_grey_steps<decltype(nearest)::value, decltype(shape)::value>;
    })(state, grey, columns, output, setup);
}

// 3- and 4-byte layouts and grey bytes load whole; the others (0) as word
// pairs.
TARGET_AVX2 void convert_ten_bit_row_avx2(convert_state* state, const uint8_t* pixels, size_t columns,
                                          const convert_planes& output, const row_setup& setup) {
    const layout_info& layout = info_of(setup.layout);
    const size_t whole = layout.kind == sample_kind::byte ? layout.bytes_per_pixel : 0;
    const auto kernel = [&](auto nearest, auto shape) {
        constexpr bool kNearest = decltype(nearest)::value;
        constexpr format_shape kShape = decltype(shape)::value;
        return whole == 3   ? convert_ten_bit_steps<kNearest, kShape, 3>
               : whole == 4 ? convert_ten_bit_steps<kNearest, kShape, 4>
               : whole == 1 ? convert_ten_bit_steps<kNearest, kShape, 1>
                            : convert_ten_bit_steps<kNearest, kShape, 0>;
    };
    for_rounding_and_shape<format_shape::v210>(setup, kernel)(state, pixels, columns, output, setup);
}

PPM2UYVY_PATH_LOOPS(TARGET_AVX2, avx2)

}  // namespace

// Each kernel stores every format of its group; 32-bit pixels to the 10-bit
// formats fall through to the scalar path.
constexpr format_kernels kEightBitKernels = {
    convert_row_avx2, convert_bytes_row_avx2<3>, convert_bytes_row_avx2<4>, convert_grey8_row_avx2,
    convert_wide_row<convert_bytes_row_avx2<3>, convert_grey8_row_avx2, narrow_samples_avx2>};
constexpr format_kernels kTenBitKernels = {nullptr, convert_ten_bit_row_avx2, convert_ten_bit_row_avx2,
                                           convert_ten_bit_row_avx2, convert_ten_bit_row_avx2};

extern const convert_path kAvx2Path = {
    .name = "avx2",
    .runs_here = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    },
    .packed = kEightBitKernels,
    .planes = kEightBitKernels,
    .v210 = kTenBitKernels,
    .ten_bit_planes = kTenBitKernels,
    .shape_bytes = shape_bytes_avx2,
    .sum_bytes = sum_bytes_avx2,
    .sum_words = sum_words_avx2,
};

}  // namespace ppm2uyvy
