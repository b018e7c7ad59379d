// ppm2uyvy run as a process, on its command line: operands, usage, --help
// and --version, option values, --odd, and conversion options that hold for
// a whole stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "convert_internal.h"
#include "images.h"
#include "program.h"
#include "reference.h"

namespace {

using namespace ppm2uyvy;

// Neither name exists, so a program that opened its first operand before counting them would
// report a missing file instead. The whole message is compared, so an option added to the usage
// line has to be added here as well as to the wrapped form that the --help test expects.
TEST(Arguments, SurplusOperandsGetUsageBeforeAnyInputIsOpened) {
    const program_result result = run_program("no-such-file another-one");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "ppm2uyvy: usage: ppm2uyvy [--broadcast] [--matrix=bt601|bt709|bt2020] [--transfer=sdr|pq|hlg] "
              "[--chroma-edge=carry|repeat] [--interlace=tff|bff] "
              "[--format=FORMAT] [--fill=unshaped|shaped] [--key=FILE] [--y4m] [--rate=N[/D]] "
              "[--rounding=carry|nearest] [--odd=pad|crop] [--describe] [ppmfile]; try 'ppm2uyvy --help'\n");
}

TEST(Arguments, HelpAndVersionAlsoAbbreviated) {
    // Searching backwards with rfind from position 0 can match only at the very start, so a result
    // of 0 means that the text begins with this usage block. What follows it is free to change,
    // apart from the line width measured below.
    const program_result help = run_program("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: ppm2uyvy [--broadcast] [--matrix=bt601|bt709|bt2020]\n"
                             "                [--transfer=sdr|pq|hlg] [--chroma-edge=carry|repeat]\n"
                             "                [--interlace=tff|bff] [--format=FORMAT] [--fill=unshaped|shaped]\n"
                             "                [--key=FILE] [--y4m] [--rate=N[/D]] [--rounding=carry|nearest]\n"
                             "                [--odd=pad|crop] [--describe] [ppmfile]\n", 0),
              0u) << help.out;
    // Every line fits a terminal 80 columns wide.
    for (size_t start = 0, end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1) {
        // The difference leaves out the newline itself, so a line of exactly 80 characters passes
        // and one of 81 fails, with the line shown in the failure message.
        EXPECT_LE(end - start, 80u) << help.out.substr(start, end - start);
    }
    // The short option and an unambiguous beginning of the long one must print the same text to
    // the last byte, not just succeed.
    EXPECT_EQ(run_program("-h").out, help.out);
    EXPECT_EQ(run_program("--he").out, help.out);

    const program_result version = run_program("--version");
    EXPECT_EQ(version.status, 0);
    // GNU's form: name and version, then copyright and licence.
    EXPECT_EQ(version.out.rfind("ppm2uyvy 2.5.0\nCopyright (C) 2026 ", 0), 0u) << version.out;
    // The newline in front of the searched text makes the licence start a line of its own; the
    // same words in the middle of a sentence would not match.
    EXPECT_NE(version.out.find("\nLicense MIT: "), std::string::npos) << version.out;
    EXPECT_EQ(run_program("--vers").out, version.out);

    // Every write to /dev/full fails for lack of space. Help text is short enough to sit in a
    // buffer until the program ends, so status 1 requires the program to notice a failure that may
    // show up only when standard output is flushed.
    EXPECT_EQ(run_program("--help >/dev/full").status, 1);
}

// One refused command line. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores and must differ from the other rows' names. The arguments go through the
// shell, so a row can use shell quoting and substitution.
struct usage_error {
    const char* name;
    std::string arguments;
    std::string message;  // after "ppm2uyvy: ", before "; try 'ppm2uyvy --help'"
};

// GoogleTest finds this function by the argument's type when it describes a parameter. Without it,
// a failure would show the raw bytes of the struct instead of the row's name.
void PrintTo(const usage_error& error, std::ostream* out) { *out << error.name; }

class UsageErrors : public testing::TestWithParam<usage_error> {};

