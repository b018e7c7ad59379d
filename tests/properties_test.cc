// What the ten-bit output and nearest rounding promise, checked on frames
// converted by every path through the C interface and by the tests' own
// reference (which must agree byte for byte): greys, black and white, the
// distance of each sample from its exact sum and from the ideal real-valued
// conversion, flat fields, a 16-bit ramp, colour bars and slices of rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "convert_internal.h"
#include "ppm2uyvy.h"
#include "reference.h"
#include "tested_path.h"

namespace {

using bytes = std::vector<uint8_t>;

// An input image as the C interface sees it: the rows follow one another without padding, so row y
// starts at y * row_bytes(f). The layout is kept as an int so that tests can loop over plain
// constants; convert casts it to the enum.
struct frame {
    int layout;
    int width, height;
    bytes pixels;  // rows of the layout, packed
};

// Starting from the initialiser macro leaves a field that is not set here at the macro's value
// rather than indeterminate.
ppm2uyvy_options make_options(int matrix, int edge, int format, int rounding) {
    ppm2uyvy_options options = PPM2UYVY_OPTIONS_INIT;
    options.matrix = matrix;
    options.chroma_edge = edge;
    options.format = format;
    options.rounding = rounding;
    return options;
}

// The stride of the input, unlike reference::row_bytes, which gives the stride of the output. An
// RGB48 row of 100 pixels takes 6 * 100 = 600 bytes.
size_t row_bytes(const frame& f) { return reference::bytes_per_pixel(f.layout) * static_cast<size_t>(f.width); }

// The reference's pixels of each row, on the format's scale.
std::vector<std::vector<reference::pixel>> reference_rows(const frame& f, const ppm2uyvy_options& options) {
    std::vector<std::vector<reference::pixel>> rows;
    for (int y = 0; y < f.height; ++y) {
        // The scale depends on the output format, so the same frame yields different pixel numbers
        // for UYVY and for v210; exact divides by a matching unit.
        rows.push_back(reference::pixels_of(f.layout, &f.pixels[static_cast<size_t>(y) * row_bytes(f)],
                                            static_cast<size_t>(f.width), reference::scale_of(options.format)));
    }
    return rows;
}

// The frame's output: the same from the reference and from every path.
bytes convert(const frame& f, const ppm2uyvy_options& options) {
    // The expected bytes are computed once, before any path runs, so a wrong path cannot influence
    // what it is compared with.
    const bytes expected = reference::convert_image(
        reference_rows(f, options), {options.matrix, options.chroma_edge, options.format, options.rounding});
    const size_t out_row = reference::row_bytes(options.format, static_cast<size_t>(f.width));
    // Each path is selected by name and then driven through the public call, so the tests that use
    // convert cover all the paths convert_paths lists, not just the one in use by default.
    for (const ppm2uyvy::convert_path& path : ppm2uyvy::convert_paths()) {
        ppm2uyvy::convert_use_path(path.name);
        // A new zeroed buffer for each path keeps the bytes of an earlier path from hiding a row
        // or a tail that this one failed to write.
        bytes out(out_row * static_cast<size_t>(f.height));
        // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which a
        // function returning bytes cannot do. It also lets the remaining paths run after a
        // mismatch.
        EXPECT_EQ(ppm2uyvy_convert_frame(f.pixels.data(), static_cast<ptrdiff_t>(row_bytes(f)),
                                         static_cast<ppm2uyvy_layout>(f.layout), f.width, f.height, out.data(),
                                         static_cast<ptrdiff_t>(out_row), &options),
                  PPM2UYVY_OK);
        EXPECT_TRUE(out == expected) << "path " << path.name << ", layout " << f.layout;
    }
    // The loop leaves the last listed path selected, so the selection is set again before control
    // goes back to the test.
    use_tested_path();
    return expected;
}

// The output's samples, row by row, in the order Cb Y0 Cr Y1 ...: bytes of
// UYVY, or v210's 10-bit fields, three to a little-endian word.
std::vector<std::vector<uint32_t>> samples_of(const bytes& out, const frame& f, int format) {
    const size_t out_row = reference::row_bytes(format, static_cast<size_t>(f.width));
    std::vector<std::vector<uint32_t>> rows;
    for (size_t y = 0; y < static_cast<size_t>(f.height); ++y) {
        const uint8_t* row = &out[y * out_row];
        std::vector<uint32_t> samples;
        // Two pixels share one Cb and one Cr, so a row holds two samples a pixel. Bytes past those
        // samples, up to the row's stride, are not looked at.
        for (size_t k = 0; k < 2 * static_cast<size_t>(f.width); ++k) {
            if (format == PPM2UYVY_V210) {
                // Sample k sits in word k / 3 at bit 10 * (k % 3). Sample 7, for instance, is in
                // the word at byte 8, shifted down by 10. The largest shift is 20, so the word's
                // top two bits are never part of a sample.
                const uint8_t* w = row + 4 * (k / 3);
                // The last byte is widened to unsigned before its shift, since as a promoted int a
                // value of 128 or more would be shifted into the sign bit.
                const uint32_t word = w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24;
                samples.push_back(word >> (10 * (k % 3)) & 0x3FF);
            } else {
                samples.push_back(row[k]);
            }
        }
        rows.push_back(samples);
    }
    return rows;
}

// Builds one pixel from the values and repeats it over the frame. The values fill the pixel in
// memory order and start again when they run out: {255} makes all three bytes of an RGB24 pixel,
// while three values for BGRA go to its first three bytes and the first value again to the fourth.
// The list must not be empty, because its size is a divisor.
frame uniform(int layout, int width, int height, const std::vector<uint16_t>& sample_values) {
    frame f{layout, width, height, {}};
    const size_t pixel = reference::bytes_per_pixel(layout);
    // The layouts whose samples take two bytes. For the others each value gives one byte, its low
    // eight bits, so X2RGB10 has to be passed as four separate bytes.
    const bool wide = layout == PPM2UYVY_RGB48 || layout == PPM2UYVY_GRAY16 || layout == PPM2UYVY_RGBA64;
    bytes one;
    for (size_t i = 0; one.size() < pixel; ++i) {
        const uint16_t v = sample_values[i % sample_values.size()];
        if (wide) {
            uint8_t two[2];
            // Copying the value's own bytes stores the sample in the host's byte order, as rgb48
            // does.
            std::memcpy(two, &v, 2);
            one.insert(one.end(), two, two + 2);
        } else {
            one.push_back(static_cast<uint8_t>(v));
        }
    }
    for (int i = 0; i < width * height; ++i) f.pixels.insert(f.pixels.end(), one.begin(), one.end());
    return f;
}

// RGB48 frames from 16-bit samples.
frame rgb48(int width, int height, const std::vector<uint16_t>& samples) {
    // The buffer is sized from the samples, not from the dimensions, so the caller must pass
    // exactly 3 * width * height of them, in the order red, green, blue.
    frame f{PPM2UYVY_RGB48, width, height, bytes(samples.size() * 2)};
    std::memcpy(f.pixels.data(), samples.data(), f.pixels.size());
    return f;
}

frame random_rgb48(std::mt19937& random, int width, int height) {
    std::vector<uint16_t> samples(static_cast<size_t>(3 * width * height));
    // The cast keeps the low 16 of the generator's 32 bits. The standard fixes the sequence of
    // mt19937 for a given seed, so a failure repeats with the same frame.
    for (uint16_t& s : samples) s = static_cast<uint16_t>(random());
    return rgb48(width, height, samples);
}

// Each sample's exact value before any bit is dropped: its weighted sum in
// output codes, plus the offset. The weights are the reference's; the sums
// are taken in 64 bits, as real numbers would be.
struct exact_sums {
    std::vector<std::vector<double>> rows;  // in the order Cb Y0 Cr Y1 ...
};
exact_sums exact(const frame& f, const ppm2uyvy_options& options) {
    const reference::weights& w = reference::kWeights[options.matrix];
    const bool ten = options.format == PPM2UYVY_V210;
    // How much of a weighted sum makes one output code. The weights are the same for both formats;
    // the pixels' scale differs, and the divisor with it. Being a power of two, it divides without
    // rounding error, so the bounds in the tests need no allowance for floating point.
    const double unit = ten ? 1 << 20 : 1 << 16;
    const double luma_offset = ten ? 64 : 16, chroma_offset = ten ? 512 : 128;
    const auto weigh = [](const int32_t (&weights)[3], const reference::pixel& p) {
        return static_cast<double>(int64_t{weights[0]} * p.red + int64_t{weights[1]} * p.green +
                                   int64_t{weights[2]} * p.blue);
    };
    exact_sums sums;
    reference::pixel last{};
    bool first_row = true;
    for (const std::vector<reference::pixel>& row : reference_rows(f, options)) {
        std::vector<double> values;
        // With the carry edge the left neighbour of a row's first pixel is the last pixel of the
        // row above. The frame's first row has none, and the null pointer makes that quarter of
        // the filter contribute zero.
        const reference::pixel* before = first_row ? nullptr : &last;
        // With the repeat edge the first pixel is its own left neighbour, so nothing from another
        // row enters the sums.
        if (options.chroma_edge == PPM2UYVY_EDGE_REPEAT) before = &row[0];
        // Chroma is centred on the first pixel of each pair: a quarter of the pixel before, half
        // of this one, a quarter of the next. Pixels are taken in twos, so widths must be even for
        // the samples to line up with those of samples_of; the widths used in these tests are.
        for (size_t i = 0; i + 1 < row.size(); i += 2) {
            const double cb_before = before ? weigh(w.cb_quarter, *before) : 0;
            const double cr_before = before ? weigh(w.cr_quarter, *before) : 0;
            values.push_back((cb_before + weigh(w.cb_half, row[i]) + weigh(w.cb_quarter, row[i + 1])) / unit +
                             chroma_offset);
            values.push_back(weigh(w.luma, row[i]) / unit + luma_offset);
            values.push_back((cr_before + weigh(w.cr_half, row[i]) + weigh(w.cr_quarter, row[i + 1])) / unit +
                             chroma_offset);
            values.push_back(weigh(w.luma, row[i + 1]) / unit + luma_offset);
            // The pair's second pixel is the left neighbour of the next pair, so it is weighed in
            // both.
            before = &row[i + 1];
        }
        last = row.back();
        first_row = false;
        sums.rows.push_back(values);
    }
    return sums;
}

// These constants also serve as indices into reference::kWeights.
const int kMatrices[] = {PPM2UYVY_BT601, PPM2UYVY_BT709, PPM2UYVY_BT2020};

// The greys differ from pixel to pixel, so the chroma terms cannot merely cancel between equal
// neighbours as they would in a flat field: each filter tap has to give zero for a grey by itself.
// That is also why the carry edge, which lacks a neighbour at the frame's start, must still give
// 512.
TEST(TenBits, GreysOfAnyDepthHaveChroma512) {
    std::mt19937 random(1);
    for (const int matrix : kMatrices) {
        for (const int edge : {PPM2UYVY_EDGE_CARRY, PPM2UYVY_EDGE_REPEAT}) {
            for (const int rounding : {PPM2UYVY_ROUND_CARRY, PPM2UYVY_ROUND_NEAREST}) {
                const ppm2uyvy_options options = make_options(matrix, edge, PPM2UYVY_V210, rounding);
                for (const int layout : {PPM2UYVY_GRAY8, PPM2UYVY_GRAY16, PPM2UYVY_RGB24, PPM2UYVY_RGB48}) {
                    // A different random grey in every pixel.
                    frame f = uniform(layout, 100, 3, {0});
                    const size_t pixel = reference::bytes_per_pixel(layout);
                    // Bytes in one sample, the step at which the same grey is written into each
                    // component of the pixel.
                    const size_t sample = layout == PPM2UYVY_GRAY16 || layout == PPM2UYVY_RGB48 ? 2 : 1;
                    for (size_t i = 0; i < f.pixels.size(); i += pixel) {
                        const uint16_t grey = static_cast<uint16_t>(random());
                        for (size_t c = 0; c < pixel; c += sample) std::memcpy(&f.pixels[i + c], &grey, sample);
                    }
                    for (const std::vector<uint32_t>& row : samples_of(convert(f, options), f, PPM2UYVY_V210)) {
                        // Even positions are Cb and Cr; the luma at odd positions varies with the
                        // grey and is left unchecked here.
                        for (size_t k = 0; k < row.size(); k += 2) {
                            ASSERT_EQ(row[k], 512u) << "layout " << layout << ", matrix " << matrix;
                        }
                    }
                }
            }
        }
    }
}

// Black is 64; white of any depth is 940, whose excess of 2304 / 2^20 a
// sample feeds back, so that one run's 456th luma sample is 941.
TEST(TenBits, BlackIs64AndWhiteFeedsBackItsExcess) {
    for (const int matrix : kMatrices) {
        const ppm2uyvy_options options = make_options(matrix, PPM2UYVY_EDGE_REPEAT, PPM2UYVY_V210, PPM2UYVY_ROUND_CARRY);
        const frame whites[] = {uniform(PPM2UYVY_RGB24, 1000, 1, {255}), uniform(PPM2UYVY_RGB48, 1000, 1, {65535}),
                                uniform(PPM2UYVY_GRAY16, 1000, 1, {65535}),
                                // x2rgb10: every 10-bit field 1023.
                                uniform(PPM2UYVY_X2RGB10, 1000, 1, {0xFF, 0xFF, 0xFF, 0x3F})};
        for (const frame& white : whites) {
            const std::vector<uint32_t> row = samples_of(convert(white, options), white, PPM2UYVY_V210)[0];
            for (size_t pixel = 0; pixel < 456; ++pixel) {
                // After 455 samples the carry is 455 * 2304 = 1048320, just short of 2^20 =
                // 1048576. The 456th, at index 455, brings it to 1050624, which passes a whole
                // code and gives 941. Each white must reach the same scaled value for the step to
                // fall at this pixel in all four layouts.
                ASSERT_EQ(row[2 * pixel + 1], pixel < 455 ? 940u : 941u)
                    << "pixel " << pixel << ", layout " << white.layout << ", matrix " << matrix;
            }
        }
        // v210 packs six pixels to a group, and 98 leaves two over, so the end of a partly filled
        // group is checked too. Black has no fraction to carry, so both rows are exact throughout.
        const frame black = uniform(PPM2UYVY_RGB24, 98, 2, {0});
        for (const std::vector<uint32_t>& row : samples_of(convert(black, options), black, PPM2UYVY_V210)) {
            for (size_t k = 0; k < row.size(); ++k) ASSERT_EQ(row[k], k % 2 ? 64u : 512u);
        }
    }
}

// The ideal conversion in real numbers: Kr and Kb, studio levels (876 luma
// codes over 64, 896 chroma codes about 512), the same 1/4-1/2-1/4 filter,
// from samples on 0..1.
std::vector<std::vector<double>> ideal(const frame& f, double kr, double kb) {
    // Green takes what is left, so the three weights sum to one and white has a luma of exactly 1,
    // that is 64 + 876 = 940.
    const double kg = 1 - kr - kb;
    std::vector<std::vector<double>> rows;
    for (int y = 0; y < f.height; ++y) {
        std::vector<double> r, g, b;
        for (int x = 0; x < f.width; ++x) {
            uint16_t s[3];
            // Reads three 16-bit samples at six bytes a pixel, so the frame must be RGB48.
            std::memcpy(s, &f.pixels[(static_cast<size_t>(y * f.width + x)) * 6], 6);
            r.push_back(s[0] / 65535.0);
            g.push_back(s[1] / 65535.0);
            b.push_back(s[2] / 65535.0);
        }
        const auto luma = [&](size_t i) { return kr * r[i] + kg * g[i] + kb * b[i]; };
        // The divisor brings the colour difference to -0.5..0.5. Pure blue gives (1 - kb) / (2 *
        // (1 - kb)) = 0.5, hence code 512 + 448 = 960.
        const auto cb = [&](size_t i) { return (b[i] - luma(i)) / (2 * (1 - kb)); };
        const auto cr = [&](size_t i) { return (r[i] - luma(i)) / (2 * (1 - kr)); };
        std::vector<double> values;
        for (size_t i = 0; i + 1 < r.size(); i += 2) {
            // Because the edge is fixed here, the result can be compared only with output made
            // with PPM2UYVY_EDGE_REPEAT.
            const size_t before = i == 0 ? 0 : i - 1;  // the repeat edge
            values.push_back(512 + 896 * (cb(before) / 4 + cb(i) / 2 + cb(i + 1) / 4));
            values.push_back(64 + 876 * luma(i));
            values.push_back(512 + 896 * (cr(before) / 4 + cr(i) / 2 + cr(i + 1) / 4));
            values.push_back(64 + 876 * luma(i + 1));
        }
        rows.push_back(values);
    }
    return rows;
}

// Carry rounding keeps each sample within a code of its exact sum (the
// carried fraction is below one), and within 1.05 codes of the ideal
// conversion for the matrices whose weights are derived exactly.
TEST(TenBits, SamplesLieWithinACodeOfTheirSums) {
    std::mt19937 random(3);
    const frame f = random_rgb48(random, 258, 6);
    for (const int matrix : kMatrices) {
        const ppm2uyvy_options options = make_options(matrix, PPM2UYVY_EDGE_REPEAT, PPM2UYVY_V210, PPM2UYVY_ROUND_CARRY);
        const auto samples = samples_of(convert(f, options), f, PPM2UYVY_V210);
        const exact_sums sums = exact(f, options);
        // BT.601 gets an empty table, which switches off the second check below and leaves the
        // comparison with the exact sums.
        const auto ideal_rows = matrix == PPM2UYVY_BT709    ? ideal(f, 0.2126, 0.0722)
                                : matrix == PPM2UYVY_BT2020 ? ideal(f, 0.2627, 0.0593)
                                                            : std::vector<std::vector<double>>{};
        for (size_t y = 0; y < samples.size(); ++y) {
            for (size_t k = 0; k < samples[y].size(); ++k) {
                // A sample is the whole part of its sum plus a carry of 0 up to but not including
                // 1, so it may lie on either side of the sum. White's sum of about 940.0022 gives
                // 940 at first and 941 once the carry is nearly full, an error of about 0.998. The
                // subtraction is done in double, so it cannot wrap below zero.
                ASSERT_LT(std::abs(samples[y][k] - sums.rows[y][k]), 1.0) << "matrix " << matrix << ", sample " << k;
                if (!ideal_rows.empty()) {
                    // The extra 0.05 leaves room for the difference between the integer weights
                    // and the real coefficients.
                    ASSERT_LT(std::abs(samples[y][k] - ideal_rows[y][k]), 1.05) << "matrix " << matrix << ", sample " << k;
                }
            }
        }
    }
}

// With the repeat edge, a flat field's samples average to their exact sum,
// because every dropped fraction is fed back.
TEST(TenBits, FlatFieldsAverageToTheirExactSums) {
    std::mt19937 random(4);
    for (int colour = 0; colour < 12; ++colour) {
        const std::vector<uint16_t> rgb = {static_cast<uint16_t>(random()), static_cast<uint16_t>(random()),
                                           static_cast<uint16_t>(random())};
        const frame f = uniform(PPM2UYVY_RGB48, 960, 8, rgb);
        for (const int matrix : kMatrices) {
            const ppm2uyvy_options options =
                make_options(matrix, PPM2UYVY_EDGE_REPEAT, PPM2UYVY_V210, PPM2UYVY_ROUND_CARRY);
            const auto samples = samples_of(convert(f, options), f, PPM2UYVY_V210);
            const exact_sums sums = exact(f, options);
            // Cb, the pair's first luma, Cr and its second luma are averaged separately, so an
            // error that favours one luma position is not hidden by the other.
            for (size_t component = 0; component < 4; component += 1) {
                double total = 0;
                size_t count = 0;
                for (const auto& row : samples) {
                    for (size_t k = component; k < row.size(); k += 4, ++count) total += row[k];
                }
                // Each average covers 480 pairs in 8 rows, 3840 samples. Dropping the fractions
                // without feeding them back would shift it by the whole fraction, far more than
                // 0.01 for most colours. The first four sums stand for the whole frame, since in a
                // flat field with the repeat edge each pair has the same ones.
                EXPECT_NEAR(total / static_cast<double>(count), sums.rows[0][component], 0.01)
                    << "colour " << colour << ", matrix " << matrix << ", component " << component;
            }
        }
    }
}

// The ramp climbs about 17 input steps a pixel, while a luma code spans 65535 / 876, or about 75,
// so each code has roughly four pixels in which to appear. A conversion that cut the input to
// eight bits would offer at most 256 different greys and leave gaps.
TEST(TenBits, SixteenBitRampUsesEveryLumaCode) {
    std::vector<uint16_t> ramp;
    for (int x = 0; x < 3840; ++x) {
        // Adding half the divisor rounds to nearest. The ends are exact: x = 0 gives 0 and x =
        // 3839 gives 65535. The largest product, about 252 million, fits an int.
        const auto v = static_cast<uint16_t>((x * 65535 + 3839 / 2) / 3839);
        ramp.insert(ramp.end(), {v, v, v});
    }
    const frame f = rgb48(3840, 1, ramp);
    for (const int matrix : kMatrices) {
        for (const int rounding : {PPM2UYVY_ROUND_CARRY, PPM2UYVY_ROUND_NEAREST}) {
            const auto row = samples_of(convert(f, make_options(matrix, PPM2UYVY_EDGE_REPEAT, PPM2UYVY_V210, rounding)),
                                        f, PPM2UYVY_V210)[0];
            std::set<uint32_t> codes;
            // Luma is at the odd positions. Codes outside 64..940 would not fail the test, which
            // asks only that none inside is missing.
            for (size_t k = 1; k < row.size(); k += 2) codes.insert(row[k]);
            for (uint32_t code = 64; code <= 940; ++code) {
                ASSERT_TRUE(codes.count(code)) << "no luma " << code << ", matrix " << matrix << ", rounding " << rounding;
            }
        }
    }
}

// Nearest rounding feeds nothing forward, so equal pixels must give equal codes wherever they
// stand. Carry rounding would fail this, as white's occasional 941 shows.
TEST(Nearest, FlatFieldsAreFlat) {
    std::mt19937 random(5);
    for (int colour = 0; colour < 12; ++colour) {
        const std::vector<uint16_t> rgb = {static_cast<uint16_t>(random()), static_cast<uint16_t>(random()),
                                           static_cast<uint16_t>(random())};
        for (const int layout : {PPM2UYVY_RGB48, PPM2UYVY_BGRA}) {
            const frame f = uniform(layout, 200, 4, rgb);
            for (const int matrix : kMatrices) {
                for (const int format : {PPM2UYVY_UYVY, PPM2UYVY_V210}) {
                    const auto samples = samples_of(
                        convert(f, make_options(matrix, PPM2UYVY_EDGE_REPEAT, format, PPM2UYVY_ROUND_NEAREST)), f,
                        format);
                    for (const auto& row : samples) {
                        for (size_t k = 0; k < row.size(); ++k) {
                            // Each sample is compared with the one of its kind in the frame's
                            // first pair, which also checks that rows agree with one another.
                            ASSERT_EQ(row[k], samples[0][k % 4]) << "colour " << colour << ", format " << format;
                        }
                    }
                }
            }
        }
    }
}

// 75% colour bars give the standard codes (Y, Cb, Cr) at 8 and 10 bits.
TEST(Nearest, ColourBarsGiveTheStandardCodes) {
    struct bar {
        int red, green, blue;  // on or off
        uint32_t eight[3], ten[3];
    };
    const bar bars[] = {
        {1, 1, 1, {180, 128, 128}, {721, 512, 512}}, {1, 1, 0, {168, 44, 136}, {674, 176, 543}},
        {0, 1, 1, {145, 147, 44}, {581, 589, 176}},  {0, 1, 0, {133, 63, 52}, {534, 253, 207}},
        {1, 0, 1, {63, 193, 204}, {251, 771, 817}},  {1, 0, 0, {51, 109, 212}, {204, 435, 848}},
        {0, 0, 1, {28, 212, 120}, {111, 848, 481}},
    };
    constexpr int kBar = 48;
    std::vector<uint16_t> eight_bit, sixteen_bit;
    for (const bar& b : bars) {
        for (int x = 0; x < kBar; ++x) {
            for (const int on : {b.red, b.green, b.blue}) {
                // Three quarters of full scale, rounded: 0.75 * 255 = 191.25 and 0.75 * 65535 =
                // 49151.25. White's luma follows as 16 + 219 * 191 / 255, about 180, and 64 + 876
                // * 0.75 = 721.
                eight_bit.push_back(static_cast<uint16_t>(on ? 191 : 0));
                sixteen_bit.push_back(static_cast<uint16_t>(on ? 49151 : 0));
            }
        }
    }
    frame eight{PPM2UYVY_RGB24, kBar * 7, 2, {}};
    for (const uint16_t s : eight_bit) eight.pixels.push_back(static_cast<uint8_t>(s));
    eight.pixels.insert(eight.pixels.end(), eight.pixels.begin(), eight.pixels.end());
    std::vector<uint16_t> two_rows = sixteen_bit;
    two_rows.insert(two_rows.end(), sixteen_bit.begin(), sixteen_bit.end());
    const frame sixteen = rgb48(kBar * 7, 2, two_rows);

    const auto check = [&](const frame& f, int format) {
        const auto rows = samples_of(
            convert(f, make_options(PPM2UYVY_BT709, PPM2UYVY_EDGE_REPEAT, format, PPM2UYVY_ROUND_NEAREST)), f, format);
        for (const auto& row : rows) {
            for (size_t n = 0; n < std::size(bars); ++n) {
                // A bar of 48 pixels covers 24 pairs, so bar 1 is checked over pairs 25 to 47. Its
                // last pair needs no exception: the filter reaches one pixel to the right of the
                // pair's first, which is still inside the bar.
                const uint32_t* codes = format == PPM2UYVY_V210 ? bars[n].ten : bars[n].eight;
                // Every pair but the bar's first, whose chroma blends with the bar before.
                for (size_t pair = n * kBar / 2 + 1; pair < (n + 1) * kBar / 2; ++pair) {
                    const uint32_t* s = &row[4 * pair];
                    // The table lists Y, Cb, Cr while the samples run Cb, Y0, Cr, Y1, hence the
                    // crossed indices here and below.
                    ASSERT_EQ(s[1], codes[0]) << "bar " << n << ", format " << format;
                    ASSERT_EQ(s[3], codes[0]) << "bar " << n << ", format " << format;
                    ASSERT_EQ(s[0], codes[1]) << "bar " << n << ", format " << format;
                    ASSERT_EQ(s[2], codes[2]) << "bar " << n << ", format " << format;
                }
            }
        }
    };
    check(eight, PPM2UYVY_UYVY);
    check(sixteen, PPM2UYVY_V210);
}

// The carry edge is included because it concerns which pixel stands to the left of a row, not how
// fractions are rounded; exact follows the same edge rule, so the bound holds for both.
TEST(Nearest, SamplesLieWithinHalfACodeOfTheirSums) {
    std::mt19937 random(6);
    const frame f = random_rgb48(random, 130, 5);
    for (const int matrix : kMatrices) {
        for (const int edge : {PPM2UYVY_EDGE_CARRY, PPM2UYVY_EDGE_REPEAT}) {
            for (const int format : {PPM2UYVY_UYVY, PPM2UYVY_V210}) {
                const ppm2uyvy_options options = make_options(matrix, edge, format, PPM2UYVY_ROUND_NEAREST);
                const auto samples = samples_of(convert(f, options), f, format);
                const exact_sums sums = exact(f, options);
                for (size_t y = 0; y < samples.size(); ++y) {
                    for (size_t k = 0; k < samples[y].size(); ++k) {
                        // The bound includes 0.5 itself, since a sum halfway between two codes is
                        // that far from either.
                        ASSERT_LE(std::abs(samples[y][k] - sums.rows[y][k]), 0.5)
                            << "matrix " << matrix << ", edge " << edge << ", format " << format << ", row " << y
                            << ", sample " << k;
                    }
                }
            }
        }
    }
}

// With the repeat edge and nearest rounding each row stands alone: a frame
// converted in slices of rows, each a frame of its own, gives the whole
// frame's bytes.
TEST(Nearest, SlicesOfRowsGiveTheWholeFrame) {
    std::mt19937 random(7);
    for (const int layout : {PPM2UYVY_RGB24, PPM2UYVY_BGRA, PPM2UYVY_GRAY8, PPM2UYVY_RGB48}) {
        frame f{layout, 150, 9, bytes(reference::bytes_per_pixel(layout) * 150 * 9)};
        for (uint8_t& b : f.pixels) b = static_cast<uint8_t>(random());
        for (const int format : {PPM2UYVY_UYVY, PPM2UYVY_YUYV, PPM2UYVY_V210}) {
            const ppm2uyvy_options options =
                make_options(PPM2UYVY_BT709, PPM2UYVY_EDGE_REPEAT, format, PPM2UYVY_ROUND_NEAREST);
            const bytes whole = convert(f, options);
            const size_t out_row = reference::row_bytes(format, 150);
            bytes sliced;
            // The heights must add up to the frame's 9 rows, or the joined slices could not equal
            // the whole. They differ so that slices start at rows 0, 2 and 6.
            for (const int rows : {2, 4, 3}) {
                // The rows finished so far are worked out from the bytes already joined, so the
                // next slice starts where the last one ended.
                const int done = static_cast<int>(sliced.size() / out_row);
                frame slice{layout, 150, rows, {}};
                slice.pixels.assign(f.pixels.begin() + static_cast<ptrdiff_t>(row_bytes(f) * static_cast<size_t>(done)),
                                    f.pixels.begin() + static_cast<ptrdiff_t>(row_bytes(f) * static_cast<size_t>(done + rows)));
                // The slice goes through convert as well, so each path is checked on the short
                // frames and not just on the whole one.
                const bytes part = convert(slice, options);
                sliced.insert(sliced.end(), part.begin(), part.end());
            }
            EXPECT_TRUE(sliced == whole) << "layout " << layout << ", format " << format;
        }
    }
}

}  // namespace
