// The C interface: its argument checks, strides either way, and frames of
// every layout giving, on every path and with every option, the tests'
// reference's bytes and the bytes the program writes for the same pixels as
// a PPM or PGM, even where a frame ends at memory that cannot be read.
#include "ppm2uyvy.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "convert_internal.h"
#include "program.h"
#include "reference.h"
#include "tested_path.h"

namespace {

using bytes = std::vector<uint8_t>;

// Where each layout keeps red, green, blue and alpha, as its name spells
// them out, byte by byte.
struct layout_bytes {
    size_t bytes_per_pixel, red, green, blue, alpha;
};
const layout_bytes kLayoutBytes[] = {
    {3, 0, 1, 2, 0},  // R G B
    {3, 2, 1, 0, 0},  // B G R
    {4, 0, 1, 2, 3},  // R G B A
    {4, 2, 1, 0, 3},  // B G R A
    {4, 1, 2, 3, 0},  // A R G B
    {4, 3, 2, 1, 0},  // A B G R
    {1, 0, 0, 0, 0},  // grey
    {6, 0, 2, 4, 0},  // R G B, 16 bits each
    {2, 0, 0, 0, 0},  // grey, 16 bits
    {4, 0, 0, 0, 0},  // a little-endian word: 2 bits ignored, then R G B, 10 bits each
    {8, 0, 2, 4, 6},  // R G B A, 16 bits each
    {8, 2, 4, 6, 0},  // A R G B, 16 bits each
    {4, 0, 1, 2, 3},  // R G B x
    {4, 2, 1, 0, 3},  // B G R x
    {4, 1, 2, 3, 0},  // x R G B
    {4, 3, 2, 1, 0},  // x B G R
};

// The options of a set of the program's arguments.
ppm2uyvy_options options_of(const option_set& set) {
    ppm2uyvy_options options = PPM2UYVY_OPTIONS_INIT;
    options.matrix = set.matrix;
    options.chroma_edge = set.chroma_edge;
    options.format = set.format;
    options.rounding = set.rounding;
    return options;
}

size_t row_bytes(const ppm2uyvy_options& options, int width) {
    return reference::row_bytes(options.format, static_cast<size_t>(width));
}

// A frame's pixels and the layouts' bytes of them.
struct picture {
    int width, height;
    std::vector<uint16_t> red, green, blue, alpha;  // 16-bit samples