// Shared by the rows that give --rate a bad value. It ends in a space because each row appends the
// value in quotes, exactly as it was typed.
const std::string kRateTakes = "--rate takes N or N/D, whole numbers from 1 to 2147483647, not ";

TEST_P(UsageErrors, NameTheArgumentAndPointAtHelp) {
    // The input is a complete picture that would convert without trouble, so the failure status
    // and the empty output can come only from the arguments. A program that began converting
    // before it had checked them would leave bytes in the output.
    const program_result result = run_program(GetParam().arguments, kRedOverBlack);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ppm2uyvy: " + GetParam().message + "; try 'ppm2uyvy --help'\n");
}

// Messages quote a value as typed, such as 'NV16' or 'BT601', while the option named in the PQ and
// HLG rows appears in lower case even when typed as HLG. The rate limits are tried one past the
// end: 2147483648 is 2147483647 + 1, once as N and once as D. In the last row the shell's printf
// produces a real escape byte and a newline; the message must show them as \x1b and \n, so it
// stays on one line and cannot steer a terminal.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageErrors,
    testing::Values(
        usage_error{"unknown_short", "-x", "unknown option '-x'"},
        // The first unknown letter of a cluster, not the whole argument.
        usage_error{"unknown_short_in_a_cluster", "-xh", "unknown option '-x'"},
        usage_error{"unknown_long", "--colour=red", "unknown option '--colour=red'"},
        usage_error{"odd_bad_value", "--odd=wide", "--odd takes pad or crop, not 'wide'"},
        usage_error{"odd_no_value", "--odd", "missing value (pad or crop) for '--odd'"},
        usage_error{"help_with_value", "--help=all", "no value is allowed for '--help=all'"},
        usage_error{"version_with_value", "--version=1", "no value is allowed for '--version=1'"},
        usage_error{"describe_with_value", "--describe=all", "no value is allowed for '--describe=all'"},
        usage_error{"matrix_bad_value", "--matrix=bt999", "--matrix takes bt601, bt709 or bt2020, not 'bt999'"},
        usage_error{"chroma_edge_bad_value", "--chroma-edge=left", "--chroma-edge takes carry or repeat, not 'left'"},
        usage_error{"order_no_value", "--order", "missing value (uyvy, yuyv, yuy2, yvyu or vyuy) for '--order'"},
        usage_error{"ambiguous", "--o=yuyv", "ambiguous option '--o=yuyv' (--odd or --order)"},
        // --order names the 8-bit formats alone.
        usage_error{"order_v210", "--order=v210", "--order takes uyvy, yuyv, yuy2, yvyu or vyuy, not 'v210'"},
        usage_error{"format_bad_value", "--format=rgb", "--format takes uyvy, yuyv, yuy2, yvyu, vyuy, v210, yuv422p, yuv422p10, nv16, p210, uyva, yuva422p or yuva422p10, not 'rgb'"},
        usage_error{"rounding_bad_value", "--rounding=up", "--rounding takes carry or nearest, not 'up'"},
        usage_error{"y4m_with_value", "--y4m=yes", "no value is allowed for '--y4m=yes'"},
        // A y4m stream holds the two planar formats of its C422 and C422p10.
        usage_error{"y4m_packed", "--y4m --format=uyvy", "--y4m takes --format=yuv422p or yuv422p10, not 'uyvy'"},
        usage_error{"y4m_nv16", "--format=NV16 --y4m", "--y4m takes --format=yuv422p or yuv422p10, not 'NV16'"},
        usage_error{"rate_no_value", "--rate", "missing value (N or N/D) for '--rate'"},
        usage_error{"rate_zero", "--rate=0", kRateTakes + "'0'"},
        usage_error{"rate_zero_seconds", "--rate=25/0", kRateTakes + "'25/0'"},
        usage_error{"rate_negative", "--rate=-25", kRateTakes + "'-25'"},
        usage_error{"rate_three_parts", "--rate=1/2/3", kRateTakes + "'1/2/3'"},
        usage_error{"rate_empty_third_part", "--rate=1/2/", kRateTakes + "'1/2/'"},
        usage_error{"rate_seconds_too_large", "--rate=1/2147483648", kRateTakes + "'1/2147483648'"},
        usage_error{"rate_too_large", "--rate=2147483648", kRateTakes + "'2147483648'"},
        usage_error{"rate_empty_seconds", "--rate=25/", kRateTakes + "'25/'"},
        usage_error{"rate_trailing", "--rate=30000/1001x", kRateTakes + "'30000/1001x'"},
        usage_error{"fill_bad_value", "--fill=premultiplied", "--fill takes unshaped or shaped, not 'premultiplied'"},
        usage_error{"fill_no_value", "--fill", "missing value (unshaped or shaped) for '--fill'"},
        usage_error{"key_no_value", "--key", "missing value (a file name) for '--key'"},
        usage_error{"key_empty", "--key=", "--key takes a file name, not ''"},
        // A format with an alpha plane carries its key itself; whichever
        // comes first, and with the short name used.
        usage_error{"key_with_uyva", "--key=k --format=uyva", "--key goes with a format without an alpha plane, not 'uyva'"},
        usage_error{"yuva_with_key", "--format=YUVA422P10 --key=k", "--key goes with a format without an alpha plane, not 'YUVA422P10'"},
        usage_error{"transfer_bad_value", "--transfer=gamma", "--transfer takes sdr, pq or hlg, not 'gamma'"},
        usage_error{"transfer_no_value", "--transfer", "missing value (sdr, pq or hlg) for '--transfer'"},
        // PQ and HLG are BT.2100's, with BT.2020's matrix; whichever comes
        // first, and as the matrix was typed.
        usage_error{"pq_with_bt709", "--transfer=pq --matrix=bt709", "--transfer=pq takes --matrix=bt2020, not 'bt709'"},
        usage_error{"hlg_after_bt601", "--mat=BT601 --transfer=HLG", "--transfer=hlg takes --matrix=bt2020, not 'BT601'"},
        usage_error{"pq_with_bt601_and_broadcast", "--broadcast --transfer=pq --matrix=bt601",
                    "--transfer=pq takes --matrix=bt2020, not 'bt601'"},
        usage_error{"interlace_bad_value", "--interlace=top", "--interlace takes progressive, tff or bff, not 'top'"},
        usage_error{"interlace_no_value", "--interlace", "missing value (progressive, tff or bff) for '--interlace'"},
        usage_error{"broadcast_with_value", "--broadcast=hd", "no value is allowed for '--broadcast=hd'"},
        usage_error{"control_bytes", "\"$(printf -- '--\\033[2J\\nx')\"", "unknown option '--\\x1b[2J\\nx'"}),
    [](const testing::TestParamInfo<usage_error>& test) { return test.param.name; });

