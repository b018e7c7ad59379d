// ppm2uyvy run as a process, on what it converts: every encoding and
// maximum value of the input, every option set and converter path against
// the tests' reference, sizes at the edges, streams of images.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert_internal.h"
#include "images.h"
#include "program.h"
#include "reference.h"

namespace {

using namespace ppm2uyvy;

// A width of two billion with a few bytes of data: one clean message, no
// output, and none of the claimed gigabytes touched: the end of the data
// where the row can be allocated, else out of memory.
TEST(Image, HugeClaimedWidthFailsCleanly) {
#ifdef PPM2UYVY_SANITIZED
    // AddressSanitizer takes seconds over each huge allocation: the byte
    // rows' 6 GB, not also the 24 GB of 32-bit samples.
    const char* const magics[] = {"P6"};
#else
    const char* const magics[] = {"P6", "P3"};
#endif
    // The rows are never freed before the process ends, and LeakSanitizer
    // would read all of them looking for pointers.
    const std::string run = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ";
    for (const char* magic : magics) {
        const std::string image = header(magic, 2000000000, 1, 255) + std::string(12, '1');
        const std::string file = scratch_file("huge.ppm", image);
        for (const std::string& command : {run + program() + " " + file,
                                           "cat " + file + " | " + run + program()}) {
            const program_result result = run_shell(command);
            EXPECT_EQ(result.status, 1) << command;
            EXPECT_EQ(result.out, "") << command;
            EXPECT_EQ(result.err.rfind("ppm2uyvy: ", 0), 0u) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            // AddressSanitizer itself touches shadow memory for a huge
            // allocation, so this holds unsanitized only.
#ifndef PPM2UYVY_SANITIZED
            EXPECT_LT(result.peak_rss_kib, 200 * 1024) << command;
#endif
        }
    }
    const std::string file = scratch_file("huge.ppm", header("P6", 2000000000, 1, 255) + "abc");
    EXPECT_EQ(run_shell(run + program() + " " + file).err,
              "ppm2uyvy: " + file.substr(1, file.size() - 2) + ": unexpected end of file in row 1 of 1\n");
#ifndef PPM2UYVY_SANITIZED
    // AddressSanitizer needs far more address space than 1 GB.
    const program_result limited = run_shell("ulimit -v 1000000; cat " + file + " | " + program());
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "ppm2uyvy: out of memory: cannot allocate 6000000000 bytes for a row\n");
    const program_result plain = run_shell("ulimit -v 1000000; " + program(),
                                           header("P3", 2000000000, 1, 255) + "1 2 3");
    EXPECT_EQ(plain.err, "ppm2uyvy: out of memory: cannot allocate 24000000000 bytes for a row\n");
#endif
}

// However many rows a zero-width image claims, there is nothing to do.
TEST(Image, ZeroWidthWithBillionsOfRowsEndsAtOnce) {
    const program_result result =
        run_shell("timeout 20 " + program(), header("P6", 0, 2000000000, 255));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
}

// Empty images allocate nothing, however wide they claim to be.
TEST(Image, EmptyImagesGiveEmptyOutput) {
    for (const std::string& image : {header("P6", 4, 0, 255), header("P6", 0, 5, 255),
                                     header("P3", 0, 3, 255), header("P4", 0, 2),
                                     header("P6", 2147483646, 0, 255)}) {
        const program_result result = run_program("", image);
        EXPECT_EQ(result.status, 0) << image;
        EXPECT_EQ(result.out, "") << image;
        EXPECT_EQ(result.err, "") << image;
    }
}

std::string uyvy_of(int columns, const std::vector<rgb_pixel>& pixels) {
    convert_state state{};
    std::string out(2 * pixels.size(), '\0');
    for (size_t row = 0; row < pixels.size() / columns; ++row) {
        convert_row(&state, &pixels[row * columns], columns,
                    reinterpret_cast<uint8_t*>(&out[2 * row * columns]));
    }
    return out;
}

