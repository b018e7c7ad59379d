// The tests' own reference: its weights against their derivation, and
// exact golden rows, typed here, that it and every converter path give.
#include "reference.h"
#include "tested_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "convert_internal.h"

namespace {

using reference::bytes;
using reference::kWeights;

// A set of real weights rounded down, then topped up to `total` one unit
// at a time, largest remainder first.
std::vector<int32_t> largest_remainders(const std::vector<double>& real, int32_t total) {
    // The first pass floors towards minus infinity, so negative weights also end at or below their
    // real value and each rounding leaves a remainder from 0 up to 1. A plain cast would take
    // -3297.89 to -3297, above it, and the set could then exceed its total, which the top-up below
    // cannot lower.
    std::vector<int32_t> rounded;
    for (double w : real) rounded.push_back(static_cast<int32_t>(std::floor(w)));
    // Sorts indices rather than weights, so that the integers stay in red, green, blue order while
    // the remainders decide who is topped up.
    std::vector<size_t> order(real.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return real[a] - std::floor(real[a]) > real[b] - std::floor(real[b]);
    });
    int32_t missing = total - std::accumulate(rounded.begin(), rounded.end(), 0);
    // Each floor loses less than one unit, so with a total next to the real sum, missing is at
    // most the number of weights and i stays inside order. BT.709's Cb halves floor to -3298,
    // -11095, 14392, which sum to -1; the one missing unit goes to green, whose remainder 0.67 is
    // the largest, giving -11094.
    for (size_t i = 0; missing > 0; ++i, --missing) ++rounded[order[i]];
    return rounded;
}

// The integer sets for one matrix, each as {red, green, blue}. derive fills them by position, so
// the order of these fields must match its return list.
struct derived {
    std::vector<int32_t> luma, cb_half, cb_quarter, cr_half, cr_quarter;
};

// Studio levels: 219 luma steps and 224 chroma steps for 255, in units of
// 2^-16; luma sums to 219/255 * 65536 = 56283.86, rounded to 56284.
derived derive(double kr, double kb) {
    const double kg = 1 - kr - kb;
    const double luma = 219.0 / 255 * 65536;
    const double half = 224.0 / 255 * 65536 / 4;
    // Both sets are {red, green, blue} and sum to 0, because kr + kg is 1 - kb and kg + kb is 1 -
    // kr. That is why their integer total is 0 and why a grey pixel adds nothing to chroma.
    const std::vector<double> cb = {-kr / (1 - kb), -kg / (1 - kb), 1};
    const std::vector<double> cr = {1, -kg / (1 - kr), -kb / (1 - kr)};
    const auto scaled = [](const std::vector<double>& w, double by) {
        std::vector<double> out;
        for (double x : w) out.push_back(x * by);
        return out;
    };
    // The total 56284 lets white reach its full level: 56284 * 255 / 65536 is just over 219, where
    // 56283 would give 218. The quarters are rounded from the real values, not halved from the
    // rounded halves, so they can differ from them: BT.2020's Cb red is -4019 as a half and -2010
    // as a quarter.
    return {largest_remainders(scaled({kr, kg, kb}, luma), 56284),
            largest_remainders(scaled(cb, half), 0), largest_remainders(scaled(cb, half / 2), 0),
            largest_remainders(scaled(cr, half), 0), largest_remainders(scaled(cr, half / 2), 0)};
}

// Arrays do not compare by value with ==; as vectors they compare element by element and print
// their contents when a test fails.
std::vector<int32_t> as_vector(const int32_t (&w)[3]) { return {w[0], w[1], w[2]}; }

TEST(ReferenceWeights, Bt709AndBt2020AreTheirDerivation) {
    // The enum value doubles as the index into kWeights, so the tables must stay in enum order.
    const struct {
        reference::matrix matrix;
        double kr, kb;
    } matrices[] = {{reference::bt709, 0.2126, 0.0722}, {reference::bt2020, 0.2627, 0.0593}};
    for (const auto& m : matrices) {
        const derived d = derive(m.kr, m.kb);
        const reference::weights& w = kWeights[m.matrix];
        EXPECT_EQ(as_vector(w.luma), d.luma) << m.matrix;
        EXPECT_EQ(as_vector(w.cb_half), d.cb_half) << m.matrix;
        EXPECT_EQ(as_vector(w.cb_quarter), d.cb_quarter) << m.matrix;
        EXPECT_EQ(as_vector(w.cr_half), d.cr_half) << m.matrix;
        EXPECT_EQ(as_vector(w.cr_quarter), d.cr_quarter) << m.matrix;
    }
}

