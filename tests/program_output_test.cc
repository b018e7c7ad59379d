// ppm2uyvy run as a process, on its output: write errors, closed outputs,
// terminals, full disks and size limits, always leaving whole rows (whole
// frames for the planar formats); the y4m stream; the key beside the fill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "images.h"
#include "program.h"

namespace {

TEST(Output, FullDiskIsAnError) {
    const program_result result = run_program(">/dev/full", kRedOverBlack);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ppm2uyvy: write error: No space left on device\n");
}

// Some file systems report a failed write only when the file is closed.
TEST(Output, FailedCloseIsAWriteError) {
    const program_result result =
        run_shell(with_short_io("SHORT_IO_CLOSE_FAILS=1") + " >" + shell_quoted(scratch_path("closed.out")),
                  kRedOverBlack);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ppm2uyvy: write error: Input/output error\n");
}

TEST(Output, ClosedStandardOutputIsAnError) {
    const program_result result = run_program(">&-", header("P6", 4, 0, 255));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ppm2uyvy: write error: Bad file descriptor\n");
}

// Binary output would only garble a terminal: refused, with nothing written.
TEST(Output, TerminalIsRefused) {
    const std::string file = scratch_path("red.ppm");
    scratch_file("red.ppm", kRedOverBlack);
    int terminal = -1, device = -1, errors[2];
    ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
    const pid_t child = start_program({file}, -1, device, errors[1]);
    ASSERT_GE(child, 0);
    close(device);
    close(errors[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(read_with_timeout(errors[0], 1000),
              "ppm2uyvy: standard output is a terminal; redirect it to a file or a pipe\n");
    pollfd shown{terminal, POLLIN, 0};
    char byte;
    EXPECT_FALSE(poll(&shown, 1, 100) == 1 && read(terminal, &byte, 1) == 1) << "wrote to the terminal";
    close(errors[0]);
    close(terminal);
}

// 300 rows of 4000 bytes: more than the small file systems and limits below
// can take.
const std::string kTallImage = header("P6", 2000, 300, 255) + std::string(2000 * 300 * 3, '\x40');
constexpr size_t kTallRowBytes = 4000;
// The same size at maximum value 1000, whose rows take the 32-bit path.
const std::string kTallImage1000 = header("P6", 2000, 300, 1000) + std::string(2000 * 300 * 6, '\x01');

// What a failed run left in `path` after `prefix`: whole rows of the
// image's output (with `arguments`, rows of `row_bytes`), never part of
// one, and every whole row that fitted in `room` bytes (less `slack`, where
// the room is not known exactly).
void expect_whole_rows(const std::string& path, const std::string& prefix, size_t room,
                       size_t slack = 0, const std::string& image = kTallImage,
                       const std::string& arguments = "", size_t row_bytes = kTallRowBytes) {
    const std::string expected = run_program(arguments, image).out;
    const std::string written = read_file(path);
    ASSERT_GE(written.size(), prefix.size());
    const size_t rows_bytes = written.size() - prefix.size();
    EXPECT_EQ(rows_bytes % row_bytes, 0u) << rows_bytes << " bytes";
    EXPECT_EQ(written, prefix + expected.substr(0, rows_bytes));
    const size_t whole_rows_fitting = (room - prefix.size()) / row_bytes * row_bytes;
    EXPECT_LE(rows_bytes, whole_rows_fitting);
    EXPECT_GE(rows_bytes + slack, whole_rows_fitting) << "rows that were written whole were cut";
}

// A full disk leaves only whole rows, after whatever the file held before
// when the output is appended to it. Needs a small tmpfs of its own.
TEST(Output, FullDiskKeepsOnlyWholeRows) {
    const std::string image = scratch_file("tall.ppm", kTallImage);
    for (const std::string& prefix : {std::string(), std::string("earlier output\n")}) {
        const std::string kept = scratch_path("full-disk.out");
        const program_result result = run_shell(
            program_on_path() + "disk=$(mktemp -d) && unshare -m sh -c '"
            "mount -t tmpfs -o size=1000k tmpfs \"$1\" 2>/dev/null || exit 77; "
            "printf %s \"$3\" >\"$1/out\"; "
            "ppm2uyvy \"$4\" >>\"$1/out\"; status=$?; cp \"$1/out\" \"$5\"; exit $status' "
            "sh \"$disk\" unused " + shell_quoted(prefix) + " " + image + " " + shell_quoted(kept) +
            "; status=$?; rmdir \"$disk\"; exit $status");
        if (result.status == 77) GTEST_SKIP() << "cannot mount a tmpfs here";
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "ppm2uyvy: write error: No space left on device\n");
        // The file system's own use of its pages leaves a little less room.
        expect_whole_rows(kept, prefix, 1000 * 1024, kTallRowBytes + 8192);
    }
}

// Output that fills a file-size limit exactly fits: the run ends well.
TEST(Output, OutputFillingTheFileSizeLimitIsNoError) {
    // Two rows of 128 pixels, 512 bytes: one of the 512-byte blocks that
    // POSIX sh's ulimit counts.
    const std::string image = scratch_file("exact.ppm", random_p6(128, 2, 7));
    const std::string out = scratch_path("exact.out");
    const program_result result = run_shell("ulimit -f 1; " + program() + " " + image + " >" + shell_quoted(out));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(out), run_program("", random_p6(128, 2, 7)).out);
}

// Past a file-size limit the run reports a write error, where SIGXFSZ would
// have ended it without a word, and leaves whole rows.
TEST(Output, FileSizeLimitIsAWriteErrorWithWholeRows) {
    for (const std::string* tall : {&kTallImage, &kTallImage1000}) {
        const std::string image = scratch_file("tall.ppm", *tall);
        const std::string out = scratch_path("limited.out");
        const program_result result =
            run_shell("ulimit -f 999; " + program() + " " + image + " >" + shell_quoted(out));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "ppm2uyvy: write error: File too large\n");
        expect_whole_rows(out, "", 999 * 512, 0, *tall);  // POSIX sh counts 512-byte blocks
    }
    // v210's rows, 2000 pixels in 42 groups of 48, are 42 * 128 bytes.
    const std::string image = scratch_file("tall.ppm", kTallImage);
    const std::string out = scratch_path("limited.v210");
    const program_result result =
        run_shell("ulimit -f 999; " + program() + " --format=v210 " + image + " >" + shell_quoted(out));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ppm2uyvy: write error: File too large\n");
    expect_whole_rows(out, "", 999 * 512, 0, kTallImage, "--format=v210", 42 * 128);
}

