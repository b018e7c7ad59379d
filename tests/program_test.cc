// ppm2uyvy run as a process: input selection, arguments, the odd-width
// refusal, every encoding of the input, bad input and failing output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "convert.h"
#include "program.h"

namespace {

std::string header(const char* magic, int columns, int rows, int max_value = -1) {
    std::string text = std::string(magic) + "\n" + std::to_string(columns) + " " +
                       std::to_string(rows) + "\n";
    if (max_value >= 0) text += std::to_string(max_value) + "\n";
    return text;
}

std::string raw_bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text += static_cast<char>(v);
    return text;
}

// Four red pixels over four black ones, and what they convert to.
const std::string kRedOverBlack =
    header("P6", 4, 2, 255) + raw_bytes({255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}) +
    std::string(12, '\0');
const std::string kRedOverBlackUyvy =
    raw_bytes({99, 81, 211, 81, 90, 82, 240, 81, 119, 16, 156, 16, 128, 16, 128, 16});

TEST(Input, FileStandardInputAndDashGiveTheSameStream) {
    const std::string file = scratch_file("red.ppm", kRedOverBlack);
    for (const std::string& arguments : {file, std::string(), std::string("-"), "-- " + file}) {
        const program_result result = run_program(arguments, kRedOverBlack);
        EXPECT_EQ(result.status, 0) << arguments;
        EXPECT_EQ(result.out, kRedOverBlackUyvy) << arguments;
        EXPECT_EQ(result.err, "") << arguments;
    }
}

TEST(Input, NamedFileLeavesStandardInputUnread) {
    const std::string file = scratch_file("red.ppm", kRedOverBlack);
    const program_result result = run_shell(program() + " " + file + "; cat", "left for cat");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kRedOverBlackUyvy + "left for cat");
}

// A pipe whose writer stays open: the run must end after the last row
// without waiting for more input.
TEST(Input, NeverReadsPastTheLastRow) {
    int to_program[2];
    ASSERT_EQ(pipe(to_program), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(to_program[0], STDIN_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(to_program[1]);
        execl(PPM2UYVY_BINARY, "ppm2uyvy", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to_program[0]);
    ASSERT_EQ(write(to_program[1], kRedOverBlack.data(), kRedOverBlack.size()),
              static_cast<ssize_t>(kRedOverBlack.size()));
    int status = 0;
    pid_t ended = 0;
    for (int waited_ms = 0; waited_ms < 10000 && ended == 0; waited_ms += 10) {
        usleep(10000);
        ended = waitpid(child, &status, WNOHANG);
    }
    close(to_program[1]);
    if (ended == 0) waitpid(child, &status, 0);
    EXPECT_EQ(ended, child) << "still waiting for input after the last row";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Input, OneByteAtATimeGivesTheSameStream) {
    const std::string file = scratch_file("red.ppm", kRedOverBlack);
    const program_result result =
        run_shell("dd if=" + file + " bs=1 status=none | " + program());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kRedOverBlackUyvy);
}

std::string random_p6(int columns, int rows, unsigned seed) {
    std::mt19937 random(seed);
    std::string raster(3u * columns * rows, '\0');
    for (char& c : raster) c = static_cast<char>(random());
    return header("P6", columns, rows, 255) + raster;
}

// Reads of one byte, writes of three, and EINTR on every third call, for
// the input file, standard input and standard output alike.
TEST(Input, ShortReadsShortWritesAndInterruptionsChangeNothing) {
    const std::string image = random_p6(64, 8, 3);
    const std::string file = scratch_file("random.ppm", image);
    const std::string expected = run_program(file).out;
    ASSERT_EQ(expected.size(), 2u * 64 * 8);
    const std::string preload = "LD_PRELOAD=" + shell_quoted(SHORT_IO_LIBRARY) +
                                " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" ";
    for (const std::string& arguments : {file, std::string()}) {
        const program_result result = run_shell(preload + program() + " " + arguments, image);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, expected) << arguments;
    }
}

TEST(Arguments, SurplusOperandsGetUsageBeforeAnyInputIsOpened) {
    const program_result result = run_program("no-such-file another-one");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ppm2uyvy: usage: ppm2uyvy [ppmfile]\n");
}

