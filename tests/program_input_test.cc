// ppm2uyvy run as a process, on its input: files and standard input,
// pipes driven frame by frame, terminals, short and interrupted reads, the
// second thread, read failures, and file names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "images.h"
#include "program.h"

namespace {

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

// Reads of one byte, writes of three, and EINTR on every third call, for
// the input file (on one thread and on several), standard input and
// standard output alike.
TEST(Input, ShortReadsShortWritesAndInterruptionsChangeNothing) {
    const std::string image = random_p6(64, 8, 3);
    const std::string file = scratch_file("random.ppm", image);
    const std::string expected = run_program(file).out;
    ASSERT_EQ(expected.size(), 2u * 64 * 8);
    const std::string marker = scratch_path("short-io-loaded");
    for (const char* threads : {"1", "2", "3"}) {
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

// A P6 picture at maximum value 254, whose rows are read one at a time (by
// the reader thread on a second thread, not in slices).
std::string random_p6_254(int columns, int rows, unsigned seed) {
    std::mt19937 random(seed);
    std::string image = header("P6", columns, rows, 254);
    for (int i = 0; i < 3 * columns * rows; ++i) image += static_cast<char>(random() % 255);
    return image;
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
        {"rows beyond the headroom", random_p6_254(50000, 6, 5), ""},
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

// The reader thread and the parser hand the slots of a ring back and forth,
// and threads converting slices claim them and hand on states and turns to
// write: reads delayed at random make the threads take turns in many
// orders, on a file that wraps the ring many times (rows read one at a
// time) and on one of many slices, and every order gives the bytes of one
// thread, however many there are.
TEST(Input, ThreadsTakeTurnsInAnyOrder) {
    for (const std::string& image : {random_p6_254(2000, 1000, 21), random_p6(2000, 1000, 22)}) {  // 6 MB
        const std::string file = scratch_file("turns.ppm", image);
        const program_result one = run_shell("PPM2UYVY_THREADS=1 " + program() + " " + file);
        ASSERT_EQ(one.status, 0) << one.err;
        for (int seed = 1; seed <= 9; ++seed) {
            const std::string threads = std::to_string(seed % 3 == 0 ? 8 : seed % 3 + 1);
            const program_result many = run_shell(with_short_io("SHORT_IO_JITTER=400 SHORT_IO_SEED=" +
                                                                std::to_string(seed) + " PPM2UYVY_THREADS=" + threads) +
                                                  " " + file);
            EXPECT_EQ(many.status, 0) << "seed " << seed << ": " << many.err;
            EXPECT_TRUE(many.out == one.out) << "seed " << seed << ", threads " << threads;
        }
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
    for (const char* threads : {"1", "2", "3"}) {
        const program_result result = run_shell(
            "{ PPM2UYVY_THREADS=" + std::string(threads) + " " + program() + " >/dev/null; wc -c; } <" + file);
        EXPECT_NE(result.err.find("sample 255 is above the maximum value 254 (row 1501, column 1)"), std::string::npos)
            << "threads " << threads << ": " << result.err;
        const size_t left = std::stoul(result.out);
        EXPECT_LT(left, image.size() - fault) << "threads " << threads << ": the offset is before the fault";
    }
}

// Reading stops short or fails part-way through a file: the same message,
// after the same whole rows, on one thread or several (converting slices).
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
        for (const char* threads : {"1", "2", "3", "4", "8"}) {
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
    // From a pipe, read in turn by the threads converting its slices: the
    // same at its end and at a writer's failure.
    const struct {
        std::string command;
        std::string message;
    } piped[] = {
        {"head -c " + std::to_string(at) + " " + file + " | ", "unexpected end of file in row 251 of 400"},
        {"cat " + file + " | SHORT_IO_PIPE_FAILS=" + std::to_string(at) + " ", "read error: Input/output error"},
    };
    for (const auto& failure : piped) {
        for (const char* threads : {"1", "2", "3", "8"}) {
            const program_result result =
                run_shell(failure.command + with_short_io(std::string("PPM2UYVY_THREADS=") + threads));
            EXPECT_EQ(result.status, 1) << failure.command << ", threads " << threads;
            EXPECT_EQ(result.err, "ppm2uyvy: standard input: " + failure.message + "\n")
                << failure.command << ", threads " << threads;
            EXPECT_TRUE(result.out == rows_before) << failure.command << ", threads " << threads << ": "
                                                   << result.out.size() << " bytes";
        }
    }
}

// Random samples after a header: `bytes` of them.
std::string random_raster(std::string image_header, size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    for (size_t i = 0; i < bytes; ++i) image_header += static_cast<char>(random());
    return image_header;
}

// Threads convert slices of an image, each from the state the rows above
// it leaves: the bytes of one thread, for every format (packed, v210,
// planar and with an alpha plane, to a pipe and placed in a file, from a
// file and from a pipe), every
// matrix, edge and rounding, the shaped fill and the key, from 8-bit and
// 16-bit colour, grey and RGBA rows, in images of a few slices (the last
// one short) and in a stream; on 2, 3, 4 and 8 threads (more than the
// CPUs, which take turns).
TEST(Threads, GiveTheBytesOfOne) {
    const std::string inputs[] = {
        random_p6(250, 37, 40),
        random_raster(header("P6", 98, 21, 65535), 98 * 21 * 6, 41),
        random_raster(header("P5", 300, 18, 255), 300 * 18, 42),
        random_raster(pam_header(62, 25, 4, 255, "RGB_ALPHA"), 62 * 25 * 4, 43),
        random_raster(pam_header(40, 13, 4, 65535, "RGB_ALPHA"), 40 * 13 * 8, 44),
        random_p6(64, 30, 45) + "\n" + random_p6(64, 30, 46) + random_p6(64, 30, 47),
    };
    std::vector<std::string> files;
    for (size_t i = 0; i < std::size(inputs); ++i) {
        files.push_back(scratch_file("many-" + std::to_string(i) + ".ppm", inputs[i]));
    }
    std::vector<std::pair<std::string, std::string>> runs;  // arguments, file
    for (const option_set& set : every_option_set()) {
        // Every format with both roundings, the matrices and edges in turn.
        if (set.matrix == set.format % 3 && set.chroma_edge == set.format / 3 % 2) {
            runs.emplace_back(set.arguments, files[runs.size() % files.size()]);
        }
    }
    runs.emplace_back("--y4m --chroma-edge=repeat", files[0]);
    runs.emplace_back("--y4m --format=yuv422p10", files[5]);
    // Pixels made from alpha, from RGBA rows of both depths and opaque ones.
    const std::string key = "--key=" + shell_quoted(scratch_path("many.key"));
    const std::string alpha_uses[] = {"--fill=shaped", "--fill=shaped --format=v210 --rounding=nearest",
                                      "--fill=shaped --format=uyva --chroma-edge=repeat", key,
                                      key + " --format=v210 --chroma-edge=repeat",
                                      key + " --fill=shaped --format=yuv422p --matrix=bt709"};
    for (const std::string& alpha : alpha_uses) {
        for (size_t i : {0, 3, 4}) runs.emplace_back(alpha, files[i]);
    }
    const std::string out = scratch_path("many.out");
    for (const auto& [arguments, file] : runs) {
        const std::string what = arguments + " " + file;
        std::remove(scratch_path("many.key").c_str());
        const program_result one = run_shell("PPM2UYVY_THREADS=1 " + program() + " " + arguments + " " + file);
        ASSERT_EQ(one.status, 0) << what << ": " << one.err;
        const std::string one_key = read_file(scratch_path("many.key"));
        for (const char* threads : {"2", "3", "4", "8"}) {
            std::remove(scratch_path("many.key").c_str());
            const std::string command = "PPM2UYVY_THREADS=" + std::string(threads) + " " + program() + " " +
                                        arguments + " " + file;
            const program_result many = run_shell(command);
            EXPECT_EQ(many.status, 0) << what << ": " << many.err;
            EXPECT_TRUE(many.out == one.out) << what << ", threads " << threads << ", to a pipe";
            EXPECT_TRUE(read_file(scratch_path("many.key")) == one_key) << what << ", threads " << threads << ": key";
            // Read from a pipe, in turn.
            const program_result from_pipe = run_shell("cat " + file + " | PPM2UYVY_THREADS=" + threads + " " +
                                                       program() + " " + arguments);
            EXPECT_EQ(from_pipe.status, 0) << what << ": " << from_pipe.err;
            EXPECT_TRUE(from_pipe.out == one.out) << what << ", threads " << threads << ", from a pipe";
            const program_result placed = run_shell(command + " >" + shell_quoted(out));
            EXPECT_EQ(placed.status, 0) << what << ": " << placed.err;
            EXPECT_TRUE(read_file(out) == one.out) << what << ", threads " << threads << ", to a file";
        }
    }
}

// Whatever fails while threads convert an image, the run ends as one
// thread's does: the same message and status, the same whole rows (or
// frames) before it, in a file or a pipe, the fill's and the key's.
TEST(Threads, FailuresEndTheRunAsOneThreadsDo) {
    const std::string tall = scratch_file("tall.ppm", random_p6(2000, 300, 50));
    const std::string three = scratch_file("three.ppm", random_p6(2000, 300, 51) + random_p6(2000, 300, 52) +
                                                            random_p6(2000, 300, 53));
    const std::string cut = scratch_file("cut.ppm", random_p6(1000, 400, 54).substr(0, 15 + 3000 * 250 + 1234));
    // Small enough for one batch of output, and wide enough for several.
    const std::string small = random_p6(100, 6, 56);
    const std::string small_cut = scratch_file("small-cut.ppm", small.substr(0, 13 + 605));
    const std::string header_alone = scratch_file("header-alone.ppm", small.substr(0, 13));
    const std::string wide_cut = scratch_file("wide-cut.ppm", random_p6(2000, 300, 57).substr(0, 16 + 6000 * 200 + 99));
    const std::string rgba_header = pam_header(1000, 400, 4, 255, "RGB_ALPHA");
    const std::string rgba_cut = scratch_file(
        "rgba-cut.pam", random_raster(rgba_header, 4000 * 400, 58).substr(0, rgba_header.size() + 4000 * 250 + 77));
    const std::string key = shell_quoted(scratch_path("failed.key"));
    const std::string out = shell_quoted(scratch_path("failed.out"));
    // To a pipe, where what is written stays.
    const auto piped = [](const std::string& command) { return "{ " + command + "; echo $? >&2; } | cat"; };
    const std::string cases[] = {
        "ulimit -f 999; ppm2uyvy " + tall + " >" + out + "; echo $? >&2; cat " + out,
        "ulimit -f 999; ppm2uyvy --format=v210 " + tall + " >" + out + "; echo $? >&2; cat " + out,
        "ulimit -f 3900; ppm2uyvy --format=yuv422p " + three + " >" + out + "; echo $? >&2; cat " + out,
        "ulimit -f 3900; ppm2uyvy --y4m " + three + " >" + out + "; echo $? >&2; cat " + out,
        "ppm2uyvy " + tall + " >/dev/full",
        "trap '' PIPE; { ppm2uyvy " + tall + "; echo $? >&2; } | head -c 1 >/dev/null",
        "ppm2uyvy " + cut,
        "ppm2uyvy --format=nv16 " + cut,
        "ppm2uyvy --format=nv16 " + cut + " >" + out + "; echo $? >&2; cat " + out,
        piped("ppm2uyvy --format=yuv422p " + small_cut),
        piped("ppm2uyvy --format=uyva " + small_cut),
        piped("ppm2uyvy --y4m " + small_cut),
        piped("ppm2uyvy --y4m " + header_alone),
        piped("ppm2uyvy --format=yuv422p " + wide_cut),
        piped("ppm2uyvy --y4m --format=yuv422p10 " + wide_cut),
        piped("ppm2uyvy --format=uyva " + wide_cut),
        "ppm2uyvy --fill=shaped " + rgba_cut,
        "ppm2uyvy --key=" + key + " --format=v210 " + rgba_cut + "; echo $? >&2; cat " + key,
        "ppm2uyvy --key=/dev/full " + rgba_cut + " >/dev/null",
        // The key beside a fill that fails holds whole rows (as many as
        // the fill's batches or slices let through).
        "ppm2uyvy --key=" + key + " " + rgba_cut + " >/dev/full; echo $? >&2; echo $(($(wc -c <" + key + ") % 2000))",
        "ulimit -f 2000; ppm2uyvy --key=" + key + " --format=yuv422p " + rgba_cut + " >" + out +
            "; echo $? >&2; cat " + out,
    };
    for (const std::string& command : cases) {
        const program_result one = run_shell(program_on_path() + "export PPM2UYVY_THREADS=1; " + command);
        EXPECT_NE(one.err.find("ppm2uyvy: "), std::string::npos) << command << ": " << one.err;
        for (const char* threads : {"2", "3", "8"}) {
            const program_result many =
                run_shell(program_on_path() + "export PPM2UYVY_THREADS=" + threads + "; " + command);
            EXPECT_EQ(many.status, one.status) << command << ", threads " << threads;
            EXPECT_EQ(many.err, one.err) << command << ", threads " << threads;
            EXPECT_TRUE(many.out == one.out)
                << command << ", threads " << threads << ": " << many.out.size() << " bytes, not " << one.out.size();
        }
    }
}

// A write that fails while threads convert leaves a shared standard input
// past the rows they read, for whoever reads on.
TEST(Threads, FailedWriteLeavesSharedInputPastWhatWasRead) {
    const std::string image = random_p6(1000, 2000, 55);
    const std::string file = scratch_file("shared.ppm", image);
    for (const char* threads : {"1", "2", "3"}) {
        const program_result result = run_shell("{ PPM2UYVY_THREADS=" + std::string(threads) + " " + program() +
                                                " >/dev/full; wc -c; } <" + file);
        EXPECT_EQ(result.err, "ppm2uyvy: write error: No space left on device\n") << "threads " << threads;
        const size_t left = std::stoul(result.out);
        EXPECT_GT(left, 0u) << "threads " << threads;
        EXPECT_LT(left, image.size() - 3000 * 100) << "threads " << threads << ": the offset is not past the rows read";
    }
}

// A small file read whole leaves a shared standard input at its end, not
// past it, whichever thread reads it and whatever route its rows take
// (rows read ahead for the key, the shaped fill, other maximum values and
// plain text), after a failure too. The reader thread claims chunks beyond
// the end at random, so each case runs many times.
TEST(Input, SharedInputIsLeftAtTheEndOfASmallFile) {
    const std::string image = random_p6(64, 64, 60);
    const std::string rgba = random_raster(pam_header(64, 64, 4, 255, "RGB_ALPHA"), 64 * 64 * 4, 61);
    std::string deep = header("P6", 64, 64, 1000);
    for (int i = 0; i < 64 * 64 * 3; ++i) deep += raw_bytes({i * 7 % 1001 >> 8, i * 7 % 1001 & 0xff});
    std::string plain = header("P3", 16, 16, 255);
    for (int i = 0; i < 16 * 16 * 3; ++i) plain += std::to_string(i % 256) + "\n";
    const std::string key = shell_quoted(scratch_path("shared.key"));
    const struct {
        const char* name;
        std::string image;
        std::string arguments;
    } cases[] = {
        {"packed", image, ""},
        {"shaped fill", rgba, "--fill=shaped"},
        {"key", rgba, "--key=" + key},
        {"maximum value 1000", deep, ""},
        {"plain", plain, "--format=yuv422p"},
        {"cut short", image.substr(0, image.size() - 100), ""},
    };
    for (const auto& c : cases) {
        const std::string& bytes = c.image;
        const std::string file = scratch_file("shared-small.ppm", bytes);
        for (const char* threads : {"1", "2", "3"}) {
            std::string command = "for i in $(seq 20); do { PPM2UYVY_THREADS=" + std::string(threads) + " " +
                                  program() + " " + c.arguments + " >/dev/null 2>&1; sed -n 's/^pos:\\s*//p' /proc/self/fdinfo/0; } <" +
                                  file + "; done";
            const program_result result = run_shell(command);
            std::string expected;
            for (int i = 0; i < 20; ++i) expected += std::to_string(bytes.size()) + "\n";
            EXPECT_EQ(result.out, expected) << c.name << ", threads " << threads;
        }
    }
}

// Where memory is short (ulimit -v), a thread that cannot have its buffers
// leaves the work to the others: whatever limit one thread gets by under,
// two and three give the same bytes, converting slices (of a shaped fill
// too) or gathering planar frames.
TEST(Threads, MemoryTooShortForMoreLeavesTheWorkToTheFirst) {
#ifdef PPM2UYVY_SANITIZED
    GTEST_SKIP() << "sanitizers need far more address space than the limits tried";
#else
    if (emulated()) GTEST_SKIP() << "an emulator needs far more address space than the limits tried";
    const std::string image = scratch_file("limited.ppm", random_p6(1000, 1000, 58));
    const std::string rgba =
        scratch_file("limited.pam", random_raster(pam_header(1000, 1000, 4, 255, "RGB_ALPHA"), 4000000, 59));
    const std::string cases[] = {image, "--format=yuv422p " + image, "--fill=shaped " + rgba};
    int limits_one_thread_met = 0;
    for (const std::string& arguments : cases) {
        for (int limit_kib = 5000; limit_kib <= 16000; limit_kib += 1000) {
            const auto run = [&](const char* threads) {
                return run_shell("{ (ulimit -v " + std::to_string(limit_kib) + "; PPM2UYVY_THREADS=" + threads + " " +
                                 program() + " " + arguments + "; echo $? >&2) | md5sum; }");
            };
            const program_result one = run("1");
            if (one.err != "0\n") continue;
            ++limits_one_thread_met;
            for (const char* threads : {"2", "3"}) {
                const program_result many = run(threads);
                EXPECT_EQ(many.err, "0\n") << arguments << " under ulimit -v " << limit_kib << ", threads " << threads;
                EXPECT_EQ(many.out, one.out) << arguments << " under ulimit -v " << limit_kib << ", threads " << threads;
            }
        }
    }
    EXPECT_GT(limits_one_thread_met, 6) << "no limit left one thread short";
#endif
}

// The README's way to use every core: one run per file, in parallel, each
// to its own .uyvy, whatever the file names hold.
TEST(Files, ManyFilesAtOnceAsTheReadmeShows) {
    const std::string readme = read_file(PPM2UYVY_SOURCE_DIR "/README.md");
    for (const char* tool : {"xargs", "parallel"}) {
        const std::string start = "    printf '%s\\0' *.ppm | " + std::string(tool) + " -0 ";
        const size_t example = readme.find(start);
        ASSERT_NE(example, std::string::npos) << "the README's example with " << tool << " is gone";
        if (run_shell("command -v " + std::string(tool)).status != 0) {
            std::printf("skipped: the README's line with %s (not installed)\n", tool);
            continue;
        }
        std::string command = readme.substr(example + 4, readme.find('\n', example) - example - 4);
        command = command.substr(0, command.find("    # "));  // the line's comment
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
                << tool << ": " << names[i];
        }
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

}  // namespace
