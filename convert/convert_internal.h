// The converter's row functions, one set per instruction set, and the data
// they share. The scalar ones are the reference: every other must give the
// same bytes and the same state.
#ifndef PPM2UYVY_CONVERT_INTERNAL_H
#define PPM2UYVY_CONVERT_INTERNAL_H

#include <array>
#include <cstring>
#include <span>
#include <type_traits>

#include "convert.h"

namespace ppm2uyvy {

// Whether each entry of a table indexed by an enum names its own index, so
// that the table holds every value in order: an entry left out, or one in
// the wrong place, fails to compile.
template <typename table_type, typename tag_of>
constexpr bool indexed_in_order(const table_type& table, tag_of tag) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (static_cast<size_t>(tag(table[i])) != i) return false;
    }
    return true;
}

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
    convert_matrix matrix;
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
inline constexpr std::array<matrix_weights, convert_matrix_count> kMatrices = {{
    {convert_matrix::bt601, {16829, 33039, 6416}, {-4853, -9530, 14383}, {-2426, -4765, 7191},
     {14386, -12046, -2340}, {7193, -6023, -1170}},
    {convert_matrix::bt709, {11966, 40254, 4064}, {-3298, -11094, 14392}, {-1649, -5547, 7196},
     {14392, -13072, -1320}, {7196, -6536, -660}},
    {convert_matrix::bt2020, {14786, 38160, 3338}, {-4019, -10373, 14392}, {-2010, -5186, 7196},
     {14392, -13235, -1157}, {7196, -6617, -579}},
}};
static_assert(indexed_in_order(kMatrices, [](const matrix_weights& m) { return m.matrix; }));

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
static_assert([] {
    for (const matrix_weights& m : kMatrices) {
        if (!keeps_totals(m)) return false;
    }
    return true;
}());

constexpr int32_t kLumaOffset = 16;
constexpr int32_t kChromaOffset = 128;

// What an output sample is taken from. Samples come on the scale
// `sample_max`: 255 for 8-bit output, 16320 = 255 * 64 for 10-bit. The
// weights are in units of 2^-16 of an 8-bit code for the 0..255 scale, so
// for the 0..16320 scale a sum is 64 * 2^-16 = 2^-10 of an 8-bit code, that
// is 2^-20 of a 10-bit code (4 to the 8-bit code): the sample is the bits
// above the low 20, and those 20 are the fraction. Offsets scale by 4 too:
// 16 * 4 = 64, 128 * 4 = 512. White, 16320 * 56284 = 918554880, is 940
// (876 + 64) with 2304 of 2^20 over, the same excess as 8 bits' 36 of
// 2^16. The largest sum, luma's white plus a carry below 2^20, stays within
// 2^30, and every chroma sum within +-2^29: all fit 32 bits.
struct output_precision {
    uint32_t fraction_bits;
    uint32_t sample_max;  // of the input scale
    uint32_t luma_offset;
    uint32_t chroma_offset;
    uint32_t code_mask;   // output samples wrap modulo this + 1
};
inline constexpr output_precision kEightBit{16, 255, kLumaOffset, kChromaOffset, 0xFF};
inline constexpr output_precision kTenBit{20, 16320, 4 * kLumaOffset, 4 * kChromaOffset, 0x3FF};

// Output byte k of each pair is byte order[k] of Cb Y0 Cr Y1.
using byte_order_pattern = std::array<uint8_t, 4>;

// The most planes a format has.
constexpr size_t kMaxPlanes = 4;

// How a format stores its samples: four bytes a pair in a byte order; v210's
// words; planes of Y, Cb and Cr; or a Y plane and one of Cb Cr pairs.
enum class format_shape : uint8_t { packed, v210, planes, pairs };

