// Every row function this CPU runs against the tests' own reference and
// against the scalar path, byte for byte and state for state, on seeded
// random rows, for every matrix, chroma edge, format, rounding and pixel
// layout; and the scalar byte rows against convert_row on the same pixels
// widened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "convert_internal.h"
#include "reference.h"
#include "tested_path.h"

namespace ppm2uyvy {
void PrintTo(const convert_path& path, std::ostream* out) { *out << path.name; }
}  // namespace ppm2uyvy

namespace {

using namespace ppm2uyvy;

class ConvertPaths : public testing::TestWithParam<convert_path> {};

convert_state random_state(std::mt19937& random) {
    std::uniform_int_distribution<uint32_t> any;
    return {any(random), any(random), any(random), static_cast<int32_t>(any(random)),
            static_cast<int32_t>(any(random))};
}

// Every combination of the options.
std::vector<convert_options> all_options() {
    std::vector<convert_options> all;
    for (int matrix = 0; matrix < 3; ++matrix)
        for (int edge = 0; edge < 2; ++edge)
            for (int format = 0; format < static_cast<int>(convert_format_count); ++format)
                for (int rounding = 0; rounding < 2; ++rounding)
                    all.push_back({static_cast<convert_matrix>(matrix),
                                   static_cast<convert_chroma_edge>(edge),
                                   static_cast<convert_format>(format),
                                   static_cast<convert_rounding>(rounding)});
    return all;
}

std::string describe(convert_options options) {
    return "matrix " + std::to_string(static_cast<int>(options.matrix)) + ", edge " +
           std::to_string(static_cast<int>(options.chroma_edge)) + ", format " +
           std::to_string(static_cast<int>(options.format)) + ", rounding " +
           std::to_string(static_cast<int>(options.rounding)) + ", alpha " +
           std::to_string(static_cast<int>(options.alpha));
}

// What a row function writes in a plane for `columns` pixels: whole pairs
// (a byte or a word for each sample of the plane), or v210's whole groups
// (the padding after them is the caller's).
size_t written_bytes(convert_options options, size_t columns, size_t plane) {
    if (options.format == convert_format::v210) return plane == 0 ? v210_group_bytes(columns) : 0;
    return reference::plane_row_bytes(static_cast<int>(options.format), columns / 2 * 2, plane);
}

// A row's planes lie one after another in one buffer of the tests, each
// followed by a guard byte that no row function may write.
size_t buffer_bytes(convert_options options, size_t columns) {
    size_t total = 0;
    for (size_t p = 0; p < convert_plane_count(options.format); ++p) total += written_bytes(options, columns, p) + 1;
    return total;
}

convert_planes planes_in(uint8_t* buffer, convert_options options, size_t columns) {
    convert_planes planes{};
    for (size_t p = 0, at = 0; p < convert_plane_count(options.format); ++p) {
        planes.plane[p] = buffer + at;
        at += written_bytes(options, columns, p) + 1;
    }
    return planes;
}

// The reference's row (its planes one after another, v210's padding cut
// off) as planes_in lays it out, with its guard bytes, 0xA5.
std::vector<uint8_t> with_guards(const reference::bytes& row, convert_options options, size_t columns) {
    std::vector<uint8_t> out;
    size_t at = 0;
    for (size_t p = 0; p < convert_plane_count(options.format); ++p) {
        const size_t length = written_bytes(options, columns, p);
        out.insert(out.end(), row.begin() + static_cast<ptrdiff_t>(at), row.begin() + static_cast<ptrdiff_t>(at + length));
        out.push_back(0xA5);
        at += reference::plane_row_bytes(static_cast<int>(options.format), columns / 2 * 2, p);
    }
    return out;
}

constexpr convert_layout kByteLayouts[] = {convert_layout::rgb24, convert_layout::bgr24,
                                           convert_layout::rgba,  convert_layout::bgra,
                                           convert_layout::argb,  convert_layout::abgr,
                                           convert_layout::grey8};
constexpr convert_layout kWideLayouts[] = {convert_layout::rgb48,   convert_layout::grey16,
                                           convert_layout::x2rgb10, convert_layout::rgba64,
                                           convert_layout::argb64,  convert_layout::rgb48be,
                                           convert_layout::grey16be, convert_layout::rgba64be};

size_t bytes_per_pixel(convert_layout layout) {
    return kLayouts[static_cast<size_t>(layout)].bytes_per_pixel;
}

// Widths around the 8-, 16- and 32-pixel steps and the grey paths' first
// pair, 0 and 2, wide rows (past the 16-bit rows' 512-pixel pieces), and a
// few odd ones (whose last pixel every path must ignore alike).
const size_t kWidths[] = {0,  2,  4,  6,  8,  10, 14, 16, 18, 20, 22, 24,  30,   32, 34, 36,
                          46, 48, 50, 62, 64, 66, 96, 98, 250, 1922, 1, 17, 35, 33, 19};

std::vector<size_t> widths(std::mt19937& random) {
    std::vector<size_t> all(std::begin(kWidths), std::end(kWidths));
    std::uniform_int_distribution<size_t> half_width(0, 200);
    for (int i = 0; i < 30; ++i) all.push_back(2 * half_width(random));
    return all;
}

// A row function under test or its reference, over one row's elements.
template <typename element>
using row_converter = std::function<void(convert_state*, const element*, size_t, uint8_t*)>;

// Converts `rows` (of `columns` pixels each) in order with `tested` and
// `reference` from `start`; both must give the same bytes and state after
// every row.
template <typename element>
void expect_same(const std::vector<std::vector<element>>& rows, size_t columns,
                 convert_state start, const row_converter<element>& tested,
                 const row_converter<element>& reference, convert_options options,
                 const std::string& what) {
    convert_state expected_state = start;
    convert_state state = start;
    for (size_t r = 0; r < rows.size(); ++r) {
        // A guard byte after each plane's row catches a write past its end.
        std::vector<uint8_t> expected(buffer_bytes(options, columns), 0xA5);
        std::vector<uint8_t> actual(expected.size(), 0xA5);
        reference(&expected_state, rows[r].data(), columns, expected.data());
        tested(&state, rows[r].data(), columns, actual.data());
        ASSERT_EQ(actual, expected) << what << ": row " << r << " of width " << columns;
        ASSERT_EQ(std::memcmp(&state, &expected_state, sizeof state), 0)
            << what << ": state after row " << r;
    }
}

// A path's row function for any layout, and the scalar one.
row_converter<uint8_t> bytes_converter(const convert_path& path, convert_layout layout,
                                       convert_options options) {
    const row_setup setup = make_row_setup(options, layout);
    return [&path, setup, options](convert_state* state, const uint8_t* row, size_t columns, uint8_t* out) {
        convert_bytes_on(path, state, row, columns, planes_in(out, options, columns), setup);
    };
}

// A path's row function for 32-bit pixels, for the options' format.
row_converter<rgb_pixel> pixels_converter(const convert_path& path, convert_options options) {
    const row_setup setup = make_row_setup(options, convert_layout::rgb24);
    return [&path, setup, options](convert_state* state, const rgb_pixel* row, size_t columns, uint8_t* out) {
        convert_scaled_on(path, state, row, columns, planes_in(out, options, columns), setup);
    };
}

const convert_path& scalar() { return convert_paths().front(); }

std::vector<std::vector<uint8_t>> random_byte_rows(std::mt19937& random, size_t count,
                                                   size_t bytes) {
    std::uniform_int_distribution<int> sample(0, 255);
    std::vector<std::vector<uint8_t>> rows(count, std::vector<uint8_t>(bytes));
    for (auto& row : rows)
        for (uint8_t& b : row) b = static_cast<uint8_t>(sample(random));
    return rows;
}

TEST_P(ConvertPaths, MatchScalarOnRandomRows) {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<uint32_t> sample(0, 255);
    for (const convert_options options : all_options()) {
        for (size_t width : widths(random)) {
            std::vector<std::vector<rgb_pixel>> rows(4, std::vector<rgb_pixel>(width));
            for (auto& row : rows)
                for (rgb_pixel& p : row) p = {sample(random), sample(random), sample(random)};
            expect_same(rows, width, random_state(random), pixels_converter(GetParam(), options),
                        pixels_converter(scalar(), options), options, "32-bit, " + describe(options));
            for (const convert_layout layout : kByteLayouts) {
                expect_same(random_byte_rows(random, 4, bytes_per_pixel(layout) * width), width,
                            random_state(random), bytes_converter(GetParam(), layout, options),
                            bytes_converter(scalar(), layout, options), options,
                            "layout " + std::to_string(static_cast<int>(layout)) + ", " + describe(options));
            }
        }
    }
}

// Long runs of one extreme colour push every sum to the ends of its range.
TEST_P(ConvertPaths, MatchScalarOnExtremeRuns) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> pick(0, 7);
    std::uniform_int_distribution<int> run(1, 40);
    constexpr size_t kWidth = 1000;
    std::vector<std::vector<rgb_pixel>> rows(6, std::vector<rgb_pixel>(kWidth));
    for (auto& row : rows) {
        for (size_t i = 0; i < row.size();) {
            const int corner = pick(random);
            const rgb_pixel p{corner & 1 ? 255u : 0u, corner & 2 ? 255u : 0u, corner & 4 ? 255u : 0u};
            for (int n = run(random); n > 0 && i < row.size(); --n) row[i++] = p;
        }
    }
    for (const convert_options options : all_options()) {
        expect_same(rows, kWidth, convert_state{}, pixels_converter(GetParam(), options),
                    pixels_converter(scalar(), options), options, "32-bit, " + describe(options));
        for (const convert_layout layout : kByteLayouts) {
            const layout_info& info = kLayouts[static_cast<size_t>(layout)];
            std::vector<std::vector<uint8_t>> bytes(rows.size());
            for (size_t r = 0; r < rows.size(); ++r) {
                bytes[r].assign(info.bytes_per_pixel * kWidth, 0x55);
                for (size_t i = 0; i < kWidth; ++i) {
                    uint8_t* p = &bytes[r][info.bytes_per_pixel * i];
                    p[info.red] = static_cast<uint8_t>(rows[r][i].red);
                    p[info.blue] = static_cast<uint8_t>(rows[r][i].blue);
                    p[info.green] = static_cast<uint8_t>(rows[r][i].green);
                }
            }
            expect_same(bytes, kWidth, convert_state{}, bytes_converter(GetParam(), layout, options),
                        bytes_converter(scalar(), layout, options), options,
                        "layout " + std::to_string(static_cast<int>(layout)) + ", " + describe(options));
        }
    }
}

