// The row converters for AVX-512 as of Ice Lake (BW, VL, VBMI and VNNI): 16
// pixels a step for colour, 32 for grey. The method is the AVX2 one (see
// row_avx2.cc): 16-bit running sums of the fractions, chroma's and luma's
// side by side in each lane, and output bytes that are the terms' high parts
// plus the overflows. The overflow mask comes out in the order of the sums'
// words, so it adds onto the high parts laid out the same way, and one byte
// permute then puts them in the output's byte order. With nearest rounding
// each fraction gets the half unit 2^15 in place of its running sum.
//
// A step's 16 pixels are held as bytes (48 or 64 of them), and one byte
// permute builds each pixel's (R-G, B-G) and (G, G) word pairs from them;
// the layout is that permute's index. vpdpwssd weighs the pairs and adds the
// output offsets in the same instruction. 8-bit rows are loaded as they are;
// 32-bit samples are packed into bytes first, so a step with a sample over
// 255 (which the program never passes) goes to the scalar reference, as do
// the last pixels of a row.
#include <immintrin.h>

#include <array>

#include "convert_internal.h"

namespace ppm2uyvy {

#define TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

namespace {

// Lanes moved up by n 32-bit places, the vacated low lanes filled from the
// top n lanes of `below`.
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

// The output offsets ride in the terms' high parts. Chroma's is split
// between a pair's two quarter terms (its own and its predecessor's), as
// those are the terms every chroma sum has two of.
constexpr int32_t kLumaOffsetTerm = kLumaOffset << 16;
constexpr int32_t kQuarterOffsetTerm = (kChromaOffset / 2) << 16;
static_assert(kChromaOffset % 2 == 0);

// For pixel j of a step, in lane j, the word pair (its sample at offset
// `first`, its sample at offset `second`), from the byte at which
// `byte_of(j, offset)` places each sample.
template <typename placement>
constexpr std::array<uint8_t, 64> pair_index(int first, int second, placement byte_of) {
    std::array<uint8_t, 64> index{};
    for (size_t word = 0; word < 32; ++word) {
        const int pixel = static_cast<int>(word / 2);
        index[2 * word] = static_cast<uint8_t>(byte_of(pixel, word % 2 == 0 ? first : second));
    }
    return index;
}
// 32-bit samples in three registers a, b, c, packed as a | b << 8 | c << 16,
// hold sample k = 3j + offset at byte 4k for k < 16, 4(k - 16) + 1 below 32,
// and 4(k - 32) + 2 above.
constexpr int packed(int pixel, int offset) {
    const int sample = 3 * pixel + offset;
    return sample < 16 ? 4 * sample : sample < 32 ? 4 * (sample - 16) + 1 : 4 * (sample - 32) + 2;
}
constexpr __mmask64 kLowBytes = 0x5555555555555555;

// The (R, B) and (G, G) word pairs of a step's 16 pixels.
struct load_index {
    std::array<uint8_t, 64> red_blue;
    std::array<uint8_t, 64> green_green;
};
constexpr load_index kPackedIndex = {pair_index(0, 2, packed), pair_index(1, 1, packed)};
// An 8-bit layout's pixel j starts at byte bytes_per_pixel * j.
constexpr load_index index_for(const layout_info& layout) {
    const auto in_row = [stride = layout.bytes_per_pixel](int pixel, int offset) {
        return stride * pixel + offset;
    };
    return {pair_index(layout.red, layout.blue, in_row), pair_index(layout.green, layout.green, in_row)};
}
// Indexed by convert_layout, for the 8-bit ones.
constexpr auto kLayoutIndex = for_every_layout([](const layout_info& layout) {
    return layout.kind == sample_kind::byte ? index_for(layout) : load_index{};
});

// The output bytes of two steps, each from its register's lanes: the first
// 32 from the first register, the rest from the second (index 64 and up).
constexpr std::array<uint8_t, 64> output_index(const byte_order_pattern& order) {
    std::array<uint8_t, 64> index{};
    for (size_t k = 0; k < 64; ++k) index[k] = static_cast<uint8_t>(64 * (k / 32) + lane_byte(k % 32, order));
    return index;
}
constexpr auto kOutputIndex = for_every_format([](const format_info& f) { return output_index(f.order); });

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

// Word i takes word i - n; with the low n words masked off, words move up by
// n places with zeros shifted in.
constexpr std::array<int16_t, 32> words_up_index(int n) {
    std::array<int16_t, 32> index{};
    for (size_t word = 0; word < 32; ++word) {
        index[word] = static_cast<int16_t>((static_cast<int>(word) - n) & 31);
    }
    return index;
}
constexpr std::array<int16_t, 32> kWordsUp[] = {words_up_index(1), words_up_index(2),
                                                words_up_index(4), words_up_index(8),
                                                words_up_index(16)};

struct constants {
    __m512i red_blue_index;
    __m512i green_green_index;
    __m512i low16;
    __m512i run_index;
    __m512i output_index;
    // The weights as vpdpwssd takes them, on (R-G, B-G) word pairs; luma's
    // grey term, 56284 G, comes from the (G, G) pair as G * 28142 + G * 28142.
    // Half and quarter weights alternate Cb and Cr by lane.
    __m512i luma_weights;
    __m512i luma_grey;
    __m512i half_weights;
    __m512i quarter_weights;
    __m512i luma_offset;
    __m512i quarter_offset;
};

TARGET_AVX512 inline constants make_constants(const load_index& load, const row_setup& setup) {
    static_assert(kLumaGrey % 2 == 0 && kLumaGrey / 2 < 32768);
    const matrix_weights& w = *setup.weights;
    const size_t order = static_cast<size_t>(setup.format);
    constants k{
        _mm512_loadu_si512(load.red_blue.data()),
        _mm512_loadu_si512(load.green_green.data()),
        _mm512_set1_epi32(0xFFFF),
        _mm512_loadu_si512(kRunIndex.data()),
        _mm512_loadu_si512(kOutputIndex[order].data()),
        _mm512_set1_epi32(madd_weights(w.luma)),
        _mm512_set1_epi32(madd_weights({kLumaGrey / 2, 0, kLumaGrey / 2})),
        alternate(madd_weights(w.cb_half), madd_weights(w.cr_half)),
        alternate(madd_weights(w.cb_quarter), madd_weights(w.cr_quarter)),
        _mm512_set1_epi32(kLumaOffsetTerm),
        _mm512_set1_epi32(kQuarterOffsetTerm),
    };
    for (__m512i* constant : {&k.low16, &k.run_index, &k.output_index, &k.luma_weights,
                              &k.luma_grey, &k.half_weights, &k.quarter_weights, &k.luma_offset,
                              &k.quarter_offset}) {
        keep_in_register(*constant);
    }
    return k;
}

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

// The carried state as a converter starts a row; its quarter terms include
// their share of the chroma offset.
TARGET_AVX512 inline carried carried_from(const convert_state& state) {
    const auto run = [&](uint32_t chroma_sum) {
        return static_cast<int32_t>((chroma_sum & 0xFFFF) | state.last_luma << 16);
    };
    const auto quarter = [&](int32_t tail) {
        return static_cast<int32_t>(static_cast<uint32_t>(tail) + kQuarterOffsetTerm);
    };
    return {alternate(run(state.cb_sum), run(state.cr_sum)),
            alternate(quarter(state.cb_tail), quarter(state.cr_tail)), _mm512_setzero_si512(),
            _mm512_setzero_si512(), _mm512_setzero_si512()};
}

// The state after the last step: its final sums, W(n) + s(n-1), and quarter
// terms, less the offsets the terms include. With nearest rounding the
// final sums are W(n) + 2^15.
template <bool nearest>
TARGET_AVX512 inline void store_state(const carried& carry, convert_state* state) {
    alignas(64) uint32_t luma[16], chroma[16], quarter[16];
    alignas(64) uint16_t sums[32];
    _mm512_store_si512(luma, carry.luma);
    _mm512_store_si512(chroma, carry.chroma);
    _mm512_store_si512(quarter, carry.quarter);
    _mm512_store_si512(sums, carry.sums);
    const uint32_t luma_run = nearest ? 0x8000 : sums[2 * 14 + 1];
    const uint32_t cb_run = nearest ? 0x8000 : sums[2 * 12];
    const uint32_t cr_run = nearest ? 0x8000 : sums[2 * 13];
    state->last_luma = luma[15] - kLumaOffsetTerm + luma_run;
    state->cb_sum = chroma[14] - 2 * kQuarterOffsetTerm + cb_run;
    state->cr_sum = chroma[15] - 2 * kQuarterOffsetTerm + cr_run;
    state->cb_tail = static_cast<int32_t>(quarter[14] - kQuarterOffsetTerm);
    state->cr_tail = static_cast<int32_t>(quarter[15] - kQuarterOffsetTerm);
}

// Running 16-bit sums of the fractions within a step: luma's lanes run on
// from the lane before, chroma's from two lanes before. The first shift is
// added to the odd words (mask 0xAAAAAAAA), luma's, alone; shifts by 2, 4
// and 8 lanes finish both.
TARGET_AVX512 inline __m512i running_sums(__m512i fractions) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i x =
        _mm512_mask_add_epi16(fractions, 0xAAAAAAAA, fractions, shift_up<1>(fractions, zero));
    x = _mm512_add_epi16(x, shift_up<2>(x, zero));
    x = _mm512_add_epi16(x, shift_up<4>(x, zero));
    return _mm512_add_epi16(x, shift_up<8>(x, zero));
}

// A step's 16 pixels as the weights take them: in lane j, pixel j's
// (R-G, B-G) word pair, and its (G, G).
struct step_pairs {
    __m512i differences;
    __m512i green_green;
};

// The pairs of a step's 16 pixels held as bytes (48 or 64 of them), placed
// as the indices expect.
TARGET_AVX512 inline step_pairs pairs_of_bytes(__m512i bytes, __m512i red_blue_index,
                                               __m512i green_green_index) {
    const __m512i green_green = _mm512_maskz_permutexvar_epi8(kLowBytes, green_green_index, bytes);
    return {_mm512_sub_epi16(_mm512_maskz_permutexvar_epi8(kLowBytes, red_blue_index, bytes), green_green),
            green_green};
}

template <int steps>
TARGET_AVX512 inline void pairs_of_bytes(const __m512i (&bytes)[steps], const constants& k,
                                         step_pairs (&pairs)[steps]) {
    for (int i = 0; i < steps; ++i) pairs[i] = pairs_of_bytes(bytes[i], k.red_blue_index, k.green_green_index);
}

// Converts `steps` steps of 16 pixels to an 8-bit format. The steps'
// independent work is written side by side so that it overlaps; only
// joining the running sums is serial.
template <bool nearest, int steps>
TARGET_AVX512 inline void convert_steps(const step_pairs (&pairs)[steps], uint8_t* output,
                                        const constants& k, carried& carry) {
    __m512i luma[steps], chroma[steps], fractions[steps], sums[steps], quarter[steps];
    for (int i = 0; i < steps; ++i) {
        const __m512i green_green = pairs[i].green_green;
        const __m512i differences = pairs[i].differences;

        luma[i] = _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(k.luma_offset, differences, k.luma_weights),
                                      green_green, k.luma_grey);

        // The pixels' lanes are p0..p15; pair k is (p2k, p2k+1). Within each
        // 128-bit quarter, _MM_PERM_DDBB picks dwords 1 1 3 3 and
        // _MM_PERM_CCAA dwords 0 0 2 2:
        //   second = [p1 p1 p3 p3 | p5 p5 p7 p7 | ... | p13 p13 p15 p15]
        //   first  = [p0 p0 p2 p2 | p4 p4 p6 p6 | ... | p12 p12 p14 p14]
        // and the weights alternate Cb, Cr, so lanes 2k and 2k+1 take pair
        // k's Cb and Cr terms. A pair's chroma is its quarter, the pair
        // before's quarter two lanes down (lanes 0 and 1 from the step
        // before's 14 and 15), and its half.
        quarter[i] = _mm512_dpwssd_epi32(
            k.quarter_offset, _mm512_shuffle_epi32(differences, _MM_PERM_DDBB), k.quarter_weights);
        const __m512i quarters = _mm512_add_epi32(
            quarter[i], shift_up<2>(quarter[i], i == 0 ? carry.quarter : quarter[i - 1]));
        chroma[i] = _mm512_dpwssd_epi32(quarters, _mm512_shuffle_epi32(differences, _MM_PERM_CCAA),
                                        k.half_weights);

        // Each lane: (chroma & 0xFFFF) | luma << 16, where lanes 2p and 2p+1
        // carry pair p's Cb and Cr.
        fractions[i] = _mm512_ternarylogic_epi32(_mm512_slli_epi32(luma[i], 16), chroma[i],
                                                 k.low16, 0xD8);
        if constexpr (nearest) {
            sums[i] = _mm512_add_epi16(fractions[i], _mm512_set1_epi16(static_cast<int16_t>(0x8000)));
        } else {
            sums[i] = running_sums(fractions[i]);
        }
    }