// How a format lays out a row: its samples' precision, shape and order (the
// packed formats'; v210 takes its samples in UYVY's order), how far each
// sample is shifted up in its 16-bit word, and its planes, each of which
// holds `group_bytes` bytes for every group of `group_pixels` pixels (a
// pair; 6 pixels for v210). A format with alpha is the format of its colour
// planes, which the row functions write, with a plane of alpha after them.
// Indexed by convert_format.
struct format_info {
    convert_format format;
    convert_format colour;
    output_precision precision;
    format_shape shape;
    byte_order_pattern order;
    uint8_t sample_shift;
    uint8_t group_pixels;
    uint8_t planes;
    std::array<uint8_t, kMaxPlanes> group_bytes;
};
inline constexpr std::array<format_info, convert_format_count> kFormats = {{
    {convert_format::uyvy, convert_format::uyvy, kEightBit, format_shape::packed, {0, 1, 2, 3}, 0, 2, 1, {4}},
    {convert_format::yuyv, convert_format::yuyv, kEightBit, format_shape::packed, {1, 0, 3, 2}, 0, 2, 1, {4}},
    {convert_format::yvyu, convert_format::yvyu, kEightBit, format_shape::packed, {1, 2, 3, 0}, 0, 2, 1, {4}},
    {convert_format::vyuy, convert_format::vyuy, kEightBit, format_shape::packed, {2, 1, 0, 3}, 0, 2, 1, {4}},
    // Four 32-bit words hold a group's 12 samples, three to a word.
    {convert_format::v210, convert_format::v210, kTenBit, format_shape::v210, {0, 1, 2, 3}, 0, 6, 1, {16}},
    // A pair: two Y samples, and one of each chroma plane's (or one Cb Cr
    // pair); a byte a sample at 8 bits, a 16-bit word at 10.
    {convert_format::yuv422p, convert_format::yuv422p, kEightBit, format_shape::planes, {0, 1, 2, 3}, 0, 2, 3,
     {2, 1, 1}},
    {convert_format::yuv422p10, convert_format::yuv422p10, kTenBit, format_shape::planes, {0, 1, 2, 3}, 0, 2, 3,
     {4, 2, 2}},
    {convert_format::nv16, convert_format::nv16, kEightBit, format_shape::pairs, {0, 1, 2, 3}, 0, 2, 2, {2, 2}},
    // p210 keeps its 10 bits at the top of each word.
    {convert_format::p210, convert_format::p210, kTenBit, format_shape::pairs, {0, 1, 2, 3}, 6, 2, 2, {4, 4}},
    // The alpha plane: a sample a pixel, so a byte or a word a pixel.
    {convert_format::uyva, convert_format::uyvy, kEightBit, format_shape::packed, {0, 1, 2, 3}, 0, 2, 2, {4, 2}},
    {convert_format::yuva422p, convert_format::yuv422p, kEightBit, format_shape::planes, {0, 1, 2, 3}, 0, 2, 4,
     {2, 1, 1, 2}},
    {convert_format::yuva422p10, convert_format::yuv422p10, kTenBit, format_shape::planes, {0, 1, 2, 3}, 0, 2, 4,
     {4, 2, 2, 4}},
}};
static_assert(indexed_in_order(kFormats, [](const format_info& f) { return f.format; }));

constexpr const format_info& info_of(convert_format format) {
    return kFormats[static_cast<size_t>(format)];
}

constexpr bool ten_bit(const format_info& format) { return format.precision.fraction_bits == kTenBit.fraction_bits; }

constexpr bool has_alpha_plane(const format_info& format) { return format.colour != format.format; }

// The formats with alpha are their colour formats with one plane more.
static_assert([] {
    for (const format_info& f : kFormats) {
        const format_info& colour = kFormats[static_cast<size_t>(f.colour)];
        if (!has_alpha_plane(f)) continue;
        if (has_alpha_plane(colour) || f.planes != colour.planes + 1 || f.shape != colour.shape ||
            f.group_bytes[f.planes - 1] != (ten_bit(f) ? 4 : 2)) {
            return false;
        }
    }
    return true;
}());

// The bytes that v210's row functions write for `columns` pixels: a group
// of 6 pixels (3 pairs) takes 16 bytes, and a last group of 1 or 2 pairs
// takes them too, so it is the pairs rounded up to whole groups. The row's
// padding to 128 bytes comes after them.
constexpr size_t v210_group_bytes(size_t columns) { return (columns / 2 + 2) / 3 * 16; }

// The same output row from pixel `done` on, where `done` is a whole number
// of the format's groups: where a SIMD kernel hands the rest of a row to
// the scalar code.
inline convert_planes skip_pixels(const convert_planes& output, convert_format format, size_t done) {
    const format_info& info = info_of(format);
    convert_planes rest{};
    for (size_t p = 0; p < info.planes; ++p) {
        rest.plane[p] = output.plane[p] + done / info.group_pixels * info.group_bytes[p];
    }
    return rest;
}

// Whether luma is the first byte of each two (YUYV, YVYU) or the second.
constexpr bool luma_first(const byte_order_pattern& order) { return order[0] == 1; }

// The SIMD variants end each step with 32-bit lanes that hold a chroma byte
// at byte 0 and a luma byte at byte 2, lanes 2p and 2p+1 pair p's Cb, Y0
// and Cr, Y1. Output byte k of a run of pairs is this byte of such lanes.
constexpr size_t lane_byte(size_t k, const byte_order_pattern& order) {
    return 8 * (k / 4) + 2 * order[k % 4];
}

// A table built from every format's entry, indexed by convert_format.
template <typename make_type>
constexpr auto for_every_format(make_type make) {
    std::array<decltype(make(kFormats[0])), convert_format_count> table{};
    for (size_t i = 0; i < table.size(); ++i) table[i] = make(kFormats[i]);
    return table;
}

// How a layout stores its samples: bytes; 16-bit words in this machine's
// byte order or most significant byte first; or 10-bit fields of a
// little-endian 32-bit word.
enum class sample_kind : uint8_t { byte, word, big_word, packed10 };