// Samples beyond 8 bits (convert_row takes any 32-bit value) must still
// match, including where a fast path hands a step back to the scalar code:
// some paths take samples up to 255, some up to 2^15 - 1, so the rows mix
// each range with rare samples just above it, in 16 bits and beyond.
TEST_P(ConvertPaths, MatchScalarOnWideSamples) {
    struct sample_mix {
        uint32_t common_max;
        uint32_t rare_min;
        uint32_t rare_max;
    };
    const sample_mix mixes[] = {
        {255, 256, 256},  // the least that does not fit a byte
        {255, 256, 0x7FFF},
        {255, 0x8000, 0xFFFF},
        {0x7FFF, 0x8000, 0xFFFF},
        {0x7FFF, 0x10000, UINT32_MAX},
        {0xFFFF, 0, UINT32_MAX},
    };
    std::mt19937 random(99);
    std::uniform_int_distribution<int> rare(0, 200);
    for (const sample_mix& mix : mixes) {
        std::uniform_int_distribution<uint32_t> common(0, mix.common_max);
        std::uniform_int_distribution<uint32_t> unusual(mix.rare_min, mix.rare_max);
        std::vector<std::vector<rgb_pixel>> rows(4, std::vector<rgb_pixel>(500));
        for (auto& row : rows)
            for (rgb_pixel& p : row) {
                p = {common(random), common(random), common(random)};
                if (rare(random) == 0) p.green = unusual(random);
            }
        for (const convert_options options : all_options()) {
            expect_same(rows, 500, random_state(random), pixels_converter(GetParam(), options),
                        pixels_converter(scalar(), options), options, describe(options));
        }
    }
}