    // Continue each step's running sums from the one before, in order.
    if constexpr (!nearest) {
        for (int i = 0; i < steps; ++i) {
            sums[i] = _mm512_add_epi16(sums[i], carry.run);
            carry.run = _mm512_permutexvar_epi16(k.run_index, sums[i]);
        }
    }

    // Each lane: chroma's high part in its low word and luma's in its high
    // word, the order of the running sums, so each word takes its overflow;
    // then one permute puts two steps' bytes in the output's order.
    __m512i highs[steps];
    for (int i = 0; i < steps; ++i) {
        const __mmask32 overflowed = _mm512_cmplt_epu16_mask(sums[i], fractions[i]);
        highs[i] = _mm512_ternarylogic_epi32(luma[i], _mm512_srli_epi32(chroma[i], 16), k.low16, 0xD8);
        highs[i] = _mm512_mask_sub_epi16(highs[i], overflowed, highs[i], _mm512_set1_epi16(-1));
    }
    for (int i = 0; i + 1 < steps; i += 2) {
        _mm512_storeu_si512(output + 32 * i, _mm512_permutex2var_epi8(highs[i], k.output_index, highs[i + 1]));
    }
    if constexpr (steps % 2 == 1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 32 * (steps - 1)),
                            _mm512_castsi512_si256(_mm512_permutexvar_epi8(k.output_index, highs[steps - 1])));
    }
    carry.luma = luma[steps - 1];
    carry.chroma = chroma[steps - 1];
    carry.quarter = quarter[steps - 1];
    carry.sums = sums[steps - 1];
}

