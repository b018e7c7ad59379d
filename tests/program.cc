/*
 * Builds shell command strings for the program under test, runs them through /bin/sh and collects
 * exit status, output and peak memory. The string helpers nest: the program's quoted path gets the
 * emulator in front, and preloading or a PATH wrapper goes around that, so their results can be
 * joined into one command line. Files live in one scratch folder per process, which run_shell also
 * uses to pass input and output. start_program instead hands over the caller's descriptors and
 * returns without waiting.
 */
#include "program.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

// The folder is made on first use; mkdtemp overwrites the X's inside the string itself, so the
// returned pattern is the real path.
const std::string& scratch_folder() {
    static const std::string folder = [] {
        std::string pattern = "/tmp/ppm2uyvy-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }();
    return folder;
}

void write_file(const std::string& path, const std::string& contents) {
    std::ofstream file(path, std::ios::binary);
    file << contents;
    if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// A single quote can't be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

namespace {

// The emulator's command, words separated by spaces; empty natively.
constexpr const char* kEmulator = PPM2UYVY_EMULATOR;

std::string emulator_prefix() { return emulated() ? std::string(kEmulator) + " " : std::string(); }

}  // namespace

bool emulated() { return kEmulator[0] != '\0'; }

std::string program() { return emulator_prefix() + shell_quoted(PPM2UYVY_BINARY); }

std::string dynamic_program() { return emulator_prefix() + shell_quoted(PPM2UYVY_DYNAMIC_BINARY); }

// qemu-user hands its own environment to the program it runs, but its host
// loader would take LD_PRELOAD for itself; QEMU_SET_ENV sets it for the
// program alone.
std::string preloading(const std::string& library) {
    const std::string assignment = "LD_PRELOAD=" + shell_quoted(library);
    return (emulated() ? "QEMU_SET_ENV=" + assignment : assignment) + " ";
}

// Returns -1 if fork fails. The descriptors are copied in the order input, output, error, so a
// later one must not have a number that an earlier copy has already replaced.
pid_t start_program(const std::vector<std::string>& arguments, int input, int output, int error) {
    const pid_t child = fork();
    if (child != 0) return child;
    for (const auto& [from, to] : {std::pair{input, STDIN_FILENO}, std::pair{output, STDOUT_FILENO},
                                   std::pair{error, STDERR_FILENO}}) {
        if (from >= 0) dup2(from, to);
    }
    std::vector<const char*> argv;
    // The emulator's command is left unquoted so that the shell splits it into words. The binary
    // becomes $0 and the arguments $@, untouched by that splitting; exec keeps the process id the
    // caller was given.
    const std::string command = std::string("exec ") + kEmulator + " \"$0\" \"$@\"";
    if (emulated()) argv.insert(argv.end(), {"/bin/sh", "-c", command.c_str()});
    argv.push_back(PPM2UYVY_BINARY);
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    execv(argv[0], const_cast<char* const*>(argv.data()));
    // Reached only if execv fails; _exit keeps the child from running the test process's exit
    // handlers or flushing its copied buffers.
    _exit(127);
}

std::string program_on_path() {
    const std::string folder = scratch_path("bin");
    mkdir(folder.c_str(), 0755);
    const std::string wrapper = folder + "/ppm2uyvy";
    write_file(wrapper, "#!/bin/sh\nexec " + program() + " \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    return "PATH=" + shell_quoted(folder) + ":\"$PATH\"; export PATH; ";
}

// A file that can't be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::string scratch_path(const std::string& name) { return scratch_folder() + "/" + name; }

std::string scratch_file(const std::string& name, const std::string& contents) {
    const std::string path = scratch_path(name);
    write_file(path, contents);
    return shell_quoted(path);
}

// Files rather than pipes let both streams grow to any size without blocking the command. Their
// names are the same for every call, so each run overwrites the last.
program_result run_shell(const std::string& command, const std::string& input) {
    const std::string base = scratch_folder() + "/run";
    write_file(base + ".in", input);
    // The parentheses make the redirections cover the whole command, even a list such as PATH
    // setup followed by the program.
    const std::string redirected = "( " + command + " ) <" + shell_quoted(base + ".in") + " >" +
                                   shell_quoted(base + ".out") + " 2>" +
                                   shell_quoted(base + ".err");
    const pid_t shell = fork();
    if (shell < 0) throw std::runtime_error("fork failed");
    if (shell == 0) {
        execl("/bin/sh", "sh", "-c", redirected.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // wait4 reports the shell's usage together with the children it waited for.
    int wait_status = 0;
    rusage usage{};
    if (wait4(shell, &wait_status, 0, &usage) != shell) throw std::runtime_error("wait4 failed");
    program_result result{};
    // A shell killed by signal 9 gives 137, the number sh itself reports for a killed child.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                           : 128 + WTERMSIG(wait_status);
    result.peak_rss_kib = usage.ru_maxrss;
    result.out = read_file(base + ".out");
    result.err = read_file(base + ".err");
    return result;
}

program_result run_program(const std::string& arguments, const std::string& input) {
    return run_shell(program() + " " + arguments, input);
}

// The array order sets the numbers, so it must match the converter's. Rounding changes fastest
// across the 144 sets: bt709, repeat, v210, nearest is at ((1 * 2 + 1) * 12 + 4) * 2 + 1 = 81.
std::vector<option_set> every_option_set() {
    const char* matrices[] = {"bt601", "bt709", "bt2020"};
    const char* edges[] = {"carry", "repeat"};
    const char* formats[] = {"uyvy", "yuyv", "yvyu", "vyuy", "v210",     "yuv422p",  "yuv422p10",
                             "nv16", "p210", "uyva", "yuva422p", "yuva422p10"};
    const char* roundings[] = {"carry", "nearest"};
    std::vector<option_set> all;
    for (int matrix = 0; matrix < 3; ++matrix)
        for (int edge = 0; edge < 2; ++edge)
            for (int format = 0; format < static_cast<int>(std::size(formats)); ++format)
                for (int rounding = 0; rounding < 2; ++rounding)
                    all.push_back({matrix, edge, format, rounding,
                                   std::string("--matrix=") + matrices[matrix] + " --chroma-edge=" +
                                       edges[edge] + " --format=" + formats[format] +
                                       " --rounding=" + roundings[rounding]});
    return all;
}

std::string read_with_timeout(int fd, size_t size) {
    std::string data;
    // Only polls that time out count towards the limit, so 1000 idle ones end the wait.
    for (int waited_ms = 0; data.size() < size && waited_ms < 10000;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 10) == 0) {
            waited_ms += 10;
            continue;
        }
        char buffer[4096];
        // The cap leaves bytes past `size` in the descriptor for the next read.
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, size - data.size()));
        if (got <= 0) break;
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

// The shell expansion keeps options already set, adding a colon only if there are some: a=1
// becomes a=1:verify_asan_link_order=0. Without that option AddressSanitizer refuses to start when
// a preloaded library comes before its runtime.
std::string with_short_io(const std::string& settings) {
    return preloading(SHORT_IO_LIBRARY) + settings +
           " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" " + dynamic_program();
}
