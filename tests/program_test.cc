// ppm2uyvy run as a process: input selection, arguments, the odd-width
// refusal, every encoding of the input, bad input and failing output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert_internal.h"
#include "program.h"
#include "reference.h"

namespace {

using namespace ppm2uyvy;

std::string header(const char* magic, int columns, int rows, int max_value = -1) {
    std::string text = std::string(magic) + "\n" + std::to_string(columns) + " " +
                       std::to_string(rows) + "\n";
    if (max_value >= 0) text += std::to_string(max_value) + "\n";
    return text;
}

std::string pam_header(int columns, int rows, int depth, int max_value, const std::string& tuple_type) {
    return "P7\nWIDTH " + std::to_string(columns) + "\nHEIGHT " + std::to_string(rows) + "\nDEPTH " +
           std::to_string(depth) + "\nMAXVAL " + std::to_string(max_value) + "\n" +
           (tuple_type.empty() ? "" : "TUPLTYPE " + tuple_type + "\n") + "ENDHDR\n";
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

std::string random_p6(int columns, int rows, unsigned seed) {
    std::mt19937 random(seed);
    std::string raster(3u * columns * rows, '\0');
    for (char& c : raster) c = static_cast<char>(random());
    return header("P6", columns, rows, 255) + raster;
}

// Reads exactly `size` bytes from `fd`, waiting at most 10 s in all; fewer
// if the time runs out or the stream ends.
std::string read_with_timeout(int fd, size_t size) {
    std::string data;
    for (int waited_ms = 0; data.size() < size && waited_ms < 10000;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 10) == 0) {
            waited_ms += 10;
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, size - data.size()));
        if (got <= 0) break;
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

// Sends `frame` while reading what comes back, as a lock-step caller must
// (pipes are bounded: a caller that wrote a large frame whole before
// reading would wait on a program waiting on it), and returns the `size`
// bytes of output that came back within 10 s.
std::string send_while_reading(int to_program, int from_program, const std::string& frame, size_t size) {
    std::string got;
    size_t sent = 0;
    for (int waited_ms = 0; got.size() < size && waited_ms < 10000;) {
        pollfd ready[2] = {{from_program, POLLIN, 0}, {sent < frame.size() ? to_program : -1, POLLOUT, 0}};
        if (poll(ready, 2, 10) == 0) {
            waited_ms += 10;
            continue;
        }
        if (ready[1].revents & POLLOUT) {
            const ssize_t written = write(to_program, frame.data() + sent, std::min<size_t>(frame.size() - sent, 4096));
            if (written > 0) sent += static_cast<size_t>(written);
        }
        if (ready[0].revents & (POLLIN | POLLHUP)) {
            char buffer[65536];
            const ssize_t n = read(from_program, buffer, std::min(sizeof buffer, size - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    return got;
}

// A caller that sends a frame, reads its output as it comes, and only sends
// the next frame (or closes the pipe) once the whole frame's output is back
// is never stuck: each image is written in full before the program reads
// on to look for the next. A plain frame's last number ends at the byte
// after it, so such a frame ends with a separator. Frames larger than the
// pipes need the caller to read while it writes.
TEST(Input, EachImageIsWrittenBeforeTheNextIsRead) {
    std::string plain = header("P3", 4, 2, 255);
    for (int i = 0; i < 24; ++i) plain += std::to_string(i * 10) + (i == 23 ? "\n" : " ");
    const std::vector<std::string> streams[] = {
        {kRedOverBlack, plain, kRedOverBlack},
        {random_p6(1280, 720, 9), random_p6(1280, 720, 10)},
    };
    for (const std::vector<std::string>& frames : streams) {
        int to_program[2], from_program[2];
        ASSERT_EQ(pipe2(to_program, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(from_program, O_CLOEXEC), 0);
        const pid_t child = start_program({}, to_program[0], from_program[1], -1);
        ASSERT_GE(child, 0);
        close(to_program[0]);
        close(from_program[1]);
        for (size_t k = 0; k < frames.size(); ++k) {
            const std::string expected = run_program("", frames[k]).out;
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(send_while_reading(to_program[1], from_program[0], frames[k], expected.size()) == expected)
                << "frame " << k << " was not written while the input stayed open";
        }
        close(to_program[1]);
        EXPECT_EQ(read_with_timeout(from_program[0], 1), "");
        close(from_program[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// The program enlarges the pipe it reads to 1 MiB (the most a process may
// ask for unprivileged), so that the writer can run further ahead of it.
TEST(Input, InputPipeIsEnlarged) {
    int to_program[2];
    ASSERT_EQ(pipe2(to_program, O_CLOEXEC), 0);
    const int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int before = fcntl(to_program[1], F_GETPIPE_SZ);
    const pid_t child = start_program({}, to_program[0], discard, discard);
    ASSERT_GE(child, 0);
    close(to_program[0]);
    close(discard);
    int size = before;
    for (int waited_ms = 0; size == before && waited_ms < 10000; waited_ms += 10) {
        usleep(10000);
        size = fcntl(to_program[1], F_GETPIPE_SZ);
    }
    close(to_program[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(size, 1 << 20) << "from " << before;
}

// With no file named, a terminal on standard input is refused at once,
// with or without "-", rather than waiting silently for an image to be
// typed; a named file still converts.
TEST(Input, TerminalIsRefusedAsStandardInput) {
    const std::string file = scratch_path("red.ppm");
    scratch_file("red.ppm", kRedOverBlack);
    for (const std::string& operand : {std::string(), std::string("-"), file}) {
        int terminal = -1, device = -1, errors[2], output[2];
        ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
        const pid_t child = start_program(
            operand.empty() ? std::vector<std::string>{} : std::vector<std::string>{operand}, device, output[1],
            errors[1]);
        ASSERT_GE(child, 0);
        close(device);
        close(errors[1]);
        close(output[1]);
        const std::string out = read_with_timeout(output[0], kRedOverBlackUyvy.size() + 1);
        const std::string err = read_with_timeout(errors[0], 1000);
        int status = 0;
        waitpid(child, &status, 0);
        if (operand == file) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
            EXPECT_EQ(out, kRedOverBlackUyvy);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "operand '" << operand << "'";
            EXPECT_EQ(err, "ppm2uyvy: standard input is a terminal; give an image as 'ppm2uyvy FILE' or "
                           "'ppm2uyvy < FILE'\n");
            EXPECT_EQ(out, "");
        }
        for (int fd : {terminal, errors[0], output[0]}) close(fd);
    }
}

TEST(Input, OneByteAtATimeGivesTheSameStream) {
    const std::string file = scratch_file("red.ppm", kRedOverBlack);
    const program_result result =
        run_shell("dd if=" + file + " bs=1 status=none | " + program());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kRedOverBlackUyvy);
}


// The dynamically linked program with the short-I/O library preloaded and
// `settings` (its SHORT_IO_ variables, PPM2UYVY_THREADS) in its environment.
std::string with_short_io(const std::string& settings) {
    return preloading(SHORT_IO_LIBRARY) + settings +
           " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" " + dynamic_program();
}

// Reads of one byte, writes of three, and EINTR on every third call, for
// the input file (with and without its reader thread), standard input and
// standard output alike.
TEST(Input, ShortReadsShortWritesAndInterruptionsChangeNothing) {
    const std::string image = random_p6(64, 8, 3);
    const std::string file = scratch_file("random.ppm", image);
    const std::string expected = run_program(file).out;
    ASSERT_EQ(expected.size(), 2u * 64 * 8);
    const std::string marker = scratch_path("short-io-loaded");
    for (const char* threads : {"1", "2"}) {
        for (const std::string& arguments : {file, std::string()}) {
            std::remove(marker.c_str());
            const program_result result = run_shell(
                with_short_io("SHORT_IO_SHORT=1 SHORT_IO_MARKER=" + shell_quoted(marker) +
                              " PPM2UYVY_THREADS=" + threads) + " " + arguments,
                image);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.out, expected) << arguments << ", threads " << threads;
            EXPECT_EQ(access(marker.c_str(), F_OK), 0) << "the short I/O library was not loaded";
        }
    }
}

// A file read ahead by a second thread gives the bytes it gives on one:
// rows across the chunks it reads in, rows longer than a chunk's headroom,
// plain text, 16-bit samples, streams, padding, and standard input
// redirected from a file part-way in (where the thread starts, and where it
// leaves the file's offset for whoever reads on).
TEST(Input, ReaderThreadGivesTheSameBytes) {
    std::mt19937 random(17);
    std::string plain = header("P3", 300, 300, 255);
    for (int i = 0; i < 300 * 300 * 3; ++i) plain += std::to_string(random() % 256) + (i % 20 == 19 ? "\n" : " ");
    std::string wide16 = header("P6", 400, 500, 65535);
    for (int i = 0; i < 400 * 500 * 6; ++i) wide16 += static_cast<char>(random());
    const std::string stream = random_p6(302, 300, 1) + "\n" + random_p6(302, 300, 2) + random_p6(302, 300, 3);
    const struct {
        const char* name;
        std::string image;
        std::string arguments;
    } cases[] = {
        {"rows across chunks", random_p6(701, 500, 4), "--odd=pad"},
        {"rows beyond the headroom", random_p6(50000, 6, 5), ""},
        {"plain text", plain, ""},
        {"16-bit", wide16, ""},
        {"a stream", stream, "--matrix=bt709 --chroma-edge=repeat"},
    };
    for (const auto& c : cases) {
        const std::string file = scratch_file("ahead.ppm", c.image);
        const program_result one = run_shell("PPM2UYVY_THREADS=1 " + program() + " " + c.arguments + " " + file);
        ASSERT_EQ(one.status, 0) << c.name << ": " << one.err;
        const program_result two = run_shell("PPM2UYVY_THREADS=2 " + program() + " " + c.arguments + " " + file);
        EXPECT_EQ(two.status, 0) << c.name << ": " << two.err;
        EXPECT_TRUE(two.out == one.out) << c.name;
    }
    const std::string skipped = "skipped by the caller";
    const std::string image = random_p6(640, 480, 6);
    const std::string expected = run_program("", image).out;
    const std::string file = scratch_file("offset.ppm", skipped + image);
    for (const char* threads : {"1", "2"}) {
        const program_result result = run_shell(
            "{ dd bs=" + std::to_string(skipped.size()) + " count=1 status=none of=/dev/null; PPM2UYVY_THREADS=" +
            threads + " " + program() + "; cat; } <" + file);
        EXPECT_EQ(result.err, "") << "threads " << threads;
        EXPECT_TRUE(result.out == expected) << "threads " << threads << ": " << result.out.size() << " bytes";
    }
}

// The reader thread and the parser hand the slots of a ring back and forth:
// on a file that wraps the ring many times, reads delayed at random make
// the two threads take turns in many orders, and every order gives the
// bytes of one thread.
TEST(Input, ReaderThreadRingWrapsInAnyOrder) {
    const std::string file = scratch_file("ring.ppm", random_p6(2000, 1000, 21));  // 6 MB
    const program_result one = run_shell("PPM2UYVY_THREADS=1 " + program() + " " + file);
    ASSERT_EQ(one.status, 0) << one.err;
    for (int seed = 1; seed <= 6; ++seed) {
        const program_result two = run_shell(
            with_short_io("SHORT_IO_JITTER=400 SHORT_IO_SEED=" + std::to_string(seed) + " PPM2UYVY_THREADS=2") +
            " " + file);
        EXPECT_EQ(two.status, 0) << "seed " << seed << ": " << two.err;
        EXPECT_TRUE(two.out == one.out) << "seed " << seed;
    }
}

// A run that fails part-way leaves a shared standard input past what it
// read, as one that ends well does, with or without the reader thread, so
// the next command reads on from there rather than from the start.
TEST(Input, FailedRunLeavesSharedInputPastWhatItRead) {
    constexpr int kColumns = 1000;
    constexpr int kRows = 2000;
    std::mt19937 random(23);
    std::string image = header("P6", kColumns, kRows, 254);
    const size_t header_bytes = image.size();
    for (int i = 0; i < 3 * kColumns * kRows; ++i) image += static_cast<char>(random() % 255);
    const size_t fault = header_bytes + 3 * kColumns * 1500;  // in row 1501
    image[fault] = '\xff';
    const std::string file = scratch_file("fails-late.ppm", image);
    for (const char* threads : {"1", "2"}) {
        const program_result result = run_shell(
            "{ PPM2UYVY_THREADS=" + std::string(threads) + " " + program() + " >/dev/null; wc -c; } <" + file);
        EXPECT_NE(result.err.find("sample 255 is above the maximum value 254 (row 1501, column 1)"), std::string::npos)
            << "threads " << threads << ": " << result.err;
        const size_t left = std::stoul(result.out);
        EXPECT_LT(left, image.size() - fault) << "threads " << threads << ": the offset is before the fault";
    }
}

// Reading stops short or fails part-way through a file: the same message,
// after the same whole rows, with or without a reader thread.
TEST(Input, ReadFailuresAreMetWhereTheyLie) {
    constexpr int kColumns = 1000;
    const std::string image = random_p6(kColumns, 400, 8);
    const std::string file = scratch_file("failing.ppm", image);
    const size_t header_bytes = header("P6", kColumns, 400, 255).size();
    const size_t at = header_bytes + 3 * kColumns * 250 + 1234;  // inside row 251
    const std::string rows_before = run_program(file).out.substr(0, 2 * kColumns * 250);
    const struct {
        const char* setting;
        std::string message;
    } failures[] = {
        {"SHORT_IO_INPUT_ENDS", "unexpected end of file in row 251 of 400"},
        {"SHORT_IO_INPUT_FAILS", "read error: Input/output error"},
    };
    for (const auto& failure : failures) {
        for (const char* threads : {"1", "2"}) {
            const program_result result = run_shell(
                with_short_io(std::string(failure.setting) + "=" + std::to_string(at) + " PPM2UYVY_THREADS=" + threads) +
                " " + file);
            EXPECT_EQ(result.status, 1) << failure.setting << ", threads " << threads;
            EXPECT_EQ(result.err, "ppm2uyvy: " + file.substr(1, file.size() - 2) + ": " + failure.message + "\n")
                << failure.setting << ", threads " << threads;
            EXPECT_TRUE(result.out == rows_before) << failure.setting << ", threads " << threads << ": "
                                                   << result.out.size() << " bytes";
        }
    }
}

TEST(Arguments, SurplusOperandsGetUsageBeforeAnyInputIsOpened) {
    const program_result result = run_program("no-such-file another-one");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "ppm2uyvy: usage: ppm2uyvy [--matrix=bt601|bt709|bt2020] [--chroma-edge=carry|repeat] "
              "[--format=uyvy|yuyv|yvyu|vyuy|v210] [--rounding=carry|nearest] [--odd=pad|crop] [--describe] "
              "[ppmfile]; try 'ppm2uyvy --help'\n");
}

TEST(Arguments, HelpAndVersionAlsoAbbreviated) {
    const program_result help = run_program("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: ppm2uyvy [--matrix=bt601|bt709|bt2020] [--chroma-edge=carry|repeat]\n"
                             "                [--format=uyvy|yuyv|yvyu|vyuy|v210] [--rounding=carry|nearest]\n"
                             "                [--odd=pad|crop] [--describe] [ppmfile]\n", 0),
              0u) << help.out;
    // Every line fits a terminal 80 columns wide.
    for (size_t start = 0, end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 80u) << help.out.substr(start, end - start);
    }
    EXPECT_EQ(run_program("-h").out, help.out);
    EXPECT_EQ(run_program("--he").out, help.out);

    const program_result version = run_program("--version");
    EXPECT_EQ(version.status, 0);
    // GNU's form: name and version, then copyright and licence.
    EXPECT_EQ(version.out.rfind("ppm2uyvy 2.0.0\nCopyright (C) 2026 ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("\nLicense MIT: "), std::string::npos) << version.out;
    EXPECT_EQ(run_program("--vers").out, version.out);

    EXPECT_EQ(run_program("--help >/dev/full").status, 1);
}

struct usage_error {
    const char* name;
    std::string arguments;
    std::string message;  // after "ppm2uyvy: ", before "; try 'ppm2uyvy --help'"
};

void PrintTo(const usage_error& error, std::ostream* out) { *out << error.name; }

class UsageErrors : public testing::TestWithParam<usage_error> {};

TEST_P(UsageErrors, NameTheArgumentAndPointAtHelp) {
    const program_result result = run_program(GetParam().arguments, kRedOverBlack);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ppm2uyvy: " + GetParam().message + "; try 'ppm2uyvy --help'\n");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageErrors,
    testing::Values(
        usage_error{"unknown_short", "-x", "unknown option '-x'"},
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
        usage_error{"format_bad_value", "--format=rgb", "--format takes uyvy, yuyv, yuy2, yvyu, vyuy or v210, not 'rgb'"},
        usage_error{"rounding_bad_value", "--rounding=up", "--rounding takes carry or nearest, not 'up'"},
        usage_error{"control_bytes", "\"$(printf -- '--\\033[2J\\nx')\"", "unknown option '--\\x1b[2J\\nx'"}),
    [](const testing::TestParamInfo<usage_error>& test) { return test.param.name; });

// --format and --order are one setting: the last one given counts.
TEST(Arguments, FormatAndOrderAreOneSetting) {
    const std::string yuyv = run_program("--format=yuyv", kRedOverBlack).out;
    const std::string v210 = run_program("--format=v210", kRedOverBlack).out;
    ASSERT_EQ(v210.size(), 2u * 128);  // two rows of one group, padded
    EXPECT_EQ(run_program("--order=yuyv", kRedOverBlack).out, yuyv);
    EXPECT_EQ(run_program("--format=yuy2", kRedOverBlack).out, yuyv);
    EXPECT_EQ(run_program("--format=v210 --order=yuyv", kRedOverBlack).out, yuyv);
    EXPECT_EQ(run_program("--order=yuyv --format=v210", kRedOverBlack).out, v210);
    EXPECT_EQ(run_program("--format=uyvy --order=yuyv --format=v210", kRedOverBlack).out, v210);
}

TEST(Arguments, OptionsMayFollowTheOperandUntilDoubleDash) {
    const std::string file = scratch_file("wide3.ppm", header("P6", 3, 1, 255) + std::string(9, 'a'));
    const program_result result = run_program(file + " --odd=crop");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.size(), 4u);

    // After "--" an argument that looks like an option is a file name,
    // "--" itself included.
    const program_result after_dashes = run_program("-- -x");
    EXPECT_EQ(after_dashes.status, 1);
    EXPECT_EQ(after_dashes.err, "ppm2uyvy: -x: No such file or directory\n");
    const std::string dashes = scratch_file("--", kRedOverBlack);
    const program_result named_dashes =
        run_shell("cd \"$(dirname " + dashes + ")\" && " + program() + " -- --", "P6 odd");
    EXPECT_EQ(named_dashes.status, 0) << named_dashes.err;
    EXPECT_EQ(named_dashes.out, kRedOverBlackUyvy);
}

// Without --odd, an odd width is refused before anything is written, even
// when the image has no rows.
TEST(OddWidth, IsRefusedBeforeAnyOutput) {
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
    const std::string p6_padded = raw_bytes({10, 20, 30, 40, 50, 60, 70, 80, 90, 70, 80, 90,
                                             1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 8, 9});
    const std::string p6_cropped = raw_bytes({10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6});
    const std::string p3 = "10 20 30 40 50 60 70 80 90\n1 2 3 4 5 6 7 8 9\n";
    // Rows: black white black; white white black.
    const std::string p4 = raw_bytes({0xA0, 0x20});
    const auto bitmap_twin = [](std::initializer_list<int> blacks) {
        std::string pixels;
        for (int black : blacks) pixels += std::string(3, black ? '\0' : '\xff');
        return pixels;
    };
    struct odd_case {
        const char* name;
        std::string image, padded_twin, cropped_twin;
    };
    const odd_case cases[] = {
        {"P6", header("P6", 3, 2, 255) + p6, header("P6", 4, 2, 255) + p6_padded,
         header("P6", 2, 2, 255) + p6_cropped},
        {"P3", header("P3", 3, 2, 255) + p3, header("P6", 4, 2, 255) + p6_padded,
         header("P6", 2, 2, 255) + p6_cropped},
        {"P4", header("P4", 3, 2) + p4, header("P6", 4, 2, 255) + bitmap_twin({1, 0, 1, 1, 0, 0, 1, 1}),
         header("P6", 2, 2, 255) + bitmap_twin({1, 0, 0, 0})},
    };
    for (const odd_case& c : cases) {
        struct remedy {
            const char* option;
            const std::string& twin;
            size_t columns;
        };
        for (const remedy& r : {remedy{"--odd=pad", c.padded_twin, 4},
                                remedy{"--odd=crop", c.cropped_twin, 2}}) {
            const program_result result = run_program(r.option, c.image);
            const program_result expected = run_program("", r.twin);
            EXPECT_EQ(result.status, 0) << c.name << " " << r.option << ": " << result.err;
            EXPECT_EQ(result.out.size(), 2 * r.columns * 2) << c.name << " " << r.option;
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

    const program_result truncated = run_program("--odd=crop", header("P6", 1, 2, 255) + "abcd");
    EXPECT_EQ(truncated.status, 1);
    EXPECT_EQ(truncated.err, "ppm2uyvy: standard input: unexpected end of file in row 2 of 2\n");

    const program_result stream = run_program(
        "--odd=crop", header("P6", 1, 1, 255) + "abc" + header("P6", 1, 1, 255) + "def");
    EXPECT_EQ(stream.status, 0) << stream.err;
    EXPECT_EQ(stream.out, "");
}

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

// What the reference makes of a picture's samples, rescaled to 0..255 (or
// 0..16320 for v210).
std::string reference_bytes(const sample_picture& p, bool grey, const option_set& set) {
    const uint32_t scale = reference::scale_of(set.format);
    std::vector<std::vector<reference::pixel>> rows(static_cast<size_t>(p.height));
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const size_t i = static_cast<size_t>(y * p.width + x);
            const uint32_t r = reference::rescale(p.red[i], p.max, scale);
            rows[static_cast<size_t>(y)].push_back(
                grey ? reference::pixel{r, r, r}
                     : reference::pixel{r, reference::rescale(p.green[i], p.max, scale),
                                        reference::rescale(p.blue[i], p.max, scale)});
        }
    }
    const reference::bytes out =
        reference::convert_image(rows, {set.matrix, set.chroma_edge, set.format, set.rounding});
    return std::string(out.begin(), out.end());
}

// Streams of random images in every encoding and maximum value, each
// image converted from a fresh start, with every option set and on every
// converter path: the reference's bytes, image after image.
TEST(Image, EveryEncodingOptionAndPathGivesTheReferencesBytes) {
    std::mt19937 random(51);
    const int widths[] = {2, 34, 66, 98, 130, 1026, 1500, 18};
    size_t next = 0;
    const auto stream = [&](const std::vector<encoding>& encodings, int width, const option_set& set) {
        std::pair<std::string, std::string> image_and_expected;
        for (const encoding& e : encodings) {
            const sample_picture p = random_picture(random, width, 3, e.max);
            image_and_expected.first += encode(p, e) + (random() % 2 ? "\n" : "");
            image_and_expected.second += reference_bytes(p, e.grey, set);
        }
        return image_and_expected;
    };
    for (const option_set& set : every_option_set()) {
        std::vector<encoding> encodings;
        for (int i = 0; i < 5; ++i) encodings.push_back(kEncodings[next++ % std::size(kEncodings)]);
        const int width = widths[next % std::size(widths)];
        const auto [image, expected] = stream(encodings, width, set);
        const program_result result = run_program(set.arguments, image);
        ASSERT_EQ(result.status, 0) << set.arguments << ": " << result.err;
        ASSERT_TRUE(result.out == expected) << set.arguments << ", width " << width << ", from " << encodings[0].name;
    }
    const std::vector<option_set> sets = every_option_set();
    for (const convert_path& path : convert_paths()) {
        const option_set& set = sets[random() % sets.size()];
        const auto [image, expected] = stream({std::begin(kEncodings), std::end(kEncodings)}, 1026, set);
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
    EXPECT_TRUE(result.out == reference_bytes(p, false, defaults));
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
    const program_result threads = run_shell("PPM2UYVY_THREADS=3 " + program(), kRedOverBlack);
    EXPECT_EQ(threads.status, 1);
    EXPECT_EQ(threads.err, "ppm2uyvy: PPM2UYVY_THREADS=3 is not 1 (one thread) or 2 (a reader thread for every file)\n");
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

// --matrix, --chroma-edge and --order hold for every image of a stream, in
// every format, together with --odd: each image gives the bytes the
// converter gives its pixels (padded) with those options.
TEST(ConversionOptions, HoldForEveryImageOfAStream) {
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
        pam += raw_bytes({static_cast<int>(second[i].red), static_cast<int>(second[i].green),
                          static_cast<int>(second[i].blue), 0});
    }
    const std::string stream = header("P6", 3, 2, 255) + p6 + pam_header(3, 2, 4, 255, "RGB_ALPHA") + pam;
    for (const option_set& set : every_option_set()) {
        const convert_options options{static_cast<convert_matrix>(set.matrix),
                                      static_cast<convert_chroma_edge>(set.chroma_edge),
                                      static_cast<convert_format>(set.format),
                                      static_cast<convert_rounding>(set.rounding)};
        // v210 takes samples on 0..16320.
        const uint32_t scale = options.format == convert_format::v210 ? 64 : 1;
        std::string expected;
        for (const std::vector<rgb_pixel>* image : {&first, &second}) {
            convert_state state{};
            for (size_t row = 0; row < 2; ++row) {
                rgb_pixel padded[4];
                for (size_t i = 0; i < 4; ++i) {
                    const rgb_pixel& p = (*image)[3 * row + std::min<size_t>(i, 2)];
                    padded[i] = {scale * p.red, scale * p.green, scale * p.blue};
                }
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

// Abbreviated, in any case, and yuy2 for yuyv.
TEST(ConversionOptions, AcceptTheNamesUsersType) {
    const std::string image = random_p6(8, 2, 5);
    const std::string expected = run_program("--matrix=bt709 --chroma-edge=repeat --order=yuyv", image).out;
    ASSERT_EQ(expected.size(), 32u);
    for (const char* arguments : {"--mat=BT709 --chroma=Repeat --ord=YUY2", "--order yuy2 --matrix bt709 --chroma-edge repeat"}) {
        const program_result result = run_program(arguments, image);
        EXPECT_EQ(result.status, 0) << arguments << ": " << result.err;
        EXPECT_EQ(result.out, expected) << arguments;
    }
}

// The README's way to use every core: one run per file, in parallel, each
// to its own .uyvy, whatever the file names hold.
TEST(Files, ManyFilesAtOnceAsTheReadmeShows) {
    const std::string readme = read_file(PPM2UYVY_SOURCE_DIR "/README.md");
    const size_t example = readme.find("    printf '%s\\0' *.ppm | xargs -0 -P");
    ASSERT_NE(example, std::string::npos) << "the README's example is gone";
    const std::string command = readme.substr(example + 4, readme.find('\n', example) - example - 4);
    const std::string folder = scratch_path("many");
    ASSERT_EQ(run_shell("rm -rf " + shell_quoted(folder) + " && mkdir " + shell_quoted(folder)).status, 0);
    const std::vector<std::string> names = {"plain", "two words", "-dash", "new\nline", "quote'd"};
    for (size_t i = 0; i < names.size(); ++i) {
        scratch_file("many/" + names[i] + ".ppm", random_p6(8, 2, static_cast<unsigned>(i)));
    }
    const program_result result =
        run_shell("cd " + shell_quoted(folder) + " && " + program_on_path() + command);
    ASSERT_EQ(result.status, 0) << command << ": " << result.err;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(read_file(folder + "/" + names[i] + ".uyvy"),
                  run_program("", random_p6(8, 2, static_cast<unsigned>(i))).out)
            << names[i];
    }
}

TEST(Files, UnreadableFilesAreNamed) {
    const program_result missing = run_program("/nonexistent/image.ppm");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "ppm2uyvy: /nonexistent/image.ppm: No such file or directory\n");

    const program_result directory = run_program("/");
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, "ppm2uyvy: /: read error: Is a directory\n");
    EXPECT_EQ(directory.out, "");
}

// Control bytes in a name are escaped, so a crafted name can neither forge
// a second message nor drive the terminal; a long name keeps its start and
// end, so the reason still shows.
TEST(Files, CraftedAndLongNamesAreShownSafely) {
    const struct {
        const char* made;   // by printf, in the shell
        const char* shown;  // in the message
    } names[] = {
        {"bad\\nname\\033[31m.ppm", "bad\\nname\\x1b[31m.ppm"},
        // C1 controls, which terminals obey too: NEL and CSI, in UTF-8.
        {"nel\\302\\205csi\\302\\233[2J.ppm", "nel\\xc2\\x85csi\\xc2\\x9b[2J.ppm"},
        // Bytes that are not UTF-8: lone C1 bytes, an overlong '/', a cut
        // character, a surrogate.
        {"lone\\205\\233.ppm", "lone\\x85\\x9b.ppm"},
        {"over\\300\\257long\\342\\202.ppm", "over\\xc0\\xaflong\\xe2\\x82.ppm"},
        {"half\\355\\240\\200.ppm", "half\\xed\\xa0\\x80.ppm"},
        // Letters stay as they are, from the first past C1 on.
        {"\\304\\211ielo\\302\\240\\342\\202\\254\\360\\237\\216\\236.ppm", "\u0109ielo\u00a0\u20ac\U0001F39E.ppm"},
    };
    for (const auto& name : names) {
        const program_result crafted = run_program("\"$(printf '" + std::string(name.made) + "')\"");
        EXPECT_EQ(crafted.status, 1);
        EXPECT_EQ(crafted.err, "ppm2uyvy: " + std::string(name.shown) + ": No such file or directory\n");
    }
    const program_result forced = run_shell("PPM2UYVY_SIMD=\"$(printf 'x\\302\\233y\\205')\" " + program(), kRedOverBlack);
    EXPECT_EQ(forced.err, "ppm2uyvy: PPM2UYVY_SIMD=x\\xc2\\x9by\\x85 names no converter path (scalar, avx2, avx512 or neon)\n");

    const program_result long_name =
        run_program("/tmp/" + std::string(3000, 'd') + ".ppm");
    EXPECT_EQ(long_name.status, 1);
    EXPECT_EQ(long_name.err, "ppm2uyvy: /tmp/" + std::string(95, 'd') + "..." +
                                 std::string(96, 'd') + ".ppm: File name too long\n");
    // Up to 203 bytes a name is shown whole; from 204 on, 100 bytes of
    // each end.
    const std::string whole = "/nonexistent/" + std::string(203 - 17, 'e') + ".ppm";
    EXPECT_EQ(run_program(whole).err, "ppm2uyvy: " + whole + ": No such file or directory\n");
    const std::string cut = "/nonexistent/" + std::string(204 - 17, 'e') + ".ppm";
    EXPECT_EQ(run_program(cut).err, "ppm2uyvy: " + cut.substr(0, 100) + "..." + cut.substr(104) +
                                        ": No such file or directory\n");
}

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

}  // namespace