// Where a layout keeps each pixel's samples: byte offsets, or for packed10
// the fields' lowest bits; alpha's, or kOpaque for a layout without it.
// Indexed by convert_layout.
constexpr uint8_t kOpaque = 0xFF;
struct layout_info {
    convert_layout layout;
    uint8_t bytes_per_pixel;
    sample_kind kind;
    uint8_t red, green, blue;
    uint8_t alpha = kOpaque;
};
inline constexpr std::array<layout_info, convert_layout_count> kLayouts = {{
    {convert_layout::rgb24, 3, sample_kind::byte, 0, 1, 2},
    {convert_layout::bgr24, 3, sample_kind::byte, 2, 1, 0},
    {convert_layout::rgba, 4, sample_kind::byte, 0, 1, 2, 3},
    {convert_layout::bgra, 4, sample_kind::byte, 2, 1, 0, 3},
    {convert_layout::argb, 4, sample_kind::byte, 1, 2, 3, 0},
    {convert_layout::abgr, 4, sample_kind::byte, 3, 2, 1, 0},
    {convert_layout::grey8, 1, sample_kind::byte, 0, 0, 0},
    {convert_layout::rgb48, 6, sample_kind::word, 0, 2, 4},
    {convert_layout::grey16, 2, sample_kind::word, 0, 0, 0},
    {convert_layout::x2rgb10, 4, sample_kind::packed10, 20, 10, 0},
    {convert_layout::rgba64, 8, sample_kind::word, 0, 2, 4, 6},
    {convert_layout::argb64, 8, sample_kind::word, 2, 4, 6, 0},
    {convert_layout::rgb48be, 6, sample_kind::big_word, 0, 2, 4},
    {convert_layout::grey16be, 2, sample_kind::big_word, 0, 0, 0},
    {convert_layout::rgba64be, 8, sample_kind::big_word, 0, 2, 4, 6},
    {convert_layout::rgbx, 4, sample_kind::byte, 0, 1, 2},
    {convert_layout::bgrx, 4, sample_kind::byte, 2, 1, 0},
    {convert_layout::xrgb, 4, sample_kind::byte, 1, 2, 3},
    {convert_layout::xbgr, 4, sample_kind::byte, 3, 2, 1},
}};
static_assert(indexed_in_order(kLayouts, [](const layout_info& l) { return l.layout; }));

// 16-bit layouts keep red, green and blue in consecutive words, or one
// word for grey: the loops that rescale them read three words from red's.
static_assert([] {
    for (const layout_info& l : kLayouts) {
        const bool words = l.kind == sample_kind::word || l.kind == sample_kind::big_word;
        const bool grey = l.red == l.green && l.green == l.blue;
        if (words && !grey && (l.green != l.red + 2 || l.blue != l.red + 4)) return false;
    }
    return true;
}());

constexpr const layout_info& info_of(convert_layout layout) {
    return kLayouts[static_cast<size_t>(layout)];
}

// A table built from every layout's entry, indexed by convert_layout.
template <typename make_type>
constexpr auto for_every_layout(make_type make) {
    std::array<decltype(make(kLayouts[0])), convert_layout_count> table{};
    for (size_t i = 0; i < table.size(); ++i) table[i] = make(kLayouts[i]);
    return table;
}

// Everything a row function needs besides the pixels, resolved from the
// options and layout once.
struct row_setup {
    const matrix_weights* weights;
    convert_format format;
    convert_chroma_edge edge;
    convert_rounding rounding;
    convert_layout layout;  // of byte rows
    convert_alpha alpha;
};

inline row_setup make_row_setup(convert_options options, convert_layout layout) {
    return {&kMatrices[static_cast<size_t>(options.matrix)], options.format, options.chroma_edge,
            options.rounding, layout, options.alpha};
}

inline const byte_order_pattern& order_pattern(const row_setup& setup) {
    return info_of(setup.format).order;
}