    uint8_t high(const std::vector<uint16_t>& samples, size_t i) const {
        return static_cast<uint8_t>(samples[i] >> 8);
    }
    // Row-major, rows `stride` bytes apart (padding filled with junk).
    bytes in_layout(ppm2uyvy_layout layout, size_t stride) const {
        const layout_bytes& info = kLayoutBytes[layout];
        bytes frame(stride * static_cast<size_t>(height), 0xEE);
        for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
            for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
                const size_t i = y * static_cast<size_t>(width) + x;
                uint8_t* p = &frame[y * stride + info.bytes_per_pixel * x];
                if (layout == PPM2UYVY_RGB48 || layout == PPM2UYVY_GRAY16 || layout == PPM2UYVY_RGBA64 ||
                    layout == PPM2UYVY_ARGB64) {
                    // In this machine's byte order.
                    std::memcpy(p + info.red, &red[i], 2);
                    if (layout == PPM2UYVY_GRAY16) continue;
                    std::memcpy(p + info.green, &green[i], 2);
                    std::memcpy(p + info.blue, &blue[i], 2);
                    if (layout != PPM2UYVY_RGB48) std::memcpy(p + info.alpha, &alpha[i], 2);
                } else if (layout == PPM2UYVY_X2RGB10) {
                    // The samples' top 10 bits; the top 2 bits of the word are junk.
                    const uint32_t word = uint32_t{alpha[i]} >> 14 << 30 | uint32_t{red[i]} >> 6 << 20 |
                                          uint32_t{green[i]} >> 6 << 10 | uint32_t{blue[i]} >> 6;
                    for (size_t b = 0; b < 4; ++b) p[b] = static_cast<uint8_t>(word >> (8 * b));
                } else if (layout == PPM2UYVY_GRAY8) {
                    p[0] = high(red, i);
                } else {
                    if (info.bytes_per_pixel == 4) p[info.alpha] = high(alpha, i);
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

// The planes a format has.
int plane_count(int format) {
    int planes = 0;
    while (planes < 4 && ppm2uyvy_row_bytes(format, 2, planes) > 0) ++planes;
    return planes;
}

// A frame into `out` as the program writes it: each plane whole, one after
// another, its rows tight.
int convert_as_program(const bytes& frame, ptrdiff_t src_stride, ppm2uyvy_layout layout, const picture& p,
                       bytes& out, const ppm2uyvy_options& options) {
    void* planes[4] = {};
    ptrdiff_t strides[4] = {};
    size_t at = 0;
    for (int plane = 0; plane < plane_count(options.format); ++plane) {
        planes[plane] = out.data() + at;
        strides[plane] = ppm2uyvy_row_bytes(options.format, p.width, plane);
        at += static_cast<size_t>(strides[plane]) * static_cast<size_t>(p.height);
    }
    return ppm2uyvy_convert_frame_planes(frame.data(), src_stride, layout, p.width, p.height, planes, strides,
                                         &options);
}

// For each layout, on every path and with every option: the program's bytes.
TEST(CInterface, EveryLayoutGivesTheProgramsBytes) {
    constexpr int kWidth = 70;
    constexpr int kHeight = 5;
    const picture colour = random_picture(kWidth, kHeight, 1, false);
    const picture grey = random_picture(kWidth, kHeight, 2, true);
    for (const option_set& set : every_option_set()) {
        const ppm2uyvy_options options = options_of(set);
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
            // An image without alpha gives an opaque alpha plane; the
            // layouts with alpha meet the program's PAMs with alpha below.
            const bool with_alpha = layout >= PPM2UYVY_RGBA && layout <= PPM2UYVY_ABGR;
            if (with_alpha && options.format >= PPM2UYVY_UYVA) continue;
            const bool is_grey = layout == PPM2UYVY_GRAY8 || layout == PPM2UYVY_GRAY16;
            const bool wide = layout == PPM2UYVY_RGB48 || layout == PPM2UYVY_GRAY16;
            const picture& p = is_grey ? grey : colour;
            const auto l = static_cast<ppm2uyvy_layout>(layout);
            const size_t row = kLayoutBytes[layout].bytes_per_pixel * kWidth;
            const bytes frame = p.in_layout(l, row);
            for (const ppm2uyvy::convert_path& path : ppm2uyvy::convert_paths()) {
                ppm2uyvy::convert_use_path(path.name);
                const size_t out_row = row_bytes(options, kWidth);
                bytes out(out_row * kHeight);
                ASSERT_EQ(convert_as_program(frame, static_cast<ptrdiff_t>(row), l, p, out, options), PPM2UYVY_OK);
                EXPECT_EQ(std::string(out.begin(), out.end()), expected[is_grey][wide])
                    << arguments << ", layout " << layout << ", path " << path.name;
            }
            use_tested_path();
        }
    }
}

// The reference's image of a frame's rows, alpha and all.
bytes reference_frame(const uint8_t* top, ptrdiff_t stride, int layout, int width, int height,
                      const ppm2uyvy_options& options) {
    std::vector<std::vector<reference::alpha_pixel>> rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back(reference::alpha_pixels_of(layout, top + y * stride, static_cast<size_t>(width)));
    }
    return reference::convert_image(rows, reference::max_of(layout),
                                    {options.matrix, options.chroma_edge, options.format, options.rounding,
                                     options.alpha});
}

// A random use of alpha that goes with the options' format: a key has no
// alpha plane.
int random_alpha(std::mt19937& random, int format) {
    // The formats with an alpha plane are the last three.
    const bool alpha_plane = format >= PPM2UYVY_UYVA;
    return static_cast<int>(random() % (alpha_plane ? 2 : 3));
}

// Widths across every vector step and tail, and 16-bit rows of two and
// three pieces.
const int kFrameWidths[] = {0, 2, 4, 6, 8, 10, 14, 16, 18, 22, 30, 32, 34, 46, 48, 50, 62, 64, 66, 98, 130, 1026, 1500};

// Random frames of every layout, with every option set (the fill, shaped
// fill or key at random), on every path, their rows padded or running
// backwards, each plane's on its own, on one thread or in slices on
// several (automatic, or more than the rows): the reference's bytes, and
// nothing written between the output rows. A one-plane format goes through
// either function.
TEST(CInterface, EveryLayoutMatchesTheReference) {
    std::mt19937 random(41);
    size_t next_width = 0;
    for (const ppm2uyvy::convert_path& path : ppm2uyvy::convert_paths()) {
        ppm2uyvy::convert_use_path(path.name);
        for (const option_set& set : every_option_set()) {
            ppm2uyvy_options options = options_of(set);
            for (int layout = PPM2UYVY_RGB24; layout <= PPM2UYVY_XBGR; ++layout) {
                options.alpha = random_alpha(random, options.format);
                const int thread_counts[] = {1, PPM2UYVY_THREADS_AUTO, 2, 3, 4, 8, PPM2UYVY_MAX_THREADS};
                options.threads = thread_counts[random() % std::size(thread_counts)];
                const int width = kFrameWidths[next_width++ % std::size(kFrameWidths)];
                constexpr int kHeight = 7;
                const ptrdiff_t row = static_cast<ptrdiff_t>(reference::bytes_per_pixel(layout)) * width;
                const ptrdiff_t src_step = row + static_cast<ptrdiff_t>(random() % 9);
                // A byte more, so that an empty frame has an address too.
                bytes frame(static_cast<size_t>(src_step * kHeight) + 1);
                for (uint8_t& b : frame) b = static_cast<uint8_t>(random());
                // Top-down or bottom-up, independently for the source and each plane.
                const bool src_up = random() % 2 != 0;
                const uint8_t* src_top = src_up ? &frame[static_cast<size_t>(src_step * (kHeight - 1))] : frame.data();
                const ptrdiff_t src_stride = src_up ? -src_step : src_step;
                const int planes = plane_count(options.format);
                std::vector<bytes> out(static_cast<size_t>(planes));
                void* tops[4] = {};
                ptrdiff_t strides[4] = {}, lengths[4] = {}, steps[4] = {};
                for (int p = 0; p < planes; ++p) {
                    lengths[p] = ppm2uyvy_row_bytes(options.format, width, p);
                    steps[p] = lengths[p] + static_cast<ptrdiff_t>(random() % 9);
                    out[static_cast<size_t>(p)].assign(static_cast<size_t>(steps[p] * kHeight) + 1, 0x5A);
                    const bool up = random() % 2 != 0;
                    tops[p] = &out[static_cast<size_t>(p)][up ? static_cast<size_t>(steps[p] * (kHeight - 1)) : 0];
                    strides[p] = up ? -steps[p] : steps[p];
                }
                const auto l = static_cast<ppm2uyvy_layout>(layout);
                const int code = planes == 1 && random() % 2 != 0
                                     ? ppm2uyvy_convert_frame(src_top, src_stride, l, width, kHeight, tops[0],
                                                              strides[0], &options)
                                     : ppm2uyvy_convert_frame_planes(src_top, src_stride, l, width, kHeight, tops,
                                                                     strides, &options);
                ASSERT_EQ(code, PPM2UYVY_OK);
                // The reference's planes, whole, one after another.
                const bytes expected = reference_frame(src_top, src_stride, layout, width, kHeight, options);
                ptrdiff_t plane_start = 0;
                for (int p = 0; p < planes; ++p) {
                    for (int y = 0; y < kHeight; ++y) {
                        const uint8_t* written = static_cast<const uint8_t*>(tops[p]) + y * strides[p];
                        const auto from = expected.begin() + plane_start + y * lengths[p];
                        ASSERT_EQ(bytes(written, written + lengths[p]), bytes(from, from + lengths[p]))
                            << set.arguments << ", layout " << layout << ", width " << width << ", plane " << p
                            << ", row " << y << ", path " << path.name << ", threads " << options.threads;
                        for (ptrdiff_t k = lengths[p]; k < steps[p]; ++k) {
                            ASSERT_EQ(written[k], 0x5A) << "padding written, layout " << layout << ", plane " << p
                                                        << ", path " << path.name;
                        }
                    }
                    plane_start += lengths[p] * kHeight;
                }
            }
        }
    }
    use_tested_path();
}

// `size` bytes that end where a page that cannot be touched begins: a step
// that reads or writes one byte past them faults.
class guarded_bytes {
  public:
    explicit guarded_bytes(size_t size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        pages_ = (size + page - 1) / page * page + page;
        void* mapped = mmap(nullptr, pages_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t*>(mapped);
        if (mprotect(base_ + pages_ - page, page, PROT_NONE) != 0) std::abort();
        data_ = base_ + pages_ - page - size;
    }
    ~guarded_bytes() { munmap(base_, pages_); }
    guarded_bytes(const guarded_bytes&) = delete;
    guarded_bytes& operator=(const guarded_bytes&) = delete;
    uint8_t* data() const { return data_; }

  private:
    uint8_t* base_;
    uint8_t* data_;
    size_t pages_;
};

// Every path's steps and tails stay inside the rows: frames whose last
// input row and last output row each end right before an unmapped page
// convert to the reference's bytes, for every layout and width.
TEST(CInterface, RowsEndingBeforeUnmappedMemory) {
    std::mt19937 random(43);
    std::vector<int> widths;
    for (int width = 2; width <= 72; width += 2) widths.push_back(width);
    widths.insert(widths.end(), {126, 130, 1026, 1500});
    for (const ppm2uyvy::convert_path& path : ppm2uyvy::convert_paths()) {
        ppm2uyvy::convert_use_path(path.name);
        for (int layout = PPM2UYVY_RGB24; layout <= PPM2UYVY_XBGR; ++layout) {
            for (const int width : widths) {
                constexpr int kHeight = 2;
                ppm2uyvy_options options = PPM2UYVY_OPTIONS_INIT;
                options.matrix = static_cast<int>(random() % 3);
                options.chroma_edge = static_cast<int>(random() % 2);
                options.format = static_cast<int>(random() % (PPM2UYVY_YUVA422P10 + 1));
                options.rounding = static_cast<int>(random() % 2);
                options.alpha = random_alpha(random, options.format);
                const size_t row = reference::bytes_per_pixel(layout) * static_cast<size_t>(width);
                const guarded_bytes frame(row * kHeight);
                for (size_t i = 0; i < row * kHeight; ++i) frame.data()[i] = static_cast<uint8_t>(random());
                // Each plane ends before a page of its own.
                std::vector<std::unique_ptr<guarded_bytes>> planes;
                void* tops[4] = {};
                ptrdiff_t strides[4] = {};
                for (int p = 0; p < plane_count(options.format); ++p) {
                    strides[p] = ppm2uyvy_row_bytes(options.format, width, p);
                    planes.push_back(std::make_unique<guarded_bytes>(static_cast<size_t>(strides[p]) * kHeight));
                    tops[p] = planes.back()->data();
                }
                ASSERT_EQ(ppm2uyvy_convert_frame_planes(frame.data(), static_cast<ptrdiff_t>(row),
                                                        static_cast<ppm2uyvy_layout>(layout), width, kHeight, tops,
                                                        strides, &options),
                          PPM2UYVY_OK);
                bytes written;
                for (size_t p = 0; p < planes.size(); ++p) {
                    written.insert(written.end(), planes[p]->data(),
                                   planes[p]->data() + static_cast<size_t>(strides[p]) * kHeight);
                }
                EXPECT_EQ(written,
                          reference_frame(frame.data(), static_cast<ptrdiff_t>(row), layout, width, kHeight, options))
                    << "layout " << layout << ", width " << width << ", format " << options.format << ", path "
                    << path.name;
            }
        }
    }
    use_tested_path();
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
    const ppm2uyvy_options good = PPM2UYVY_OPTIONS_INIT;
    // The defaults with one field changed.
    const auto with = [&](int ppm2uyvy_options::*field, int value) {
        ppm2uyvy_options options = good;
        options.*field = value;
        return options;
    };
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
        // The last row's own bytes count too.
        {"last_row_overflows", src, PTRDIFF_MAX - 5, PPM2UYVY_RGB24, 4, 2, dst, 8, good, PPM2UYVY_ERROR_SIZE_OVERFLOW},
        {"last_output_row_overflows", src, 12, PPM2UYVY_RGB24, 4, 2, dst, PTRDIFF_MAX - 5, good, PPM2UYVY_ERROR_SIZE_OVERFLOW},
        {"stride_min", src, PTRDIFF_MIN, PPM2UYVY_RGB24, 4, 2, dst, 8, good, PPM2UYVY_ERROR_SIZE_OVERFLOW},
        {"huge_output_rows", src, 12, PPM2UYVY_GRAY8, 2, INT_MAX, dst, PTRDIFF_MAX / 4, good, PPM2UYVY_ERROR_SIZE_OVERFLOW},
        {"layout_negative", src, 12, -1, 4, 2, dst, 8, good, PPM2UYVY_ERROR_UNKNOWN_LAYOUT},
        {"layout_past_last", src, 12, PPM2UYVY_XBGR + 1, 4, 2, dst, 8, good, PPM2UYVY_ERROR_UNKNOWN_LAYOUT},
        // v210's rows are 128 bytes for up to 48 pixels.
        {"short_v210_stride", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 127, with(&ppm2uyvy_options::format, PPM2UYVY_V210),
         PPM2UYVY_ERROR_SHORT_STRIDE},
        {"v210_rows_overflow", src, 12, PPM2UYVY_RGB24, 4, 2, dst, PTRDIFF_MAX - 100,
         with(&ppm2uyvy_options::format, PPM2UYVY_V210), PPM2UYVY_ERROR_SIZE_OVERFLOW},
        // Each option one past either end of its values, and a struct of
        // another version (all zero, or a later one).
        {"matrix", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::matrix, 3), PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"threads_negative", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::threads, -1),
         PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"threads_past_most", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8,
         with(&ppm2uyvy_options::threads, PPM2UYVY_MAX_THREADS + 1), PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"matrix_negative", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::matrix, -1), PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"edge", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::chroma_edge, 2), PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"edge_negative", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::chroma_edge, -1), PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"format", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 128, with(&ppm2uyvy_options::format, PPM2UYVY_YUVA422P10 + 1),
         PPM2UYVY_ERROR_UNKNOWN_OPTION},
        // The planar formats need ppm2uyvy_convert_frame_planes.
        {"yuv422p", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::format, PPM2UYVY_YUV422P),
         PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"p210", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::format, PPM2UYVY_P210),
         PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"uyva", src, 12, PPM2UYVY_RGBA, 4, 2, dst, 16, with(&ppm2uyvy_options::format, PPM2UYVY_UYVA),
         PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"alpha", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::alpha, PPM2UYVY_KEY + 1),
         PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"alpha_negative", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::alpha, -1),
         PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"format_negative", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::format, -1), PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"rounding", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::rounding, 2), PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"rounding_negative", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::rounding, -1), PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"version_zero", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, ppm2uyvy_options{}, PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"version_later", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::version, PPM2UYVY_OPTIONS_VERSION + 1),
         PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {"version_one", src, 12, PPM2UYVY_RGB24, 4, 2, dst, 8, with(&ppm2uyvy_options::version, 1),
         PPM2UYVY_ERROR_UNKNOWN_OPTION},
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
    EXPECT_STREQ(ppm2uyvy_strerror(PPM2UYVY_OK), "success");
    for (const int unknown : {PPM2UYVY_ERROR_UNKNOWN_OPTION - 1, -99, 1, INT_MIN, INT_MAX}) {
        EXPECT_STREQ(ppm2uyvy_strerror(unknown), "unknown error code") << unknown;
    }
    EXPECT_STREQ(ppm2uyvy_version(), PPM2UYVY_VERSION);
}

