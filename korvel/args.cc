// The library's own command-line options.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv.h"

namespace {

constexpr const char* kVersion = "ppm2uyvy " PPM2UYVY_VERSION "\n";

constexpr const char* kHelp =
    "usage: ppm2uyvy [ppmfile]\n"
    "\n"
    "Converts one PPM, PGM or PBM image (from ppmfile, or standard input when it\n"
    "is absent or \"-\") to headerless 8-bit 4:2:2 UYVY on standard output:\n"
    "Cb Y Cr Y for each pair of pixels, BT.601 studio levels, rows top to bottom,\n"
    "rows x columns x 2 bytes. The width must be even.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "      --         end of options; a following argument is the file name\n";

// Help and version go to standard output; a failure to write them (a full
// disk, a closed pipe) must not end with status 0.
[[noreturn]] void print_and_exit(const char* text) {
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        kv_error("write error: %s", std::strerror(errno));
    }
    std::exit(EXIT_SUCCESS);
}

}  // namespace

void kv_init(int* argc, char** argv) {
    int kept = 1;
    bool options_ended = false;
    for (int i = 1; i < *argc; ++i) {
        const char* argument = argv[i];
        const bool is_option = !options_ended && argument[0] == '-' && argument[1] != '\0';
        if (!is_option) {
            argv[kept++] = argv[i];
        } else if (std::strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
            print_and_exit(kHelp);
        } else if (std::strcmp(argument, "--version") == 0) {
            print_and_exit(kVersion);
        } else {
            kv_error("unknown option '%s'; usage: ppm2uyvy [ppmfile]", argument);
        }
    }
    argv[kept] = nullptr;
    *argc = kept;
}
