// ppm2uyvy run as a process on bad input: one message naming what was
// wrong, status 1, and only the whole rows converted before the fault.
#include <gtest/gtest.h>

#include <string>

#include "images.h"
#include "program.h"

namespace {

// Runs the converter once for each malformed image and compares its exit status, its error text
// and the amount of output with what the case expects. The cases sit in four tables, for headers,
// rasters, PAM headers and streams of images, which googletest feeds one by one to a single
// parameterised test. Cases share no state, so they can run in any order. A new case needs only a
// new table entry, with a message that matches the program's wording exactly.
struct bad_input {
    // Becomes the last part of the test's name through the lambda that ends each table, so it may
    // hold only letters, digits and underscores and must be unique within its table. no_width can
    // stand in both Header and Pam because the table's prefix tells them apart.
    const char* name;
    // A string that knows its length, so zero bytes built by raw_bytes stay part of the data
    // instead of ending it.
    std::string input;
    // Compared for equality, not searched for; the test adds the final newline, so none belongs
    // here.
    std::string message;  // after "ppm2uyvy: standard input: "
    // Two bytes per pixel, whole rows only, summed over all images of a stream: in
    // second_truncated the first 4x2 image gives 16 and the one complete row of the second gives
    // 8, so 24.
    size_t output_bytes;  // the whole rows converted before the fault
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// bad_input. Without it a parameter would be printed as the raw bytes of the object, pointers
// included.
void PrintTo(const bad_input& input, std::ostream* out) { *out << input.name; }

class BadInput : public testing::TestWithParam<bad_input> {};

// The checks are EXPECT, not ASSERT, so one run of the process reports a wrong status, message and
// output size together.
TEST_P(BadInput, FailsWithMessageAndOnlyWholeRows) {
    const program_result result = run_program("", GetParam().input);
    EXPECT_EQ(result.status, 1);
    // Equality over the whole of standard error also fails on a second message or a missing
    // newline.
    EXPECT_EQ(result.err, "ppm2uyvy: standard input: " + GetParam().message + "\n");
    // Only the size is compared, not the bytes. It is enough to catch part of a broken row being
    // written, or good rows before the fault being lost.
    EXPECT_EQ(result.out.size(), GetParam().output_bytes);
}

// Each case appends the field that was due next. The PAM cases spell their message out, since
// theirs ends in "before ENDHDR" without the article.
const std::string kTruncatedHeader = "unexpected end of file in header, before the ";

// No row can be converted before the header is complete, so every case expects 0 bytes. The limits
// are tried one step outside: 2147483648 for a width, 0 and 65536 for the maximum value. In the
// raw formats a whitespace byte must follow the last number, and a comment cannot replace it, as
// "255#c" shows. What follows the digits decides the message: the x in the plain "255x" makes a
// bad number, while the byte 0xff after a raw header's last number is reported as missing
// whitespace.
INSTANTIATE_TEST_SUITE_P(
    Header, BadInput,
    testing::Values(
        bad_input{"empty", "", "empty or too short to be an image", 0},
        // One byte is a cut-off magic number only where it is the P.
        bad_input{"one_other_byte", "X", "empty or too short to be an image", 0},
        bad_input{"magic_p8", "P8\n4 2\n255\n", "not a PPM, PGM, PBM or PAM image (no magic number P1 to P7)", 0},
        bad_input{"magic_png", "\x89PNG\r\n\x1a\n", "not a PPM, PGM, PBM or PAM image (no magic number P1 to P7)", 0},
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
        // Raster bytes straight after the last number are no part of it.
        bad_input{"raster_after_max", "P6\n2 1\n255\xff\x00\x00\x00\xff\x00", "no whitespace between header and image data", 0},
        bad_input{"bitmap_raster_after_height", "P4\n8 1\xff", "no whitespace between header and image data", 0},
        bad_input{"plain_letters_after_max", "P3 2 1 255x 1 2 3 4 5 6", "bad maximum sample value in header: expected a decimal number", 0},
        bad_input{"lone_p", "P", "unexpected end of file in header, inside the magic number", 0},
        bad_input{"ends_after_max", "P6 2 1 255", "unexpected end of file at the end of the header", 0}),
    [](const testing::TestParamInfo<bad_input>& test) { return test.param.name; });

// The raster lengths decide the row named. A 2-pixel P6 row takes 6 bytes, so 9 bytes end in row 2
// with one row (4 bytes) written, and 14 end in row 3 with two. At 16 bits a row takes 12, so 13
// end in row 2; a P4 row of 2 pixels packs into one byte. In p6_sample_above_max the letter 'a' is
// 97, within the maximum of 100, so row 1 passes and the 200 is the fifth sample of row 2, in
// column 2. The bytes 3, 0xe9 make 3 * 256 + 233 = 1001, one above 1000. Plain samples past 32
// bits are reported as 4294967295 or more.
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
        bad_input{"p3_sample_above_max", header("P3", 2, 1, 255) + "1 2 3 4 5 256", "sample 256 is above the maximum value 255 (row 1, column 2)", 0},
        bad_input{"p2_huge_sample", header("P2", 2, 1, 65535) + "1 99999999999999", "sample 4294967295 or more is above the maximum value 65535 (row 1, column 2)", 0},
        bad_input{"p3_not_a_number", header("P3", 2, 2, 255) + "1 2 3 4 5 6 7 x 9", "expected a decimal sample (row 2, column 1)", 4},
        bad_input{"p3_negative", header("P3", 2, 1, 255) + "1 -2 3 4 5 6", "expected a decimal sample (row 1, column 1)", 0},
        bad_input{"p2_trailing_letter", header("P2", 2, 1, 255) + "1 2z", "expected a decimal sample (row 1, column 2)", 0},
        bad_input{"p1_not_a_bit", header("P1", 2, 1) + "0 2", "expected 0 or 1 (row 1, column 2)", 0}),
    [](const testing::TestParamInfo<bad_input>& test) { return test.param.name; });

