// The converter's row functions, one set per instruction set, and the data
// they share. The scalar ones are the reference: every other must give the
// same bytes and the same state.
#ifndef PPM2UYVY_CONVERT_INTERNAL_H
#define PPM2UYVY_CONVERT_INTERNAL_H

#include <array>
#include <span>

#include "convert.h"

namespace ppm2uyvy {

// A term's weights for red, green and blue, in units of 2^-16 for samples on
// a 0..255 scale.
struct weight_set {
    int32_t red;
    int32_t green;
    int32_t blue;
};

// One colour matrix: luma for every pixel; chroma filtered 1/4, 1/2, 1/4
// over (previous pixel, first, second pixel of the pair), so each of Cb and
// Cr has half weights for a pair's first pixel and quarter weights for the
// others.
struct matrix_weights {
    weight_set luma;
    weight_set cb_half;
    weight_set cb_quarter;
    weight_set cr_half;
    weight_set cr_quarter;
};

// Indexed by convert_matrix.
//
// From a matrix's Kr and Kb (Kg = 1 - Kr - Kb), at studio levels (luma
// spans 219 of 255 steps, chroma 224):
//   luma      = (Kr, Kg, Kb) * 219/255 * 65536
//   Cb half   = (-Kr / (1 - Kb), -Kg / (1 - Kb), 1) / 4 * 224/255 * 65536
//   Cr half   = (1, -Kg / (1 - Kr), -Kb / (1 - Kr)) / 4 * 224/255 * 65536
//   quarters  = the same over 8 instead of 4
// Each set is rounded by largest remainders: every weight rounded down,
// then the units still missing from the set's total (56284 for luma, 0 for
// chroma) added to the weights that rounding down cut most. So each set
// keeps its total exactly: every matrix puts white where BT.601 does, every
// grey has chroma 128 (the grey paths rely on it), and each quarter set is
// its half set halved to within half a unit.
//
// BT.601's integers are as the output format was first defined: its luma
// is that derivation, but its chroma only near it (Cb half -4857, -9535,
// +14392; Cr half +14392, -12052, -2340). They stay exactly as they are.
//
// BT.709, Kr 0.2126, Kb 0.0722:
//   luma  11965.95, 40254.22, 4063.70         -> 11966, 40254, 4064
//   Cb/2  -3297.89, -11094.33, +14392.22      -> -3298, -11094, 14392
//   Cb/4  -1648.95, -5547.16, +7196.11        -> -1649, -5547, 7196
//   Cr/2  +14392.22, -13072.54, -1319.68      -> 14392, -13072, -1320
//   Cr/4  +7196.11, -6536.27, -659.84         -> 7196, -6536, -660
// BT.2020 (non-constant luminance), Kr 0.2627, Kb 0.0593:
//   luma  14785.77, 38160.46, 3337.63         -> 14786, 38160, 3338
//   Cb/2  -4019.17, -10373.05, +14392.22      -> -4019, -10373, 14392
//   Cb/4  -2009.59, -5186.52, +7196.11        -> -2010, -5186, 7196
//   Cr/2  +14392.22, -13234.67, -1157.55      -> 14392, -13235, -1157
//   Cr/4  +7196.11, -6617.34, -578.77         -> 7196, -6617, -579
inline constexpr matrix_weights kMatrices[] = {
    {{16829, 33039, 6416}, {-4853, -9530, 14383}, {-2426, -4765, 7191},
     {14386, -12046, -2340}, {7193, -6023, -1170}},
    {{11966, 40254, 4064}, {-3298, -11094, 14392}, {-1649, -5547, 7196},
     {14392, -13072, -1320}, {7196, -6536, -660}},
    {{14786, 38160, 3338}, {-4019, -10373, 14392}, {-2010, -5186, 7196},
     {14392, -13235, -1157}, {7196, -6617, -579}},
};

// Every matrix's luma weights sum to this: 219/255 * 65536 = 56284.2, so
// white (255) lands on 235 + 36/65536, an excess that the fraction
// feedback accumulates over long white runs.
constexpr int32_t kLumaGrey = 56284;

constexpr int32_t sum(const weight_set& w) { return w.red + w.green + w.blue; }
constexpr bool keeps_totals(const matrix_weights& m) {
    const auto near_half = [](const weight_set& quarter, const weight_set& half) {
        const auto close = [](int32_t q, int32_t h) { return 2 * q - h >= -1 && 2 * q - h <= 1; };
        return close(quarter.red, half.red) && close(quarter.green, half.green) &&
               close(quarter.blue, half.blue);
    };
    return sum(m.luma) == kLumaGrey && sum(m.cb_half) == 0 && sum(m.cb_quarter) == 0 &&
           sum(m.cr_half) == 0 && sum(m.cr_quarter) == 0 && near_half(m.cb_quarter, m.cb_half) &&
           near_half(m.cr_quarter, m.cr_half);
}
static_assert(keeps_totals(kMatrices[0]) && keeps_totals(kMatrices[1]) &&
              keeps_totals(kMatrices[2]));

// Luma sits on 16, chroma on 128.
constexpr int32_t kLumaOffset = 16;
constexpr int32_t kChromaOffset = 128;

// Output byte k of each pair is byte order[k] of Cb Y0 Cr Y1. Indexed by
// convert_byte_order.
using byte_order_pattern = std::array<uint8_t, 4>;
inline constexpr byte_order_pattern kByteOrders[] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {1, 2, 3, 0}, {2, 1, 0, 3}};