// 16-bit rows are rescaled a piece at a time for the path's 8-bit row
// functions; the pieces must join like the whole row. Odd widths whose
// last pixel is ignored among them: 95 leaves 47 pixels after a v210 loop.
TEST_P(ConvertPaths, MatchScalarOnSixteenBitRows) {
    std::mt19937 random(16);
    for (const convert_options options : all_options()) {
        for (size_t width : {size_t{0}, size_t{2}, size_t{34}, size_t{512}, size_t{514}, size_t{1500},
                             size_t{1025}, size_t{95}}) {
            for (const convert_layout layout : kWideLayouts) {
                expect_same(random_byte_rows(random, 3, bytes_per_pixel(layout) * width), width,
                            random_state(random), bytes_converter(GetParam(), layout, options),
                            bytes_converter(scalar(), layout, options), options,
                            "layout " + std::to_string(static_cast<int>(layout)) + ", " + describe(options));
            }
        }
    }
}

reference::state as_reference(const convert_state& s) {
    return {s.last_luma, s.cb_sum, s.cr_sum, s.cb_tail, s.cr_tail};
}

bool operator==(const reference::state& a, const reference::state& b) {
    return a.last_luma == b.last_luma && a.cb_sum == b.cb_sum && a.cr_sum == b.cr_sum &&
           a.cb_tail == b.cb_tail && a.cr_tail == b.cr_tail;
}