// A failed write cuts the file back to whole rows, but never below the
// length it had before the run: output written over a longer file (1<>)
// leaves what lay past the failure as it was. The size limit is met at a
// row's end, so no part of a row lies over the old bytes either.
TEST(Output, FailedWriteKeepsTheFileItsLength) {
    const std::string image = scratch_file("tall.ppm", kTallImage);
    const std::string expected = run_program("", kTallImage).out;
    constexpr size_t kLimit = 999 * 512;  // ulimit -f counts 512-byte blocks
    std::mt19937 random(31);
    std::string before(3000000, '\0');
    for (char& c : before) c = static_cast<char>(random());
    const std::string out = scratch_path("overwritten.out");
    for (const size_t length : {before.size(), size_t{100000}}) {
        {
            std::FILE* file = std::fopen(out.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(std::fwrite(before.data(), 1, length, file), length);
            std::fclose(file);
        }
        const program_result result =
            run_shell("ulimit -f 999; " + program() + " " + image + " 1<>" + shell_quoted(out));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "ppm2uyvy: write error: File too large\n");
        if (length > kLimit) {
            // The whole rows within the limit, the old bytes after them.
            const size_t whole_rows = kLimit / kTallRowBytes * kTallRowBytes;
            EXPECT_TRUE(read_file(out) ==
                        expected.substr(0, whole_rows) + before.substr(whole_rows, length - whole_rows));
        } else {
            expect_whole_rows(out, "", kLimit);
        }
    }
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

// The planar formats: each frame's Y plane, then its chroma planes, the
// packed format's samples rearranged (checked against the reference
// elsewhere); to a regular file a failure leaves whole frames only.
TEST(PlanarOutput, FileSizeLimitLeavesWholeFrames) {
    // Three frames of 2000x300: 1.2 MB each at 8 bits, 2.4 MB at 10.
    const std::string stream = random_p6(2000, 300, 1) + random_p6(2000, 300, 2) + random_p6(2000, 300, 3);
    const std::string file = scratch_file("three.ppm", stream);
    for (const std::string& arguments : {std::string("--format=yuv422p"), std::string("--format=p210"),
                                         std::string("--y4m"), std::string("--y4m --format=yuv422p10")}) {
        const std::string whole = run_program(arguments, stream).out;
        const std::string out = scratch_path("limited.planes");
        // 3900 blocks of 512 bytes: more than one 8-bit frame and less
        // than two (of the 10-bit ones, not even one).
        const program_result result =
            run_shell("ulimit -f 3900; " + program() + " " + arguments + " " + file + " >" + shell_quoted(out));
        EXPECT_EQ(result.status, 1) << arguments;
        EXPECT_EQ(result.err, "ppm2uyvy: write error: File too large\n") << arguments;
        const bool ten_bit = arguments.find("10") != std::string::npos || arguments.find("p210") != std::string::npos;
        const size_t header = arguments.find("y4m") == std::string::npos ? 0 : whole.find("FRAME\n");
        const size_t frame = (ten_bit ? 2 : 1) * 2000 * 300 * 2 + (header > 0 ? 6 : 0);
        ASSERT_EQ(whole.size(), header + 3 * frame) << arguments;
        EXPECT_TRUE(read_file(out) == whole.substr(0, ten_bit ? 0 : header + frame))
            << arguments << ": " << read_file(out).size() << " bytes";
    }
    // A limit exactly at a frame's end takes that frame whole: frames of
    // 64x16 are 2048 bytes, 4 blocks.
    const std::string small = random_p6(64, 16, 4) + random_p6(64, 16, 5) + random_p6(64, 16, 6);
    const std::string small_file = scratch_file("three-small.ppm", small);
    const std::string whole = run_program("--format=yuv422p", small).out;
    ASSERT_EQ(whole.size(), 3u * 2048);
    for (const int blocks : {8, 12}) {
        const std::string out = scratch_path("exact.planes");
        const program_result result = run_shell("ulimit -f " + std::to_string(blocks) + "; " + program() +
                                                " --format=yuv422p " + small_file + " >" + shell_quoted(out));
        EXPECT_EQ(result.status, blocks == 12 ? 0 : 1) << blocks << " blocks: " << result.err;
        EXPECT_TRUE(read_file(out) == whole.substr(0, std::min<size_t>(whole.size(), blocks * 512u)))
            << blocks << " blocks: " << read_file(out).size() << " bytes";
    }
}

// Bad input part-way through a frame: the frames before it, whole, and
// nothing of it, to a file and to a pipe alike.
TEST(PlanarOutput, BadInputLeavesTheFramesBeforeIt) {
    const std::string first = random_p6(64, 8, 4);
    const std::string cut_short = random_p6(64, 8, 5).substr(0, 1000);
    for (const std::string& arguments : {std::string("--format=nv16"), std::string("--y4m")}) {
        const std::string expected = run_program(arguments, first).out;
        const program_result piped = run_program(arguments, first + cut_short);
        EXPECT_EQ(piped.status, 1) << arguments;
        EXPECT_NE(piped.err.rfind("ppm2uyvy: ", 0), std::string::npos) << piped.err;
        EXPECT_TRUE(piped.out == expected) << arguments << ": " << piped.out.size() << " bytes";

        const std::string input = scratch_file("cut.ppm", first + cut_short);
        const std::string out = scratch_path("cut.planes");
        const program_result to_file =
            run_shell(program() + " " + arguments + " " + input + " >" + shell_quoted(out));
        EXPECT_EQ(to_file.status, 1) << arguments;
        EXPECT_TRUE(read_file(out) == expected) << arguments << ": " << read_file(out).size() << " bytes";
    }
}

// A file takes each plane where it belongs as the rows come: frames larger
// than a batch, runs one after another on one descriptor (each picks up
// where the one before left the offset, after a failure too), and output
// appended to a file, which is written in order instead.
TEST(PlanarOutput, PlacedInAFileWhereTheOffsetLeadsOn) {
    const std::string first = random_p6(2000, 300, 6);
    const std::string second = random_p6(2000, 300, 7);
    const std::string cut_short = random_p6(2000, 300, 8).substr(0, 2000 * 200 * 3);
    const std::string a = scratch_file("first.ppm", first);
    const std::string b = scratch_file("second.ppm", second + cut_short);
    for (const std::string& format : {std::string("--format=yuv422p"), std::string("--y4m --format=yuv422p10"),
                                      std::string("--format=p210")}) {
        const std::string one = run_program(format, first).out;
        const std::string two = run_program(format, second).out;
        const std::string out = scratch_path("placed.planes");
        const program_result result = run_shell("{ " + program() + " " + format + " " + a + "; " + program() + " " +
                                                format + " " + b + "; printf END; } >" + shell_quoted(out));
        EXPECT_NE(result.err.find("ppm2uyvy: "), std::string::npos) << result.err;
        EXPECT_TRUE(read_file(out) == one + two + "END") << format << ": " << read_file(out).size() << " bytes";

        const program_result appended = run_shell("printf START >" + shell_quoted(out) + "; " + program() + " " +
                                                  format + " " + a + " >>" + shell_quoted(out));
        EXPECT_EQ(appended.status, 0) << appended.err;
        EXPECT_TRUE(read_file(out) == "START" + one) << format;
        // Appended, a frame cut short is cut back off: what was there and
        // the whole frames stay.
        const program_result cut = run_shell("printf START >" + shell_quoted(out) + "; " + program() + " " + format +
                                             " " + b + " >>" + shell_quoted(out));
        EXPECT_EQ(cut.status, 1) << format;
        EXPECT_TRUE(read_file(out) == "START" + two) << format << ": " << read_file(out).size() << " bytes";
    }
}

// y4m: the stream header once (size, rate, fields, square pixels,
// 4:2:2 at 8 or 10 bits, studio range), then FRAME and the planes of each
// image, exactly the planar format's bytes.
TEST(Y4m, HeaderFramesAndRate) {
    const std::string stream = random_p6(6, 2, 8) + random_p6(6, 2, 9);
    struct y4m_case {
        std::string arguments, header, format;
    };
    const y4m_case cases[] = {
        {"--y4m", "YUV4MPEG2 W6 H2 F25:1 Ip A1:1 C422 XCOLORRANGE=LIMITED\n", "--format=yuv422p"},
        {"--y4m --rate=30000/1001", "YUV4MPEG2 W6 H2 F30000:1001 Ip A1:1 C422 XCOLORRANGE=LIMITED\n",
         "--format=yuv422p"},
        {"--format=yuv422p10 --y4m --rate=50", "YUV4MPEG2 W6 H2 F50:1 Ip A1:1 C422p10 XCOLORRANGE=LIMITED\n",
         "--format=yuv422p10"},
        // The largest rate a y4m reader takes, in both parts.
        {"--y4m --rate=2147483647/2147483647",
         "YUV4MPEG2 W6 H2 F2147483647:2147483647 Ip A1:1 C422 XCOLORRANGE=LIMITED\n", "--format=yuv422p"},
        {"--y4m --matrix=bt709 --rounding=nearest", "YUV4MPEG2 W6 H2 F25:1 Ip A1:1 C422 XCOLORRANGE=LIMITED\n",
         "--format=yuv422p --matrix=bt709 --rounding=nearest"},
        // Fields, top or bottom first: the header says which, the samples
        // are the same.
        {"--y4m --interlace=tff", "YUV4MPEG2 W6 H2 F25:1 It A1:1 C422 XCOLORRANGE=LIMITED\n", "--format=yuv422p"},
        {"--interlace=bff --y4m --format=yuv422p10 --transfer=hlg",
         "YUV4MPEG2 W6 H2 F25:1 Ib A1:1 C422p10 XCOLORRANGE=LIMITED\n", "--format=yuv422p10 --matrix=bt2020"},
        {"--y4m --interlace=tff --interlace=progressive", "YUV4MPEG2 W6 H2 F25:1 Ip A1:1 C422 XCOLORRANGE=LIMITED\n",
         "--format=yuv422p"},
    };
    for (const y4m_case& c : cases) {
        const std::string planes = run_program(c.format, stream).out;
        const size_t frame = planes.size() / 2;
        const program_result result = run_program(c.arguments, stream);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.out == c.header + "FRAME\n" + planes.substr(0, frame) + "FRAME\n" + planes.substr(frame))
            << c.arguments;
    }
    // An image of no pixels has no y4m frame.
    const program_result empty = run_program("--y4m", header("P6", 0, 2, 255));
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "ppm2uyvy: image 1: 0x2 has no pixels, and a y4m stream has no frame for it\n");
    EXPECT_EQ(empty.out, "");
}