// Output is raw bytes: line feeds, ^Z and every other byte pass untouched.
// A grey ramp reaches every luma byte, 0x1A (grey 12) among them.
TEST(Image, OutputIsTheConvertedRowsByteForByte) {
    std::vector<rgb_pixel> pixels;
    std::string raster;
    for (int row = 0; row < 3; ++row) {
        for (uint32_t v = 0; v < 256; ++v) {
            const uint32_t red = (v + 85 * row) % 256;
            const uint32_t blue = 255 - v;
            pixels.push_back({red, v, blue});
            raster += raw_bytes({static_cast<int>(red), static_cast<int>(v), static_cast<int>(blue)});
        }
    }
    const program_result result = run_program("", header("P6", 256, 3, 255) + raster);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, uyvy_of(256, pixels));
    EXPECT_NE(result.out.find('\x1a'), std::string::npos);
}

// The same picture in each encoding; samples rescale to 0..255 by
// (v * 255 + max / 2) / max.
TEST(Image, EveryEncodingOfOnePictureGivesTheSameBytes) {
    constexpr int kColumns = 6;
    constexpr int kRows = 3;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> sample(0, 255);
    std::vector<int> colour(kColumns * kRows * 3);
    for (int& v : colour) v = sample(random);
    std::vector<int> bits(kColumns * kRows);
    for (int& b : bits) b = sample(random) & 1;

    // 16-bit samples of any value, raw and plain.
    std::string p6_any16, p3_any16, p5_any16, p2_any16;
    for (size_t i = 0; i < colour.size(); ++i) {
        const int value = sample(random) << 8 | sample(random);
        p6_any16 += raw_bytes({value >> 8, value & 0xFF});
        p3_any16 += std::to_string(value) + " ";
        if (i % 3 == 0) {
            p5_any16 += raw_bytes({value >> 8, value & 0xFF});
            p2_any16 += std::to_string(value) + " ";
        }
    }
    // PAM tuples carry alpha, which must make no difference.
    std::string p6, p6_16, p3, p5, p5_16, p2, p6_grey, p6_4bit, p6_from_4bit, p4, p1,
        p6_bitmap, rgba, rgba_16, rgba_4bit, grey_alpha, bw, bw_alpha;
    for (size_t i = 0; i < colour.size(); ++i) {
        p6 += static_cast<char>(colour[i]);
        p6_16 += raw_bytes({colour[i], colour[i]});  // v * 257 rescales back to v
        p3 += std::to_string(colour[i]) + (i % 9 == 8 ? "\n" : " ");
        p6_4bit += static_cast<char>(colour[i] >> 4);
        p6_from_4bit += static_cast<char>((colour[i] >> 4) * 17);
        rgba += static_cast<char>(colour[i]);
        rgba_16 += raw_bytes({colour[i], colour[i]});
        rgba_4bit += static_cast<char>(colour[i] >> 4);
        if (i % 3 == 2) {
            const int alpha = sample(random);
            rgba += static_cast<char>(alpha);
            rgba_16 += raw_bytes({alpha, sample(random)});
            rgba_4bit += static_cast<char>(alpha >> 4);
        }
    }
    for (size_t i = 0; i < colour.size(); i += 3) {  // grey from each pixel's red
        p5 += static_cast<char>(colour[i]);
        p5_16 += raw_bytes({colour[i], colour[i]});
        p2 += std::to_string(colour[i]) + " ";
        p6_grey += std::string(3, static_cast<char>(colour[i]));
        grey_alpha += raw_bytes({colour[i], sample(random)});
    }
    for (int row = 0; row < kRows; ++row) {
        int packed = 0;
        for (int column = 0; column < kColumns; ++column) {
            const int black = bits[row * kColumns + column];
            packed |= black << (7 - column);
            p1 += black ? "1" : "0";
            p6_bitmap += std::string(3, black ? '\0' : '\xff');
            bw += raw_bytes({1 - black});  // in PAM, 1 is white
            bw_alpha += raw_bytes({1 - black, column % 2});
        }
        p4 += static_cast<char>(packed);
        p1 += "\n";
    }

    struct encoding {
        std::string name, image, twin;
    };
    const std::string colour_twin = header("P6", kColumns, kRows, 255) + p6;
    const std::string grey_twin = header("P6", kColumns, kRows, 255) + p6_grey;
    const std::string bitmap_twin = header("P6", kColumns, kRows, 255) + p6_bitmap;
    const std::string four_bit_twin = header("P6", kColumns, kRows, 255) + p6_from_4bit;
    const std::vector<encoding> encodings = {
        {"16-bit P6", header("P6", kColumns, kRows, 65535) + p6_16, colour_twin},
        {"plain P3", header("P3", kColumns, kRows, 255) + p3, colour_twin},
        {"4-bit P6", header("P6", kColumns, kRows, 15) + p6_4bit, four_bit_twin},
        {"P5", header("P5", kColumns, kRows, 255) + p5, grey_twin},
        {"16-bit P5", header("P5", kColumns, kRows, 65535) + p5_16, grey_twin},
        {"plain P2", header("P2", kColumns, kRows, 255) + p2, grey_twin},
        {"P4", header("P4", kColumns, kRows) + p4, bitmap_twin},
        {"16-bit P6 of any samples", header("P6", kColumns, kRows, 65535) + p6_any16,
         header("P3", kColumns, kRows, 65535) + p3_any16},
        {"16-bit P5 of any samples", header("P5", kColumns, kRows, 65535) + p5_any16,
         header("P2", kColumns, kRows, 65535) + p2_any16},
        {"plain P1", header("P1", kColumns, kRows) + p1, bitmap_twin},
        {"PAM RGB", pam_header(kColumns, kRows, 3, 255, "RGB") + p6, colour_twin},
        {"PAM type with a trailing blank", pam_header(kColumns, kRows, 3, 255, "RGB \t") + p6, colour_twin},
        {"PAM RGB_ALPHA", pam_header(kColumns, kRows, 4, 255, "RGB_ALPHA") + rgba, colour_twin},
        {"16-bit PAM RGB_ALPHA", pam_header(kColumns, kRows, 4, 65535, "RGB_ALPHA") + rgba_16,
         colour_twin},
        {"4-bit PAM RGB_ALPHA", pam_header(kColumns, kRows, 4, 15, "RGB_ALPHA") + rgba_4bit,
         four_bit_twin},
        {"PAM depth 4 without a type", pam_header(kColumns, kRows, 4, 255, "") + rgba, colour_twin},
        {"PAM GRAYSCALE", pam_header(kColumns, kRows, 1, 255, "GRAYSCALE") + p5, grey_twin},
        {"PAM GRAYSCALE_ALPHA", pam_header(kColumns, kRows, 2, 255, "GRAYSCALE_ALPHA") + grey_alpha,
         grey_twin},
        {"PAM BLACKANDWHITE", pam_header(kColumns, kRows, 1, 1, "BLACKANDWHITE") + bw, bitmap_twin},
        {"PAM BLACKANDWHITE_ALPHA", pam_header(kColumns, kRows, 2, 1, "BLACKANDWHITE_ALPHA") + bw_alpha,
         bitmap_twin},
        {"PAM with comments, fields in any order",
         "P7\n# made by hand\nTUPLTYPE RGB\nMAXVAL 255\n#\nHEIGHT " + std::to_string(kRows) +
             "\n  DEPTH\t3  \nWIDTH " + std::to_string(kColumns) + "\nENDHDR  \n" + p6,
         colour_twin},
    };
    for (const encoding& e : encodings) {
        const program_result result = run_program("", e.image);
        const program_result twin = run_program("", e.twin);
        EXPECT_EQ(result.status, 0) << e.name << ": " << result.err;
        EXPECT_EQ(result.out.size(), 2u * kColumns * kRows) << e.name;
        EXPECT_EQ(result.out, twin.out) << e.name;
    }
}

