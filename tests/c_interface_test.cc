// The C interface: its argument checks, strides either way, and frames of
// every layout giving, on every path and with every option, the bytes the
// program writes for the same pixels as a PPM or PGM.
#include "ppm2uyvy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert_internal.h"
#include "program.h"

namespace {

using bytes = std::vector<uint8_t>;

// A frame's pixels and the layouts' bytes of them.
struct picture {
    int width, height;
    std::vector<uint16_t> red, green, blue, alpha;  // 16-bit samples

    uint8_t high(const std::vector<uint16_t>& samples, size_t i) const {
        return static_cast<uint8_t>(samples[i] >> 8);
    }
    // Row-major, rows `stride` bytes apart (padding filled with junk).
    bytes in_layout(ppm2uyvy_layout layout, size_t stride) const {
        const ppm2uyvy::layout_info& info = ppm2uyvy::kLayouts[layout];
        bytes frame(stride * static_cast<size_t>(height), 0xEE);
        for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
            for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
                const size_t i = y * static_cast<size_t>(width) + x;
                uint8_t* p = &frame[y * stride + info.bytes_per_pixel * x];
                if (layout == PPM2UYVY_RGB48 || layout == PPM2UYVY_GRAY16) {
                    const uint16_t samples[3] = {red[i], green[i], blue[i]};
                    for (size_t c = 0; c < (layout == PPM2UYVY_RGB48 ? 3u : 1u); ++c) {
                        std::memcpy(p + 2 * c, &samples[c], 2);  // this machine's byte order
                    }
                } else if (layout == PPM2UYVY_GRAY8) {
                    p[0] = high(red, i);
                } else {
                    if (info.bytes_per_pixel == 4) std::memset(p, high(alpha, i), 4);
                    p[info.red] = high(red, i);
                    p[info.green] = high(green, i);
                    p[info.blue] = high(blue, i);
                }
            }
        }
        return frame;
    }
    // The same pixels as the program reads them: P6 or P5, 8 or 16 bits.
    std::string as_image(bool grey, bool wide) const {
        std::string image = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                            std::to_string(height) + "\n" + (wide ? "65535" : "255") + "\n";
        for (size_t i = 0; i < red.size(); ++i) {
            for (const std::vector<uint16_t>* samples : {&red, &green, &blue}) {
                image += static_cast<char>((*samples)[i] >> 8);
                if (wide) image += static_cast<char>((*samples)[i] & 0xFF);
                if (grey) break;
            }
        }
        return image;
    }
};

picture random_picture(int width, int height, unsigned seed, bool grey) {
    std::mt19937 random(seed);
    picture p{width, height, {}, {}, {}, {}};
    for (int i = 0; i < width * height; ++i) {
        const auto sample = [&] { return static_cast<uint16_t>(random()); };
        p.red.push_back(sample());
        p.green.push_back(grey ? p.red.back() : sample());
        p.blue.push_back(grey ? p.red.back() : sample());
        p.alpha.push_back(sample());
    }
    return p;
}

int convert(const bytes& frame, ptrdiff_t src_stride, ppm2uyvy_layout layout, const picture& p,
            bytes& out, ptrdiff_t dst_stride, const ppm2uyvy_options* options) {
    return ppm2uyvy_convert_frame(frame.data(), src_stride, layout, p.width, p.height, out.data(),
                                  dst_stride, options);
}

// For each layout, on every path and with every option: the program's bytes.
TEST(CInterface, EveryLayoutGivesTheProgramsBytes) {
    constexpr int kWidth = 70;
    constexpr int kHeight = 5;
    const picture colour = random_picture(kWidth, kHeight, 1, false);
    const picture grey = random_picture(kWidth, kHeight, 2, true);
    for (const option_set& set : every_option_set()) {
        const ppm2uyvy_options options{set.matrix, set.chroma_edge, set.order};
        const std::string& arguments = set.arguments;
        // What the program writes, by [grey][wide].
        std::string expected[2][2];
        for (int is_grey = 0; is_grey < 2; ++is_grey) {
            for (int wide = 0; wide < 2; ++wide) {
                const program_result result =
                    run_program(arguments, (is_grey ? grey : colour).as_image(is_grey, wide));
                ASSERT_EQ(result.status, 0) << result.err;
                expected[is_grey][wide] = result.out;
            }
        }
        for (int layout = PPM2UYVY_RGB24; layout <= PPM2UYVY_GRAY16; ++layout) {
            const bool is_grey = layout == PPM2UYVY_GRAY8 || layout == PPM2UYVY_GRAY16;
            const bool wide = layout == PPM2UYVY_RGB48 || layout == PPM2UYVY_GRAY16;
            const picture& p = is_grey ? grey : colour;
            const auto l = static_cast<ppm2uyvy_layout>(layout);
            const size_t row = ppm2uyvy::kLayouts[layout].bytes_per_pixel * kWidth;
            const bytes frame = p.in_layout(l, row);
            for (const ppm2uyvy::convert_path& path : ppm2uyvy::convert_paths()) {
                ppm2uyvy::convert_use_path(path.name);
                bytes out(2 * kWidth * kHeight);
                ASSERT_EQ(convert(frame, static_cast<ptrdiff_t>(row), l, p, out, 2 * kWidth, &options),
                          PPM2UYVY_OK);
                EXPECT_EQ(std::string(out.begin(), out.end()), expected[is_grey][wide])
                    << arguments << ", layout " << layout << ", path " << path.name;
            }
            ppm2uyvy::convert_use_path(ppm2uyvy::convert_paths().back().name);
        }
    }
}