// A random PAM with alpha, 8 bits a sample.
std::string random_rgba(int columns, int rows, unsigned seed) {
    std::mt19937 random(seed);
    std::string samples(static_cast<size_t>(4 * columns * rows), '\0');
    for (char& c : samples) c = static_cast<char>(random());
    return pam_header(columns, rows, 4, 255, "RGB_ALPHA") + samples;
}

// The key goes to its file, in the fill's format and framing, image for
// image; an opaque image's key is white.
TEST(Key, BesideTheFillInItsFormat) {
    const std::string stream = random_rgba(64, 4, 1) + random_rgba(64, 4, 2);
    const std::string key = scratch_path("key");
    for (const std::string arguments : {"", "--format=v210", "--format=nv16", "--y4m --format=yuv422p10"}) {
        const program_result both = run_program(arguments + " --key=" + shell_quoted(key), stream);
        ASSERT_EQ(both.status, 0) << arguments << ": " << both.err;
        EXPECT_TRUE(both.out == run_program(arguments, stream).out) << arguments;
        const std::string key_bytes = read_file(key);
        EXPECT_EQ(key_bytes.size(), both.out.size()) << arguments;
        EXPECT_NE(key_bytes, both.out) << arguments;
        if (arguments.find("--y4m") != std::string::npos) {
            EXPECT_EQ(key_bytes.rfind("YUV4MPEG2 W64 H4 F25:1 Ip A1:1 C422p10 XCOLORRANGE=LIMITED\nFRAME\n", 0), 0u);
        }
    }
    // To a pipe as well as a file; an opaque image: luma 235, chroma 128.
    const program_result opaque = run_program("--key=/dev/fd/3 3>&1 >/dev/null", random_p6(4, 1, 3));
    EXPECT_EQ(opaque.status, 0) << opaque.err;
    EXPECT_EQ(opaque.out, std::string("\x80\xEB\x80\xEB\x80\xEB\x80\xEB", 8));
}