// Loads `steps` steps of 16 pixels of 32-bit samples packed into bytes, or
// returns false if any sample is over 255.
template <int steps>
TARGET_AVX512 inline bool load_packed(const uint32_t* samples, __m512i (&bytes)[steps]) {
    const __m512i too_large = _mm512_set1_epi32(static_cast<int32_t>(0xFFFFFF00u));
    __m512i any_sample = _mm512_setzero_si512();
    for (int i = 0; i < steps; ++i) {
        const __m512i a = _mm512_loadu_si512(samples + 48 * i);
        const __m512i b = _mm512_loadu_si512(samples + 48 * i + 16);
        const __m512i c = _mm512_loadu_si512(samples + 48 * i + 32);
        any_sample = _mm512_or_si512(any_sample, _mm512_ternarylogic_epi32(a, b, c, 0xFE));
        bytes[i] = _mm512_ternarylogic_epi32(a, _mm512_slli_epi32(b, 8), _mm512_slli_epi32(c, 16),
                                             0xFE);
    }
    return _mm512_test_epi32_mask(any_sample, too_large) == 0;
}

// Asks for the cache lines of `bytes` from `step`, 8 KiB on. The rows may
// come from memory that another core has just written (a reader thread's),
// where fetching ahead hides the transfers the hardware prefetchers leave
// to demand.
TARGET_AVX512 inline void fetch_ahead(const uint8_t* step, size_t bytes) {
    constexpr size_t kFetchAhead = 8192;
    for (size_t line = 0; line < bytes; line += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(step + kFetchAhead + line), _MM_HINT_T0);
    }
}