// Whether luma is the first byte of each two (YUYV, YVYU) or the second.
constexpr bool luma_first(const byte_order_pattern& order) { return order[0] == 1; }

// The SIMD variants end each step with 32-bit lanes that hold a chroma byte
// at byte 0 and a luma byte at byte 2, lanes 2p and 2p+1 pair p's Cb, Y0
// and Cr, Y1. Output byte k of a run of pairs is this byte of such lanes.
constexpr size_t lane_byte(size_t k, const byte_order_pattern& order) {
    return 8 * (k / 4) + 2 * order[k % 4];
}

// Where a byte layout keeps each pixel's samples. Indexed by convert_layout.
struct layout_info {
    uint8_t bytes_per_pixel;
    uint8_t red, green, blue;
};
inline constexpr layout_info kLayouts[] = {
    {3, 0, 1, 2}, {3, 2, 1, 0},                              // rgb24, bgr24
    {4, 0, 1, 2}, {4, 2, 1, 0}, {4, 1, 2, 3}, {4, 3, 2, 1},  // rgba, bgra, argb, abgr
    {1, 0, 0, 0},                                            // grey8
    {6, 0, 2, 4}, {2, 0, 0, 0},                              // rgb48, grey16
};

// Everything a row function needs besides the pixels, resolved from the
// options and layout once.
struct row_setup {
    const matrix_weights* weights;
    convert_byte_order order;
    convert_chroma_edge edge;
    convert_layout layout;  // of byte rows
};

inline row_setup make_row_setup(convert_options options, convert_layout layout) {
    return {&kMatrices[static_cast<size_t>(options.matrix)], options.order, options.chroma_edge,
            layout};
}

inline const byte_order_pattern& order_pattern(const row_setup& setup) {
    return kByteOrders[static_cast<size_t>(setup.order)];
}

// The same, for the rest of a row whose first pair is done.
inline row_setup continuing(row_setup setup) {
    setup.edge = convert_chroma_edge::carry;
    return setup;
}

// A weighted sum; 32-bit arithmetic that wraps, hence unsigned.
inline uint32_t weigh(const rgb_pixel& p, const weight_set& w) {
    return static_cast<uint32_t>(w.red) * p.red + static_cast<uint32_t>(w.green) * p.green +
           static_cast<uint32_t>(w.blue) * p.blue;
}

// Pixel `i` of a byte row in the layout `info`.
inline rgb_pixel byte_pixel(const uint8_t* row, const layout_info& info, size_t i) {
    const uint8_t* p = row + info.bytes_per_pixel * i;
    return {p[info.red], p[info.green], p[info.blue]};
}

// With the repeat edge, a row's first pixel is its own left neighbour: the
// chroma tails handed on to its first pair are that pixel's quarter terms.
// Only for a row with a pair: one without leaves the state alone.
inline void begin_row(convert_state* state, const row_setup& setup, const rgb_pixel& first) {
    if (setup.edge != convert_chroma_edge::repeat) return;
    state->cb_tail = static_cast<int32_t>(weigh(first, setup.weights->cb_quarter));
    state->cr_tail = static_cast<int32_t>(weigh(first, setup.weights->cr_quarter));
}