// A key file that cannot be opened or written: a message naming it, status
// 1, and in both outputs only whole rows (whole frames when planar).
TEST(Key, FailuresNameTheFileAndLeaveWholeRows) {
    const program_result missing = run_program("--key=/no/such/folder/key", random_rgba(4, 2, 4));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "ppm2uyvy: cannot open key file '/no/such/folder/key': No such file or directory\n");
    EXPECT_EQ(missing.out, "");

    const std::string stream = random_rgba(64, 4, 5) + random_rgba(64, 4, 6);
    const program_result full = run_program("--key=/dev/full", stream);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "ppm2uyvy: write error on key file '/dev/full': No space left on device\n");
    EXPECT_EQ(full.out.size() % 128, 0u) << full.out.size();

    // Input cut short: the fill and the key both hold the rows before it.
    const std::string key = scratch_path("cut.key");
    for (const std::string format : {"uyvy", "yuv422p"}) {
        const std::string cut = stream.substr(0, stream.size() - 300);
        const program_result result = run_program("--format=" + format + " --key=" + shell_quoted(key), cut);
        EXPECT_EQ(result.status, 1) << format;
        const std::string key_bytes = read_file(key);
        // uyvy: whole rows (128 bytes), the first image's 4 and the 2 whole
        // ones of the second's 4 rows of 256 bytes less 300; yuv422p: the
        // first frame alone.
        const size_t expected = format == "uyvy" ? 128u * 6 : 128u * 4;
        EXPECT_EQ(result.out.size(), expected) << format;
        EXPECT_EQ(key_bytes.size(), expected) << format;
    }
}