// Converts 8-bit pixels of 3 or 4 bytes, 16 a step: one load of the step's
// 48 or 64 bytes (3-byte steps without touching the 16 after them).
template <size_t bytes_per_pixel, bool nearest>
TARGET_AVX512 void convert_byte_steps(convert_state* state, const uint8_t* pixels, size_t columns,
                                      const convert_planes& planes, const row_setup& setup) {
    uint8_t* const output = planes.plane[0];
    const size_t layout = static_cast<size_t>(setup.layout);
    if (columns >= 2) begin_row(state, setup, layout_pixel(pixels, kLayouts[layout], 0));
    const constants k = make_constants(kLayoutIndex[layout], setup);
    carried carry = carried_from(*state);

    // Two steps at a time, then one, each pair fetching ahead.
    constexpr __mmask64 kStepBytes = ~__mmask64{0} >> (64 - 16 * bytes_per_pixel);
    constexpr size_t kStepStride = 16 * bytes_per_pixel;
    size_t done = 0;
    for (; done + 32 <= columns; done += 32) {
        const uint8_t* step = pixels + bytes_per_pixel * done;
        fetch_ahead(step, 2 * kStepStride);
        const __m512i bytes[2] = {_mm512_maskz_loadu_epi8(kStepBytes, step),
                                  _mm512_maskz_loadu_epi8(kStepBytes, step + kStepStride)};
        step_pairs pairs[2];
        pairs_of_bytes(bytes, k, pairs);
        convert_steps<nearest>(pairs, output + 2 * done, k, carry);
    }
    for (; done + 16 <= columns; done += 16) {
        const __m512i bytes[1] = {_mm512_maskz_loadu_epi8(kStepBytes, pixels + bytes_per_pixel * done)};
        step_pairs pairs[1];
        pairs_of_bytes(bytes, k, pairs);
        convert_steps<nearest>(pairs, output + 2 * done, k, carry);
    }

    if (done > 0) store_state<nearest>(carry, state);
    convert_bytes_row_scalar(state, pixels + bytes_per_pixel * done, columns - done,
                             skip_pixels(planes, setup.format, done), continuing(setup));
}

template <bool nearest>
TARGET_AVX512 void convert_pixel_steps(convert_state* state, const rgb_pixel* input, size_t columns,
                                       const convert_planes& planes, const row_setup& setup) {
    uint8_t* const output = planes.plane[0];
    static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));
    if (columns >= 2) begin_row(state, setup, input[0]);
    const auto* samples = reinterpret_cast<const uint32_t*>(input);
    const constants k = make_constants(kPackedIndex, setup);
    carried carry = carried_from(*state);

    // Two steps at a time, then one; a step with a sample over 255, and the
    // last pixels of the row, go to the scalar code.
    size_t done = 0;
    for (__m512i bytes[2]; done + 32 <= columns && load_packed(samples + 3 * done, bytes); done += 32) {
        step_pairs pairs[2];
        pairs_of_bytes(bytes, k, pairs);
        convert_steps<nearest>(pairs, output + 2 * done, k, carry);
    }
    for (__m512i bytes[1]; done + 16 <= columns && load_packed(samples + 3 * done, bytes); done += 16) {
        step_pairs pairs[1];
        pairs_of_bytes(bytes, k, pairs);
        convert_steps<nearest>(pairs, output + 2 * done, k, carry);
    }

    if (done > 0) store_state<nearest>(carry, state);
    convert_row_scalar(state, input + done, columns - done, skip_pixels(planes, setup.format, done),
                       continuing(setup));
}

