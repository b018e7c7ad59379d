// Runs the built ppm2uyvy as a process, the way users and scripts do.
#ifndef PPM2UYVY_TESTS_PROGRAM_H
#define PPM2UYVY_TESTS_PROGRAM_H

#include <sys/types.h>

#include <string>
#include <vector>

struct program_result {
    int status;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
    long peak_rss_kib;  // the largest resident size of the command's processes
};

// The ppm2uyvy binary under test as a shell command: its quoted path, after
// the emulator that runs it in a cross build.
std::string program();

// The same program linked dynamically, for LD_PRELOAD and memcheck, with
// the environment assignment that preloads `library` into it (not into the
// emulator).
std::string dynamic_program();
std::string preloading(const std::string& library);

// Whether the program runs under an emulator.
bool emulated();

// Starts the program with `arguments` and the given descriptors as its
// standard input, output and error (-1 keeps the test's own); returns its
// process id. Descriptors the program should not inherit must be
// close-on-exec (pipe2 with O_CLOEXEC).
pid_t start_program(const std::vector<std::string>& arguments, int input, int output, int error);

// Shell commands to run first that put a `ppm2uyvy` running the binary
// under test first on the PATH, for commands written as users write them.
std::string program_on_path();

// Runs a /bin/sh command with `input` on standard input, capturing both
// output streams.
program_result run_shell(const std::string& command, const std::string& input = {});

// Runs ppm2uyvy with the given (already quoted) arguments.
program_result run_program(const std::string& arguments, const std::string& input = {});

// The path of `name` in the test's scratch folder, unquoted.
std::string scratch_path(const std::string& name);

// Writes `contents` to a fresh file in the test's scratch folder; returns
// its quoted path.
std::string scratch_file(const std::string& name, const std::string& contents);

std::string read_file(const std::string& path);

// Every combination of --matrix, --chroma-edge, --format and --rounding:
// each value's number (its place in the option's list, as the converter
// counts them) and the arguments that ask for it.
struct option_set {
    int matrix, chroma_edge, format, rounding;
    std::string arguments;
};
std::vector<option_set> every_option_set();
std::string shell_quoted(const std::string& text);

// Reads exactly `size` bytes from `fd`, waiting at most 10 s in all; fewer
// if the time runs out or the stream ends.
std::string read_with_timeout(int fd, size_t size);

// The dynamically linked program with the short-I/O library preloaded and
// `settings` (its SHORT_IO_ variables, PPM2UYVY_THREADS) in its environment.
std::string with_short_io(const std::string& settings);

#endif