// A picture of samples from 0 to `max` (red alone for grey), written in
// one of the encodings the program reads.
struct sample_picture {
    int width, height;
    uint32_t max;
    std::vector<uint32_t> red, green, blue, alpha;
};

sample_picture random_picture(std::mt19937& random, int width, int height, uint32_t max) {
    sample_picture p{width, height, max, {}, {}, {}, {}};
    std::uniform_int_distribution<uint32_t> sample(0, max);
    for (int i = 0; i < width * height; ++i) {
        for (auto* channel : {&p.red, &p.green, &p.blue, &p.alpha}) channel->push_back(sample(random));
    }
    return p;
}

struct encoding {
    const char* name;  // the magic number, and for PAM its TUPLTYPE
    uint32_t max;
    bool grey;
};

// Every encoding, and maximum values that take one byte and two, that fill
// them and that do not.
const encoding kEncodings[] = {
    {"P6", 255, false},        {"P6", 65535, false},        {"P6", 1000, false},     {"P6", 15, false},
    {"P3", 255, false},        {"P3", 65535, false},        {"P5", 255, true},       {"P5", 65535, true},
    {"P5", 300, true},         {"P2", 7, true},             {"P4", 1, true},         {"P1", 1, true},
    {"P7 RGB", 255, false},    {"P7 RGB_ALPHA", 255, false}, {"P7 RGB_ALPHA", 65535, false},
    {"P7 GRAYSCALE", 255, true}, {"P7 GRAYSCALE_ALPHA", 4095, true}, {"P7 BLACKANDWHITE", 1, true},
    {"P7 BLACKANDWHITE_ALPHA", 1, true}, {"P7", 65535, false}, {"P6", 254, false}, {"P5", 256, true},
    {"P7 RGB_ALPHA", 1000, false}, {"P7 GRAYSCALE_ALPHA", 255, true}, {"P7 RGB_ALPHA", 3, false},
};