inline const output_precision& precision_of(const row_setup& setup) {
    return info_of(setup.format).precision;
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

// A sample of maximum `max` on the scale 0..`scale`, rounded to nearest.
constexpr uint32_t rescale(uint32_t value, uint32_t max, uint32_t scale) {
    return (value * scale + max / 2) / max;
}

// The 16-bit word at `at`, most significant byte first or in this
// machine's byte order.
template <bool big_endian>
inline uint16_t word_at(const uint8_t* at) {
    if constexpr (big_endian) return static_cast<uint16_t>(at[0] << 8 | at[1]);
    uint16_t value;
    __builtin_memcpy(&value, at, sizeof value);
    return value;
}

// One sample at `at`, on the 0..`scale` scale (255 or 16320).
inline uint32_t load_sample(const uint8_t* at, sample_kind kind, uint8_t position, uint32_t scale) {
    switch (kind) {
        case sample_kind::byte:
            return scale == 255 ? at[position] : at[position] * (scale / 255);
        case sample_kind::word:
            return rescale(word_at<false>(at + position), 65535, scale);
        case sample_kind::big_word:
            return rescale(word_at<true>(at + position), 65535, scale);
        case sample_kind::packed10:
            break;
    }
    const uint32_t word = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                          static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
    return rescale(word >> position & 0x3FF, 1023, scale);
}

// Pixel `i` of a row in the layout `info`, on the 0..`scale` scale.
// Adds `pixel` to `to`, sample by sample (wrapping, as the sums do).
inline void add_pixel(rgb_pixel& to, const rgb_pixel& pixel) {
    to.red += pixel.red;
    to.green += pixel.green;
    to.blue += pixel.blue;
}

inline rgb_pixel layout_pixel(const uint8_t* row, const layout_info& info, size_t i,
                              uint32_t scale = 255) {
    const uint8_t* p = row + info.bytes_per_pixel * i;
    return {load_sample(p, info.kind, info.red, scale), load_sample(p, info.kind, info.green, scale),
            load_sample(p, info.kind, info.blue, scale)};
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

// Row functions by the shape of their pixels: 32-bit rgb_pixel rows, and
// byte rows of a layout. The output is one row in each of the format's
// planes.
using convert_row_function = void (*)(convert_state*, const rgb_pixel*, size_t,
                                      const convert_planes&, const row_setup&);
using convert_bytes_function = void (*)(convert_state*, const uint8_t*, size_t,
                                        const convert_planes&, const row_setup&);

// The kernel for a row's rounding, of a kernel template instantiated for
// each: `instance` is called with std::true_type for nearest rounding and
// std::false_type for carry, and names the kernel for it.
template <typename instance_type>
constexpr auto for_rounding(const row_setup& setup, instance_type instance) {
    return setup.rounding == convert_rounding::nearest ? instance(std::true_type{})
                                                       : instance(std::false_type{});
}

// The same for a row's rounding and the shape of its format: `instance` is
// called with std::true_type or std::false_type as above and with a
// std::integral_constant of format_shape: planes, pairs, or for the
// one-plane formats `one_plane`, the one a kernel writes (packed or v210).
template <format_shape one_plane, typename instance_type>
constexpr auto for_rounding_and_shape(const row_setup& setup, instance_type instance) {
    using planes = std::integral_constant<format_shape, format_shape::planes>;
    using pairs = std::integral_constant<format_shape, format_shape::pairs>;
    using single = std::integral_constant<format_shape, one_plane>;
    return for_rounding(setup, [&](auto nearest) {
        switch (info_of(setup.format).shape) {
            case format_shape::planes:
                return instance(nearest, planes{});
            case format_shape::pairs:
                return instance(nearest, pairs{});
            default:
                return instance(nearest, single{});
        }
    });
}

// The scalar references: one for 32-bit rows, one for byte rows of every
// layout; both to every format.
void convert_row_scalar(convert_state* state, const rgb_pixel* input, size_t columns,
                        const convert_planes& output, const row_setup& setup);
void convert_bytes_row_scalar(convert_state* state, const uint8_t* pixels, size_t columns,
                              const convert_planes& output, const row_setup& setup);

// What a grey row's SIMD steps leave in the state. After a first pair that
// takes in the carried tails, every chroma sum is the one before's fraction
// and every tail is 0 (see row_avx2.cc), so the chroma sums keep only their
// fractions; the last pixel's sum, W(n) + s(n-1), is its luma byte less the
// offset (the high part plus the overflow) over its running fraction sum.
// With nearest rounding, every chroma sum is the half unit 2^15 alone, and
// the luma sums end on W(n) + 2^15 in the same way.
inline void hand_on_grey_steps(convert_state* state, uint16_t last_luma_byte, uint16_t last_sum,
                               bool nearest) {
    state->last_luma = static_cast<uint32_t>(last_luma_byte - kLumaOffset) << 16 | last_sum;
    state->cb_sum = nearest ? 0x8000 : state->cb_sum & 0xFFFF;
    state->cr_sum = nearest ? 0x8000 : state->cr_sum & 0xFFFF;
}

// One instruction set's row functions for a group of formats, by the shape
// of their pixels: 32-bit samples, and rows of each layout's bytes. The
// 8-bit ones take every rounding. A null entry is one this instruction set
// has no kernel for: the next path down serves it.
struct format_kernels {
    convert_row_function row;          // 32-bit pixels
    convert_bytes_function rgb24_row;  // rgb24, bgr24
    convert_bytes_function rgb32_row;  // rgba, bgra, argb, abgr
    convert_bytes_function grey8_row;
    convert_bytes_function wide_row;   // the 16-bit and 10-bit layouts
};

// One instruction set's row functions. Each file of row functions defines
// its own path; the converter uses one of those this CPU runs, its empty
// entries filled from the paths below it (the scalar path has them all).
struct convert_path {
    const char* name;
    bool (*runs_here)();  // whether this CPU has the instructions
    // By the formats they write: the 8-bit packed ones, the 8-bit ones of
    // more than one plane (alpha planes included), v210, and the 10-bit
    // ones of more than one plane.
    format_kernels packed;
    format_kernels planes;
    format_kernels v210;
    format_kernels ten_bit_planes;
    // Premultiplies 8-bit pixels with alpha (shape_bytes below).
    void (*shape_bytes)(const uint8_t* pixels, size_t alpha_place, size_t count, uint8_t* out);
    // Add blocks of kSumLanes samples lane by lane: bytes, and 16-bit words
    // rescaled (sum_byte_blocks and sum_word_blocks below).
    void (*sum_bytes)(const uint8_t* bytes, size_t blocks, uint16_t* lanes);
    void (*sum_words)(const uint8_t* words, size_t blocks, sample_kind kind, uint32_t scale, uint32_t* lanes);
};

extern const convert_path kScalarPath;  // row_scalar.cc
#if defined(__x86_64__)
extern const convert_path kAvx2Path;    // row_avx2.cc
extern const convert_path kAvx512Path;  // row_avx512.cc
#elif defined(__aarch64__)
extern const convert_path kNeonPath;  // row_neon.cc
#endif

// The row functions of a path (as convert_paths gives it, every entry
// filled) for a format, and a layout.
const format_kernels& kernels_for(const convert_path& path, convert_format format);
convert_bytes_function bytes_row_function(const convert_path& path, const row_setup& setup);
convert_row_function row_function(const convert_path& path, convert_format format);

// Every path this CPU can run, the scalar reference first and the fastest
// last.
std::span<const convert_path> convert_paths();

// A row through a path: pixels of a layout, or 32-bit samples on the
// format's scale (opaque). Rows that need alpha go through the pieces
// below, the rest straight to the path's row function.
void convert_bytes_on(const convert_path& path, convert_state* state, const uint8_t* pixels, size_t columns,
                      const convert_planes& output, const row_setup& setup);
void convert_scaled_on(const convert_path& path, convert_state* state, const rgb_pixel* input, size_t columns,
                       const convert_planes& output, const row_setup& setup);

// convert_sum_rows through a path (sums.cc).
void convert_sum_rows_on(const convert_path& path, convert_sums* sums, const uint8_t* pixels, size_t columns,
                         size_t rows, const row_setup& setup);

// Whether a row needs its pixels' alpha: for a shaped fill, a key, or a
// format with an alpha plane (alpha.cc). If so, these convert it with a
// path's row functions, a piece at a time: pixels of a layout, or samples
// from 0 to `max_value` with their alpha (null: opaque).
bool needs_alpha(const row_setup& setup);
// Whether the pixels a row converts are made from its alpha (a key, or a
// shaped fill of a layout with alpha); if so, convert_sum_rows_on sums
// those, made a piece at a time as the row makes them.
bool made_from_alpha(const row_setup& setup);
// convert_shape_pixels through a path, for a layout with alpha.
void shape_pixels_on(const convert_path& path, const uint8_t* pixels, convert_layout layout, size_t count,
                     uint8_t* out);
void convert_sum_made_rows(const convert_path& path, convert_sums* sums, const uint8_t* pixels, size_t columns,
                           size_t rows, const row_setup& setup);
void convert_alpha_bytes_row(const convert_path& path, convert_state* state, const uint8_t* pixels,
                             size_t columns, const convert_planes& output, const row_setup& setup);
// Samples from 0 to `max_value` are rescaled to the format's scale by
// `table` (convert_scale's values for max_value), or where it is null by
// dividing; any rows, alpha or none, may take this way.
void convert_samples_on(const convert_path& path, convert_state* state, const rgb_pixel* pixels,
                        const uint32_t* alpha, uint32_t max_value, const uint16_t* table, size_t columns,
                        const convert_planes& output, const row_setup& setup);

// The loops below rescale 16-bit and 10-bit samples for the SIMD kernels.
// They are inlined into each path's own functions, which compile them for
// that path's instruction set: one path's code never runs another's.
#define PPM2UYVY_INLINE_LOOP inline __attribute__((always_inline))

// The samples of pixels of `words_per_pixel` 16-bit words, `channels` of
// them from word `first` on, to 8 bits, rounding to nearest:
// (v * 255 + 32767) / 65535, which is (v + 128) / 257 for every v.
template <size_t words_per_pixel, size_t first, size_t channels, bool big_endian>
PPM2UYVY_INLINE_LOOP void narrow_words(const uint8_t* pixels, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            const uint16_t value = word_at<big_endian>(pixels + 2 * (words_per_pixel * i + first + c));
            out[channels * i + c] = static_cast<uint8_t>((value + 128u) / 257u);
        }
    }
}