// For the SIMD variants, which weigh (R-G, B-G) pairs with vpmaddwd: the
// chroma weights sum to zero, so w_r R + w_g G + w_b B = w_r (R-G) + w_b (B-G),
// and luma's sum to 56284, so its term is that plus 56284 G.
// A 32-bit lane holding (red weight, blue weight) as 16-bit halves.
constexpr int32_t madd_weights(const weight_set& w) {
    return static_cast<int32_t>(static_cast<uint32_t>(w.blue) << 16 |
                                (static_cast<uint32_t>(w.red) & 0xFFFF));
}

// Row functions by the shape of their pixels: 32-bit rgb_pixel rows, 8-bit
// rows of 3 or 4 bytes a pixel (the layout says which byte is which), and
// 8-bit grey.
using convert_row_function = void (*)(convert_state*, const rgb_pixel*, size_t, uint8_t*,
                                      const row_setup&);
using convert_bytes_function = void (*)(convert_state*, const uint8_t*, size_t, uint8_t*,
                                        const row_setup&);

// The scalar references: one for 32-bit rows, one for 8-bit rows of every
// layout.
void convert_row_scalar(convert_state* state, const rgb_pixel* input, size_t columns,
                        uint8_t* output, const row_setup& setup);
void convert_bytes_row_scalar(convert_state* state, const uint8_t* pixels, size_t columns,
                              uint8_t* output, const row_setup& setup);

#if defined(__x86_64__)
void convert_row_avx2(convert_state* state, const rgb_pixel* input, size_t columns,
                      uint8_t* output, const row_setup& setup);
void convert_rgb24_row_avx2(convert_state* state, const uint8_t* pixels, size_t columns,
                            uint8_t* output, const row_setup& setup);
void convert_rgb32_row_avx2(convert_state* state, const uint8_t* pixels, size_t columns,
                            uint8_t* output, const row_setup& setup);
void convert_grey8_row_avx2(convert_state* state, const uint8_t* grey, size_t columns,
                            uint8_t* output, const row_setup& setup);
void convert_row_avx512(convert_state* state, const rgb_pixel* input, size_t columns,
                        uint8_t* output, const row_setup& setup);
void convert_rgb24_row_avx512(convert_state* state, const uint8_t* pixels, size_t columns,
                              uint8_t* output, const row_setup& setup);
void convert_rgb32_row_avx512(convert_state* state, const uint8_t* pixels, size_t columns,
                              uint8_t* output, const row_setup& setup);
void convert_grey8_row_avx512(convert_state* state, const uint8_t* grey, size_t columns,
                              uint8_t* output, const row_setup& setup);
#endif

// What a grey row's SIMD steps leave in the state. After a first pair that
// takes in the carried tails, every chroma sum is the one before's fraction
// and every tail is 0 (see row_avx2.cc), so the chroma sums keep only their
// fractions; the last pixel's sum, W(n) + s(n-1), is its luma byte less the
// offset (the high part plus the overflow) over its running fraction sum.
inline void hand_on_grey_steps(convert_state* state, uint16_t last_luma_byte, uint16_t last_sum) {
    state->last_luma = static_cast<uint32_t>(last_luma_byte - kLumaOffset) << 16 | last_sum;
    state->cb_sum &= 0xFFFF;
    state->cr_sum &= 0xFFFF;
}

// One instruction set's row functions.
struct convert_path {
    const char* name;
    convert_row_function row;
    convert_bytes_function rgb24_row;  // rgb24, bgr24
    convert_bytes_function rgb32_row;  // rgba, bgra, argb, abgr
    convert_bytes_function grey8_row;
};

// The row function of a path for an 8-bit layout.
convert_bytes_function bytes_row_function(const convert_path& path, convert_layout layout);

// Every path this CPU can run, the scalar reference first and the fastest
// last.
std::span<const convert_path> convert_paths();

// Converts a row of 16-bit samples (rgb48 or grey16) by rescaling it, a
// piece at a time, to 8 bits for the path's row function.
void convert_wide_row(const convert_path& path, convert_state* state, const uint8_t* pixels,
                      size_t columns, uint8_t* output, const row_setup& setup);

}  // namespace ppm2uyvy

#endif