std::string encode(const sample_picture& p, const encoding& e) {
    const std::string magic(e.name, 2);
    const bool plain = magic == "P1" || magic == "P2" || magic == "P3";
    const bool pam = magic == "P7";
    const std::string tuple_type = pam && std::strlen(e.name) > 3 ? e.name + 3 : "";
    const bool alpha = tuple_type.find("_ALPHA") != std::string::npos;
    std::string out;
    if (pam) {
        const int depth = (e.grey ? 1 : 3) + (alpha ? 1 : 0);
        out = pam_header(p.width, p.height, depth, static_cast<int>(p.max), tuple_type);
    } else {
        out = header(magic.c_str(), p.width, p.height, magic == "P1" || magic == "P4" ? -1 : static_cast<int>(p.max));
    }
    const auto sample = [&](uint32_t v) {
        if (plain) {
            out += std::to_string(v) + " ";
        } else if (p.max > 255) {
            out += raw_bytes({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)});
        } else {
            out += static_cast<char>(v);
        }
    };
    for (int y = 0; y < p.height; ++y) {
        int packed = 0;
        for (int x = 0; x < p.width; ++x) {
            const size_t i = static_cast<size_t>(y * p.width + x);
            if (magic == "P4" || magic == "P1") {  // 1 is black
                if (magic == "P1") out += p.red[i] ? "0" : "1";
                packed |= static_cast<int>(1 - p.red[i]) << (7 - x % 8);
                if (magic == "P4" && (x % 8 == 7 || x + 1 == p.width)) {
                    out += static_cast<char>(packed);
                    packed = 0;
                }
                continue;
            }
            sample(p.red[i]);
            if (!e.grey) {
                sample(p.green[i]);
                sample(p.blue[i]);
            }
            if (alpha) sample(p.alpha[i]);
        }
        if (plain) out += "\n";
    }
    return out;
}

bool has_alpha(const encoding& e) { return std::strstr(e.name, "_ALPHA") != nullptr; }

// What the reference makes of a picture's samples as an encoding holds
// them (alpha only where it has it): the fill, shaped fill or key.
std::string reference_bytes(const sample_picture& p, const encoding& e, const option_set& set,
                            int alpha = reference::alpha_fill) {
    std::vector<std::vector<reference::alpha_pixel>> rows(static_cast<size_t>(p.height));
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const size_t i = static_cast<size_t>(y * p.width + x);
            const uint32_t a = has_alpha(e) ? p.alpha[i] : p.max;
            rows[static_cast<size_t>(y)].push_back(
                e.grey ? reference::alpha_pixel{p.red[i], p.red[i], p.red[i], a}
                       : reference::alpha_pixel{p.red[i], p.green[i], p.blue[i], a});
        }
    }
    const reference::bytes out =
        reference::convert_image(rows, p.max, {set.matrix, set.chroma_edge, set.format, set.rounding, alpha});
    return std::string(out.begin(), out.end());
}