// --format and --order are one setting: the last one given counts.
TEST(Arguments, FormatAndOrderAreOneSetting) {
    const std::string yuyv = run_program("--format=yuyv", kRedOverBlack).out;
    const std::string v210 = run_program("--format=v210", kRedOverBlack).out;
    // A run that failed would give empty output, and two empty outputs compare equal. The fixed
    // size stops the test before the comparisons below could pass for that reason.
    ASSERT_EQ(v210.size(), 2u * 128);  // two rows of one group, padded
    EXPECT_EQ(run_program("--order=yuyv", kRedOverBlack).out, yuyv);
    EXPECT_EQ(run_program("--format=yuy2", kRedOverBlack).out, yuyv);
    // This line and the next swap the order of the same kinds of option, so neither spelling can
    // have precedence over the other. The final line gives three settings, which also rules out
    // keeping the first one.
    EXPECT_EQ(run_program("--format=v210 --order=yuyv", kRedOverBlack).out, yuyv);
    EXPECT_EQ(run_program("--order=yuyv --format=v210", kRedOverBlack).out, v210);
    EXPECT_EQ(run_program("--format=uyvy --order=yuyv --format=v210", kRedOverBlack).out, v210);
}

TEST(Arguments, OptionsMayFollowTheOperandUntilDoubleDash) {
    const std::string file = scratch_file("wide3.ppm", header("P6", 3, 1, 255) + std::string(9, 'a'));
    const program_result result = run_program(file + " --odd=crop");
    EXPECT_EQ(result.status, 0) << result.err;
    // Three columns cropped to two, at two bytes a pixel, make 4 bytes for the single row. Had the
    // option after the file name been ignored, the odd width would have been refused; padding
    // would have given 8.
    EXPECT_EQ(result.out.size(), 4u);

    // After "--" an argument that looks like an option is a file name,
    // "--" itself included.
    const program_result after_dashes = run_program("-- -x");
    // Without the double dash, -x is an unknown option with a usage message. Here the message
    // comes from trying to open a file, which shows that the argument was taken as a name. It
    // relies on no file called -x in the working directory.
    EXPECT_EQ(after_dashes.status, 1);
    EXPECT_EQ(after_dashes.err, "ppm2uyvy: -x: No such file or directory\n");
    const std::string dashes = scratch_file("--", kRedOverBlack);
    // The shell first changes to the scratch directory so that the operand can be the bare name
    // "--" and not a path that ends in it. This needs program() to give a command that still works
    // from another directory. The input "P6 odd" is no valid image, so a program that read it
    // instead of the file could not produce the expected bytes.
    const program_result named_dashes =
        run_shell("cd \"$(dirname " + dashes + ")\" && " + program() + " -- --", "P6 odd");
    EXPECT_EQ(named_dashes.status, 0) << named_dashes.err;
    EXPECT_EQ(named_dashes.out, kRedOverBlackUyvy);
}