template <bool nearest>
TARGET_AVX512 void convert_grey_steps(convert_state* state, const uint8_t* grey, size_t columns,
                                      const convert_planes& planes, const row_setup& setup) {
    uint8_t* const output = planes.plane[0];
    // The first pair takes in the carried chroma tails; from the second on,
    // chroma is 128 and luma alone is summed (see row_avx2.cc).
    constexpr size_t kStep = 32;
    if (columns < 2 + kStep) {
        convert_bytes_row_scalar(state, grey, columns, planes, setup);
        return;
    }
    convert_bytes_row_scalar(state, grey, 2, planes, setup);

    const __m512i weight = _mm512_set1_epi16(static_cast<int16_t>(kLumaGrey));
    const __m512i last_word = _mm512_set1_epi16(31);
    const __m512i luma_offset = _mm512_set1_epi16(kLumaOffset);
    // Each pixel's two bytes: 128 and its luma, in the output's order.
    const int luma_shift = luma_first(order_pattern(setup)) ? 0 : 8;
    const __m128i luma_place = _mm_cvtsi32_si128(luma_shift);
    const __m512i chroma = _mm512_set1_epi16(static_cast<int16_t>(kChromaOffset << (8 - luma_shift)));
    const __m512i one = _mm512_set1_epi16(1);
    __m512i words_up[5];
    for (int i = 0; i < 5; ++i) words_up[i] = _mm512_loadu_si512(kWordsUp[i].data());
    // With nearest rounding, the half unit every sum gets in place of a run.
    __m512i run = _mm512_set1_epi16(static_cast<int16_t>(nearest ? 0x8000 : state->last_luma & 0xFFFF));
    __m512i luma = _mm512_setzero_si512();
    __m512i sums = _mm512_setzero_si512();

    size_t done = 2;
    for (; done + kStep <= columns; done += kStep) {
        fetch_ahead(grey + done, kStep);
        const __m512i samples = _mm512_cvtepu8_epi16(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(grey + done)));
        // 56284 g as high part and fraction: unsigned 16 x 16-bit products.
        const __m512i highs = _mm512_mulhi_epu16(samples, weight);
        const __m512i fractions = _mm512_mullo_epi16(samples, weight);
        if constexpr (nearest) {
            sums = _mm512_add_epi16(fractions, run);
        } else {
            // Running sums over the 32 words: five shifts by 1, 2, 4, 8, 16.
            __m512i x = fractions;
            for (int i = 0; i < 5; ++i) {
                x = _mm512_add_epi16(
                    x, _mm512_maskz_permutexvar_epi16(~__mmask32{0} << (1 << i), words_up[i], x));
            }
            sums = _mm512_add_epi16(x, run);
            run = _mm512_permutexvar_epi16(last_word, sums);
        }

        const __mmask32 overflowed = _mm512_cmplt_epu16_mask(sums, fractions);
        const __m512i base = _mm512_add_epi16(highs, luma_offset);
        luma = _mm512_mask_add_epi16(base, overflowed, base, one);
        _mm512_storeu_si512(output + 2 * done,
                            _mm512_or_si512(_mm512_sll_epi16(luma, luma_place), chroma));
    }

    alignas(64) uint16_t luma_words[32], sum_words[32];
    _mm512_store_si512(luma_words, luma);
    _mm512_store_si512(sum_words, sums);
    hand_on_grey_steps(state, luma_words[31], sum_words[31], nearest);
    convert_bytes_row_scalar(state, grey + done, columns - done, skip_pixels(planes, setup.format, done),
                             continuing(setup));
}

// 16-bit layouts: a step's 16 pixels are up to 128 bytes, two registers of
// 32 words, rescaled word by word and then gathered into the (R, B) and
// (G, G) word pairs by one two-register word permute each.
//
// The rescaling, (v * S + 32767) / 65535 for S = 255 or 16320, is
// (mulhi(v, 65281) + 128) >> 8 or (mulhi(v, 65281) + 2) >> 2: 65281 / 65536
// is 255 / 256 * 65536 / 65535 to within 2^-16, and the tests hold the two
// to the division for every v.
constexpr std::array<uint16_t, 32> word_pair_index(size_t words_per_pixel, size_t first, size_t second) {
    std::array<uint16_t, 32> index{};
    for (size_t pixel = 0; pixel < 16; ++pixel) {
        index[2 * pixel] = static_cast<uint16_t>(words_per_pixel * pixel + first);
        index[2 * pixel + 1] = static_cast<uint16_t>(words_per_pixel * pixel + second);
    }
    return index;
}
struct word_index {
    std::array<uint16_t, 32> red_blue;
    std::array<uint16_t, 32> green_green;
};
constexpr word_index word_index_for(const layout_info& layout) {
    const size_t words = layout.bytes_per_pixel / 2u;
    return {word_pair_index(words, layout.red / 2u, layout.blue / 2u),
            word_pair_index(words, layout.green / 2u, layout.green / 2u)};
}

struct word_loader {
    __m512i red_blue;
    __m512i green_green;
    __m512i swap;  // each word's two bytes, for samples stored most significant first
    __m512i multiplier;
    __m512i rounding;
    __m128i shift;
    __mmask64 low_bytes, high_bytes;  // the step's bytes in each register
    size_t step_bytes;
    bool big_endian;
};

TARGET_AVX512 inline word_loader make_word_loader(const layout_info& layout, uint32_t scale) {
    const size_t step_bytes = 16u * layout.bytes_per_pixel;
    const word_index index = word_index_for(layout);
    const bool eight_bit = scale == kEightBit.sample_max;
    return {_mm512_loadu_si512(index.red_blue.data()),
            _mm512_loadu_si512(index.green_green.data()),
            _mm512_set_epi64(0x0E0F0C0D0A0B0809, 0x0607040502030001, 0x0E0F0C0D0A0B0809, 0x0607040502030001,
                             0x0E0F0C0D0A0B0809, 0x0607040502030001, 0x0E0F0C0D0A0B0809, 0x0607040502030001),
            _mm512_set1_epi16(static_cast<int16_t>(65281)),
            _mm512_set1_epi16(eight_bit ? 128 : 2),
            _mm_cvtsi32_si128(eight_bit ? 8 : 2),
            step_bytes >= 64 ? ~__mmask64{0} : ~__mmask64{0} >> (64 - step_bytes),
            step_bytes > 64 ? ~__mmask64{0} >> (128 - step_bytes) : 0,
            step_bytes,
            layout.kind == sample_kind::big_word};
}