// Streams of random images in every encoding and maximum value, each
// image converted from a fresh start, with every option set and on every
// converter path: the reference's bytes, image after image. Each option set
// also gives the shaped fill, and a key beside the fill (but for the
// formats with an alpha plane, which have no key).
TEST(Image, EveryEncodingOptionAndPathGivesTheReferencesBytes) {
    std::mt19937 random(51);
    const int widths[] = {2, 34, 66, 98, 130, 1026, 1500, 18};
    size_t next = 0;
    // The images, and the reference's fill, shaped fill and key.
    struct stream_bytes {
        std::string image, fill, shaped, key;
    };
    const auto stream = [&](const std::vector<encoding>& encodings, int width, const option_set& set) {
        stream_bytes s;
        for (const encoding& e : encodings) {
            const sample_picture p = random_picture(random, width, 3, e.max);
            s.image += encode(p, e) + (random() % 2 ? "\n" : "");
            s.fill += reference_bytes(p, e, set);
            s.shaped += reference_bytes(p, e, set, reference::alpha_shaped);
            s.key += reference_bytes(p, e, set, reference::alpha_key);
        }
        return s;
    };
    const std::string key_file = scratch_path("key.out");
    for (const option_set& set : every_option_set()) {
        std::vector<encoding> encodings;
        for (int i = 0; i < 5; ++i) encodings.push_back(kEncodings[next++ % std::size(kEncodings)]);
        const int width = widths[next % std::size(widths)];
        const stream_bytes s = stream(encodings, width, set);
        const bool alpha_plane = set.format >= reference::uyva;  // the formats with alpha come last
        const std::string key = alpha_plane ? "" : " --key=" + shell_quoted(key_file);
        const program_result result = run_program(set.arguments + key, s.image);
        ASSERT_EQ(result.status, 0) << set.arguments << ": " << result.err;
        ASSERT_TRUE(result.out == s.fill) << set.arguments << ", width " << width << ", from " << encodings[0].name;
        if (!alpha_plane) {
            ASSERT_TRUE(read_file(key_file) == s.key) << set.arguments << ", width " << width;
        }
        const program_result shaped = run_program(set.arguments + " --fill=shaped", s.image);
        ASSERT_EQ(shaped.status, 0) << set.arguments << ": " << shaped.err;
        ASSERT_TRUE(shaped.out == s.shaped) << set.arguments << ", width " << width;
    }
    const std::vector<option_set> sets = every_option_set();
    for (const convert_path& path : convert_paths()) {
        const option_set& set = sets[random() % sets.size()];
        const stream_bytes s = stream({std::begin(kEncodings), std::end(kEncodings)}, 1026, set);
        const std::string& image = s.image;
        const std::string& expected = s.fill;
        const program_result result =
            run_shell("PPM2UYVY_SIMD=" + std::string(path.name) + " " + program() + " " + set.arguments, image);
        ASSERT_EQ(result.status, 0) << path.name << ": " << result.err;
        EXPECT_TRUE(result.out == expected) << path.name << ", " << set.arguments;
    }
}

// A row wider than the output's 256 KiB batch gets a batch of its own.
TEST(Image, RowWiderThanTheOutputBatch) {
    std::mt19937 random(53);
    const sample_picture p = random_picture(random, 600000, 1, 255);
    const std::string file = scratch_file("wide-row.ppm", encode(p, {"P6", 255, false}));
    const option_set defaults{0, 0, 0, 0, ""};
    const program_result result = run_program(file);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out == reference_bytes(p, {"P6", 255, false}, defaults));
}

// Small images with their bytes typed out: colours that are not primaries,
// and 16-bit samples (most significant byte first) at a maximum other than
// 65535.
TEST(Image, SmallImagesGiveTheirExactBytes) {
    const struct {
        const char* name;
        std::string image;
        std::string expected;
    } cases[] = {
        {"bt601 blue-green", "P6 2 1 255\n" + raw_bytes({0x00, 0x33, 0x83, 0x00, 0x33, 0x83}), raw_bytes({159, 54, 106, 55})},
        {"16-bit at 1000", "P6 2 1 1000\n" + raw_bytes({1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}), raw_bytes({128, 71, 128, 72})},
        // 256 is the least maximum value whose samples take two bytes.
        {"16-bit at 256", "P5 2 1 256\n" + raw_bytes({1, 0, 0, 128}), raw_bytes({128, 235, 128, 125})},
    };
    for (const auto& c : cases) {
        const program_result result = run_program("", c.image);
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, c.expected) << c.name;
    }
}