TEST(Arguments, Options) {
    const program_result help = run_program("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: ppm2uyvy [ppmfile]\n", 0), 0u) << help.out;
    EXPECT_EQ(run_program("-h").out, help.out);

    const program_result version = run_program("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "ppm2uyvy 1.0.0\n");

    const program_result unknown = run_program("-x", kRedOverBlack);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "ppm2uyvy: unknown option '-x'; usage: ppm2uyvy [ppmfile]\n");

    // After "--" an argument that looks like an option is a file name.
    const program_result after_dashes = run_program("-- -x");
    EXPECT_EQ(after_dashes.status, 1);
    EXPECT_EQ(after_dashes.err, "ppm2uyvy: -x: No such file or directory\n");

    EXPECT_EQ(run_program("--help >/dev/full").status, 1);
}

TEST(Image, OddWidthIsRefusedBeforeAnyOutput) {
    const program_result result =
        run_program("", header("P6", 3, 2, 255) + std::string(18, '\x7f'));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "ppm2uyvy: Image must have even number of columns.\n"
              "This image is 3 columns wide.  Try Kadrel.\n");
}

// A width of two billion with a few bytes of data: one clean message, no
// output, and none of the claimed gigabytes touched.
TEST(Image, HugeClaimedWidthFailsCleanly) {
    const std::string image = header("P6", 2000000000, 1, 255) + std::string(12, 'x');
    const program_result result = run_program("", image);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("ppm2uyvy: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;

    // AddressSanitizer itself touches shadow memory for a huge allocation and
    // needs far more address space than 1 GB, so these hold unsanitized only.
#ifndef PPM2UYVY_SANITIZED
    EXPECT_LT(result.peak_rss_kib, 200 * 1024);
    const program_result limited = run_shell("ulimit -v 1000000; " + program(), image);
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "ppm2uyvy: out of memory: cannot allocate 24000000000 bytes for a row\n");
#endif
}

// However many rows a zero-width image claims, there is nothing to do.
TEST(Image, ZeroWidthWithBillionsOfRowsEndsAtOnce) {
    const program_result result =
        run_shell("timeout 20 " + program(), header("P6", 0, 2000000000, 255));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
}

TEST(Image, EmptyImagesGiveEmptyOutput) {
    for (const std::string& image : {header("P6", 4, 0, 255), header("P6", 0, 5, 255),
                                     header("P3", 0, 3, 255), header("P4", 0, 2)}) {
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

    std::string p6, p6_16, p3, p5, p5_16, p2, p6_grey, p6_4bit, p6_from_4bit, p4, p1,
        p6_bitmap;
    for (size_t i = 0; i < colour.size(); ++i) {
        p6 += static_cast<char>(colour[i]);
        p6_16 += raw_bytes({colour[i], colour[i]});  // v * 257 rescales back to v
        p3 += std::to_string(colour[i]) + (i % 9 == 8 ? "\n" : " ");
        p6_4bit += static_cast<char>(colour[i] >> 4);
        p6_from_4bit += static_cast<char>((colour[i] >> 4) * 17);
    }
    for (size_t i = 0; i < colour.size(); i += 3) {  // grey from each pixel's red
        p5 += static_cast<char>(colour[i]);
        p5_16 += raw_bytes({colour[i], colour[i]});
        p2 += std::to_string(colour[i]) + " ";
        p6_grey += std::string(3, static_cast<char>(colour[i]));
    }
    for (int row = 0; row < kRows; ++row) {
        int packed = 0;
        for (int column = 0; column < kColumns; ++column) {
            const int black = bits[row * kColumns + column];
            packed |= black << (7 - column);
            p1 += black ? "1" : "0";
            p6_bitmap += std::string(3, black ? '\0' : '\xff');
        }
        p4 += static_cast<char>(packed);
        p1 += "\n";
    }

    struct encoding {
        std::string name, image, twin;
    };
    const std::vector<encoding> encodings = {
        {"16-bit P6", header("P6", kColumns, kRows, 65535) + p6_16,
         header("P6", kColumns, kRows, 255) + p6},
        {"plain P3", header("P3", kColumns, kRows, 255) + p3, header("P6", kColumns, kRows, 255) + p6},
        {"4-bit P6", header("P6", kColumns, kRows, 15) + p6_4bit,
         header("P6", kColumns, kRows, 255) + p6_from_4bit},
        {"P5", header("P5", kColumns, kRows, 255) + p5, header("P6", kColumns, kRows, 255) + p6_grey},
        {"16-bit P5", header("P5", kColumns, kRows, 65535) + p5_16,
         header("P6", kColumns, kRows, 255) + p6_grey},
        {"plain P2", header("P2", kColumns, kRows, 255) + p2, header("P6", kColumns, kRows, 255) + p6_grey},
        {"P4", header("P4", kColumns, kRows) + p4, header("P6", kColumns, kRows, 255) + p6_bitmap},
        {"plain P1", header("P1", kColumns, kRows) + p1, header("P6", kColumns, kRows, 255) + p6_bitmap},
    };
    for (const encoding& e : encodings) {
        const program_result result = run_program("", e.image);
        const program_result twin = run_program("", e.twin);
        EXPECT_EQ(result.status, 0) << e.name << ": " << result.err;
        EXPECT_EQ(result.out.size(), 2u * kColumns * kRows) << e.name;
        EXPECT_EQ(result.out, twin.out) << e.name;
    }
}

TEST(Image, HeaderCommentsAndWhitespace) {
    const std::string image = "P6# magic\n#\t whole line\r4\t\v\f2 # size\r\n255\n" +
                              kRedOverBlack.substr(header("P6", 4, 2, 255).size());
    const program_result result = run_program("", image);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kRedOverBlackUyvy);
}