// Without --odd, an odd width is refused before anything is written, even
// when the image has no rows.
TEST(OddWidth, IsRefusedBeforeAnyOutput) {
    // The first image is complete, with 3 x 2 pixels of 3 bytes making 18, so only its width can
    // be at fault. The second has no pixel data, so the check cannot wait for a first row to
    // arrive.
    for (const std::string& image :
         {header("P6", 3, 2, 255) + std::string(18, '\x7f'), header("P6", 3, 0, 255)}) {
        const program_result result = run_program("", image);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "ppm2uyvy: Image must have even number of columns.\n"
                  "This image is 3 columns wide.  Try --odd=pad or --odd=crop.\n");
    }
}

// A 3x2 picture in raw colour, plain colour and a raw bitmap (whose last
// column shares a byte with the others), and its even twins: the last column
// repeated for --odd=pad, dropped for --odd=crop.
TEST(OddWidth, PadRepeatsAndCropDropsTheLastColumn) {
    const std::string p6 = raw_bytes({10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Each row repeats its own last pixel: 70 80 90 in the first and 7 8 9 in the second. Padding
    // once at the end of the image, or from the wrong row, would give different bytes.
    const std::string p6_padded = raw_bytes({10, 20, 30, 40, 50, 60, 70, 80, 90, 70, 80, 90,
                                             1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 8, 9});
    const std::string p6_cropped = raw_bytes({10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6});
    const std::string p3 = "10 20 30 40 50 60 70 80 90\n1 2 3 4 5 6 7 8 9\n";
    // Rows: black white black; white white black.
    const std::string p4 = raw_bytes({0xA0, 0x20});
    // Builds P6 pixels from a list of bits in which 1 is black, as in a bitmap. Each pixel is
    // three equal bytes, 0 for black and 255 for white. The bitmap it stands beside is read from
    // the high bit down: 0xA0 starts 101 and 0x20 starts 001, and the five bits left in each byte
    // are filler.
    const auto bitmap_twin = [](std::initializer_list<int> blacks) {
        std::string pixels;
        for (int black : blacks) pixels += std::string(3, black ? '\0' : '\xff');
        return pixels;
    };
    // With alpha, 8-bit and on another scale (each sample two bytes),
    // its alpha plane written: the padded pixel's alpha is the last one's.
    const std::string rgba = raw_bytes({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120,
                                        1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const std::string rgba_padded = raw_bytes({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 90, 100, 110, 120,
                                               1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 9, 10, 11, 12});
    const std::string rgba_cropped = raw_bytes({10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 4, 5, 6, 7, 8});
    // Turns each byte into a two-byte sample, high byte first, with 3 as the high byte. A sample
    // of 120 becomes 3 x 256 + 120 = 888, which stays within the maximum of 1000. The cast to
    // unsigned char keeps bytes above 127 from turning negative where char is signed.
    const auto wide = [](const std::string& bytes) {
        std::string words;
        for (char c : bytes) words += raw_bytes({3, static_cast<unsigned char>(c)});
        return words;
    };
    // An odd-width image with the two even-width images that must convert to the same bytes. The
    // arguments are given to both runs, and stay empty for the cases that use the default format.
    struct odd_case {
        const char* name;
        std::string image, padded_twin, cropped_twin;
        std::string arguments = "";
    };
    // The plain and bitmap images have raw P6 twins, so these cases also check that the three
    // input forms reach the converter as the same pixels.
    const odd_case cases[] = {
        {"PAM RGBA", pam_header(3, 2, 4, 255, "RGB_ALPHA") + rgba, pam_header(4, 2, 4, 255, "RGB_ALPHA") + rgba_padded,
         pam_header(2, 2, 4, 255, "RGB_ALPHA") + rgba_cropped, "--format=uyva"},
        {"PAM RGBA, maximum value 1000", pam_header(3, 2, 4, 1000, "RGB_ALPHA") + wide(rgba),
         pam_header(4, 2, 4, 1000, "RGB_ALPHA") + wide(rgba_padded),
         pam_header(2, 2, 4, 1000, "RGB_ALPHA") + wide(rgba_cropped), "--format=uyva"},
        {"P6", header("P6", 3, 2, 255) + p6, header("P6", 4, 2, 255) + p6_padded,
         header("P6", 2, 2, 255) + p6_cropped},
        {"P3", header("P3", 3, 2, 255) + p3, header("P6", 4, 2, 255) + p6_padded,
         header("P6", 2, 2, 255) + p6_cropped},
        {"P4", header("P4", 3, 2) + p4, header("P6", 4, 2, 255) + bitmap_twin({1, 0, 1, 1, 0, 0, 1, 1}),
         header("P6", 2, 2, 255) + bitmap_twin({1, 0, 0, 0})},
    };
    for (const odd_case& c : cases) {
        // The twin is a reference into the case being tested, which outlives this object; nothing
        // is copied. The column count is the even width expected after the option has been
        // applied.
        struct remedy {
            const char* option;
            const std::string& twin;
            size_t columns;
        };
        for (const remedy& r : {remedy{"--odd=pad", c.padded_twin, 4},
                                remedy{"--odd=crop", c.cropped_twin, 2}}) {
            const program_result result = run_program(c.arguments + " " + r.option, c.image);
            const program_result expected = run_program(c.arguments, r.twin);
            EXPECT_EQ(result.status, 0) << c.name << " " << r.option << ": " << result.err;
            // Two rows, times the even width, times bytes per pixel: 2 in the default format, 3 in
            // uyva, whose alpha plane adds one. Padded P6 gives 2 x 4 x 2 = 16 and cropped RGBA 2
            // x 2 x 3 = 12. The choice rests on uyva being the only format the cases name in their
            // arguments. Checking the size also keeps two failed, empty runs from counting as a
            // match.
            EXPECT_EQ(result.out.size(), 2 * r.columns * (c.arguments.empty() ? 2 : 3)) << c.name << " " << r.option;
            EXPECT_EQ(result.out, expected.out) << c.name << " " << r.option;
        }
    }
}

// Cropped to nothing, a one-pixel-wide image is empty; its rows are still
// read, so a damaged one is still an error.
TEST(OddWidth, CropOfOneColumnIsEmptyButStillRead) {
    const program_result empty = run_program("--odd=crop", header("P6", 1, 2, 255) + "abcdef");
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "");

    // The first row has its three bytes and the second has just one. No output depends on the
    // missing bytes, yet the message must still name row 2.
    const program_result truncated = run_program("--odd=crop", header("P6", 1, 2, 255) + "abcd");
    EXPECT_EQ(truncated.status, 1);
    EXPECT_EQ(truncated.err, "ppm2uyvy: standard input: unexpected end of file in row 2 of 2\n");

    // The three bytes of the first image have to be consumed although they produce nothing. If
    // they were left in the stream, "abc" would be taken for the start of the next header and the
    // run would fail.
    const program_result stream = run_program(
        "--odd=crop", header("P6", 1, 1, 255) + "abc" + header("P6", 1, 1, 255) + "def");
    EXPECT_EQ(stream.status, 0) << stream.err;
    EXPECT_EQ(stream.out, "");
}

// --matrix, --chroma-edge and --order hold for every image of a stream, in
// every format, together with --odd: each image gives the bytes the
// converter gives its pixels (padded) with those options.
TEST(ConversionOptions, HoldForEveryImageOfAStream) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failure
    // repeats with the same pixels.
    std::mt19937 random(14);
    std::vector<rgb_pixel> first(6), second(6);
    std::string p6, pam;
    for (size_t i = 0; i < 6; ++i) {
        first[i] = {static_cast<uint32_t>(random() % 256), static_cast<uint32_t>(random() % 256),
                    static_cast<uint32_t>(random() % 256)};
        second[i] = {static_cast<uint32_t>(random() % 256), static_cast<uint32_t>(random() % 256),
                     static_cast<uint32_t>(random() % 256)};
        p6 += raw_bytes({static_cast<int>(first[i].red), static_cast<int>(first[i].green),
                         static_cast<int>(first[i].blue)});
        // The alpha of the second image is 0 throughout, while the expected bytes below are
        // computed from red, green and blue alone. The match therefore also requires that alpha
        // does not darken the colours in these formats.
        pam += raw_bytes({static_cast<int>(second[i].red), static_cast<int>(second[i].green),
                          static_cast<int>(second[i].blue), 0});
    }
    // The two images differ in file type as well as in pixels, so the options must survive a new
    // header and a change of reader.
    const std::string stream = header("P6", 3, 2, 255) + p6 + pam_header(3, 2, 4, 255, "RGB_ALPHA") + pam;
    // The skip below compares enumerator order: it holds as long as the reference formats list the
    // one-plane ones first, ending with v210.
    for (const option_set& set : every_option_set()) {
        // The one-plane formats, whose rows convert_row writes whole.
        if (set.format > reference::v210) continue;
        // The casts carry the reference enumerators over by number, so both sets of enums must
        // list their values in the same order. A value inserted in one of them alone would compare
        // different options.
        const convert_options options{static_cast<convert_matrix>(set.matrix),
                                      static_cast<convert_chroma_edge>(set.chroma_edge),
                                      static_cast<convert_format>(set.format),
                                      static_cast<convert_rounding>(set.rounding)};
        // v210 takes samples on 0..16320.
        const uint32_t scale = convert_ten_bit(options.format) ? 64 : 1;
        std::string expected;
        for (const std::vector<rgb_pixel>* image : {&first, &second}) {
            // The state starts from zero for each image but is kept from the first row to the
            // second. A program that carried it over from one image into the next, or cleared it
            // between rows, could differ from these bytes.
            convert_state state{};
            for (size_t row = 0; row < 2; ++row) {
                rgb_pixel padded[4];
                for (size_t i = 0; i < 4; ++i) {
                    // For i = 3 the index is held at 2, which repeats the last pixel of the row as
                    // --odd=pad does. In the second row that is element 3 + 2 = 5.
                    const rgb_pixel& p = (*image)[3 * row + std::min<size_t>(i, 2)];
                    padded[i] = {scale * p.red, scale * p.green, scale * p.blue};
                }
                // Large enough for the widest case: four pixels fit one v210 group, padded to 128
                // bytes. The 8-bit formats fill only 8, so the append takes its length from
                // convert_row_bytes and not from the array.
                uint8_t out[128];
                convert_row(&state, padded, 4, out, options);
                expected.append(reinterpret_cast<const char*>(out), convert_row_bytes(options.format, 4));
            }
        }
        const program_result result = run_program(set.arguments + " --odd=pad", stream);
        EXPECT_EQ(result.status, 0) << set.arguments << ": " << result.err;
        EXPECT_EQ(result.out, expected) << set.arguments;
    }
}

// --broadcast is --chroma-edge=repeat --rounding=nearest with the matrix of
// the picture's height: BT.601 below 720 rows, BT.709 from 720 on; for a
// stream of images, a format with planes, and the key beside the fill.
TEST(Broadcast, IsItsLongFormWithTheMatrixOfTheHeight) {
    // 719 and 720 lie on either side of the change of matrix, so a comparison that is off by one
    // fails. 576 and 1080 are common picture heights further from it.
    for (const int rows : {576, 719, 720, 1080}) {
        // The two images have different seeds and so different pixels, and both must come out with
        // the matrix of the height.
        const std::string stream = random_p6(6, rows, 40 + rows) + random_p6(6, rows, 41 + rows);
        const std::string matrix = rows < 720 ? "bt601" : "bt709";
        const std::string other = rows < 720 ? "bt709" : "bt601";
        for (const std::string format : {"uyvy", "yuv422p10"}) {
            const std::string long_form = " --chroma-edge=repeat --rounding=nearest --format=" + format;
            const program_result shorthand = run_program("--broadcast --format=" + format, stream);
            EXPECT_EQ(shorthand.status, 0) << shorthand.err;
            // The outputs are compared inside EXPECT_TRUE because EXPECT_EQ would print both
            // strings on failure, thousands of bytes of binary data here.
            EXPECT_TRUE(shorthand.out == run_program("--matrix=" + matrix + long_form, stream).out)
                << rows << " rows, " << format;
            // Which the other matrix, and each default left, would not give.
            EXPECT_FALSE(shorthand.out == run_program("--matrix=" + other + long_form, stream).out) << rows;
            // Leaves out the rounding option, and the next check leaves out the chroma edge.
            // Without these inequalities, a picture on which the options happened to agree would
            // let a --broadcast that ignored one of them pass. Random pixels make the difference
            // show.
            EXPECT_FALSE(shorthand.out == run_program("--matrix=" + matrix + " --chroma-edge=repeat --format=" + format,
                                                      stream).out)
                << rows;
            EXPECT_FALSE(shorthand.out == run_program("--matrix=" + matrix + " --rounding=nearest --format=" + format,
                                                      stream).out)
                << rows;
        }
        // The key of an image without alpha is white whatever the matrix;
        // the fill beside it follows the height.
        const std::string key = scratch_path("broadcast.key");
        // The key goes to a file of its own, so standard output holds the fill alone and can be
        // compared with a run that writes no key. The path is quoted because the shell reads the
        // command line.
        const program_result with_key = run_program("--broadcast --key=" + shell_quoted(key), stream);
        EXPECT_EQ(with_key.status, 0) << with_key.err;
        EXPECT_TRUE(with_key.out == run_program("--matrix=" + matrix + " --chroma-edge=repeat --rounding=nearest",
                                                stream).out)
            << rows;
    }
}

// Options given beside --broadcast win, before it or after it; PQ and HLG
// take the BT.2020 matrix whatever the height.
TEST(Broadcast, GivenOptionsWinInEitherOrder) {
    // At 720 rows the height alone would choose BT.709, so the cases that ask for BT.601 or
    // BT.2020, or imply it through PQ, differ from the automatic choice.
    const std::string image = random_p6(8, 720, 33);
    struct given {
        std::string options, long_form;
    };
    // Each long form replaces just the setting that was given and keeps the other two of
    // --broadcast. The PQ and HLG cases expect a long form without --transfer, since that option
    // changes no sample.
    const given cases[] = {
        {"--rounding=carry", "--matrix=bt709 --chroma-edge=repeat --rounding=carry"},
        {"--chroma-edge=carry", "--matrix=bt709 --chroma-edge=carry --rounding=nearest"},
        {"--matrix=bt601", "--matrix=bt601 --chroma-edge=repeat --rounding=nearest"},
        {"--matrix=bt2020", "--matrix=bt2020 --chroma-edge=repeat --rounding=nearest"},
        {"--transfer=pq", "--matrix=bt2020 --chroma-edge=repeat --rounding=nearest"},
        {"--transfer=hlg --matrix=bt2020", "--matrix=bt2020 --chroma-edge=repeat --rounding=nearest"},
    };
    for (const given& c : cases) {
        const std::string expected = run_program(c.long_form, image).out;
        // 720 rows of 8 pixels at two bytes each, 11520 bytes. A long form that was refused would
        // leave an empty string, and the comparisons below would then mean nothing.
        ASSERT_EQ(expected.size(), 2u * 8 * 720);
        // Both orders must give the same bytes, so --broadcast may not overwrite an option already
        // read, nor may its choices block one that comes later.
        for (const std::string& arguments : {"--broadcast " + c.options, c.options + " --broadcast"}) {
            const program_result result = run_program(arguments, image);
            EXPECT_EQ(result.status, 0) << arguments << ": " << result.err;
            EXPECT_TRUE(result.out == expected) << arguments;
        }
    }
}

// --transfer and --interlace say what the samples mean; they change none of
// them, in any format.
TEST(ColourTags, ChangeNoSample) {
    // 50 columns are not a multiple of the 6 pixels in a v210 group, so rows end in a partly
    // filled group. Four rows give each field of an interlaced picture two.
    const std::string stream = random_p6(50, 4, 71) + random_p6(50, 4, 72);
    for (const std::string format : {"uyvy", "v210", "yuv422p", "yuv422p10", "nv16"}) {
        const std::string bt2020 = run_program("--matrix=bt2020 --format=" + format, stream).out;
        const std::string bt709 = run_program("--matrix=bt709 --format=" + format, stream).out;
        // Guards the comparisons below, where a failed reference run would otherwise equal another
        // failed run.
        ASSERT_FALSE(bt2020.empty());
        // The first two entries name no matrix, so they also show that PQ and HLG select BT.2020
        // by themselves. The last one reaches the same bytes with the standard transfer, which
        // leaves the matrix as the only thing that matters.
        for (const std::string same_as_bt2020 :
             {"--transfer=pq", "--transfer=hlg", "--transfer=HLG --matrix=bt2020", "--transfer=pq --interlace=tff",
              "--matrix=bt2020 --transfer=sdr --interlace=bff"}) {
            const program_result result = run_program(same_as_bt2020 + " --format=" + format, stream);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_TRUE(result.out == bt2020) << same_as_bt2020 << " --format=" << format;
        }
        // The matrix is named on both sides of the other option, and once abbreviated, so its
        // position cannot affect the samples.
        for (const std::string same_as_bt709 : {"--matrix=bt709 --transfer=sdr", "--matrix=bt709 --interlace=tff",
                                                "--interlace=bff --matrix=bt709", "--interlace=progressive --mat=bt709"}) {
            EXPECT_TRUE(run_program(same_as_bt709 + " --format=" + format, stream).out == bt709)
                << same_as_bt709 << " --format=" << format;
        }
    }
}

// Abbreviated, in any case, and yuy2 for yuyv.
TEST(ConversionOptions, AcceptTheNamesUsersType) {
    const std::string image = random_p6(8, 2, 5);
    const std::string expected = run_program("--matrix=bt709 --chroma-edge=repeat --order=yuyv", image).out;
    // 8 x 2 pixels at two bytes each. The check makes sure that the fully spelled options were
    // accepted before other spellings are held against them.
    ASSERT_EQ(expected.size(), 32u);
    // The first line shortens the names and mixes the case of the values; --ord is long enough to
    // be told from --odd, which --o is not. The second gives each value as a separate argument
    // instead of after an equals sign.
    for (const char* arguments : {"--mat=BT709 --chroma=Repeat --ord=YUY2", "--order yuy2 --matrix bt709 --chroma-edge repeat"}) {
        const program_result result = run_program(arguments, image);
        EXPECT_EQ(result.status, 0) << arguments << ": " << result.err;
        EXPECT_EQ(result.out, expected) << arguments;
    }
}

}  // namespace