// Exactly one byte ends a raw header: raster bytes that look like
// whitespace or a comment are samples.
TEST(Image, RasterMayStartWithWhatLooksLikeWhitespaceOrAComment) {
    const std::vector<rgb_pixel> pixels = {{' ', '\n', '#'}, {'#', '\t', ' '}};
    for (const char* magic : {"P6", "P5"}) {
        const bool grey = magic[1] == '5';
        std::string raster;
        std::vector<rgb_pixel> expected;
        for (const rgb_pixel& p : pixels) {
            raster += grey ? std::string(1, static_cast<char>(p.red))
                           : raw_bytes({static_cast<int>(p.red), static_cast<int>(p.green),
                                        static_cast<int>(p.blue)});
            expected.push_back(grey ? rgb_pixel{p.red, p.red, p.red} : p);
        }
        const program_result result = run_program("", header(magic, 2, 1, 255) + raster);
        EXPECT_EQ(result.status, 0) << magic << ": " << result.err;
        EXPECT_EQ(result.out, uyvy_of(2, expected)) << magic;
    }
}

// Rows wider than the read buffer are assembled from several reads, and
// 16-bit rows are rescaled on the way: the same bytes as the widened
// pixels converted in-process, from a file and through a pipe.
TEST(Image, RowsWiderThanTheReadBuffer) {
    constexpr int kColumns = 60000;
    std::mt19937 random(60000);
    std::vector<rgb_pixel> colour, grey;
    std::string p6, p5, p6_16;
    for (int i = 0; i < 2 * kColumns; ++i) {
        const int r = static_cast<int>(random() % 256), g = static_cast<int>(random() % 256),
                  b = static_cast<int>(random() % 256);
        colour.push_back({static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b)});
        grey.push_back({static_cast<uint32_t>(r), static_cast<uint32_t>(r), static_cast<uint32_t>(r)});
        p6 += raw_bytes({r, g, b});
        p5 += raw_bytes({r});
        p6_16 += raw_bytes({r, r, g, g, b, b});  // v * 257 rescales back to v
    }
    const struct {
        std::string image;
        std::string expected;
    } cases[] = {
        {header("P6", kColumns, 2, 255) + p6, uyvy_of(kColumns, colour)},
        {header("P5", kColumns, 2, 255) + p5, uyvy_of(kColumns, grey)},
        {header("P6", kColumns, 2, 65535) + p6_16, uyvy_of(kColumns, colour)},
    };
    for (const auto& c : cases) {
        const std::string file = scratch_file("wide.ppm", c.image);
        for (const std::string& command : {program() + " " + file, "cat " + file + " | " + program()}) {
            const program_result result = run_shell(command);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_TRUE(result.out == c.expected) << command << ": " << c.image.substr(0, 2);
        }
    }
}