// A PAM without a tuple type has alpha at depth 2 and 4, as its typed
// twins do.
TEST(Key, UntypedPamsOfDepthTwoAndFourHaveAlpha) {
    std::mt19937 random(7);
    std::string samples(4 * 8 * 2, '\0');
    for (char& c : samples) c = static_cast<char>(random());
    const std::string key = scratch_path("untyped.key");
    const auto key_of = [&](const std::string& image) {
        const program_result result = run_program("--key=" + shell_quoted(key), image);
        EXPECT_EQ(result.status, 0) << result.err;
        return read_file(key);
    };
    const std::string grey_alpha = samples.substr(0, 2 * 8 * 2);
    EXPECT_EQ(key_of(pam_header(8, 2, 4, 255, "") + samples), key_of(pam_header(8, 2, 4, 255, "RGB_ALPHA") + samples));
    EXPECT_EQ(key_of(pam_header(8, 2, 2, 255, "") + grey_alpha),
              key_of(pam_header(8, 2, 2, 255, "GRAYSCALE_ALPHA") + grey_alpha));
    // Not the opaque image's white key.
    EXPECT_NE(key_of(pam_header(8, 2, 2, 255, "") + grey_alpha), key_of(pam_header(8, 2, 1, 255, "") + samples.substr(0, 16)));
}

}  // namespace