// Repeated and unknown keywords are reported as they are read: height_twice also lacks DEPTH,
// MAXVAL and ENDHDR, yet the message names the repeat. Absent fields are reported once ENDHDR is
// reached, and a keyword cut off by the end of input counts as a missing ENDHDR, not as unknown.
// The control byte in the CMYK case must appear as the four characters \x1b. Alpha is held to the
// maximum too: in alpha_above_max the eighth sample, 200, is the alpha of column 2. In truncated a
// row takes 2 * 4 = 8 bytes, so 12 leave one whole row, 4 bytes of output.
INSTANTIATE_TEST_SUITE_P(
    Pam, BadInput,
    testing::Values(
        bad_input{"no_width", "P7\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "no WIDTH in PAM header", 0},
        bad_input{"no_maxval", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nENDHDR\n", "no MAXVAL in PAM header", 0},
        bad_input{"height_twice", "P7\nWIDTH 2\nHEIGHT 1\nHEIGHT 1\n", "HEIGHT appears twice in PAM header", 0},
        bad_input{"type_twice", "P7\nTUPLTYPE RGB\nTUPLTYPE RGB\n", "TUPLTYPE appears twice in PAM header", 0},
        bad_input{"unknown_keyword", "P7\nWIDTH 2\nCOLOUR red\n", "unknown keyword 'COLOUR' in PAM header", 0},
        bad_input{"keyword_cut_short", "P7\nWIDTH 2\nHEI", "unexpected end of file in header, before ENDHDR", 0},
        // Words are shown as far as their first 23 bytes, and a type
        // without the blanks after it.
        bad_input{"long_keyword", "P7\n" + std::string(30, 'K') + " 1\n", "unknown keyword '" + std::string(23, 'K') + "' in PAM header", 0},
        bad_input{"one_letter_type", "P7\nTUPLTYPE X \t\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "unknown TUPLTYPE 'X' in PAM header", 0},
        bad_input{"depth_zero_without_type", pam_header(2, 1, 0, 255, ""), "DEPTH 0 with no TUPLTYPE: only 1 to 4 (grey or RGB, with or without alpha) can be read", 0},
        // A 1 in a bitmap is white; at any other maximum it would be black.
        bad_input{"bitmap_maxval_255", pam_header(2, 1, 1, 255, "BLACKANDWHITE") + raw_bytes({1, 1}), "MAXVAL 255 does not match TUPLTYPE BLACKANDWHITE (which has 1)", 0},
        bad_input{"bitmap_alpha_maxval_2", pam_header(2, 1, 2, 2, "BLACKANDWHITE_ALPHA") + raw_bytes({1, 1, 1, 1}), "MAXVAL 2 does not match TUPLTYPE BLACKANDWHITE_ALPHA (which has 1)", 0},
        bad_input{"unknown_type", pam_header(2, 1, 4, 255, "CMYK\x1b"), "unknown TUPLTYPE 'CMYK\\x1b' in PAM header", 0},
        bad_input{"depth_mismatch", pam_header(2, 1, 3, 255, "GRAYSCALE"), "DEPTH 3 does not match TUPLTYPE GRAYSCALE (which has 1)", 0},
        bad_input{"depth_without_type", pam_header(2, 1, 5, 255, ""), "DEPTH 5 with no TUPLTYPE: only 1 to 4 (grey or RGB, with or without alpha) can be read", 0},
        bad_input{"bad_width", "P7\nWIDTH two\n", "bad WIDTH in header: expected a decimal number", 0},
        bad_input{"maxval_zero", pam_header(2, 1, 3, 0, "RGB"), "MAXVAL in header is 0 (it must be 1 to 65535)", 0},
        bad_input{"maxval_too_large", pam_header(2, 1, 3, 65536, "RGB"), "MAXVAL in header is too large (over 65535)", 0},
        bad_input{"no_endhdr", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", "unexpected end of file in header, before ENDHDR", 0},
        bad_input{"endhdr_then_text", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR x\n", "no newline after ENDHDR in PAM header", 0},
        bad_input{"ends_at_endhdr", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR", "unexpected end of file at the end of the header", 0},
        bad_input{"alpha_above_max", pam_header(2, 1, 4, 100, "RGB_ALPHA") + raw_bytes({1, 2, 3, 4, 5, 6, 7, 200}), "sample 200 is above the maximum value 100 (row 1, column 2)", 0},
        bad_input{"truncated", pam_header(2, 2, 4, 255, "RGB_ALPHA") + std::string(12, 'a'), "unexpected end of file in row 2 of 2", 4}),
    [](const testing::TestParamInfo<bad_input>& test) { return test.param.name; });

// From the second image on, messages name the image; the whole images
// and rows before the fault stay written.
INSTANTIATE_TEST_SUITE_P(
    Stream, BadInput,
    testing::Values(
        bad_input{"second_truncated", kRedOverBlack + header("P6", 4, 2, 255) + std::string(15, 'a'), "unexpected end of file in image 2, row 2 of 2", 24},
        bad_input{"third_bad_header", kRedOverBlack + kRedOverBlack + "P6 x", "image 3: bad width in header: expected a decimal number", 32},
        bad_input{"second_other_size", kRedOverBlack + header("P6", 2, 2, 255) + std::string(12, 'a'), "image 2: size 2x2 differs from image 1's 4x2 (every image of a stream must have the same size)", 16},
        bad_input{"second_other_height", header("P5", 2, 2, 255) + "\x10\x20\x30\x40" + header("P5", 2, 1, 255) + "PQ", "image 2: size 2x1 differs from image 1's 2x2 (every image of a stream must have the same size)", 8},
        bad_input{"second_odd_width", kRedOverBlack + header("P6", 3, 2, 255) + std::string(18, 'a'), "image 2: size 3x2 differs from image 1's 4x2 (every image of a stream must have the same size)", 16},
        bad_input{"second_sample_above_max", kRedOverBlack + header("P5", 4, 2, 100) + raw_bytes({1, 2, 200}), "sample 200 is above the maximum value 100 (image 2, row 1, column 3)", 16},
        bad_input{"trailing_text", kRedOverBlack + "\n\nend\n", "unexpected data after image 1 (not a PPM, PGM, PBM or PAM header)", 16},
        bad_input{"trailing_comment", kRedOverBlack + "# done\n", "unexpected data after image 1 (not a PPM, PGM, PBM or PAM header)", 16},
        bad_input{"trailing_p8", kRedOverBlack + kRedOverBlack + "P8", "unexpected data after image 2 (not a PPM, PGM, PBM or PAM header)", 32},
        bad_input{"trailing_lone_p", kRedOverBlack + " P", "image 2: unexpected end of file in header, inside the magic number", 16},
        bad_input{"trailing_lone_x", kRedOverBlack + " X", "unexpected data after image 1 (not a PPM, PGM, PBM or PAM header)", 16},
        bad_input{"trailing_p7", kRedOverBlack + "P7", "image 2: unexpected end of file in header, before ENDHDR", 16}),
    [](const testing::TestParamInfo<bad_input>& test) { return test.param.name; });

}  // namespace
