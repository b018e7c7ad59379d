// Every SIMD row function this CPU runs against its scalar reference, byte
// for byte and state for state, on seeded random rows; and the references of
// the 8-bit rows against convert_row on the same pixels widened.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "convert_internal.h"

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

// Widths around the 8-, 16- and 32-pixel steps and the grey paths' first
// pair, 0 and 2, wide rows, and a few odd ones (whose last pixel every path
// must ignore alike).
const size_t kWidths[] = {0,  2,  4,  6,  8,  10, 14, 16, 18, 20, 22, 24, 30,  32,   34, 36,
                          46, 48, 50, 62, 64, 66, 96, 98, 250, 1922, 1, 17, 35, 33, 19};

std::vector<size_t> widths(std::mt19937& random) {
    std::vector<size_t> all(std::begin(kWidths), std::end(kWidths));
    std::uniform_int_distribution<size_t> half_width(0, 200);
    for (int i = 0; i < 30; ++i) all.push_back(2 * half_width(random));
    return all;
}

// Rows of one layout: rgb_pixel, or bytes with `channels` per pixel.
template <typename element>
size_t pixels_in(const std::vector<element>& row, size_t channels) {
    return row.size() / channels;
}

// Converts `rows` in order with `tested` and `reference` from `start`; both
// must give the same bytes and state after every row.
template <typename element, typename function>
void expect_same(const std::vector<std::vector<element>>& rows, size_t channels,
                 convert_state start, function tested, function reference) {
    convert_state expected_state = start;
    convert_state state = start;
    for (size_t r = 0; r < rows.size(); ++r) {
        const size_t columns = pixels_in(rows[r], channels);
        // One spare byte after each output row catches a write past its end.
        std::vector<uint8_t> expected(2 * columns + 1, 0xA5);
        std::vector<uint8_t> actual(2 * columns + 1, 0xA5);
        reference(&expected_state, rows[r].data(), columns, expected.data());
        tested(&state, rows[r].data(), columns, actual.data());
        ASSERT_EQ(actual, expected) << "row " << r << " of width " << columns;
        ASSERT_EQ(std::memcmp(&state, &expected_state, sizeof state), 0) << "state after row " << r;
    }
}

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
    for (size_t width : widths(random)) {
        std::vector<std::vector<rgb_pixel>> rows(4, std::vector<rgb_pixel>(width));
        for (auto& row : rows)
            for (rgb_pixel& p : row) p = {sample(random), sample(random), sample(random)};
        expect_same(rows, 1, random_state(random), GetParam().row, convert_row_scalar);
        for (size_t channels : {3, 1}) {
            const auto tested = channels == 3 ? GetParam().rgb24_row : GetParam().grey8_row;
            const auto reference = channels == 3 ? convert_rgb24_row_scalar : convert_grey8_row_scalar;
            expect_same(random_byte_rows(random, 4, channels * width), channels,
                        random_state(random), tested, reference);
        }
    }
}

// Long runs of one extreme colour push every sum to the ends of its range.
TEST_P(ConvertPaths, MatchScalarOnExtremeRuns) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> pick(0, 7);
    std::uniform_int_distribution<int> run(1, 40);
    std::vector<std::vector<rgb_pixel>> rows(6, std::vector<rgb_pixel>(1000));
    std::vector<std::vector<uint8_t>> rgb(6), grey(6);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t i = 0; i < rows[r].size();) {
            const int corner = pick(random);
            const rgb_pixel p{corner & 1 ? 255u : 0u, corner & 2 ? 255u : 0u, corner & 4 ? 255u : 0u};
            for (int n = run(random); n > 0 && i < rows[r].size(); --n) rows[r][i++] = p;
        }
        for (const rgb_pixel& p : rows[r]) {
            rgb[r].insert(rgb[r].end(), {static_cast<uint8_t>(p.red), static_cast<uint8_t>(p.green),
                                         static_cast<uint8_t>(p.blue)});
            grey[r].push_back(static_cast<uint8_t>(p.green));
        }
    }
    expect_same(rows, 1, convert_state{}, GetParam().row, convert_row_scalar);
    expect_same(rgb, 3, convert_state{}, GetParam().rgb24_row, convert_rgb24_row_scalar);
    expect_same(grey, 1, convert_state{}, GetParam().grey8_row, convert_grey8_row_scalar);
}