// The planes' own checks: each plane must be there and its stride cover
// its row; nothing is written when any is wrong.
TEST(CInterface, BadPlanesAreRefusedUntouched) {
    uint8_t src[64] = {};
    uint8_t y[64], cb[64], cr[64], a[64];
    ppm2uyvy_options yuv = PPM2UYVY_OPTIONS_INIT;
    yuv.format = PPM2UYVY_YUV422P;
    ppm2uyvy_options p210 = PPM2UYVY_OPTIONS_INIT;
    p210.format = PPM2UYVY_P210;
    ppm2uyvy_options uyva = PPM2UYVY_OPTIONS_INIT;
    uyva.format = PPM2UYVY_UYVA;
    ppm2uyvy_options yuva10 = PPM2UYVY_OPTIONS_INIT;
    yuva10.format = PPM2UYVY_YUVA422P10;
    ppm2uyvy_options yuva_key = PPM2UYVY_OPTIONS_INIT;
    yuva_key.format = PPM2UYVY_YUVA422P;
    yuva_key.alpha = PPM2UYVY_KEY;
    struct bad_call {
        const char* name;
        void* planes[4];
        ptrdiff_t strides[4];
        const ppm2uyvy_options* options;
        int code;
    };
    const bad_call calls[] = {
        {"null_cr", {y, cb, nullptr}, {4, 2, 2}, &yuv, PPM2UYVY_ERROR_NULL_BUFFER},
        {"null_cbcr", {y, nullptr, nullptr}, {8, 8, 0}, &p210, PPM2UYVY_ERROR_NULL_BUFFER},
        {"short_y", {y, cb, cr}, {3, 2, 2}, &yuv, PPM2UYVY_ERROR_SHORT_STRIDE},
        {"short_cr", {y, cb, cr}, {4, 2, 1}, &yuv, PPM2UYVY_ERROR_SHORT_STRIDE},
        {"short_negative_cb", {y, cb + 40, cr}, {4, -1, 2}, &yuv, PPM2UYVY_ERROR_SHORT_STRIDE},
        // p210's words: 4 pixels are 8 bytes of Y and 8 of Cb Cr pairs.
        {"short_p210_cbcr", {y, cb, nullptr}, {8, 7, 0}, &p210, PPM2UYVY_ERROR_SHORT_STRIDE},
        {"cr_rows_overflow", {y, cb, cr}, {4, 2, PTRDIFF_MAX - 1}, &yuv, PPM2UYVY_ERROR_SIZE_OVERFLOW},
        // The alpha plane is the last: UYVA's second, yuva's fourth, a
        // sample (byte or word) a pixel.
        {"null_uyva_alpha", {y, nullptr}, {8, 4}, &uyva, PPM2UYVY_ERROR_NULL_BUFFER},
        {"short_uyva_alpha", {y, a}, {8, 3}, &uyva, PPM2UYVY_ERROR_SHORT_STRIDE},
        {"null_yuva_alpha", {y, cb, cr, nullptr}, {8, 4, 4, 8}, &yuva10, PPM2UYVY_ERROR_NULL_BUFFER},
        {"short_yuva10_alpha", {y, cb, cr, a}, {8, 4, 4, 7}, &yuva10, PPM2UYVY_ERROR_SHORT_STRIDE},
        // A key has no alpha plane.
        {"key_with_alpha_plane", {y, cb, cr, a}, {4, 2, 2, 4}, &yuva_key, PPM2UYVY_ERROR_UNKNOWN_OPTION},
    };
    for (const bad_call& call : calls) {
        for (uint8_t* plane : {y, cb, cr, a}) std::memset(plane, 0x77, 64);
        EXPECT_EQ(ppm2uyvy_convert_frame_planes(src, 12, PPM2UYVY_RGB24, 4, 2, call.planes, call.strides,
                                                call.options),
                  call.code)
            << call.name;
        for (const uint8_t* plane : {y, cb, cr, a}) {
            for (size_t i = 0; i < 64; ++i) ASSERT_EQ(plane[i], 0x77) << call.name << " wrote a plane";
        }
    }
    void* planes[3] = {y, cb, cr};
    const ptrdiff_t strides[3] = {4, 2, 2};
    EXPECT_EQ(ppm2uyvy_convert_frame_planes(src, 12, PPM2UYVY_RGB24, 4, 2, nullptr, strides, &yuv),
              PPM2UYVY_ERROR_NULL_BUFFER);
    EXPECT_EQ(ppm2uyvy_convert_frame_planes(src, 12, PPM2UYVY_RGB24, 4, 2, planes, nullptr, &yuv),
              PPM2UYVY_ERROR_NULL_BUFFER);
    EXPECT_EQ(ppm2uyvy_convert_frame_planes(nullptr, 12, PPM2UYVY_RGB24, 4, 2, planes, strides, &yuv),
              PPM2UYVY_ERROR_NULL_BUFFER);
    // A packed format is one plane: the planes past it are not looked at.
    void* one[1] = {y};
    const ptrdiff_t one_stride[1] = {8};
    EXPECT_EQ(ppm2uyvy_convert_frame_planes(src, 12, PPM2UYVY_RGB24, 4, 2, one, one_stride, nullptr), PPM2UYVY_OK);
}

