#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert.h"
#include "reference.h"

namespace {

using namespace ppm2uyvy;

using bytes = std::vector<uint8_t>;

constexpr rgb_pixel kBlack{0, 0, 0};
constexpr rgb_pixel kWhite{255, 255, 255};
constexpr rgb_pixel kGrey{128, 128, 128};
constexpr rgb_pixel kRed{255, 0, 0};
constexpr rgb_pixel kBlue{0, 0, 255};

bytes convert(convert_state* state, const std::vector<rgb_pixel>& row) {
    bytes out(2 * row.size());
    convert_row(state, row.data(), row.size(), out.data());
    return out;
}

struct golden_case {
    const char* name;
    std::vector<rgb_pixel> row;
    bytes expected;
};

void PrintTo(const golden_case& test, std::ostream* out) { *out << test.name; }

class GoldenRows : public testing::TestWithParam<golden_case> {};

TEST_P(GoldenRows, FromZeroState) {
    convert_state state{};
    EXPECT_EQ(convert(&state, GetParam().row), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Converter, GoldenRows,
    testing::Values(
        golden_case{"black", {kBlack, kBlack}, {128, 16, 128, 16}},
        golden_case{"white", {kWhite, kWhite}, {128, 235, 128, 235}},
        // The second luma rounds up through the first one's dropped fraction.
        golden_case{"grey", {kGrey, kGrey}, {128, 125, 128, 126}},
        // The first pair lacks its left neighbour's quarter of chroma.
        golden_case{"red", {kRed, kRed, kRed, kRed}, {99, 81, 211, 81, 90, 82, 240, 81}},
        // Equal pairs get different Cr through the Cr fraction feedback.
        golden_case{"blue",
                    {kBlue, kBlue, kBlue, kBlue, kBlue, kBlue},
                    {211, 40, 114, 41, 240, 41, 110, 41, 240, 41, 109, 41}},
        golden_case{"empty", {}, {}}),
    [](const testing::TestParamInfo<golden_case>& test) { return test.param.name; });

TEST(Converter, StateRunsOnIntoTheNextRow) {
    convert_state state{};
    convert(&state, {kRed, kRed, kRed, kRed});
    EXPECT_EQ(convert(&state, {kBlack, kBlack}), (bytes{119, 16, 156, 16}));
}

TEST(Converter, ZeroColumnsLeaveTheStateAlone) {
    convert_state state{0x12345, 0x23456, 0x34567, -4567, 5678};
    const convert_state before = state;
    convert_row(&state, nullptr, 0, nullptr);
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
}

// White overshoots 235 by 36/65536 per pixel; the feedback adds that up until
// the 911th pair's first luma (pixel 1820) reaches 236.
TEST(Converter, WhiteRunAccumulatesDroppedFractions) {
    convert_state state{};
    const bytes out = convert(&state, std::vector<rgb_pixel>(1822, kWhite));
    for (size_t pixel = 0; pixel < 1820; ++pixel) ASSERT_EQ(out[2 * pixel + 1], 235) << pixel;
    EXPECT_EQ(out[2 * 1820 + 1], 236);
}

std::vector<rgb_pixel> random_row(std::mt19937& random, size_t columns) {
    std::uniform_int_distribution<uint32_t> sample(0, 255);
    std::vector<rgb_pixel> row(columns);
    for (rgb_pixel& p : row) p = {sample(random), sample(random), sample(random)};
    return row;
}

// The state is everything a row hands to the next: converting an image row by
// row gives the same bytes as converting all its pixels as one long row.
TEST(Converter, RowsJoinLikeOneLongRow) {
    std::mt19937 random(2026);
    const size_t widths[] = {2, 4, 6, 10, 64, 2, 130};
    std::vector<rgb_pixel> all;
    bytes by_rows;
    convert_state state{};
    for (size_t width : widths) {
        const std::vector<rgb_pixel> row = random_row(random, width);
        const bytes out = convert(&state, row);
        by_rows.insert(by_rows.end(), out.begin(), out.end());
        all.insert(all.end(), row.begin(), row.end());
    }
    convert_state whole_state{};
    EXPECT_EQ(convert(&whole_state, all), by_rows);
    EXPECT_EQ(std::memcmp(&state, &whole_state, sizeof state), 0);
}

TEST(Converter, BytesStayInStudioRange) {
    std::mt19937 random(7);
    convert_state state{};
    std::vector<rgb_pixel> extremes;
    for (uint32_t r : {0u, 255u})
        for (uint32_t g : {0u, 255u})
            for (uint32_t b : {0u, 255u}) extremes.push_back({r, g, b});
    for (int round = 0; round < 50; ++round) {
        std::vector<rgb_pixel> row = random_row(random, 256);
        row.insert(row.end(), extremes.begin(), extremes.end());
        std::shuffle(row.begin(), row.end(), random);
        const bytes out = convert(&state, row);
        for (size_t i = 0; i < out.size(); ++i) {
            const bool luma = i % 2 == 1;
            ASSERT_GE(out[i], 16) << i;
            ASSERT_LE(out[i], luma ? 236 : 240) << i;
        }
    }
}

// Ideal studio-level Y, Cb and Cr of an RGB colour for a matrix's Kr, Kb.
struct ycbcr {
    double y, cb, cr;
};
struct matrix_case {
    const char* name;
    convert_matrix matrix;
    double kr, kb;
};
void PrintTo(const matrix_case& m, std::ostream* out) { *out << m.name; }

ycbcr ideal(const matrix_case& m, const rgb_pixel& p) {
    const double kg = 1 - m.kr - m.kb;
    const double luma = (m.kr * p.red + kg * p.green + m.kb * p.blue) / 255;
    return {16 + 219 * luma, 128 + 224 * (p.blue / 255.0 - luma) / (2 * (1 - m.kb)),
            128 + 224 * (p.red / 255.0 - luma) / (2 * (1 - m.kr))};
}

class Matrices : public testing::TestWithParam<matrix_case> {};

// 75% colour bars (samples 0 and 191), each as a field of one colour with
// the repeat edge, come out within one code of the matrix's ideal values on
// every sample, the first pair of every row included, and within 0.35 on
// average.
TEST_P(Matrices, ColourBarsLandOnTheirIdealValues) {
    constexpr size_t kColumns = 64;
    constexpr size_t kRows = 8;
    const convert_options options{GetParam().matrix, convert_chroma_edge::repeat, convert_format::uyvy, convert_rounding::carry};
    for (int bar = 0; bar < 8; ++bar) {
        const rgb_pixel colour{bar & 4 ? 191u : 0u, bar & 2 ? 191u : 0u, bar & 1 ? 191u : 0u};
        const ycbcr expected = ideal(GetParam(), colour);
        const std::vector<rgb_pixel> row(kColumns, colour);
        convert_state state{};
        double total[4] = {};
        for (size_t r = 0; r < kRows; ++r) {
            bytes out(2 * kColumns);
            convert_row(&state, row.data(), kColumns, out.data(), options);
            for (size_t i = 0; i < out.size(); ++i) {
                const double value = i % 4 == 0 ? expected.cb : i % 2 == 1 ? expected.y : expected.cr;
                ASSERT_LE(std::abs(out[i] - value), 1.0) << "bar " << bar << ", row " << r << ", byte " << i;
                total[i % 4] += out[i];
            }
        }
        const double samples = kRows * kColumns / 2;
        EXPECT_NEAR(total[0] / samples, expected.cb, 0.35) << "bar " << bar;
        EXPECT_NEAR((total[1] + total[3]) / (2 * samples), expected.y, 0.35) << "bar " << bar;
        EXPECT_NEAR(total[2] / samples, expected.cr, 0.35) << "bar " << bar;
    }
}

// Every matrix keeps BT.601's white, so grey needs no matrix.
TEST_P(Matrices, GreyIsTheSameInEveryMatrix) {
    std::mt19937 random(3);
    std::vector<rgb_pixel> row(300);
    for (rgb_pixel& p : row) p.red = p.green = p.blue = random() % 256;
    convert_state bt601{}, other{};
    const bytes expected = convert(&bt601, row);
    bytes out(2 * row.size());
    convert_row(&other, row.data(), row.size(), out.data(),
                {GetParam().matrix, convert_chroma_edge::carry, convert_format::uyvy, convert_rounding::carry});
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Converter, Matrices,
                         testing::Values(matrix_case{"bt601", convert_matrix::bt601, 0.299, 0.114},
                                         matrix_case{"bt709", convert_matrix::bt709, 0.2126, 0.0722},
                                         matrix_case{"bt2020", convert_matrix::bt2020, 0.2627, 0.0593}),
                         [](const testing::TestParamInfo<matrix_case>& test) { return test.param.name; });

TEST(Converter, IdealValuesAreTheStandardOnes) {
    // BT.709 75% yellow, as video references give it.
    const ycbcr yellow = ideal({"bt709", convert_matrix::bt709, 0.2126, 0.0722}, {191, 191, 0});
    EXPECT_NEAR(yellow.y, 168.2, 0.05);
    EXPECT_NEAR(yellow.cb, 44.1, 0.05);
    EXPECT_NEAR(yellow.cr, 135.7, 0.05);
}

// With the repeat edge a row's first pair takes its own first pixel as its
// left neighbour: a red row no longer starts with a paler Cr, and a row
// after a blue one does not take a quarter of that blue.
TEST(Converter, RepeatEdgeGivesEveryRowItsOwnFirstPixel) {
    const convert_options repeat{convert_matrix::bt601, convert_chroma_edge::repeat, convert_format::uyvy, convert_rounding::carry};
    convert_state state{};
    bytes red(4);
    convert_row(&state, std::vector<rgb_pixel>{kRed, kRed}.data(), 2, red.data(), repeat);
    EXPECT_EQ(red, (bytes{90, 81, 239, 81}));  // carry gives 99, 81, 211, 81

    bytes after_blue(8), alone(8);
    convert_state blue_then_red{}, fresh{};
    convert_row(&blue_then_red, std::vector<rgb_pixel>(4, kBlue).data(), 4, after_blue.data(), repeat);
    convert_row(&blue_then_red, std::vector<rgb_pixel>(4, kRed).data(), 4, after_blue.data(), repeat);
    convert_row(&fresh, std::vector<rgb_pixel>(4, kRed).data(), 4, alone.data(), repeat);
    // Only the carried fractions differ; the chroma terms are those of red.
    for (size_t i : {0u, 2u, 4u, 6u}) EXPECT_LE(std::abs(after_blue[i] - alone[i]), 1) << i;
}

// Each byte order gives the reference's bytes for it, and the state that
// UYVY leaves: the order moves bytes, and changes no sum.
TEST(Converter, ByteOrdersAreTheReferences) {
    std::mt19937 random(12);
    const std::vector<rgb_pixel> row = random_row(random, 102);
    std::vector<reference::pixel> pixels;
    for (const rgb_pixel& p : row) pixels.push_back({p.red, p.green, p.blue});
    convert_state uyvy_state{};
    convert(&uyvy_state, row);
    for (const convert_format format : {convert_format::uyvy, convert_format::yuyv, convert_format::yvyu,
                                        convert_format::vyuy}) {
        reference::state expected_state{};
        const bytes expected =
            reference::convert_row(expected_state, pixels, {reference::bt601, reference::carry,
                                                            static_cast<int>(format), reference::round_carry});
        convert_state state{};
        bytes out(2 * row.size());
        convert_row(&state, row.data(), row.size(), out.data(),
                    {convert_matrix::bt601, convert_chroma_edge::carry, format, convert_rounding::carry});
        EXPECT_EQ(out, expected) << static_cast<int>(format);
        EXPECT_EQ(std::memcmp(&state, &uyvy_state, sizeof state), 0) << static_cast<int>(format);
    }
}

}  // namespace