TARGET_AVX512 inline __m512i rescale_words(__m512i words, const word_loader& load) {
    if (load.big_endian) words = _mm512_shuffle_epi8(words, load.swap);
    return _mm512_srl_epi16(_mm512_add_epi16(_mm512_mulhi_epu16(words, load.multiplier), load.rounding),
                            load.shift);
}

TARGET_AVX512 inline step_pairs load_words(const uint8_t* step, const word_loader& load) {
    const __m512i low = rescale_words(_mm512_maskz_loadu_epi8(load.low_bytes, step), load);
    const __m512i high = rescale_words(_mm512_maskz_loadu_epi8(load.high_bytes, step + 64), load);
    const __m512i green_green = _mm512_permutex2var_epi16(low, load.green_green, high);
    return {_mm512_sub_epi16(_mm512_permutex2var_epi16(low, load.red_blue, high), green_green), green_green};
}

// 16-bit rows to an 8-bit format: rescaled in the step, then as 8-bit rows.
template <bool nearest>
TARGET_AVX512 void convert_word_steps(convert_state* state, const uint8_t* pixels, size_t columns,
                                      const convert_planes& planes, const row_setup& setup) {
    uint8_t* const output = planes.plane[0];
    const layout_info& layout = info_of(setup.layout);
    if (columns >= 2) begin_row(state, setup, layout_pixel(pixels, layout, 0));
    // The byte indices go unused.
    const constants k = make_constants(kPackedIndex, setup);
    const word_loader load = make_word_loader(layout, kEightBit.sample_max);
    carried carry = carried_from(*state);
    size_t done = 0;
    for (; done + 32 <= columns; done += 32) {
        const uint8_t* step = pixels + layout.bytes_per_pixel * done;
        fetch_ahead(step, 2 * load.step_bytes);
        const step_pairs pairs[2] = {load_words(step, load), load_words(step + load.step_bytes, load)};
        convert_steps<nearest>(pairs, output + 2 * done, k, carry);
    }
    for (; done + 16 <= columns; done += 16) {
        const step_pairs pairs[1] = {load_words(pixels + layout.bytes_per_pixel * done, load)};
        convert_steps<nearest>(pairs, output + 2 * done, k, carry);
    }
    if (done > 0) store_state<nearest>(carry, state);
    convert_bytes_row_scalar(state, pixels + layout.bytes_per_pixel * done, columns - done,
                             skip_pixels(planes, setup.format, done), continuing(setup));
}

// v210, 48 pixels (three steps, eight groups of 6) a loop. Samples come on
// the 0..16320 scale, where (R-G, B-G) and G still fit 16-bit words, so the
// weighing is the 8-bit one; each sum then holds a 10-bit sample over 20
// bits of fraction. The running sums of the fractions need 32-bit lanes:
// luma's, a pixel a lane, run on from the lane before; chroma's, Cb and Cr
// in alternate lanes, from two before. The running sum before a term, taken
// modulo 2^20, is the fraction carried into it, so the sum is the scalar
// code's: its term plus that. Nearest rounding adds 2^19 to each term
// instead.
struct ten_bit_constants {
    __m512i luma_weights;
    __m512i luma_grey;
    __m512i half_weights;
    __m512i quarter_weights;
    __m512i fraction;    // the low 20 bits
    __m512i half;        // 2^19
    __m512i low16;
    __m512i offsets;     // chroma's 512 in the low word, luma's 64 in the high
    __m512i code;        // 10 bits in each word
    __m512i chroma_run;  // lanes 14 and 15, alternately
    __m512i pack[4];     // words s(3j), s(3j+1) and s(3j+2), for each 64 bytes
};

// For output word j of the first (or second) 64 bytes of a loop: sample
// 3j + k of the loop's 96 counted from the first (or second) step.
constexpr std::array<uint16_t, 32> v210_index(size_t first_sample, size_t k) {
    std::array<uint16_t, 32> index{};
    for (size_t j = 0; j < 16; ++j) {
        index[2 * j] = static_cast<uint16_t>(first_sample + 3 * j + k);
        index[2 * j + 1] = static_cast<uint16_t>(first_sample + 3 * j + k + 1);
    }
    return index;
}
constexpr std::array<uint16_t, 32> kV210Index[] = {v210_index(0, 0), v210_index(0, 2), v210_index(16, 0),
                                                   v210_index(16, 2)};

TARGET_AVX512 inline ten_bit_constants make_ten_bit_constants(const row_setup& setup) {
    const matrix_weights& w = *setup.weights;
    ten_bit_constants k{
        _mm512_set1_epi32(madd_weights(w.luma)),
        _mm512_set1_epi32(madd_weights({kLumaGrey / 2, 0, kLumaGrey / 2})),
        alternate(madd_weights(w.cb_half), madd_weights(w.cr_half)),
        alternate(madd_weights(w.cb_quarter), madd_weights(w.cr_quarter)),
        _mm512_set1_epi32(0xFFFFF),
        _mm512_set1_epi32(1 << 19),
        _mm512_set1_epi32(0xFFFF),
        _mm512_set1_epi32(static_cast<int32_t>(kTenBit.luma_offset << 16 | kTenBit.chroma_offset)),
        _mm512_set1_epi16(0x3FF),
        alternate(14, 15),
        {},
    };
    for (size_t i = 0; i < 4; ++i) k.pack[i] = _mm512_loadu_si512(kV210Index[i].data());
    return k;
}