// A caller built against the version-2 header passes a struct that ends
// before `alpha`: it converts as before (the fill), and nothing past its
// end is read (the byte after it is an unmapped page).
TEST(CInterface, VersionTwoOptionsStillConvert) {
    struct version_2_options {
        int version, matrix, chroma_edge, format, rounding;
    };
    const guarded_bytes memory(sizeof(version_2_options));
    auto* old = reinterpret_cast<version_2_options*>(memory.data());
    *old = {2, PPM2UYVY_BT709, PPM2UYVY_EDGE_REPEAT, PPM2UYVY_V210, PPM2UYVY_ROUND_NEAREST};
    uint8_t rgba[4 * 4];
    for (size_t i = 0; i < sizeof rgba; ++i) rgba[i] = static_cast<uint8_t>(37 * i);
    ppm2uyvy_options current = PPM2UYVY_OPTIONS_INIT;
    current.matrix = PPM2UYVY_BT709;
    current.chroma_edge = PPM2UYVY_EDGE_REPEAT;
    current.format = PPM2UYVY_V210;
    current.rounding = PPM2UYVY_ROUND_NEAREST;
    bytes expected(128), actual(128);
    ASSERT_EQ(ppm2uyvy_convert_frame(rgba, 16, PPM2UYVY_RGBA, 4, 1, expected.data(), 128, &current), PPM2UYVY_OK);
    ASSERT_EQ(ppm2uyvy_convert_frame(rgba, 16, PPM2UYVY_RGBA, 4, 1, actual.data(), 128,
                                     reinterpret_cast<const ppm2uyvy_options*>(old)),
              PPM2UYVY_OK);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(PPM2UYVY_OPTIONS_VERSION, 4);
    const ppm2uyvy_options defaults = PPM2UYVY_OPTIONS_INIT;
    EXPECT_EQ(defaults.alpha, PPM2UYVY_FILL);
    EXPECT_EQ(defaults.threads, 1);
}

