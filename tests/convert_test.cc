#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "convert.h"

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

}  // namespace