// BT.601's luma is its derivation; its chroma are the output's first
// integers: within 10 units of the derivation, each set summing to 0, the
// Cr halves exactly twice the quarters, the Cb halves not quite (red 4853,
// not 4852; blue 14383, not 14382).
TEST(ReferenceWeights, Bt601KeepsItsFirstIntegers) {
    const derived d = derive(0.299, 0.114);
    const reference::weights& w = kWeights[reference::bt601];
    EXPECT_EQ(as_vector(w.luma), d.luma);
    // The pairs hold references because an array cannot be copied into a pair; both w and d
    // outlive the loop. The widest gap here is Cb blue in the halves, 14383 against a derived
    // 14392.
    const std::pair<const int32_t(&)[3], const std::vector<int32_t>&> chroma[] = {
        {w.cb_half, d.cb_half}, {w.cb_quarter, d.cb_quarter}, {w.cr_half, d.cr_half}, {w.cr_quarter, d.cr_quarter}};
    for (const auto& [kept, derivation] : chroma) {
        EXPECT_EQ(kept[0] + kept[1] + kept[2], 0);
        for (size_t i = 0; i < 3; ++i) EXPECT_LE(std::abs(kept[i] - derivation[i]), 10) << i;
    }
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(w.cr_half[i], 2 * w.cr_quarter[i]) << i;
    EXPECT_EQ(w.cb_half[0] - 2 * w.cb_quarter[0], -1);
    EXPECT_EQ(w.cb_half[1] - 2 * w.cb_quarter[1], 0);
    EXPECT_EQ(w.cb_half[2] - 2 * w.cb_quarter[2], 1);
}

// The converter's table holds the same integers, so that a slip in either
// shows here by name before it shows in any byte.
TEST(ReferenceWeights, TheConvertersTableIsTheSame) {
    for (size_t m = 0; m < 3; ++m) {
        const ppm2uyvy::matrix_weights& c = ppm2uyvy::kMatrices[m];
        const reference::weights& r = kWeights[m];
        // The position in this list is the term number in a failure message: 0 is luma, 4 the Cr
        // quarters.
        const std::pair<const ppm2uyvy::weight_set&, const int32_t(&)[3]> terms[] = {
            {c.luma, r.luma}, {c.cb_half, r.cb_half}, {c.cb_quarter, r.cb_quarter},
            {c.cr_half, r.cr_half}, {c.cr_quarter, r.cr_quarter}};
        for (size_t t = 0; t < std::size(terms); ++t) {
            const auto& [converter, ours] = terms[t];
            // The extra parentheses keep the macro from splitting its arguments at the commas
            // inside the braces.
            EXPECT_EQ((std::vector<int32_t>{converter.red, converter.green, converter.blue}), as_vector(ours))
                << "matrix " << m << ", term " << t;
        }
    }
}