// A version-3 struct ends before `threads`: it converts on one thread, as
// before, with its alpha, and nothing past its end is read.
TEST(CInterface, VersionThreeOptionsStillConvert) {
    struct version_3_options {
        int version, matrix, chroma_edge, format, rounding, alpha;
    };
    const guarded_bytes memory(sizeof(version_3_options));
    auto* old = reinterpret_cast<version_3_options*>(memory.data());
    *old = {3, PPM2UYVY_BT709, PPM2UYVY_EDGE_CARRY, PPM2UYVY_UYVY, PPM2UYVY_ROUND_CARRY, PPM2UYVY_KEY};
    uint8_t rgba[4 * 4 * 3];
    for (size_t i = 0; i < sizeof rgba; ++i) rgba[i] = static_cast<uint8_t>(37 * i);
    ppm2uyvy_options current = PPM2UYVY_OPTIONS_INIT;
    current.matrix = PPM2UYVY_BT709;
    current.alpha = PPM2UYVY_KEY;
    bytes expected(24), actual(24);
    ASSERT_EQ(ppm2uyvy_convert_frame(rgba, 16, PPM2UYVY_RGBA, 4, 3, expected.data(), 8, &current), PPM2UYVY_OK);
    ASSERT_EQ(ppm2uyvy_convert_frame(rgba, 16, PPM2UYVY_RGBA, 4, 3, actual.data(), 8,
                                     reinterpret_cast<const ppm2uyvy_options*>(old)),
              PPM2UYVY_OK);
    EXPECT_EQ(actual, expected);
}

