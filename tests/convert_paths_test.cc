// Every SIMD row function this CPU runs against the scalar reference, byte
// for byte and state for state, on seeded random rows.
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

// Widths around the 8-, 16- and 32-pixel steps, 0 and 2, wide rows, and a few
// odd ones (whose last pixel every path must ignore alike).
const size_t kWidths[] = {0, 2, 4, 6, 8, 10, 14, 16, 18, 22, 24, 30, 32, 34, 46, 48, 50,
                          62, 64, 66, 96, 250, 1922, 1, 17, 35};

void expect_same_as_scalar(const convert_path& path, const std::vector<std::vector<rgb_pixel>>& rows,
                           convert_state start) {
    convert_state reference = start;
    convert_state tested = start;
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::vector<rgb_pixel>& row = rows[r];
        // One spare byte after each output row catches a write past its end.
        std::vector<uint8_t> expected(2 * row.size() + 1, 0xA5);
        std::vector<uint8_t> actual(2 * row.size() + 1, 0xA5);
        convert_row_scalar(&reference, row.data(), row.size(), expected.data());
        path.function(&tested, row.data(), row.size(), actual.data());
        ASSERT_EQ(actual, expected) << "row " << r << " of width " << row.size();
        ASSERT_EQ(std::memcmp(&tested, &reference, sizeof tested), 0) << "state after row " << r;
    }
}

TEST_P(ConvertPaths, MatchScalarOnRandomRows) {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<uint32_t> sample(0, 255);
    std::uniform_int_distribution<size_t> half_width(0, 200);
    std::vector<size_t> widths(std::begin(kWidths), std::end(kWidths));
    for (int i = 0; i < 30; ++i) widths.push_back(2 * half_width(random));
    for (size_t width : widths) {
        std::vector<std::vector<rgb_pixel>> rows(4, std::vector<rgb_pixel>(width));
        for (auto& row : rows)
            for (rgb_pixel& p : row) p = {sample(random), sample(random), sample(random)};
        expect_same_as_scalar(GetParam(), rows, random_state(random));
    }
}

// Long runs of one extreme colour push every sum to the ends of its range.
TEST_P(ConvertPaths, MatchScalarOnExtremeRuns) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> pick(0, 7);
    std::uniform_int_distribution<int> run(1, 40);
    std::vector<std::vector<rgb_pixel>> rows(6, std::vector<rgb_pixel>(1000));
    for (auto& row : rows) {
        for (size_t i = 0; i < row.size();) {
            const int corner = pick(random);
            const rgb_pixel p{corner & 1 ? 255u : 0u, corner & 2 ? 255u : 0u, corner & 4 ? 255u : 0u};
            for (int n = run(random); n > 0 && i < row.size(); --n) row[i++] = p;
        }
    }
    expect_same_as_scalar(GetParam(), rows, convert_state{});
}

// Samples beyond 8 bits (the converter takes any 32-bit value) must still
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
        expect_same_as_scalar(GetParam(), rows, random_state(random));
    }
}

INSTANTIATE_TEST_SUITE_P(Converter, ConvertPaths, testing::ValuesIn(convert_paths().begin(), convert_paths().end()),
                         [](const testing::TestParamInfo<convert_path>& test) { return std::string(test.param.name); });

TEST(ConvertPaths, ConvertRowUsesTheFastestPath) {
    EXPECT_STREQ(convert_paths().front().name, "scalar");
    std::vector<rgb_pixel> row(64, rgb_pixel{10, 200, 30});
    std::vector<uint8_t> chosen(128), fastest(128);
    convert_state a{}, b{};
    convert_row(&a, row.data(), row.size(), chosen.data());
    convert_paths().back().function(&b, row.data(), row.size(), fastest.data());
    EXPECT_EQ(chosen, fastest);
}

}  // namespace