// Padded rows and bottom-up frames (the top row's address, a negative
// stride) give the frame's bytes; nothing between output rows is touched.
TEST(CInterface, StridesMayPadAndRunBackwards) {
    const picture p = random_picture(34, 6, 3, false);
    const size_t row = 4 * 34;
    bytes tight_out(2 * 34 * 6);
    ASSERT_EQ(convert(p.in_layout(PPM2UYVY_BGRA, row), static_cast<ptrdiff_t>(row), PPM2UYVY_BGRA, p,
                      tight_out, 2 * 34, nullptr),
              PPM2UYVY_OK);

    const size_t padded = row + 13;
    const bytes padded_frame = p.in_layout(PPM2UYVY_BGRA, padded);
    bytes flipped(padded_frame.size());
    for (size_t y = 0; y < 6; ++y) {
        std::memcpy(&flipped[(5 - y) * padded], &padded_frame[y * padded], padded);
    }
    constexpr ptrdiff_t kOutStride = 2 * 34 + 7;
    for (const bool bottom_up : {false, true}) {
        bytes out(kOutStride * 6, 0x5A);
        const uint8_t* top = bottom_up ? &flipped[5 * padded] : padded_frame.data();
        uint8_t* out_top = bottom_up ? &out[5 * kOutStride] : out.data();
        ASSERT_EQ(ppm2uyvy_convert_frame(top, bottom_up ? -static_cast<ptrdiff_t>(padded) : static_cast<ptrdiff_t>(padded),
                                         PPM2UYVY_BGRA, 34, 6, out_top, bottom_up ? -kOutStride : kOutStride, nullptr),
                  PPM2UYVY_OK);
        for (size_t y = 0; y < 6; ++y) {
            const size_t stored = bottom_up ? 5 - y : y;
            EXPECT_EQ(bytes(&out[stored * kOutStride], &out[stored * kOutStride] + 2 * 34),
                      bytes(&tight_out[y * 2 * 34], &tight_out[(y + 1) * 2 * 34]))
                << (bottom_up ? "bottom-up" : "top-down") << ", row " << y;
            for (size_t k = 2 * 34; k < static_cast<size_t>(kOutStride); ++k) {
                EXPECT_EQ(out[stored * kOutStride + k], 0x5A) << "padding written in row " << y;
            }
        }
    }
}