// Widths that cross every step and tail of every path, and rows of 16-bit
// samples in two and three of their pieces.
const size_t kReferenceWidths[] = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18,  20,  22,  24,  26,  30,   32,   34,
                                   36, 46, 48, 50, 62, 64, 66, 70, 94, 96, 98, 126, 128, 130, 1026, 1500, 35};

// The layouts whose 16-bit samples come most significant byte first, as
// PPM files hold them, and their twins in this machine's byte order, which
// the reference knows.
struct big_endian_layout {
    convert_layout layout;
    int native;        // the reference's layout
    size_t word_bytes;  // 2
};
constexpr big_endian_layout kBigEndianLayouts[] = {{convert_layout::rgb48be, reference::rgb48, 2},
                                                   {convert_layout::grey16be, reference::grey16, 2},
                                                   {convert_layout::rgba64be, reference::rgba64, 2}};

// The reference's pixels for a row of any layout, on the format's scale.
// A row of a layout as the reference reads it: its pixels with alpha, and
// their maximum value.
std::pair<std::vector<reference::alpha_pixel>, uint32_t> reference_pixels(int layout, const std::vector<uint8_t>& row,
                                                                           size_t width) {
    for (const big_endian_layout& big : kBigEndianLayouts) {
        if (layout != static_cast<int>(big.layout)) continue;
        std::vector<uint8_t> native = row;
        for (size_t i = 0; i + 1 < native.size(); i += 2) {
            const uint16_t value = static_cast<uint16_t>(row[i] << 8 | row[i + 1]);
            std::memcpy(&native[i], &value, sizeof value);
        }
        return {reference::alpha_pixels_of(big.native, native.data(), width), reference::max_of(big.native)};
    }
    return {reference::alpha_pixels_of(layout, row.data(), width), reference::max_of(layout)};
}