template <bool big_endian>
PPM2UYVY_INLINE_LOOP void narrow_words(const uint8_t* pixels, const layout_info& layout, size_t count,
                                       uint8_t* out) {
    switch (layout.bytes_per_pixel) {
        case 2:
            return narrow_words<1, 0, 1, big_endian>(pixels, count, out);
        case 6:
            return narrow_words<3, 0, 3, big_endian>(pixels, count, out);
        default:
            // rgba64, or argb64 with its colour a word in.
            if (layout.red == 0) return narrow_words<4, 0, 3, big_endian>(pixels, count, out);
            return narrow_words<4, 1, 3, big_endian>(pixels, count, out);
    }
}

// Rescales `count` pixels of a 16-bit or 10-bit layout to 8 bits: three
// samples a pixel (R G B) for colour, one for grey.
PPM2UYVY_INLINE_LOOP void narrow_samples(const uint8_t* pixels, const layout_info& layout, size_t count,
                                         uint8_t* out) {
    switch (layout.kind) {
        case sample_kind::packed10:
            for (size_t i = 0; i < count; ++i) {
                const rgb_pixel p = layout_pixel(pixels, layout, i);
                out[3 * i] = static_cast<uint8_t>(p.red);
                out[3 * i + 1] = static_cast<uint8_t>(p.green);
                out[3 * i + 2] = static_cast<uint8_t>(p.blue);
            }
            return;
        case sample_kind::big_word:
            return narrow_words<true>(pixels, layout, count, out);
        default:
            return narrow_words<false>(pixels, layout, count, out);
    }
}