// Bad arguments return their code, write nothing, and say what was wrong.
TEST(CInterface, BadArgumentsAreRefusedUntouched) {
    uint8_t src[64] = {};
    uint8_t dst[64];
    const ppm2uyvy_options good{};
    struct bad_call {
        const char* name;
        const void* src;
        ptrdiff_t src_stride;
        int layout;
        int width, height;
        void* dst;
        ptrdiff_t dst_stride;
        ppm2uyvy_options options;
        int code;
    };
    const bad_call calls[] = {
        {"null_src", nullptr, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, good, PPM2UYVY_ERROR_NULL_BUFFER},
        {"null_dst", src, 12, PPM2UYVY_RGB24, 4, 2, nullptr, 8, good, PPM2UYVY_ERROR_NULL_BUFFER},
        {"null_even_when_empty", nullptr, 0, PPM2UYVY_RGB24, 0, 0, dst, 0, good, PPM2UYVY_ERROR_NULL_BUFFER},
        {"odd_width", src, 12, PPM2UYVY_RGB24, 3, 2, dst, 8, good, PPM2UYVY_ERROR_ODD_WIDTH},
        {"negative_width", src, 12, PPM2UYVY_RGB24, -2, 2, dst, 8, good, PPM2UYVY_ERROR_NEGATIVE_SIZE},
        {"negative_height", src, 12, PPM2UYVY_RGB24, 4, -1, dst, 8, good, PPM2UYVY_ERROR_NEGATIVE_SIZE},
        {"short_src_stride", src, 11, PPM2UYVY_RGB24, 4, 2, dst, 8, good, PPM2UYVY_ERROR_SHORT_STRIDE},
        {"short_negative_src_stride", src + 40, -15, PPM2UYVY_RGBA, 4, 2, dst, 8, good, PPM2UYVY_ERROR_SHORT_STRIDE},
        {"short_dst_stride", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 7, good, PPM2UYVY_ERROR_SHORT_STRIDE},
        {"short_16bit_stride", src, 23, PPM2UYVY_RGB48, 4, 2, dst, 8, good, PPM2UYVY_ERROR_SHORT_STRIDE},
        {"rows_overflow", src, PTRDIFF_MAX / 2, PPM2UYVY_RGB24, 4, 4, dst, 8, good, PPM2UYVY_ERROR_SIZE_OVERFLOW},
        {"stride_min", src, PTRDIFF_MIN, PPM2UYVY_RGB24, 4, 2, dst, 8, good, PPM2UYVY_ERROR_SIZE_OVERFLOW},
        {"huge_output_rows", src, 12, PPM2UYVY_GRAY8, 2, INT_MAX, dst, PTRDIFF_MAX / 4, good, PPM2UYVY_ERROR_SIZE_OVERFLOW},
        {"layout_negative", src, 12, -1, 4, 2, dst, 8, good, PPM2UYVY_ERROR_UNKNOWN_LAYOUT},
        {"layout_past_last", src, 12, PPM2UYVY_GRAY16 + 1, 4, 2, dst, 8, good, PPM2UYVY_ERROR_UNKNOWN_LAYOUT},
        {"matrix", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, {3, 0, 0}, PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"edge", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, {0, -1, 0}, PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"order", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, {0, 0, 4}, PPM2UYVY_ERROR_UNKNOWN_OPTION},
    };
    for (const bad_call& call : calls) {
        std::memset(dst, 0x77, sizeof dst);
        ppm2uyvy_layout layout;
        std::memcpy(&layout, &call.layout, sizeof layout);
        EXPECT_EQ(ppm2uyvy_convert_frame(call.src, call.src_stride, layout, call.width, call.height,
                                         call.dst, call.dst_stride, &call.options),
                  call.code)
            << call.name;
        for (uint8_t b : dst) ASSERT_EQ(b, 0x77) << call.name << " wrote to dst";
    }
    // Every code has its own message.
    std::vector<std::string> messages;
    for (int code = PPM2UYVY_OK; code >= PPM2UYVY_ERROR_UNKNOWN_OPTION; --code) {
        messages.emplace_back(ppm2uyvy_strerror(code));
        EXPECT_EQ(std::count(messages.begin(), messages.end(), messages.back()), 1) << code;
    }
    EXPECT_STREQ(ppm2uyvy_strerror(-99), "unknown error code");
    EXPECT_STREQ(ppm2uyvy_strerror(1), "unknown error code");
    EXPECT_STREQ(ppm2uyvy_version(), PPM2UYVY_VERSION);
}

// An empty frame converts nothing, successfully; a frame of one row needs
// no more than that row.
TEST(CInterface, EmptyFramesAndSingleRows) {
    uint8_t src[6] = {255, 0, 0, 255, 0, 0};
    uint8_t dst[4] = {1, 2, 3, 4};
    EXPECT_EQ(ppm2uyvy_convert_frame(src, 0, PPM2UYVY_RGB24, 0, 5, dst, 0, nullptr), PPM2UYVY_OK);
    EXPECT_EQ(ppm2uyvy_convert_frame(src, 6, PPM2UYVY_RGB24, 2, 0, dst, 4, nullptr), PPM2UYVY_OK);
    EXPECT_EQ(bytes(dst, dst + 4), (bytes{1, 2, 3, 4}));
    EXPECT_EQ(ppm2uyvy_convert_frame(src, 6, PPM2UYVY_RGB24, 2, 1, dst, 4, nullptr), PPM2UYVY_OK);
    EXPECT_EQ(bytes(dst, dst + 4), (bytes{99, 81, 211, 81}));
}

}  // namespace