// Every format's row sizes by plane, and the refusals.
TEST(CInterface, RowBytesOfEveryPlane) {
    struct row_case {
        int format, width, plane;
        ptrdiff_t bytes;
    };
    const row_case cases[] = {
        {PPM2UYVY_UYVY, 1920, 0, 3840},      {PPM2UYVY_UYVY, 1920, 1, 0},
        {PPM2UYVY_VYUY, 2, 0, 4},            {PPM2UYVY_V210, 1920, 0, 5120},
        {PPM2UYVY_V210, 1922, 0, 5248},      {PPM2UYVY_V210, 2, 0, 128},
        {PPM2UYVY_YUV422P, 1920, 0, 1920},   {PPM2UYVY_YUV422P, 1920, 1, 960},
        {PPM2UYVY_YUV422P, 1920, 2, 960},    {PPM2UYVY_YUV422P, 1920, 3, 0},
        {PPM2UYVY_YUV422P10, 1920, 0, 3840}, {PPM2UYVY_YUV422P10, 1920, 1, 1920},
        {PPM2UYVY_YUV422P10, 1920, 2, 1920}, {PPM2UYVY_NV16, 1920, 0, 1920},
        {PPM2UYVY_NV16, 1920, 1, 1920},      {PPM2UYVY_NV16, 1920, 2, 0},
        {PPM2UYVY_P210, 1920, 0, 3840},      {PPM2UYVY_P210, 1920, 1, 3840},
        {PPM2UYVY_P210, 0, 0, 0},            {PPM2UYVY_P210, 1920, -1, 0},
        {PPM2UYVY_P210, INT_MAX - 1, 1, 2 * static_cast<ptrdiff_t>(INT_MAX - 1)},
        {PPM2UYVY_UYVY, 3, 0, PPM2UYVY_ERROR_ODD_WIDTH},
        {PPM2UYVY_UYVY, -2, 0, PPM2UYVY_ERROR_NEGATIVE_SIZE},
        {PPM2UYVY_UYVA, 1920, 0, 3840},      {PPM2UYVY_UYVA, 1920, 1, 1920},
        {PPM2UYVY_UYVA, 1920, 2, 0},         {PPM2UYVY_YUVA422P, 1920, 2, 960},
        {PPM2UYVY_YUVA422P, 1920, 3, 1920},  {PPM2UYVY_YUVA422P, 1920, 4, 0},
        {PPM2UYVY_YUVA422P10, 1920, 1, 1920}, {PPM2UYVY_YUVA422P10, 1920, 3, 3840},
        {PPM2UYVY_YUVA422P10 + 1, 2, 0, PPM2UYVY_ERROR_UNKNOWN_OPTION},
        {-1, 2, 0, PPM2UYVY_ERROR_UNKNOWN_OPTION},
    };
    for (const row_case& c : cases) {
        EXPECT_EQ(ppm2uyvy_row_bytes(c.format, c.width, c.plane), c.bytes)
            << "format " << c.format << ", width " << c.width << ", plane " << c.plane;
    }
}