// 16-bit samples to the 0..16320 scale, as prepare_ten_bit_pairs says.
template <size_t words_per_pixel, size_t first, bool grey, bool big_endian>
PPM2UYVY_INLINE_LOOP void prepare_words(const uint8_t* pixels, size_t count, uint32_t* differences,
                                        uint32_t* green_green) {
    const auto sample = [&](size_t i, size_t word) -> int32_t {
        const uint16_t value = word_at<big_endian>(pixels + 2 * (words_per_pixel * i + first + word));
        return static_cast<int32_t>(((value * 65281u >> 16) + 2) >> 2);
    };
    for (size_t i = 0; i < count; ++i) {
        const int32_t green = sample(i, grey ? 0 : 1);
        const int32_t red = grey ? green : sample(i, 0);
        const int32_t blue = grey ? green : sample(i, 2);
        differences[i] = static_cast<uint16_t>(red - green) | static_cast<uint32_t>(blue - green) << 16;
        green_green[i] = static_cast<uint32_t>(green) * 0x10001u;
    }
}

template <bool big_endian>
PPM2UYVY_INLINE_LOOP void prepare_words(const uint8_t* pixels, const layout_info& layout, size_t count,
                                        uint32_t* differences, uint32_t* green_green) {
    switch (layout.bytes_per_pixel) {
        case 2:
            return prepare_words<1, 0, true, big_endian>(pixels, count, differences, green_green);
        case 6:
            return prepare_words<3, 0, false, big_endian>(pixels, count, differences, green_green);
        default:
            if (layout.red == 0) return prepare_words<4, 0, false, big_endian>(pixels, count, differences, green_green);
            return prepare_words<4, 1, false, big_endian>(pixels, count, differences, green_green);
    }
}

// Each of `count` pixels of a layout on the 0..16320 scale, as the SIMD
// variants weigh them: (R-G) | (B-G) << 16, and G | G << 16, as 16-bit
// words. A 16-bit sample v is (mulhi(v, 65281) + 2) >> 2, which equals
// (v * 16320 + 32767) / 65535 for every v (the tests hold the two to it).
PPM2UYVY_INLINE_LOOP void prepare_ten_bit_pairs(const uint8_t* pixels, const layout_info& layout, size_t count,
                                                uint32_t* differences, uint32_t* green_green) {
    switch (layout.kind) {
        case sample_kind::word:
            return prepare_words<false>(pixels, layout, count, differences, green_green);
        case sample_kind::big_word:
            return prepare_words<true>(pixels, layout, count, differences, green_green);
        default:
            for (size_t i = 0; i < count; ++i) {
                const rgb_pixel p = layout_pixel(pixels, layout, i, kTenBit.sample_max);
                differences[i] = static_cast<uint16_t>(p.red - p.green) | (p.blue - p.green) << 16;
                green_green[i] = p.green * 0x10001u;
            }
    }
}

// Premultiplies `count` pixels of four 8-bit samples, alpha a the one at
// `alpha_place` (0 or 3), into `out`: every other sample c becomes
// (c * a + 127) / 255, computed as x = c * a + 128, (x + (x >> 8)) >> 8,
// which equals it for all c and a and needs no division. Two samples at a
// time in the 16-bit halves of a 32-bit word, as none of those sums
// reaches 2^16, so that the loop vectorises into whole words.
template <size_t alpha_place>
PPM2UYVY_INLINE_LOOP void shape_pixels(const uint8_t* pixels, size_t count, uint8_t* out) {
    // Where alpha's byte lies in the word, in this machine's byte order.
    constexpr size_t kAlphaShift =
        8 * (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? alpha_place : 3 - alpha_place);
    constexpr uint32_t kAlphaMask = 0xFFu << kAlphaShift;
    for (size_t i = 0; i < count; ++i) {
        uint32_t word;
        __builtin_memcpy(&word, pixels + 4 * i, sizeof word);
        const uint32_t alpha = word >> kAlphaShift & 0xFF;
        const uint32_t even = (word & 0x00FF00FF) * alpha + 0x00800080;
        const uint32_t odd = (word >> 8 & 0x00FF00FF) * alpha + 0x00800080;
        const uint32_t shaped = ((even + (even >> 8 & 0x00FF00FF)) >> 8 & 0x00FF00FF) |
                                ((odd + (odd >> 8 & 0x00FF00FF)) & 0xFF00FF00);
        word = (shaped & ~kAlphaMask) | (word & kAlphaMask);
        __builtin_memcpy(out + 4 * i, &word, sizeof word);
    }
}