// Each row kind, every layout, option (the fill, shaped fill and key) and
// width, three rows in a row from a random state: the reference's bytes and
// state after every row.
TEST_P(ConvertPaths, MatchTheReference) {
    std::mt19937 random(20);
    const convert_path& path = GetParam();
    std::vector<int> layouts = {-1};  // rows of 32-bit rgb_pixel samples
    for (int layout = 0; layout <= static_cast<int>(convert_layout::rgba64be); ++layout) layouts.push_back(layout);
    for (convert_options options : all_options())
    for (const convert_alpha alpha : {convert_alpha::fill, convert_alpha::shaped, convert_alpha::key}) {
        options.alpha = alpha;
        const reference::options chosen{static_cast<int>(options.matrix), static_cast<int>(options.chroma_edge),
                                        static_cast<int>(options.format), static_cast<int>(options.rounding),
                                        static_cast<int>(options.alpha)};
        for (const int layout : layouts) {
            // A shaped fill or a key of an opaque layout is the fill or white
            // alike: the 32-bit rows and rgb24 stand for them all.
            const bool opaque = layout >= 0 && kLayouts[static_cast<size_t>(layout)].alpha == kOpaque;
            if (alpha != convert_alpha::fill && opaque && layout != static_cast<int>(convert_layout::rgb24)) continue;
            for (const size_t width : kReferenceWidths) {
                const size_t pixel_bytes = layout < 0 ? 3 : kLayouts[static_cast<size_t>(layout)].bytes_per_pixel;
                const convert_state start = random_state(random);
                convert_state state = start;
                reference::state expected_state = as_reference(start);
                for (const std::vector<uint8_t>& row : random_byte_rows(random, 3, pixel_bytes * width)) {
                    // 32-bit samples: the rgb24 row's on the format's scale, opaque.
                    const std::vector<reference::pixel> pixels = reference::pixels_of(
                        reference::rgb24, row.data(), layout < 0 ? width : 0, reference::scale_of(chosen.format));
                    const reference::bytes row_bytes =
                        layout < 0 ? reference::convert_row(expected_state, pixels, chosen)
                                   : std::apply(
                                         [&](const auto& with_alpha, uint32_t max) {
                                             return reference::convert_row(expected_state, with_alpha, max, chosen);
                                         },
                                         reference_pixels(layout, row, width));
                    // A row function leaves v210's padding to its caller.
                    const size_t written = written_bytes(options, width, 0);
                    if (options.format == convert_format::v210) {
                        ASSERT_TRUE(std::all_of(row_bytes.begin() + static_cast<ptrdiff_t>(written), row_bytes.end(),
                                                [](uint8_t b) { return b == 0; }));
                    }
                    // What it writes in each plane, and the byte past each (an odd width's last pixel is ignored).
                    const std::vector<uint8_t> expected = with_guards(row_bytes, options, width);
                    std::vector<uint8_t> actual(buffer_bytes(options, width), 0xA5);
                    if (layout < 0) {
                        std::vector<rgb_pixel> wide(width);
                        for (size_t i = 0; i < width; ++i) wide[i] = {pixels[i].red, pixels[i].green, pixels[i].blue};
                        pixels_converter(path, options)(&state, wide.data(), width, actual.data());
                    } else {
                        bytes_converter(path, static_cast<convert_layout>(layout), options)(&state, row.data(), width,
                                                                                          actual.data());
                    }
                    ASSERT_EQ(actual, expected) << "layout " << layout << ", width " << width << ", " << describe(options);
                    ASSERT_TRUE(as_reference(state) == expected_state)
                        << "layout " << layout << ", width " << width << ", " << describe(options);
                }
            }
        }
    }
}