// __m512i's vector as a plain vector type (__m512i's aliasing attribute does not
// carry into a template argument).
using lanes_vector = long long __attribute__((vector_size(64)));
using ten_bit_carry = ten_bit_lanes<lanes_vector>;

// One step's 32 samples as words, in the order Cb Y0 Cr Y1 ...
template <bool nearest>
TARGET_AVX512 inline __m512i ten_bit_step(const step_pairs& pairs, const ten_bit_constants& k,
                                          ten_bit_carry& carry) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i luma = _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(zero, pairs.differences, k.luma_weights),
                                             pairs.green_green, k.luma_grey);
    const __m512i quarter =
        _mm512_dpwssd_epi32(zero, _mm512_shuffle_epi32(pairs.differences, _MM_PERM_DDBB), k.quarter_weights);
    const __m512i chroma = _mm512_dpwssd_epi32(_mm512_add_epi32(quarter, shift_up<2>(quarter, carry.quarter)),
                                               _mm512_shuffle_epi32(pairs.differences, _MM_PERM_CCAA),
                                               k.half_weights);
    carry.quarter = quarter;
    carry.luma = luma;
    carry.chroma = chroma;
    // Each sum's sample: luma's in bits 16..25 (and up), chroma's in bits 0..9.
    __m512i luma_high, chroma_high;
    if constexpr (nearest) {
        luma_high = _mm512_srli_epi32(_mm512_add_epi32(luma, k.half), 4);
        chroma_high = _mm512_srli_epi32(_mm512_add_epi32(chroma, k.half), 20);
    } else {
        // The terms sum whole: modulo 2^20 their running sums are their
        // fractions', and no more is used (32-bit wrapping keeps that too).
        __m512i x = _mm512_add_epi32(luma, shift_up<1>(luma, zero));
        x = _mm512_add_epi32(x, shift_up<2>(x, zero));
        x = _mm512_add_epi32(x, shift_up<4>(x, zero));
        x = _mm512_add_epi32(_mm512_add_epi32(x, shift_up<8>(x, zero)), carry.luma_run);
        __m512i y = _mm512_add_epi32(chroma, shift_up<2>(chroma, zero));
        y = _mm512_add_epi32(y, shift_up<4>(y, zero));
        y = _mm512_add_epi32(_mm512_add_epi32(y, shift_up<8>(y, zero)), carry.chroma_run);
        carry.luma_before = _mm512_and_si512(_mm512_sub_epi32(x, luma), k.fraction);
        carry.chroma_before = _mm512_and_si512(_mm512_sub_epi32(y, chroma), k.fraction);
        luma_high = _mm512_srli_epi32(_mm512_add_epi32(luma, carry.luma_before), 4);
        chroma_high = _mm512_srli_epi32(_mm512_add_epi32(chroma, carry.chroma_before), 20);
        carry.luma_run = _mm512_permutexvar_epi32(_mm512_set1_epi32(15), x);
        carry.chroma_run = _mm512_permutexvar_epi32(k.chroma_run, y);
    }
    const __m512i words = _mm512_ternarylogic_epi32(luma_high, chroma_high, k.low16, 0xD8);
    return _mm512_and_si512(_mm512_add_epi16(words, k.offsets), k.code);
}

// Packs three steps' 96 samples into 32 v210 words: each word's first two
// samples by one multiply-add of (s, s') with (1, 1024), its third moved up
// by 20 bits.
TARGET_AVX512 inline void store_v210(const __m512i (&samples)[3], uint8_t* output, const ten_bit_constants& k) {
    const __m512i first_two = _mm512_set1_epi32(1 | 1024 << 16);
    for (int half = 0; half < 2; ++half) {
        const __m512i low = samples[half], high = samples[half + 1];
        const __m512i two = _mm512_madd_epi16(_mm512_permutex2var_epi16(low, k.pack[2 * half], high), first_two);
        const __m512i third = _mm512_maskz_permutex2var_epi16(0x55555555, low, k.pack[2 * half + 1], high);
        _mm512_storeu_si512(output + 64 * half, _mm512_or_si512(two, _mm512_slli_epi32(third, 20)));
    }
}

// A step of an 8-bit layout on the 0..16320 scale: its pairs times 64.
TARGET_AVX512 inline step_pairs load_bytes_for_ten_bits(const uint8_t* step, __mmask64 step_bytes,
                                                        __m512i red_blue, __m512i green_green) {
    const step_pairs pairs = pairs_of_bytes(_mm512_maskz_loadu_epi8(step_bytes, step), red_blue, green_green);
    return {_mm512_slli_epi16(pairs.differences, 6), _mm512_slli_epi16(pairs.green_green, 6)};
}