PPM2UYVY_INLINE_LOOP void shape_bytes(const uint8_t* pixels, size_t alpha_place, size_t count, uint8_t* out) {
    if (alpha_place == 0) return shape_pixels<0>(pixels, count, out);
    shape_pixels<3>(pixels, count, out);
}

// Adds `blocks` blocks of kSumLanes bytes into 16-bit lanes, byte j of each
// block into lane j, wrapping. 48 bytes hold whole pairs of pixels of 1, 3
// and 4 bytes, so each lane sums one sample of one pixel of the pair; the
// sums are exact modulo 2^16, which is all the carried state needs of them.
constexpr size_t kSumLanes = 48;
PPM2UYVY_INLINE_LOOP void sum_byte_blocks(const uint8_t* bytes, size_t blocks, uint16_t* lanes) {
    uint16_t sums[kSumLanes];
    for (size_t j = 0; j < kSumLanes; ++j) sums[j] = lanes[j];
    for (size_t block = 0; block < blocks; ++block) {
        for (size_t j = 0; j < kSumLanes; ++j) sums[j] = static_cast<uint16_t>(sums[j] + bytes[kSumLanes * block + j]);
    }
    for (size_t j = 0; j < kSumLanes; ++j) lanes[j] = sums[j];
}

// The same for 16-bit words (in this machine's byte order or most
// significant byte first) rescaled to the 0..`scale` scale (255 or 16320)
// as the kernels rescale them, into 32-bit lanes. A rescaled sample fits 16
// bits, and so does the sum of 256 of them at 8 bits or of 4 at 10 bits
// (4 * 16320 < 2^16): runs of that many blocks add in 16-bit lanes, which
// vectorise twice as wide, before they go into the 32-bit ones.
template <bool big_endian, uint32_t scale>
PPM2UYVY_INLINE_LOOP void sum_word_blocks(const uint8_t* words, size_t blocks, uint32_t* lanes) {
    constexpr size_t kRun = scale == 255 ? 256 : 4;
    for (size_t block = 0; block < blocks;) {
        uint16_t run[kSumLanes] = {};
        for (const size_t end = blocks - block < kRun ? blocks : block + kRun; block < end; ++block) {
            for (size_t j = 0; j < kSumLanes; ++j) {
                const uint32_t high = word_at<big_endian>(words + 2 * (kSumLanes * block + j)) * 65281u >> 16;
                run[j] = static_cast<uint16_t>(run[j] + (scale == 255 ? (high + 128) >> 8 : (high + 2) >> 2));
            }
        }
        for (size_t j = 0; j < kSumLanes; ++j) lanes[j] += run[j];
    }
}

PPM2UYVY_INLINE_LOOP void sum_word_blocks(const uint8_t* words, size_t blocks, sample_kind kind, uint32_t scale,
                                          uint32_t* lanes) {
    const bool big = kind == sample_kind::big_word;
    if (scale == 255) return big ? sum_word_blocks<true, 255>(words, blocks, lanes)
                                 : sum_word_blocks<false, 255>(words, blocks, lanes);
    big ? sum_word_blocks<true, 16320>(words, blocks, lanes) : sum_word_blocks<false, 16320>(words, blocks, lanes);
}

// What the x86 10-bit kernels carry from step to step, in vectors of 32-bit
// lanes (`vector`: of 32 bytes for AVX2, 64 for AVX-512): the running
// fraction sums and the quarter terms of the step before, and for the row's
// final state the last step's terms and exclusive sums. Moved in and out
// through memory, once a row, so one helper serves every vector width.
template <typename vector>
struct ten_bit_lanes {
    static constexpr size_t kLanes = sizeof(vector) / sizeof(uint32_t);
    vector luma_run;
    vector chroma_run;  // Cb in the even lanes, Cr in the odd
    vector quarter;
    vector luma, chroma, luma_before, chroma_before;
};