struct bad_input {
    const char* name;
    std::string input;
    std::string message;  // after "ppm2uyvy: standard input: "
    size_t output_bytes;  // the whole rows converted before the fault
};

void PrintTo(const bad_input& input, std::ostream* out) { *out << input.name; }

class BadInput : public testing::TestWithParam<bad_input> {};

TEST_P(BadInput, FailsWithMessageAndOnlyWholeRows) {
    const program_result result = run_program("", GetParam().input);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ppm2uyvy: standard input: " + GetParam().message + "\n");
    EXPECT_EQ(result.out.size(), GetParam().output_bytes);
}

const std::string kTruncatedHeader = "unexpected end of file in header, before the ";

INSTANTIATE_TEST_SUITE_P(
    Header, BadInput,
    testing::Values(
        bad_input{"empty", "", "empty or too short to be an image", 0},
        bad_input{"magic_p7", "P7\n4 2\n255\n", "not a PPM, PGM or PBM image (no magic number P1 to P6)", 0},
        bad_input{"magic_png", "\x89PNG\r\n\x1a\n", "not a PPM, PGM or PBM image (no magic number P1 to P6)", 0},
        bad_input{"no_width", "P6\n", kTruncatedHeader + "width", 0},
        bad_input{"no_height", "P6 4", kTruncatedHeader + "height", 0},
        bad_input{"no_max_value", "P6 4 2", kTruncatedHeader + "maximum sample value", 0},
        bad_input{"comment_never_ends", "P6 4 2 # no end", kTruncatedHeader + "maximum sample value", 0},
        bad_input{"negative_width", "P6 -4 2 255\n", "bad width in header: expected a decimal number", 0},
        bad_input{"plus_sign", "P6 4 +2 255\n", "bad height in header: expected a decimal number", 0},
        bad_input{"letters_after_digits", "P6 4 2x 255\n", "bad height in header: expected a decimal number", 0},
        bad_input{"width_past_int", "P6 2147483648 2 255\n", "width in header is too large (over 2147483647)", 0},
        bad_input{"height_far_past_int", "P6 2 99999999999999999999999 255\n", "height in header is too large (over 2147483647)", 0},
        bad_input{"max_value_zero", "P6 2 2 0\n", "maximum sample value in header is 0 (it must be 1 to 65535)", 0},
        bad_input{"max_value_65536", "P6 2 2 65536\n", "maximum sample value in header is too large (over 65535)", 0},
        bad_input{"no_whitespace_after_max", "P6 2 1 255#c\n123456", "no whitespace between header and image data", 0},
        bad_input{"ends_after_max", "P6 2 1 255", "unexpected end of file at the end of the header", 0}),
    [](const testing::TestParamInfo<bad_input>& test) { return test.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Raster, BadInput,
    testing::Values(
        bad_input{"p6_truncated_mid_row", header("P6", 2, 3, 255) + std::string(9, 'a'), "unexpected end of file in row 2 of 3", 4},
        bad_input{"p6_truncated_mid_pixel", header("P6", 2, 3, 255) + std::string(14, 'a'), "unexpected end of file in row 3 of 3", 8},
        bad_input{"p6_16bit_truncated", header("P6", 2, 2, 65535) + std::string(13, 'a'), "unexpected end of file in row 2 of 2", 4},
        bad_input{"p5_truncated", header("P5", 2, 2, 255) + "abc", "unexpected end of file in row 2 of 2", 4},
        bad_input{"p4_truncated", header("P4", 2, 2) + "\x80", "unexpected end of file in row 2 of 2", 4},
        bad_input{"p3_truncated", header("P3", 2, 2, 255) + "1 2 3 4 5 6 7", "unexpected end of file in row 2 of 2", 4},
        bad_input{"p2_truncated", header("P2", 2, 2, 255) + "1 2 3", "unexpected end of file in row 2 of 2", 4},
        bad_input{"p1_truncated", header("P1", 2, 2) + "0 1 1", "unexpected end of file in row 2 of 2", 4},
        bad_input{"p6_sample_above_max", header("P6", 2, 2, 100) + std::string(6, 'a') + raw_bytes({1, 2, 3, 4, 200, 6}), "sample 200 is above the maximum value 100 (row 2, column 2)", 4},
        bad_input{"p6_16bit_sample_above_max", header("P6", 2, 1, 1000) + raw_bytes({3, 0xe9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "sample 1001 is above the maximum value 1000 (row 1, column 1)", 0},
        bad_input{"p5_sample_above_max", header("P5", 2, 1, 1) + raw_bytes({1, 2}), "sample 2 is above the maximum value 1 (row 1, column 2)", 0},
        bad_input{"p3_sample_above_max", header("P3", 2, 1, 255) + "1 2 3 4 5 256", "sample is above the maximum value 255 (row 1, column 2)", 0},
        bad_input{"p3_not_a_number", header("P3", 2, 2, 255) + "1 2 3 4 5 6 7 x 9", "expected a decimal sample (row 2, column 1)", 4},
        bad_input{"p3_negative", header("P3", 2, 1, 255) + "1 -2 3 4 5 6", "expected a decimal sample (row 1, column 1)", 0},
        bad_input{"p2_trailing_letter", header("P2", 2, 1, 255) + "1 2z", "expected a decimal sample (row 1, column 2)", 0},
        bad_input{"p1_not_a_bit", header("P1", 2, 1) + "0 2", "expected 0 or 1 (row 1, column 2)", 0}),
    [](const testing::TestParamInfo<bad_input>& test) { return test.param.name; });

TEST(Files, UnreadableFilesAreNamed) {
    const program_result missing = run_program("/nonexistent/image.ppm");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "ppm2uyvy: /nonexistent/image.ppm: No such file or directory\n");

    const program_result directory = run_program("/");
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, "ppm2uyvy: /: read error: Is a directory\n");
    EXPECT_EQ(directory.out, "");
}

TEST(Output, FullDiskIsAnError) {
    const program_result result = run_program(">/dev/full", kRedOverBlack);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ppm2uyvy: write error: No space left on device\n");
}

// A reader that goes away: ended by SIGPIPE as filters are, or, with SIGPIPE
// ignored, a write error. Never status 0.
TEST(Output, ClosedPipeIsNeverSuccess) {
    const std::string big = header("P6", 2000, 200, 255) + std::string(2000 * 200 * 3, '\x40');
    const std::string file = scratch_file("big.ppm", big);
    const program_result killed =
        run_shell("{ " + program() + " " + file + "; echo $? >&2; } | head -c 1 >/dev/null");
    EXPECT_EQ(killed.err, "141\n");

    const program_result ignored = run_shell(
        "trap '' PIPE; { " + program() + " " + file + "; echo $? >&2; } | head -c 1 >/dev/null");
    EXPECT_EQ(ignored.err, "ppm2uyvy: write error: Broken pipe\n1\n");
}

}  // namespace