// The names the formats go by: each format's own, as the header names it,
// then its aliases; every format has one, no name is given twice, and the
// list ends in NULL.
TEST(CInterface, FormatNamesListEveryFormat) {
    const std::vector<std::tuple<std::string, int, int>> expected = {
        {"uyvy", PPM2UYVY_UYVY, 8},           {"yuyv", PPM2UYVY_YUYV, 8},       {"yuy2", PPM2UYVY_YUYV, 8},
        {"yvyu", PPM2UYVY_YVYU, 8},           {"vyuy", PPM2UYVY_VYUY, 8},       {"v210", PPM2UYVY_V210, 10},
        {"yuv422p", PPM2UYVY_YUV422P, 8},     {"yuv422p10", PPM2UYVY_YUV422P10, 10},
        {"nv16", PPM2UYVY_NV16, 8},           {"p210", PPM2UYVY_P210, 10},      {"uyva", PPM2UYVY_UYVA, 8},
        {"yuva422p", PPM2UYVY_YUVA422P, 8},   {"yuva422p10", PPM2UYVY_YUVA422P10, 10},
    };
    std::vector<std::tuple<std::string, int, int>> listed;
    for (int index = 0;; ++index) {
        int format = -1;
        int bits = -1;
        const char* name = ppm2uyvy_format_name(index, &format, &bits);
        if (name == nullptr) break;
        EXPECT_STREQ(ppm2uyvy_format_name(index, nullptr, nullptr), name);
        listed.emplace_back(name, format, bits);
        ASSERT_LT(index, 100) << "the list does not end";
    }
    EXPECT_EQ(listed, expected);
    int untouched = 77;
    EXPECT_EQ(ppm2uyvy_format_name(-1, &untouched, &untouched), nullptr);
    EXPECT_EQ(ppm2uyvy_format_name(static_cast<int>(expected.size()), &untouched, &untouched), nullptr);
    EXPECT_EQ(untouched, 77);
}