// The carry a row begins with, from the state the rows before left.
template <typename vector>
inline ten_bit_lanes<vector> ten_bit_lanes_from(const convert_state& state) {
    constexpr size_t kLanes = ten_bit_lanes<vector>::kLanes;
    uint32_t luma[kLanes], chroma[kLanes], quarter[kLanes];
    for (size_t lane = 0; lane < kLanes; ++lane) {
        const bool cb = lane % 2 == 0;
        luma[lane] = state.last_luma & 0xFFFFF;
        chroma[lane] = (cb ? state.cb_sum : state.cr_sum) & 0xFFFFF;
        quarter[lane] = static_cast<uint32_t>(cb ? state.cb_tail : state.cr_tail);
    }
    ten_bit_lanes<vector> carry{};
    std::memcpy(&carry.luma_run, luma, sizeof luma);
    std::memcpy(&carry.chroma_run, chroma, sizeof chroma);
    std::memcpy(&carry.quarter, quarter, sizeof quarter);
    return carry;
}

// The state after the last step: its last lanes (luma's last, chroma's last
// Cb and Cr), with the fraction carried into each (the half unit, when
// rounding to nearest).
template <bool nearest, typename vector>
inline void store_ten_bit_lanes(const ten_bit_lanes<vector>& carry, convert_state* state) {
    constexpr size_t kLanes = ten_bit_lanes<vector>::kLanes;
    constexpr size_t kLast = kLanes - 1;
    uint32_t luma[kLanes], chroma[kLanes], quarter[kLanes], luma_before[kLanes], chroma_before[kLanes];
    std::memcpy(luma, &carry.luma, sizeof luma);
    std::memcpy(chroma, &carry.chroma, sizeof chroma);
    std::memcpy(quarter, &carry.quarter, sizeof quarter);
    std::memcpy(luma_before, &carry.luma_before, sizeof luma_before);
    std::memcpy(chroma_before, &carry.chroma_before, sizeof chroma_before);
    const auto carried_in = [](uint32_t before) { return nearest ? 1u << 19 : before; };
    state->last_luma = luma[kLast] + carried_in(luma_before[kLast]);
    state->cb_sum = chroma[kLast - 1] + carried_in(chroma_before[kLast - 1]);
    state->cr_sum = chroma[kLast] + carried_in(chroma_before[kLast]);
    state->cb_tail = static_cast<int32_t>(quarter[kLast - 1]);
    state->cr_tail = static_cast<int32_t>(quarter[kLast]);
}

// A path's own copies of the loops above, compiled for its instruction set
// (`target`: its target attribute, or nothing) and named for it (`path`):
// narrow_samples_<path>, shape_bytes_<path>, sum_bytes_<path> and
// sum_words_<path>.
#define PPM2UYVY_PATH_LOOPS(target, path)                                                                      \
    target void narrow_samples_##path(const uint8_t* pixels, const layout_info& layout, size_t count,          \
                                      uint8_t* out) {                                                          \
        narrow_samples(pixels, layout, count, out);                                                            \
    }                                                                                                          \
    target void shape_bytes_##path(const uint8_t* pixels, size_t alpha_place, size_t count, uint8_t* out) {    \
        shape_bytes(pixels, alpha_place, count, out);                                                          \
    }                                                                                                          \
    target void sum_bytes_##path(const uint8_t* bytes, size_t blocks, uint16_t* lanes) {                       \
        sum_byte_blocks(bytes, blocks, lanes);                                                                 \
    }                                                                                                          \
    target void sum_words_##path(const uint8_t* words, size_t blocks, sample_kind kind, uint32_t scale,        \
                                 uint32_t* lanes) {                                                            \
        sum_word_blocks(words, blocks, kind, scale, lanes);                                                    \
    }

// A path's rescaling of a piece of a 16-bit or 10-bit row to 8 bits, as
// narrow_samples does, compiled for the path's instruction set.
using narrow_function = void (*)(const uint8_t* pixels, const layout_info& layout, size_t count, uint8_t* out);

// Converts a row of a 16-bit or 10-bit layout to an 8-bit format by
// rescaling it, a piece at a time, to 8 bits for a path's rgb24 or grey8
// row function.
template <convert_bytes_function rgb24_row, convert_bytes_function grey8_row, narrow_function narrow>
void convert_wide_row(convert_state* state, const uint8_t* pixels, size_t columns,
                      const convert_planes& output, const row_setup& setup) {
    const layout_info& layout = info_of(setup.layout);
    const bool colour = layout.red != layout.green;
    row_setup narrowed = setup;
    narrowed.layout = colour ? convert_layout::rgb24 : convert_layout::grey8;
    // Pieces of whole pairs, each rescaled on the stack.
    constexpr size_t kPiece = 512;
    uint8_t bytes[3 * kPiece];
    for (size_t done = 0; done + 1 < columns; done += kPiece) {
        const size_t piece = columns / 2 * 2 - done < kPiece ? columns / 2 * 2 - done : kPiece;
        narrow(pixels + layout.bytes_per_pixel * done, layout, piece, bytes);
        (colour ? rgb24_row : grey8_row)(state, bytes, piece, skip_pixels(output, setup.format, done), narrowed);
        narrowed.edge = convert_chroma_edge::carry;
    }
}

}  // namespace ppm2uyvy

#endif