// Samples beyond 8 bits (convert_row takes any 32-bit value) must still
// match, including where a fast path hands a step back to the scalar code:
// some paths take samples up to 255, some up to 2^15 - 1, so the rows mix
// each range with rare samples just above it.
TEST_P(ConvertPaths, MatchScalarOnWideSamples) {
    struct sample_mix {
        uint32_t common_max;
        uint32_t rare_min;
        uint32_t rare_max;
    };
    const sample_mix mixes[] = {
        {255, 256, 0x7FFF},
        {0x7FFF, 0x8000, UINT32_MAX},
        {0x7FFF, 0, UINT32_MAX},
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
        expect_same(rows, 1, random_state(random), GetParam().row, convert_row_scalar);
    }
}

INSTANTIATE_TEST_SUITE_P(Converter, ConvertPaths, testing::ValuesIn(convert_paths().begin(), convert_paths().end()),
                         [](const testing::TestParamInfo<convert_path>& test) { return std::string(test.param.name); });

// The 8-bit references give what convert_row gives the same pixels widened,
// from any state.
TEST(ByteRows, MatchConvertRowOnWidenedPixels) {
    std::mt19937 random(8);
    for (size_t width : widths(random)) {
        for (size_t channels : {3, 1}) {
            const std::vector<uint8_t> bytes = random_byte_rows(random, 1, channels * width)[0];
            std::vector<rgb_pixel> widened(width);
            for (size_t i = 0; i < width; ++i) {
                const uint8_t* p = &bytes[channels * i];
                widened[i] = channels == 3 ? rgb_pixel{p[0], p[1], p[2]} : rgb_pixel{p[0], p[0], p[0]};
            }
            const convert_state start = random_state(random);
            convert_state expected_state = start, state = start;
            std::vector<uint8_t> expected(2 * width), actual(2 * width);
            convert_row_scalar(&expected_state, widened.data(), width, expected.data());
            (channels == 3 ? convert_rgb24_row_scalar : convert_grey8_row_scalar)(
                &state, bytes.data(), width, actual.data());
            ASSERT_EQ(actual, expected) << channels << " channels, width " << width;
            ASSERT_EQ(std::memcmp(&state, &expected_state, sizeof state), 0);
        }
    }
}

// A row converted in pieces of whole pairs, alternating the 8-bit and the
// 32-bit row functions, is the row converted at once.
TEST(ByteRows, PiecesOfWholePairsMakeTheRow) {
    std::mt19937 random(9);
    const std::vector<uint8_t> rgb = random_byte_rows(random, 1, 3 * 300)[0];
    convert_state whole{}, in_pieces{};
    std::vector<uint8_t> expected(600), actual(600);
    convert_rgb24_row(&whole, rgb.data(), 300, expected.data());
    size_t done = 0;
    bool widen = false;
    for (size_t piece : {2, 4, 30, 64, 200}) {
        if (widen) {
            std::vector<rgb_pixel> widened(piece);
            for (size_t i = 0; i < piece; ++i) {
                const uint8_t* p = &rgb[3 * (done + i)];
                widened[i] = {p[0], p[1], p[2]};
            }
            convert_row(&in_pieces, widened.data(), piece, actual.data() + 2 * done);
        } else {
            convert_rgb24_row(&in_pieces, rgb.data() + 3 * done, piece, actual.data() + 2 * done);
        }
        done += piece;
        widen = !widen;
    }
    ASSERT_EQ(done, 300u);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(std::memcmp(&in_pieces, &whole, sizeof whole), 0);
}

TEST(Paths, TheFastestIsUsedUnlessOneIsNamed) {
    EXPECT_STREQ(convert_paths().front().name, "scalar");
    EXPECT_STREQ(convert_path_in_use(), convert_paths().back().name);
    for (const convert_path& path : convert_paths()) {
        ASSERT_EQ(convert_use_path(path.name), convert_path_chosen);
        EXPECT_STREQ(convert_path_in_use(), path.name);
    }
    EXPECT_EQ(convert_use_path("sse9"), convert_path_unknown);
    EXPECT_STREQ(convert_path_in_use(), convert_paths().back().name);
    if (convert_paths().size() < 3) {
        EXPECT_EQ(convert_use_path("avx512"), convert_path_unsupported);
    }
}

}  // namespace
