// The library's command-line options, parsed by getopt_long, so long options
// may be abbreviated (--vers, --odd=c... as far as unambiguous) and options
// and operands may come in any order until "--".
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv.h"
#include "kv_hooks.h"
#include "kv_internal.h"

namespace {

constexpr const char* kVersion =
    "ppm2uyvy " PPM2UYVY_VERSION "\n"
    "Copyright (C) 2026 The ppm2uyvy developers\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

constexpr const char* kHelp =
    "usage: ppm2uyvy [--odd=pad|crop] [ppmfile]\n"
    "\n"
    "Converts PPM, PGM or PBM images (from ppmfile, or standard input when it is\n"
    "absent or \"-\") to headerless 8-bit 4:2:2 UYVY on standard output: Cb Y Cr Y\n"
    "for each pair of pixels, BT.601 studio levels, rows top to bottom, rows x\n"
    "columns x 2 bytes an image. A stream of images gives one stream of frames;\n"
    "every image must have the first one's size.\n"
    "\n"
    "      --odd=pad   an odd width gets one more column, a copy of the last\n"
    "      --odd=crop  an odd width loses its last column\n"
    "                  (without --odd, an odd width is refused)\n"
    "  -h, --help      show this help and exit\n"
    "      --version   show the version and exit\n"
    "      --          end of options; a following argument is the file name\n"
    "\n"
    "The environment variable PPM2UYVY_SIMD=scalar|avx2|avx512 forces a converter\n"
    "path; without it the fastest this CPU runs is used.\n";

// Help and version go to standard output, each with the converter path in
// use; a failure to write them (a full disk, a closed pipe) must not end
// with status 0.
[[noreturn]] void print_and_exit(const char* text) {
    if (std::fputs(text, stdout) < 0 ||
        std::printf("Converter path: %s\n", ppm2uyvy::convert_path_in_use()) < 0 ||
        std::fflush(stdout) != 0) {
        kv_error("write error: %s", std::strerror(errno));
    }
    std::exit(EXIT_SUCCESS);
}

// Usage errors name the offending argument (escaped, as it may hold any
// byte) and point at --help.
[[noreturn]] void usage_error(const char* what, const char* argument) {
    char printable[printable_name_size];
    printable_name(argument, printable);
    kv_error("%s '%s'; try 'ppm2uyvy --help'", what, printable);
}

enum option_code : int { kOptionOdd = 1, kOptionVersion, kOptionHelp = 'h' };

const option kOptions[] = {
    {"odd", required_argument, nullptr, kOptionOdd},
    {"help", no_argument, nullptr, kOptionHelp},
    {"version", no_argument, nullptr, kOptionVersion},
    {nullptr, 0, nullptr, 0},
};

// PPM2UYVY_SIMD names the converter path to use, for workarounds and for
// testing every path end to end. A path this CPU cannot run is an error, not
// a quiet fallback.
void use_forced_path() {
    const char* forced = std::getenv("PPM2UYVY_SIMD");
    if (forced == nullptr || *forced == '\0') return;
    char printable[printable_name_size];
    printable_name(forced, printable);
    switch (ppm2uyvy::convert_use_path(forced)) {
        case ppm2uyvy::convert_path_chosen:
            return;
        case ppm2uyvy::convert_path_unknown:
            kv_error("PPM2UYVY_SIMD=%s names no converter path (scalar, avx2 or avx512)", printable);
        case ppm2uyvy::convert_path_unsupported:
            kv_error("PPM2UYVY_SIMD=%s: this CPU cannot run that converter path", printable);
    }
}

}  // namespace

void kv_init(int* argc, char** argv) {
    use_forced_path();
    opterr = 0;  // the messages are ours
    optind = 0;  // a full restart of getopt, for harnesses that call this again
    for (;;) {
        const int code = getopt_long(*argc, argv, ":h", kOptions, nullptr);
        if (code == -1) break;
        const char* argument = argv[optind - 1];
        switch (code) {
            case kOptionHelp:
                print_and_exit(kHelp);
            case kOptionVersion:
                print_and_exit(kVersion);
            case kOptionOdd:
                if (std::strcmp(optarg, "pad") == 0) {
                    kv_set_odd_width(kv_odd_width::pad);
                } else if (std::strcmp(optarg, "crop") == 0) {
                    kv_set_odd_width(kv_odd_width::crop);
                } else {
                    usage_error("--odd takes pad or crop, not", optarg);
                }
                break;
            case ':':
                usage_error("missing value (pad or crop) for", argument);
            default:
                // getopt_long sets optopt to an option it knows that was
                // given a value it does not take, and to 0 for an unknown
                // long option.
                if (optopt == kOptionHelp || optopt == kOptionVersion) {
                    usage_error("no value is allowed for", argument);
                }
                if (optopt != 0 && argument[1] != '-') {
                    const char short_option[] = {'-', static_cast<char>(optopt), '\0'};
                    usage_error("unknown option", short_option);
                }
                usage_error("unknown option", argument);
        }
    }
    // What is left, in order, are the operands.
    int kept = 1;
    for (int i = optind; i < *argc; ++i) argv[kept++] = argv[i];
    argv[kept] = nullptr;
    *argc = kept;
}