// Every converter path, forced by PPM2UYVY_SIMD, gives the same bytes for
// every kind of row; --version names the path in use; a path that does not
// exist is an error.
TEST(Image, EveryConverterPathGivesTheSameBytes) {
    std::mt19937 random(4);
    std::string p6, p5, p6_16, p3;
    for (int i = 0; i < 3 * 100 * 9; ++i) {
        const int v = static_cast<int>(random() % 256);
        p6 += raw_bytes({v});
        if (i % 3 == 0) p5 += raw_bytes({v});
        p6_16 += raw_bytes({v, static_cast<int>(random() % 256)});
        p3 += std::to_string(v) + " ";
    }
    const std::string images[] = {header("P6", 100, 9, 255) + p6, header("P5", 100, 9, 255) + p5,
                                  header("P6", 100, 9, 65535) + p6_16, header("P3", 100, 9, 255) + p3};
    const std::string fastest = run_program("--version").out;
    for (const char* path : {"scalar", "avx2", "avx512", "neon"}) {
        const std::string forced = "PPM2UYVY_SIMD=" + std::string(path) + " ";
        const program_result version = run_shell(forced + program() + " --version");
        if (version.status != 0) {
            EXPECT_EQ(version.err, "ppm2uyvy: PPM2UYVY_SIMD=" + std::string(path) +
                                       ": this CPU cannot run that converter path\n");
            continue;
        }
        EXPECT_NE(version.out.find("\nConverter path: " + std::string(path) + "\n"), std::string::npos)
            << version.out;
        for (const std::string& image : images) {
            const program_result result = run_shell(forced + program(), image);
            EXPECT_EQ(result.status, 0) << path << ": " << result.err;
            EXPECT_EQ(result.out, run_program("", image).out) << path << ", " << image.substr(0, 2);
        }
    }
    // Names in any case, as option values are: the scalar path runs.
    const program_result upper = run_shell("PPM2UYVY_SIMD=Scalar " + program() + " --version");
    EXPECT_NE(upper.out.find("\nConverter path: scalar\n"), std::string::npos) << upper.err;
    const program_result other_machine = run_shell("PPM2UYVY_SIMD=SVE " + program(), kRedOverBlack);
    EXPECT_EQ(other_machine.err, "ppm2uyvy: PPM2UYVY_SIMD=SVE names no converter path (scalar, avx2, avx512 or neon)\n");
    // Set but empty, as scripts leave it, it names no path: the fastest runs.
    const program_result empty = run_shell("PPM2UYVY_SIMD= " + program(), images[0]);
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, run_program("", images[0]).out);
    const program_result no_threads = run_shell("PPM2UYVY_THREADS= " + program(), images[0]);
    EXPECT_EQ(no_threads.status, 0) << no_threads.err;
    EXPECT_EQ(no_threads.out, run_program("", images[0]).out);
    // 1 to 64 threads, more than the CPUs included; nothing else.
    for (const char* threads : {"1", "3", "64", "064"}) {
        const program_result result = run_shell(std::string("PPM2UYVY_THREADS=") + threads + " " + program(), images[0]);
        EXPECT_EQ(result.status, 0) << threads << ": " << result.err;
        EXPECT_EQ(result.out, run_program("", images[0]).out) << threads;
    }
    const std::pair<const char*, const char*> refused[] = {
        {"65", "PPM2UYVY_THREADS=65 is more threads than 64, the most a run uses"},
        {"99999999999999999999", "PPM2UYVY_THREADS=99999999999999999999 is more threads than 64, the most a run uses"},
        {"0", "PPM2UYVY_THREADS=0 is not a number of threads from 1 to 64 (or empty, for as many as pay)"},
        {"-2", "PPM2UYVY_THREADS=-2 is not a number of threads from 1 to 64 (or empty, for as many as pay)"},
        {"'2 '", "PPM2UYVY_THREADS=2  is not a number of threads from 1 to 64 (or empty, for as many as pay)"},
        {"+2", "PPM2UYVY_THREADS=+2 is not a number of threads from 1 to 64 (or empty, for as many as pay)"},
        {"two", "PPM2UYVY_THREADS=two is not a number of threads from 1 to 64 (or empty, for as many as pay)"},
    };
    for (const auto& [threads, message] : refused) {
        const program_result result = run_shell(std::string("PPM2UYVY_THREADS=") + threads + " " + program(), kRedOverBlack);
        EXPECT_EQ(result.status, 1) << threads;
        EXPECT_EQ(result.out, "") << threads;
        EXPECT_EQ(result.err, std::string("ppm2uyvy: ") + message + "\n");
    }
    const program_result unknown = run_shell("PPM2UYVY_SIMD=sse9 " + program(), kRedOverBlack);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "ppm2uyvy: PPM2UYVY_SIMD=sse9 names no converter path (scalar, avx2, avx512 or neon)\n");
}