// Six colours that are not primaries, twice over (the second row takes the
// first's state), as UYVY from the zero state: typed here, so that neither
// the reference nor the converter can drift.
struct golden_row {
    // Also the suffix of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    // The rows below set matrix, edge and format; rounding and alpha keep their defaults, carry
    // and fill.
    reference::options options;
    bytes first, second;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in golden_row's namespace;
// without it a failing parameter is printed as raw bytes.
void PrintTo(const golden_row& g, std::ostream* out) { *out << g.name; }

// Six R G B triples, three pairs; the first pixel is (0, 51, 131).
const uint8_t kGoldenPixels[] = {0, 51, 131, 200, 100, 50, 17, 230, 140, 255, 128, 0, 90, 90, 200, 33, 66, 99};

class GoldenRows : public testing::TestWithParam<golden_row> {};

TEST_P(GoldenRows, ReferenceAndEveryPathGiveThem) {
    const golden_row& g = GetParam();
    const std::vector<reference::pixel> row = reference::pixels_of(reference::rgb24, kGoldenPixels, 6);
    // One state serves both calls, so the second row starts from the low bits and chroma tails
    // that the first left behind.
    reference::state s{};
    EXPECT_EQ(reference::convert_row(s, row, g.options), g.first) << "reference";
    EXPECT_EQ(reference::convert_row(s, row, g.options), g.second) << "reference";

    // The casts carry plain numbers across, so the two sets of enums must number their values
    // alike. The alpha option is not passed on.
    const ppm2uyvy::convert_options options{static_cast<ppm2uyvy::convert_matrix>(g.options.matrix),
                                            static_cast<ppm2uyvy::convert_chroma_edge>(g.options.edge),
                                            static_cast<ppm2uyvy::convert_format>(g.options.format),
                                            static_cast<ppm2uyvy::convert_rounding>(g.options.rounding)};
    for (const ppm2uyvy::convert_path& path : ppm2uyvy::convert_paths()) {
        // convert_pixels_row takes no path, so the choice made here outlasts the call. The checks
        // are EXPECT, not ASSERT, so that a mismatch still reaches use_tested_path after the loop.
        ppm2uyvy::convert_use_path(path.name);
        ppm2uyvy::convert_state state{};
        // Two bytes a pixel for six pixels, which fits the packed 8-bit formats used below. A v210
        // row of this width takes 128 bytes and would need a larger buffer.
        bytes out(12);
        ppm2uyvy::convert_pixels_row(&state, kGoldenPixels, ppm2uyvy::convert_layout::rgb24, 6, out.data(), options);
        EXPECT_EQ(out, g.first) << path.name;
        ppm2uyvy::convert_pixels_row(&state, kGoldenPixels, ppm2uyvy::convert_layout::rgb24, 6, out.data(), options);
        EXPECT_EQ(out, g.second) << path.name;
    }
    use_tested_path();
}

// BT.601's first Cb shows the edge rule: with carry the left tail is zero and the sum is 795993,
// so 12 + 128 = 140; with repeat the first pixel's own quarter term, 699006, joins it, so 22 + 128
// = 150. Its first luma is 54 in row one and 55 in row two, where the bits left by the last pixel
// tip the sum over.
INSTANTIATE_TEST_SUITE_P(
    Reference, GoldenRows,
    testing::Values(
        golden_row{"bt601_carry", {reference::bt601, reference::carry, reference::uyvy},
                   {140, 54, 125, 123, 96, 150, 113, 146, 138, 104, 136, 67},
                   {145, 55, 122, 122, 96, 150, 112, 146, 138, 105, 136, 67}},
        golden_row{"bt601_repeat", {reference::bt601, reference::repeat, reference::uyvy},
                   {150, 54, 118, 123, 96, 150, 113, 146, 139, 104, 136, 67},
                   {150, 55, 119, 122, 97, 150, 112, 146, 138, 105, 136, 67}},
        golden_row{"bt709_carry", {reference::bt709, reference::carry, reference::uyvy},
                   {140, 55, 126, 117, 93, 169, 110, 141, 140, 100, 137, 69},
                   {144, 55, 123, 118, 94, 169, 109, 141, 139, 100, 138, 69}},
        golden_row{"bt709_repeat", {reference::bt709, reference::repeat, reference::uyvy},
                   {150, 55, 120, 117, 93, 169, 110, 141, 140, 100, 137, 69},
                   {150, 55, 120, 118, 94, 169, 110, 141, 139, 100, 137, 69}},
        golden_row{"bt2020_carry", {reference::bt2020, reference::carry, reference::uyvy},
                   {140, 52, 126, 122, 94, 161, 110, 148, 139, 99, 137, 67},
                   {145, 52, 123, 122, 95, 161, 109, 148, 139, 99, 137, 67}},
        golden_row{"bt2020_repeat", {reference::bt2020, reference::repeat, reference::uyvy},
                   {150, 52, 120, 122, 95, 161, 109, 148, 139, 99, 138, 67},
                   {150, 52, 120, 122, 95, 161, 109, 148, 139, 99, 138, 67}},
        // The other byte orders, as YUYV, YVYU and VYUY arrange UYVY's.
        golden_row{"bt709_yuyv", {reference::bt709, reference::carry, reference::yuyv},
                   {55, 140, 117, 126, 169, 93, 141, 110, 100, 140, 69, 137},
                   {55, 144, 118, 123, 169, 94, 141, 109, 100, 139, 69, 138}},
        golden_row{"bt709_yvyu", {reference::bt709, reference::carry, reference::yvyu},
                   {55, 126, 117, 140, 169, 110, 141, 93, 100, 137, 69, 140},
                   {55, 123, 118, 144, 169, 109, 141, 94, 100, 138, 69, 139}},
        golden_row{"bt709_vyuy", {reference::bt709, reference::carry, reference::vyuy},
                   {126, 55, 140, 117, 110, 169, 93, 141, 137, 100, 140, 69},
                   {123, 55, 144, 118, 109, 169, 94, 141, 138, 100, 139, 69}}),
    [](const testing::TestParamInfo<golden_row>& test) { return test.param.name; });

// Pure red, one pair of it, in every layout's own bytes as its name gives
// them (alpha and padding 0x7f), and as 16-bit samples: 99 81 211 81.
TEST(ReferenceLayouts, PureRedInEveryLayout) {
    // Both bytes are equal, so the samples read the same in either byte order.
    const uint16_t full = 0xFFFF;
    uint8_t wide_red[12] = {};
    uint8_t wide_grey[4] = {};
    // Sets only the first of each pixel's three 16-bit samples, bytes 0-1 and 6-7; green and blue
    // stay zero. wide_grey stays all zero, which is black.
    for (size_t pixel = 0; pixel < 2; ++pixel) std::memcpy(&wide_red[6 * pixel], &full, 2);
    const struct {
        int layout;
        bytes pair;
        bytes expected;
    } cases[] = {
        {reference::rgb24, {0xff, 0, 0, 0xff, 0, 0}, {99, 81, 211, 81}},
        {reference::bgr24, {0, 0, 0xff, 0, 0, 0xff}, {99, 81, 211, 81}},
        {reference::rgba, {0xff, 0, 0, 0x7f, 0xff, 0, 0, 0x7f}, {99, 81, 211, 81}},
        {reference::bgra, {0, 0, 0xff, 0x7f, 0, 0, 0xff, 0x7f}, {99, 81, 211, 81}},
        {reference::argb, {0x7f, 0xff, 0, 0, 0x7f, 0xff, 0, 0}, {99, 81, 211, 81}},
        {reference::abgr, {0x7f, 0, 0, 0xff, 0x7f, 0, 0, 0xff}, {99, 81, 211, 81}},
        {reference::grey8, {0xff, 0}, {128, 235, 128, 16}},
        {reference::rgb48, bytes(wide_red, wide_red + 12), {99, 81, 211, 81}},
        {reference::grey16, bytes(wide_grey, wide_grey + 4), {128, 16, 128, 16}},
    };
    // For red, Cb is (-4853 - 2426) * 255 = -1856145, which is -29 units once rounded down, so 99;
    // Cr is (14386 + 7193) * 255, 83 units, so 211. The pixel before the pair counts as zero. The
    // grey8 pair is white then black, so its lumas are 235 and 16 and its chroma 128.
    for (const auto& c : cases) {
        reference::state s{};
        EXPECT_EQ(reference::convert_row(s, reference::pixels_of(c.layout, c.pair.data(), 2), {}), c.expected)
            << "layout " << c.layout;
        for (const ppm2uyvy::convert_path& path : ppm2uyvy::convert_paths()) {
            ppm2uyvy::convert_use_path(path.name);
            ppm2uyvy::convert_state state{};
            bytes out(4);
            ppm2uyvy::convert_pixels_row(&state, c.pair.data(), static_cast<ppm2uyvy::convert_layout>(c.layout), 2,
                                         out.data(), {});
            EXPECT_EQ(out, c.expected) << "layout " << c.layout << ", path " << path.name;
        }
    }
    use_tested_path();
}

}  // namespace