// Rows of any 8-bit or 16-bit layout to v210.
template <bool nearest, bool words>
TARGET_AVX512 void convert_v210_steps(convert_state* state, const uint8_t* pixels, size_t columns,
                                      const convert_planes& planes, const row_setup& setup) {
    uint8_t* const output = planes.plane[0];
    const layout_info& layout = info_of(setup.layout);
    if (columns >= 2) begin_row(state, setup, layout_pixel(pixels, layout, 0, kTenBit.sample_max));
    const ten_bit_constants k = make_ten_bit_constants(setup);
    const word_loader word_load = make_word_loader(layout, kTenBit.sample_max);
    const load_index& byte_index = kLayoutIndex[static_cast<size_t>(setup.layout)];
    const __m512i red_blue = _mm512_loadu_si512(byte_index.red_blue.data());
    const __m512i green_green = _mm512_loadu_si512(byte_index.green_green.data());
    const size_t step_bytes = 16u * layout.bytes_per_pixel;
    const __mmask64 byte_mask = step_bytes >= 64 ? ~__mmask64{0} : ~__mmask64{0} >> (64 - step_bytes);
    ten_bit_carry carry = ten_bit_lanes_from<lanes_vector>(*state);
    size_t done = 0;
    for (; done + 48 <= columns; done += 48) {
        const uint8_t* step = pixels + layout.bytes_per_pixel * done;
        fetch_ahead(step, 3 * step_bytes);
        __m512i samples[3];
        for (size_t i = 0; i < 3; ++i) {
            const uint8_t* at = step + i * step_bytes;
            samples[i] = ten_bit_step<nearest>(
                words ? load_words(at, word_load) : load_bytes_for_ten_bits(at, byte_mask, red_blue, green_green),
                k, carry);
        }
        store_v210(samples, output + done / 48 * 128, k);
    }
    if (done > 0) store_ten_bit_lanes<nearest>(carry, state);
    convert_bytes_row_scalar(state, pixels + layout.bytes_per_pixel * done, columns - done,
                             skip_pixels(planes, setup.format, done), continuing(setup));
}

// Each chooses its kernel for the row's rounding (and layout) once a row.
TARGET_AVX512 void convert_row_avx512(convert_state* state, const rgb_pixel* input, size_t columns,
                                      const convert_planes& output, const row_setup& setup) {
    for_rounding(setup, [](auto nearest) { return convert_pixel_steps<decltype(nearest)::value>; })(
        state, input, columns, output, setup);
}

template <size_t bytes_per_pixel>
TARGET_AVX512 void convert_bytes_row_avx512(convert_state* state, const uint8_t* pixels, size_t columns,
                                            const convert_planes& output, const row_setup& setup) {
    for_rounding(setup, [](auto nearest) {
        return convert_byte_steps<bytes_per_pixel, decltype(nearest)::value>;
    })(state, pixels, columns, output, setup);
}

TARGET_AVX512 void convert_grey8_row_avx512(convert_state* state, const uint8_t* grey, size_t columns,
                                            const convert_planes& output, const row_setup& setup) {
    for_rounding(setup, [](auto nearest) { return convert_grey_steps<decltype(nearest)::value>; })(
        state, grey, columns, output, setup);
}

PPM2UYVY_PATH_LOOPS(TARGET_AVX512, avx512)

// 16-bit layouts rescaled in the step; 10-bit fields a piece at a time,
// through the 8-bit kernels.
TARGET_AVX512 void convert_wide_row_avx512(convert_state* state, const uint8_t* pixels, size_t columns,
                                           const convert_planes& output, const row_setup& setup) {
    if (info_of(setup.layout).kind == sample_kind::packed10) {
        convert_wide_row<convert_bytes_row_avx512<3>, convert_grey8_row_avx512, narrow_samples_avx512>(
            state, pixels, columns, output, setup);
        return;
    }
    for_rounding(setup, [](auto nearest) { return convert_word_steps<decltype(nearest)::value>; })(
        state, pixels, columns, output, setup);
}

// 10-bit fields go to the scalar code.
TARGET_AVX512 void convert_v210_row_avx512(convert_state* state, const uint8_t* pixels, size_t columns,
                                           const convert_planes& output, const row_setup& setup) {
    const sample_kind kind = info_of(setup.layout).kind;
    if (kind == sample_kind::packed10) {
        convert_bytes_row_scalar(state, pixels, columns, output, setup);
        return;
    }
    const bool words = kind != sample_kind::byte;
    for_rounding(setup, [words](auto nearest) {
        constexpr bool kNearest = decltype(nearest)::value;
        return words ? convert_v210_steps<kNearest, true> : convert_v210_steps<kNearest, false>;
    })(state, pixels, columns, output, setup);
}

}  // namespace

// Its kernels store the packed formats and v210 alone: the formats of more
// than one plane fall through to the AVX2 path, which every AVX-512 CPU
// runs, and 32-bit pixels to the 10-bit formats to the scalar one.
extern const convert_path kAvx512Path = {
    .name = "avx512",
    .runs_here = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vnni");
    },
    .packed = {convert_row_avx512, convert_bytes_row_avx512<3>, convert_bytes_row_avx512<4>,
               convert_grey8_row_avx512, convert_wide_row_avx512},
    .planes = {},
    .v210 = {nullptr, convert_v210_row_avx512, convert_v210_row_avx512, convert_v210_row_avx512,
             convert_v210_row_avx512},
    .ten_bit_planes = {},
    .shape_bytes = shape_bytes_avx512,
    .sum_bytes = sum_bytes_avx512,
    .sum_words = sum_words_avx512,
};

}  // namespace ppm2uyvy