// An image converted in slices, each from the state the sums of the rows
// above it give, is the image converted row after row, for every layout and
// option, the shaped fill's and the key's pixels too (which the sums make
// from alpha); and advancing by the sums of all rows gives the state
// converting them leaves, in every bit a later row's bytes depend on.
TEST_P(ConvertPaths, SlicesStartFromTheSumsAbove) {
    std::mt19937 random(32);
    const convert_path& path = GetParam();
    constexpr size_t kRows = 5;
    for (const convert_options every : all_options()) {
        for (size_t layout = 0; layout < convert_layout_count; ++layout) {
            // The fill, the shaped fill and the key in turn, over the
            // layouts and formats (a key has no alpha plane).
            convert_options options = every;
            options.alpha = static_cast<convert_alpha>((layout + static_cast<size_t>(options.format)) % 3);
            if (options.alpha == convert_alpha::key && convert_has_alpha_plane(options.format)) {
                options.alpha = convert_alpha::fill;
            }
            for (const size_t width : {size_t{0}, size_t{1}, size_t{2}, size_t{6}, size_t{50}, size_t{17}, size_t{98},
                                       size_t{1538}}) {
                const row_setup setup = make_row_setup(options, static_cast<convert_layout>(layout));
                const size_t row_bytes = bytes_per_pixel(static_cast<convert_layout>(layout)) * width;
                std::vector<uint8_t> image;
                for (const std::vector<uint8_t>& row : random_byte_rows(random, kRows, row_bytes)) {
                    image.insert(image.end(), row.begin(), row.end());
                }
                const size_t out_bytes = buffer_bytes(options, width);
                const std::string what = "layout " + std::to_string(layout) + ", width " + std::to_string(width) +
                                         ", " + describe(options);
                // Row after row.
                std::vector<uint8_t> expected(kRows * out_bytes, 0xA5);
                convert_state whole{};
                for (size_t r = 0; r < kRows; ++r) {
                    convert_bytes_on(path, &whole, image.data() + r * row_bytes, width,
                                     planes_in(expected.data() + r * out_bytes, options, width), setup);
                }
                // Three slices, any of them empty.
                std::uniform_int_distribution<size_t> cut(0, kRows);
                size_t cuts[] = {0, cut(random), cut(random), kRows};
                std::sort(std::begin(cuts), std::end(cuts));
                std::vector<uint8_t> sliced(kRows * out_bytes, 0xA5);
                convert_state start{};
                for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
                    convert_state state = start;
                    for (size_t r = cuts[k]; r < cuts[k + 1]; ++r) {
                        convert_bytes_on(path, &state, image.data() + r * row_bytes, width,
                                         planes_in(sliced.data() + r * out_bytes, options, width), setup);
                    }
                    convert_sums sums{};
                    convert_sum_rows_on(path, &sums, image.data() + cuts[k] * row_bytes, width, cuts[k + 1] - cuts[k],
                                        setup);
                    convert_advance(&start, sums, options);
                }
                ASSERT_EQ(sliced, expected) << what << ", cut at " << cuts[1] << " and " << cuts[2];
                // The whole image's sums, against the state it leaves.
                convert_sums sums{};
                convert_sum_rows_on(path, &sums, image.data(), width, kRows, setup);
                convert_state advanced{};
                convert_advance(&advanced, sums, options);
                ASSERT_EQ(advanced.cb_tail, whole.cb_tail) << what;
                ASSERT_EQ(advanced.cr_tail, whole.cr_tail) << what;
                if (options.rounding == convert_rounding::carry) {
                    const uint32_t mask = convert_ten_bit(options.format) ? 0xFFFFF : 0xFFFF;
                    EXPECT_EQ(advanced.last_luma & mask, whole.last_luma & mask) << what;
                    EXPECT_EQ(advanced.cb_sum & mask, whole.cb_sum & mask) << what;
                    EXPECT_EQ(advanced.cr_sum & mask, whole.cr_sum & mask) << what;
                }
            }
        }
    }
}