// An empty frame converts nothing, successfully; a frame of one row needs
// no more than that row.
TEST(CInterface, EmptyFramesAndSingleRows) {
    uint8_t src[6] = {255, 0, 0, 255, 0, 0};
    uint8_t dst[4] = {1, 2, 3, 4};
    EXPECT_EQ(ppm2uyvy_convert_frame(src, 0, PPM2UYVY_RGB24, 0, 5, dst, 0, nullptr), PPM2UYVY_OK);
    EXPECT_EQ(ppm2uyvy_convert_frame(src, 6, PPM2UYVY_RGB24, 2, 0, dst, 4, nullptr), PPM2UYVY_OK);
    EXPECT_EQ(bytes(dst, dst + 4), (bytes{1, 2, 3, 4}));
    // Rows of no bytes may lie as far apart as the address space allows:
    // the last row's start, not one row past it, must fit.
    EXPECT_EQ(ppm2uyvy_convert_frame(src, PTRDIFF_MAX / 2, PPM2UYVY_RGB24, 0, 3, dst, PTRDIFF_MAX / 2, nullptr),
              PPM2UYVY_OK);
    EXPECT_EQ(ppm2uyvy_convert_frame(src, PTRDIFF_MAX / 2, PPM2UYVY_RGB24, 0, 4, dst, 0, nullptr),
              PPM2UYVY_ERROR_SIZE_OVERFLOW);
    EXPECT_EQ(bytes(dst, dst + 4), (bytes{1, 2, 3, 4}));
    EXPECT_EQ(ppm2uyvy_convert_frame(src, 6, PPM2UYVY_RGB24, 2, 1, dst, 4, nullptr), PPM2UYVY_OK);
    EXPECT_EQ(bytes(dst, dst + 4), (bytes{99, 81, 211, 81}));
}

}  // namespace