// Rescaling rounds to nearest: with maximum value 100, 1 is 2.55 and 50 is
// 127.5 on the 0..255 scale, so they read as 3 and 128, not 2 and 127.
TEST(Image, RescaledSamplesRoundToNearest) {
    const program_result result =
        run_program("", header("P6", 2, 1, 100) + raw_bytes({1, 51, 100, 50, 0, 99}));
    const program_result twin =
        run_program("", header("P6", 2, 1, 255) + raw_bytes({3, 130, 255, 128, 0, 252}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, twin.out);
}

TEST(Image, HeaderCommentsAndWhitespace) {
    const std::string image = "P6# magic\n#\t whole line\r4\t\v\f2 # size\r\n255\n" +
                              kRedOverBlack.substr(header("P6", 4, 2, 255).size());
    const program_result result = run_program("", image);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kRedOverBlackUyvy);
    // A comment may follow a number with no space between them.
    const program_result touching = run_program("", "P2\n2 1#w\n255\n0 255\n");
    EXPECT_EQ(touching.status, 0) << touching.err;
    EXPECT_EQ(touching.out, raw_bytes({0x80, 0x10, 0x80, 0xeb}));
}

// A stream of images in mixed formats and maximum values, with whitespace
// between them and after the last, is the images converted one by one, each
// from a fresh start.
TEST(Streams, EveryImageConvertsAsIfAlone) {
    std::mt19937 random(7);
    std::string p3 = header("P3", 4, 2, 255);
    std::string p5_16 = header("P5", 4, 2, 65535);
    std::string p4 = header("P4", 4, 2) + raw_bytes({0x90, 0x60});
    for (int i = 0; i < 8; ++i) {
        p3 += std::to_string(random() % 256) + " " + std::to_string(random() % 256) + " " +
              std::to_string(random() % 256) + "\n";
        p5_16 += raw_bytes({static_cast<int>(random() % 256), static_cast<int>(random() % 256)});
    }
    // Two maximum values that both need rescaling, one after the other; a
    // 16-bit colour image after a 16-bit grey one needs a wider row.
    std::string p6_15 = header("P6", 4, 2, 15), p6_100 = header("P6", 4, 2, 100),
                p6_16 = header("P6", 4, 2, 65535);
    for (int i = 0; i < 24; ++i) {
        p6_15 += static_cast<char>(random() % 16);
        p6_100 += static_cast<char>(random() % 101);
        p6_16 += raw_bytes({static_cast<int>(random() % 256), static_cast<int>(random() % 256)});
    }
    const std::string pam = pam_header(4, 2, 4, 255, "RGB_ALPHA") + std::string(32, '\x90');
    const std::vector<std::string> images = {kRedOverBlack, p3, p5_16, p6_16, pam, p4, p6_15, p6_100,
                                             kRedOverBlack};
    std::string stream, expected;
    for (const std::string& image : images) {
        stream += image + (image == p3 ? "" : "\n \t");
        const program_result alone = run_program("", image);
        ASSERT_EQ(alone.status, 0) << alone.err;
        ASSERT_EQ(alone.out.size(), 16u);
        expected += alone.out;
    }
    const program_result result = run_program("", stream);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    ASSERT_EQ(result.out.size(), 16u * images.size());

    // The same with every image padded to an even width.
    const std::string odd = header("P6", 3, 1, 255) + raw_bytes({255, 0, 0, 0, 255, 0, 0, 0, 255});
    const program_result padded = run_program("--odd=pad", odd + odd + odd);
    EXPECT_EQ(padded.status, 0) << padded.err;
    EXPECT_EQ(padded.out, run_program("--odd=pad", odd).out + run_program("--odd=pad", odd).out +
                              run_program("--odd=pad", odd).out);
}

// Input that ends mid-row leaves the whole v210 rows before it, as at 8
// bits: 16-bit rows that convert where they are read, and rows rescaled
// from another maximum value.
TEST(Image, TruncatedInputLeavesWholeV210Rows) {
    for (const int max : {65535, 255, 1000}) {
        const size_t sample = max > 255 ? 2 : 1;
        const std::string image = header("P6", 100, 3, max) + std::string(sample * 3 * 100 * 3 / 2, '\x01');
        const program_result result = run_program("--format=v210", image);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "ppm2uyvy: standard input: unexpected end of file in row 2 of 3\n");
        EXPECT_EQ(result.out.size(), 3u * 128) << "one row of 100 pixels: three groups of 48";
    }
}

}  // namespace