// Every 16-bit sample value in every channel of each 16-bit layout, to 8
// and to 10 bits: the paths rescale with shortcuts for the division, which
// must agree with it for every value.
TEST_P(ConvertPaths, RescaleEverySixteenBitSample) {
    constexpr size_t kWidth = 65536;
    for (const convert_layout layout : {convert_layout::rgb48, convert_layout::grey16, convert_layout::rgba64,
                                        convert_layout::argb64, convert_layout::rgb48be, convert_layout::grey16be,
                                        convert_layout::rgba64be}) {
        const size_t words = bytes_per_pixel(layout) / 2;
        const bool big = kLayouts[static_cast<size_t>(layout)].kind == sample_kind::big_word;
        // Pixel i: i in its first channel, the others running through
        // every value from elsewhere, so that each channel meets each value.
        std::vector<uint8_t> row(2 * words * kWidth);
        for (size_t i = 0; i < kWidth; ++i) {
            for (size_t w = 0; w < words; ++w) {
                const auto value = static_cast<uint16_t>(i * (2 * w + 1) + 12345 * w);
                uint8_t* at = &row[2 * (words * i + w)];
                if (big) {
                    at[0] = static_cast<uint8_t>(value >> 8), at[1] = static_cast<uint8_t>(value);
                } else {
                    std::memcpy(at, &value, sizeof value);
                }
            }
        }
        for (const convert_format format :
             {convert_format::uyvy, convert_format::v210, convert_format::nv16, convert_format::yuv422p10}) {
            const convert_options options{convert_matrix::bt709, convert_chroma_edge::repeat, format,
                                          convert_rounding::carry};
            std::vector<uint8_t> expected(buffer_bytes(options, kWidth)), actual(expected.size());
            convert_state expected_state{}, state{};
            bytes_converter(scalar(), layout, options)(&expected_state, row.data(), kWidth, expected.data());
            bytes_converter(GetParam(), layout, options)(&state, row.data(), kWidth, actual.data());
            ASSERT_EQ(actual, expected) << "layout " << static_cast<int>(layout) << ", " << describe(options);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Converter, ConvertPaths, testing::ValuesIn(convert_paths().begin(), convert_paths().end()),
                         [](const testing::TestParamInfo<convert_path>& test) { return std::string(test.param.name); });

// The byte rows of every layout give what the 32-bit samples as stored,
// with their alpha and maximum value, give, from any state and with any
// options, alpha's included.
TEST(ByteRows, MatchTheSamplesAsStored) {
    std::mt19937 random(8);
    const std::vector<convert_options> options_list = all_options();
    std::uniform_int_distribution<size_t> pick_options(0, options_list.size() - 1);
    std::uniform_int_distribution<int> pick_alpha(0, 2);
    std::vector<convert_layout> layouts(std::begin(kByteLayouts), std::end(kByteLayouts));
    layouts.insert(layouts.end(), std::begin(kWideLayouts), std::end(kWideLayouts));
    for (size_t width : widths(random)) {
        for (const convert_layout layout : layouts) {
            const layout_info& info = kLayouts[static_cast<size_t>(layout)];
            const std::vector<uint8_t> bytes = random_byte_rows(random, 1, info.bytes_per_pixel * width)[0];
            convert_options options = options_list[pick_options(random)];
            options.alpha = static_cast<convert_alpha>(pick_alpha(random));
            const auto [pixels, max] = reference_pixels(static_cast<int>(layout), bytes, width);
            std::vector<rgb_pixel> samples(width);
            std::vector<uint32_t> alpha(width);
            for (size_t i = 0; i < width; ++i) {
                samples[i] = {pixels[i].red, pixels[i].green, pixels[i].blue};
                alpha[i] = pixels[i].alpha;
            }
            const convert_state start = random_state(random);
            convert_state expected_state = start, state = start;
            std::vector<uint8_t> expected(buffer_bytes(options, width)), actual(expected.size());
            const row_setup setup = make_row_setup(options, convert_layout::rgb24);
            convert_samples_on(scalar(), &expected_state, samples.data(), alpha.data(), max, nullptr, width,
                               planes_in(expected.data(), options, width), setup);
            bytes_converter(scalar(), layout, options)(&state, bytes.data(), width, actual.data());
            ASSERT_EQ(actual, expected) << "layout " << static_cast<int>(layout) << ", width " << width << ", "
                                        << describe(options);
            ASSERT_EQ(std::memcmp(&state, &expected_state, sizeof state), 0);
        }
    }
}

// A row converted in pieces of whole pairs, alternating the 8-bit and the
// 32-bit row functions, is the row converted at once; only the first piece
// begins the row. v210's pieces are whole groups of 48 pixels, the last
// excepted, each padded as a row.
TEST(ByteRows, PiecesOfWholePairsMakeTheRow) {
    std::mt19937 random(9);
    const std::vector<uint8_t> rgb = random_byte_rows(random, 1, 3 * 300)[0];
    for (const convert_options options : all_options()) {
        // Rows of the one-plane formats (the planar ones' pieces are the
        // kernels' own: a SIMD kernel leaves a row's last pixels to the
        // scalar code).
        if (convert_plane_count(options.format) > 1) continue;
        convert_state whole{}, in_pieces{};
        const bool v210 = options.format == convert_format::v210;
        std::vector<uint8_t> expected(convert_row_bytes(options.format, 300)), actual(expected.size());
        convert_pixels_row(&whole, rgb.data(), convert_layout::rgb24, 300, expected.data(), options);
        size_t done = 0;
        bool widen = false;
        convert_options piece_options = options;
        const std::vector<size_t> pieces = v210 ? std::vector<size_t>{48, 96, 48, 108}
                                                : std::vector<size_t>{2, 4, 30, 64, 200};
        for (size_t piece : pieces) {
            uint8_t* out = actual.data() + convert_row_bytes(options.format, done);
            if (widen) {
                std::vector<rgb_pixel> widened(piece);
                for (size_t i = 0; i < piece; ++i) {
                    const uint8_t* p = &rgb[3 * (done + i)];
                    widened[i] = {p[0], p[1], p[2]};
                }
                // v210 takes samples on 0..16320.
                if (v210) {
                    for (rgb_pixel& p : widened) p = {p.red * 64, p.green * 64, p.blue * 64};
                }
                convert_row(&in_pieces, widened.data(), piece, out, piece_options);
            } else {
                convert_pixels_row(&in_pieces, rgb.data() + 3 * done, convert_layout::rgb24, piece, out,
                                   piece_options);
            }
            piece_options.chroma_edge = convert_chroma_edge::carry;
            done += piece;
            widen = !widen;
        }
        ASSERT_EQ(done, 300u);
        EXPECT_EQ(actual, expected) << describe(options);
        EXPECT_EQ(std::memcmp(&in_pieces, &whole, sizeof whole), 0) << describe(options);
    }
}

TEST(Paths, TheFastestIsUsedUnlessOneIsNamed) {
    EXPECT_STREQ(convert_paths().front().name, "scalar");
    // The fastest, unless PPM2UYVY_SIMD named one for the test binaries.
    EXPECT_STREQ(convert_path_in_use(), tested_path());
    for (const convert_path& path : convert_paths()) {
        ASSERT_EQ(convert_use_path(path.name), convert_path_chosen);
        EXPECT_STREQ(convert_path_in_use(), path.name);
    }
    EXPECT_EQ(convert_use_path("sse9"), convert_path_unknown);
    EXPECT_STREQ(convert_path_in_use(), convert_paths().back().name);
    use_tested_path();
    // A path of another instruction set, or one this CPU lacks, is known
    // but refused.
    for (const char* name : {"avx2", "avx512", "neon"}) {
        const bool here = std::any_of(convert_paths().begin(), convert_paths().end(),
                                      [&](const convert_path& path) { return std::strcmp(path.name, name) == 0; });
        if (!here) {
            EXPECT_EQ(convert_use_path(name), convert_path_unsupported) << name;
        }
    }
}

}  // namespace
