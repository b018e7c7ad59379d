// The program's command-line options, parsed by getopt_long, so long
// options may be abbreviated (--vers, --odd=c... as far as unambiguous) and
// options and operands may come in any order until "--".
#include "options.h"

#include <getopt.h>
#include <strings.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "kv.h"
#include "ppm2uyvy.h"

namespace {

using ppm2uyvy::convert_chroma_edge;
using ppm2uyvy::convert_format;
using ppm2uyvy::convert_matrix;
using ppm2uyvy::convert_rounding;

// The pieces join at compile time, so PPM2UYVY_VERSION has to be a macro that expands to a string
// literal. The text ends with a newline because print_and_exit prints the converter path as a line
// of its own right after it.
constexpr const char* kVersion =
    "ppm2uyvy " PPM2UYVY_VERSION "\n"
    "Copyright (C) 2026 The ppm2uyvy developers\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The options as the usage message and --help show them.
#define OPTIONS_SYNOPSIS_1 "[--broadcast] [--matrix=bt601|bt709|bt2020]"
#define OPTIONS_SYNOPSIS_2 "[--transfer=sdr|pq|hlg] [--chroma-edge=carry|repeat]"
#define OPTIONS_SYNOPSIS_3 "[--interlace=tff|bff] [--format=FORMAT] [--fill=unshaped|shaped]"
#define OPTIONS_SYNOPSIS_4 "[--key=FILE] [--y4m] [--rate=N[/D]] [--rounding=carry|nearest]"
#define OPTIONS_SYNOPSIS_5 "[--odd=pad|crop] [--describe]"
#define OPERAND_SYNOPSIS "[ppmfile]"

// The usage lines come from the same macros as kSynopsis, so a change to a synopsis macro reaches
// both texts, but the descriptions below them are edited by hand. print_and_exit writes this with
// fputs, so a percent sign in it would need no doubling.
constexpr const char* kHelp =
    "usage: ppm2uyvy " OPTIONS_SYNOPSIS_1 "\n"
    "                " OPTIONS_SYNOPSIS_2 "\n"
    "                " OPTIONS_SYNOPSIS_3 "\n"
    "                " OPTIONS_SYNOPSIS_4 "\n"
    "                " OPTIONS_SYNOPSIS_5 " " OPERAND_SYNOPSIS "\n"
    "\n"
    "Converts PPM, PGM, PBM or PAM images (from ppmfile, or standard input when\n"
    "it is absent or \"-\") to headerless 4:2:2 video on standard output, at\n"
    "studio levels, rows top to bottom: 8-bit, four bytes for each pair of\n"
    "pixels (rows x columns x 2 bytes an image), or 10-bit v210. A stream of\n"
    "images gives one stream of frames; every image must have the first one's\n"
    "size. Alpha (PAM) can make a key, a shaped fill or an alpha plane.\n"
    "\n"
    "Colour (the defaults give standard-definition output, as ever):\n"
    "      --broadcast          what broadcast equipment expects, SD, HD or UHD:\n"
    "                           --chroma-edge=repeat --rounding=nearest, and the\n"
    "                           matrix by size (BT.601 below 720 rows, BT.709\n"
    "                           from 720); options given as well win\n"
    "      --matrix=bt601       SD (480i, 576i): the default\n"
    "      --matrix=bt709       HD (720p, 1080i/p), as HD SDI, NDI and HDMI\n"
    "                           equipment, OBS and browsers read 4:2:2\n"
    "      --matrix=bt2020      UHD wide gamut (non-constant luminance)\n"
    "      --transfer=sdr       the input is SDR: the default\n"
    "      --transfer=pq        the input is HDR, BT.2100 PQ (--matrix=bt2020)\n"
    "      --transfer=hlg       the input is HDR, BT.2100 HLG (--matrix=bt2020)\n"
    "      --chroma-edge=carry  each row's first chroma takes in the last pixel\n"
    "                           of the row above: the default\n"
    "      --chroma-edge=repeat each row's first pixel is its own left\n"
    "                           neighbour: no coloured fringe at the left edge\n"
    "      --interlace=tff      each frame is two interleaved fields, the top\n"
    "      --interlace=bff      (or the bottom) first in time, as 1080i and 576i\n"
    "                           graphics are; the default is progressive\n"
    "  HD or UHD for SDI, NDI or HDMI equipment, or for an encoder: --broadcast\n"
    "  --transfer and --interlace change no sample: they say what the samples\n"
    "  mean, in the y4m header and in what --describe prints.\n"
    "\n"
    "Output format (--order=uyvy|yuyv|yuy2|yvyu|vyuy is the same setting, for the\n"
    "8-bit formats; the last one given counts):\n"
    "      --format=uyvy        8-bit Cb Y Cr Y: UYVY, BT.656, ffmpeg's uyvy422\n"
    "                           (default)\n"
    "      --format=yuyv        8-bit Y Cb Y Cr: YUY2 (also --format=yuy2),\n"
    "                           ffmpeg's yuyv422, for webcam-style consumers:\n"
    "                           loopback video devices (v4l2loopback), USB players\n"
    "      --format=yvyu        8-bit Y Cr Y Cb\n"
    "      --format=vyuy        8-bit Cr Y Cb Y\n"
    "      --format=v210        10-bit for SDI cards and playout: each 6 pixels\n"
    "                           four little-endian 32-bit words of three samples,\n"
    "                           rows padded to a multiple of 128 bytes\n"
    "      --format=yuv422p     8-bit planes for encoders: Y, then Cb, then Cr\n"
    "                           (half as wide); UYVY's samples\n"
    "      --format=yuv422p10   the same in little-endian 16-bit words, 0..1023;\n"
    "                           v210's samples\n"
    "      --format=nv16        8-bit Y plane, then one plane of Cb Cr pairs\n"
    "      --format=p210        nv16 in little-endian 16-bit words, each 10-bit\n"
    "                           sample in the top bits\n"
    "      --format=uyva        UYVY, then a plane of alpha (a byte a pixel): NDI\n"
    "      --format=yuva422p    yuv422p, then a plane of alpha (a byte a pixel)\n"
    "      --format=yuva422p10  yuv422p10, then a plane of alpha (16-bit words)\n"
    "      --y4m                a YUV4MPEG2 stream (size, rate and range in its\n"
    "                           header) for encoders: yuv422p, or yuv422p10 with\n"
    "                           --format=yuv422p10\n"
    "      --rate=N[/D]         frames a second, for --y4m and --describe\n"
    "                           (default 25)\n"
    "  The planar formats hold one frame's chroma when writing to a pipe.\n"
    "\n"
    "Alpha, for keyers (images without alpha are opaque):\n"
    "      --fill=unshaped      the colour as stored (default)\n"
    "      --fill=shaped        the colour premultiplied by alpha\n"
    "      --key=FILE           also write the key (alpha as luma: opaque white,\n"
    "                           transparent black) to FILE, in the same format\n"
    "\n"
    "Rounding of each output sample:\n"
    "      --rounding=carry     its dropped fraction goes into the next sample, so\n"
    "                           runs average to their exact values (default)\n"
    "      --rounding=nearest   each sample rounded on its own: flat fields stay\n"
    "                           flat, colour bars hit the standard codes, and with\n"
    "                           --chroma-edge=repeat each row stands alone\n"
    "\n"
    "Images of odd width:\n"
    "      --odd=pad            one more column, a copy of the last\n"
    "      --odd=crop           one column less; without --odd, refused\n"
    "\n"
    "      --describe           for each image, say on standard error the output's\n"
    "                           size, format, colour and fields, and the ffmpeg,\n"
    "                           GStreamer, x264 and x265 commands that read it\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "      --                   end of options; a following argument is the file\n"
    "\n"
    "Environment: PPM2UYVY_SIMD=scalar|avx2|avx512|neon forces a converter path;\n"
    "without it the fastest this CPU runs is used. Large images convert in slices\n"
    "on the free cores; PPM2UYVY_THREADS=N (1 to 64) sets how many threads.\n";

// Help and version go to standard output, each with the converter path in
// use; a failure to write them (a full disk, a closed pipe) must not end
// with status 0.
[[noreturn]] void print_and_exit(const char* text) {
    // The three calls run in order and stop at the first failure, which leaves errno describing
    // that failure for the message. The fflush matters most: short output usually sits in stdio's
    // buffer, so a full disk may show only when the buffer is written out, and exit would flush it
    // too late to change the status.
    if (std::fputs(text, stdout) < 0 ||
        std::printf("Converter path: %s\n", ppm2uyvy::convert_path_in_use()) < 0 ||
        std::fflush(stdout) != 0) {
        kv_error("write error: %s", std::strerror(errno));
    }
    std::exit(EXIT_SUCCESS);
}

// Usage errors name the offending argument (escaped, as it may hold any
// byte), perhaps with a note after it, and point at --help.
[[noreturn]] void usage_error(const char* what, const char* argument, const std::string& note = "") {
    // The argument is escaped into a local buffer, while `what` and `note` are printed as they
    // are, so text taken from the command line belongs in `argument`. With "unknown option" and
    // --foo the message reads: unknown option '--foo'; try 'ppm2uyvy --help'.
    char printable[kv_printable_size];
    kv_printable(argument, printable);
    kv_error("%s '%s'%s; try 'ppm2uyvy --help'", what, printable, note.c_str());
}

// getopt_long returns these codes and also leaves them in optopt on errors. They start at 1
// because optopt is 0 for an unknown long option and the table's terminator has value 0. They must
// also stay clear of the characters ':' and '?', which getopt_long returns for errors. Help uses
// 'h' so that -h and --help arrive as one code.
enum option_code : int {
    kOptionOdd = 1,
    kOptionMatrix,
    kOptionChromaEdge,
    kOptionOrder,
    kOptionFormat,
    kOptionRounding,
    kOptionVersion,
    kOptionDescribe,
    kOptionY4m,
    kOptionRate,
    kOptionFill,
    kOptionKey,
    kOptionTransfer,
    kOptionInterlace,
    kOptionBroadcast,
    kOptionHelp = 'h',
};

// The null flag pointers make getopt_long return the code itself, and the all-null last row ends
// the table. A new option needs a row here and a case in parse_options. If it takes a named value
// it also needs a case in values_of, and if it takes none it belongs in the list of optopt tests
// in the default case.
const option kOptions[] = {
    {"odd", required_argument, nullptr, kOptionOdd},
    {"matrix", required_argument, nullptr, kOptionMatrix},
    {"chroma-edge", required_argument, nullptr, kOptionChromaEdge},
    {"order", required_argument, nullptr, kOptionOrder},
    {"format", required_argument, nullptr, kOptionFormat},
    {"rounding", required_argument, nullptr, kOptionRounding},
    {"help", no_argument, nullptr, kOptionHelp},
    {"version", no_argument, nullptr, kOptionVersion},
    {"describe", no_argument, nullptr, kOptionDescribe},
    {"y4m", no_argument, nullptr, kOptionY4m},
    {"rate", required_argument, nullptr, kOptionRate},
    {"fill", required_argument, nullptr, kOptionFill},
    {"key", required_argument, nullptr, kOptionKey},
    {"transfer", required_argument, nullptr, kOptionTransfer},
    {"interlace", required_argument, nullptr, kOptionInterlace},
    {"broadcast", no_argument, nullptr, kOptionBroadcast},
    {nullptr, 0, nullptr, 0},
};

// The values an option takes, by name (in any case), and what each means.
struct named_value {
    const char* name;
    // Held as int so that one table type serves several enumerations. parse_options casts it back,
    // so the enumeration in the cast has to be the one values_of lists for that code.
    int value;
};
constexpr named_value kOddValues[] = {{"pad", static_cast<int>(kv_odd_width::pad)},
                                      {"crop", static_cast<int>(kv_odd_width::crop)}};
constexpr named_value kMatrixValues[] = {{"bt601", static_cast<int>(convert_matrix::bt601)},
                                         {"bt709", static_cast<int>(convert_matrix::bt709)},
                                         {"bt2020", static_cast<int>(convert_matrix::bt2020)}};
constexpr named_value kEdgeValues[] = {{"carry", static_cast<int>(convert_chroma_edge::carry)},
                                       {"repeat", static_cast<int>(convert_chroma_edge::repeat)}};
// --format takes every name the converter's formats go by; --order the
// packed 8-bit ones alone, which come first.
const auto kFormatValues = [] {
    // Filled from the converter's own table, so a name added there is accepted, and listed in
    // error messages, with no change here. The array keeps that table's order, on which
    // kOrderValues depends.
    std::array<named_value, ppm2uyvy::convert_format_name_count> values{};
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = {ppm2uyvy::convert_format_names[i].name,
                     static_cast<int>(ppm2uyvy::convert_format_names[i].format)};
    }
    return values;
}();
// A view into kFormatValues, not a copy, so it has to be defined after that array in this file.
const std::span<const named_value> kOrderValues = [] {
    size_t packed = 0;
    for (const ppm2uyvy::convert_format_name& named : ppm2uyvy::convert_format_names) {
        // Counting stops at the first format that has several planes or ten bits. A packed 8-bit
        // name placed after such a format in the converter's table would therefore be missing from
        // --order, though --format would still take it.
        if (ppm2uyvy::convert_plane_count(named.format) > 1 || ppm2uyvy::convert_ten_bit(named.format)) break;
        ++packed;
    }
    return std::span<const named_value>(kFormatValues.data(), packed);
}();
constexpr named_value kFillValues[] = {{"unshaped", static_cast<int>(ppm2uyvy::convert_alpha::fill)},
                                       {"shaped", static_cast<int>(ppm2uyvy::convert_alpha::shaped)}};
constexpr named_value kRoundingValues[] = {{"carry", static_cast<int>(convert_rounding::carry)},
                                           {"nearest", static_cast<int>(convert_rounding::nearest)}};
constexpr named_value kTransferValues[] = {{"sdr", static_cast<int>(transfer_curve::sdr)},
                                           {"pq", static_cast<int>(transfer_curve::pq)},
                                           {"hlg", static_cast<int>(transfer_curve::hlg)}};
// "progressive" is the default, but naming it lets a later option undo an earlier --interlace=tff,
// since the last one given counts.
constexpr named_value kInterlaceValues[] = {{"progressive", static_cast<int>(field_order::progressive)},
                                            {"tff", static_cast<int>(field_order::top_first)},
                                            {"bff", static_cast<int>(field_order::bottom_first)}};

// Picks the table used both to look a value up and to list the choices in messages. The default
// stands for --order, so a new option with named values but no case here would be checked against
// the packed format names. --rate and --key have no table and must not be looked up this way.
std::span<const named_value> values_of(int code) {
    switch (code) {
        case kOptionOdd:
            return kOddValues;
        case kOptionMatrix:
            return kMatrixValues;
        case kOptionChromaEdge:
            return kEdgeValues;
        case kOptionFormat:
            return kFormatValues;
        case kOptionRounding:
            return kRoundingValues;
        case kOptionFill:
            return kFillValues;
        case kOptionTransfer:
            return kTransferValues;
        case kOptionInterlace:
            return kInterlaceValues;
        default:
            return kOrderValues;
    }
}

// "pad or crop", "bt601, bt709 or bt2020".
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The separator goes before each name but the first, and the last one gets " or ". With
        // three names, i = 1 adds ", " and i = 2 adds " or "; with two names, i = 1 is already the
        // last.
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

std::string choices(std::span<const named_value> values) {
    std::vector<std::string> names;
    for (const named_value& value : values) names.emplace_back(value.name);
    return joined(names);
}

const char* name_of(int code) {
    // The loop visits the terminating row too, whose name is null and whose code is 0, so `code`
    // has to be one of the option codes, which start at 1.
    for (const option& o : kOptions) {
        if (o.val == code) return o.name;
    }
    return "";
}

int value_of(int code, const char* given) {
    // Values must be spelled in full, in any case: BT709 matches bt709 but bt7 does not, unlike
    // option names, which getopt_long lets users shorten.
    for (const named_value& value : values_of(code)) {
        if (strcasecmp(value.name, given) == 0) return value.value;
    }
    // The message lists the choices from the same table as the lookup, so the two agree.
    // --odd=trim gives: --odd takes pad or crop, not 'trim'. usage_error ends the run, so no value
    // has to be returned here.
    const std::string what =
        std::string("--") + name_of(code) + " takes " + choices(values_of(code)) + ", not";
    usage_error(what.c_str(), given);
}

// An unknown long option, or an abbreviation of more than one.
[[noreturn]] void unknown_long_option(const char* argument) {
    // The argument must begin with two dashes, which are skipped here because the names in
    // kOptions are stored without them.
    const char* name = argument + 2;
    const size_t length = std::strcspn(name, "=");
    std::vector<std::string> matches;
    for (const option& o : kOptions) {
        // getopt_long reports unknown and ambiguous names alike, so the prefix search is repeated
        // here to tell them apart. For --r=30 the length is 1, and both rounding and rate match,
        // so the message names the two. The null test keeps strncmp off the terminating row, and
        // the length test keeps an empty name, as in --=x, from matching the whole table.
        if (o.name != nullptr && length > 0 && std::strncmp(o.name, name, length) == 0) {
            matches.push_back(std::string("--") + o.name);
        }
    }
    if (matches.size() > 1) usage_error("ambiguous option", argument, " (" + joined(matches) + ")");
    usage_error("unknown option", argument);
}

// A frame rate, N or N/D: positive decimal integers below 2^31 (as y4m
// readers take them), no signs or spaces.
bool parse_rate(const char* text, frame_rate* rate) {
    // The denominator starts at 1, so a plain N leaves it so: 25 becomes 25/1. The fraction is
    // stored as given, without reducing it, so 50/2 stays 50/2.
    uint32_t parts[2] = {0, 1};
    const char* at = text;
    for (int part = 0; part < 2; ++part) {
        // Each number has to start with a digit, which refuses an empty string, "/2", "30/" and
        // "-5". The cast is needed because isdigit is undefined for negative char values other
        // than EOF.
        if (!std::isdigit(static_cast<unsigned char>(*at))) return false;
        uint64_t value = 0;
        for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
            value = value * 10 + static_cast<uint64_t>(*at - '0');
            // Testing after each digit keeps the sum far from overflow: the value before a step is
            // at most 2147483647, so the step gives at most 21474836479, which fits in 64 bits
            // however long the text is.
            if (value > INT32_MAX) return false;
        }
        // Refuses zero in either place, including "000" and "30/0". Leading zeros before other
        // digits are accepted, so 025 is 25.
        if (value == 0) return false;
        parts[part] = static_cast<uint32_t>(value);
        // For 30000/1001 the first pass stops at the slash and steps over it, and the second reads
        // 1001 and leaves the loop at the end of the string. A slash after the second number, as
        // in 1/2/3, is refused.
        if (*at != '/') break;
        if (part == 1) return false;
        ++at;
    }
    // Refuses anything left after the numbers, such as the ".97" of 29.97 or the "fps" of 25fps.
    // *rate is written only after this test, so a failed parse leaves it as it was.
    if (*at != '\0') return false;
    *rate = {parts[0], parts[1]};
    return true;
}

// PPM2UYVY_SIMD names the converter path to use, for workarounds and for
// testing every path end to end; the library takes it. For the program, a
// path this CPU cannot run is an error, not a quiet fallback.
void check_forced_path() {
    const ppm2uyvy::convert_path_choice choice = ppm2uyvy::convert_path_from_environment();
    if (choice == ppm2uyvy::convert_path_chosen) return;
    char printable[kv_printable_size];
    kv_printable(std::getenv("PPM2UYVY_SIMD"), printable);
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // here when a choice is added. kv_error does not return, so the cases do not run into each
    // other.
    switch (choice) {
        case ppm2uyvy::convert_path_chosen:
            return;
        case ppm2uyvy::convert_path_unknown:
            kv_error("PPM2UYVY_SIMD=%s names no converter path (scalar, avx2, avx512 or neon)", printable);
        case ppm2uyvy::convert_path_unsupported:
            kv_error("PPM2UYVY_SIMD=%s: this CPU cannot run that converter path", printable);
    }
}

}  // namespace

// The same macros as in kHelp, joined by spaces into a single line. It sits outside the unnamed
// namespace because main passes it to kv_usage when there is more than one operand.
const char kSynopsis[] = OPTIONS_SYNOPSIS_1 " " OPTIONS_SYNOPSIS_2 " " OPTIONS_SYNOPSIS_3 " " OPTIONS_SYNOPSIS_4
    " " OPTIONS_SYNOPSIS_5 " " OPERAND_SYNOPSIS;

program_options parse_options(int* argc, char** argv) {
    // Comes before any option is read, so a bad PPM2UYVY_SIMD is reported ahead of any option
    // error found here, and print_and_exit names a path that has already passed this check.
    check_forced_path();
    opterr = 0;  // the messages are ours
    optind = 0;  // a full restart of getopt, for harnesses that call this again
    program_options options{};
    // 25/1 is also the rate ffmpeg's rawvideo reader assumes, which is why describe_image leaves
    // out -framerate for exactly this pair.
    options.rate = {25, 1};
    // The name as the user typed it, from --format or --order. Null means neither was given, which
    // --y4m needs to know, and otherwise it is quoted in the messages about clashing options.
    const char* format_given = nullptr;
    // What --broadcast leaves alone, in whichever order they come.
    const char* matrix_given = nullptr;
    bool edge_given = false;
    bool rounding_given = false;
    bool broadcast = false;
    for (;;) {
        // The leading colon makes getopt_long return ':' for a missing value instead of the '?' it
        // uses for other errors, so the two get different messages. The h is the only short
        // option.
        const int code = getopt_long(*argc, argv, ":h", kOptions, nullptr);
        if (code == -1) break;
        // Used in error messages alone. When an option's value follows as a separate argument this
        // is the value, not the option, so the cases that take a value quote optarg instead.
        const char* argument = argv[optind - 1];
        switch (code) {
            case kOptionHelp:
                print_and_exit(kHelp);
            case kOptionVersion:
                print_and_exit(kVersion);
            case kOptionOdd:
                options.odd_width = static_cast<kv_odd_width>(value_of(code, optarg));
                break;
            case kOptionMatrix:
                options.conversion.matrix = static_cast<convert_matrix>(value_of(code, optarg));
                matrix_given = optarg;
                break;
            case kOptionChromaEdge:
                options.conversion.chroma_edge = static_cast<convert_chroma_edge>(value_of(code, optarg));
                edge_given = true;
                break;
            case kOptionOrder:
            case kOptionFormat:
                // --order and --format set one field, so the last one given wins. The code still
                // selects the table, so --order=v210 is refused while --format=v210 is accepted.
                options.conversion.format = static_cast<convert_format>(value_of(code, optarg));
                format_given = optarg;
                break;
            case kOptionRounding:
                options.conversion.rounding = static_cast<convert_rounding>(value_of(code, optarg));
                rounding_given = true;
                break;
            case kOptionTransfer:
                options.transfer = static_cast<transfer_curve>(value_of(code, optarg));
                break;
            case kOptionInterlace:
                options.fields = static_cast<field_order>(value_of(code, optarg));
                break;
            case kOptionBroadcast:
                broadcast = true;
                break;
            case kOptionDescribe:
                options.describe = true;
                break;
            case kOptionY4m:
                options.y4m = true;
                break;
            case kOptionFill:
                options.conversion.alpha = static_cast<ppm2uyvy::convert_alpha>(value_of(code, optarg));
                break;
            case kOptionKey:
                // "--key=" counts as a value for getopt_long, so the empty name is caught here.
                // main opens the key file whenever key_file is not null, and would otherwise try
                // to open an empty path.
                if (*optarg == '\0') usage_error("--key takes a file name, not", optarg);
                options.key_file = optarg;
                break;
            case kOptionRate:
                if (!parse_rate(optarg, &options.rate)) {
                    usage_error("--rate takes N or N/D, whole numbers from 1 to 2147483647, not", optarg);
                }
                break;
            case ':': {
                // optopt holds the code of the option whose value is missing. --rate and --key are
                // worded here because values_of has no table for them and would answer with the
                // format names. A final --odd gives: missing value (pad or crop) for '--odd'.
                const std::string values = optopt == kOptionRate ? "N or N/D"
                                           : optopt == kOptionKey ? "a file name"
                                                                  : choices(values_of(optopt));
                const std::string what = "missing value (" + values + ") for";
                usage_error(what.c_str(), argument);
            }
            default:
                // getopt_long sets optopt to an option it knows that was
                // given a value it does not take, and to 0 for an unknown
                // long option.
                if (optopt == kOptionHelp || optopt == kOptionVersion || optopt == kOptionDescribe ||
                    optopt == kOptionY4m || optopt == kOptionBroadcast) {
                    usage_error("no value is allowed for", argument);
                }
                // For an unknown short option optopt is its character, so -x is reported as '-x',
                // built here as a string of its own.
                if (optopt != 0 && argument[1] != '-') {
                    const char short_option[] = {'-', static_cast<char>(optopt), '\0'};
                    usage_error("unknown option", short_option);
                }
                unknown_long_option(argument);
        }
    }
    // PQ and HLG are BT.2100's, whose matrix is BT.2020's.
    if (options.transfer != transfer_curve::sdr) {
        // Tested after the loop, so the order of --transfer and --matrix does not matter. Only a
        // matrix the user named can conflict; without --matrix the transfer selects BT.2020 by
        // itself.
        if (matrix_given != nullptr && options.conversion.matrix != convert_matrix::bt2020) {
            const std::string what = std::string("--transfer=") +
                                     (options.transfer == transfer_curve::pq ? "pq" : "hlg") +
                                     " takes --matrix=bt2020, not";
            usage_error(what.c_str(), matrix_given);
        }
        options.conversion.matrix = convert_matrix::bt2020;
    }
    if (broadcast) {
        // --broadcast fills in only what was not given. With --broadcast --rounding=carry the edge
        // becomes repeat but the rounding stays carry, in either order on the command line.
        if (!edge_given) options.conversion.chroma_edge = convert_chroma_edge::repeat;
        if (!rounding_given) options.conversion.rounding = convert_rounding::nearest;
        // The image's height is not known yet, so the choice of matrix is left to conversion_for.
        // It stays off for an explicit --matrix, and for PQ and HLG, whose matrix was set to
        // BT.2020 above and would otherwise be replaced by size.
        options.matrix_by_size = matrix_given == nullptr && options.transfer == transfer_curve::sdr;
    }
    // A y4m stream holds yuv422p (its C422) or yuv422p10 (C422p10) alone.
    if (options.y4m) {
        // With no format named, --y4m selects the 8-bit planes in place of the usual default. A
        // format set through --order counts as named too, so --y4m --order=yuyv is refused.
        if (format_given == nullptr) {
            options.conversion.format = convert_format::yuv422p;
        } else if (options.conversion.format != convert_format::yuv422p &&
                   options.conversion.format != convert_format::yuv422p10) {
            usage_error("--y4m takes --format=yuv422p or yuv422p10, not", format_given);
        }
    }
    // A format with an alpha plane carries the key itself.
    if (options.key_file != nullptr && ppm2uyvy::convert_has_alpha_plane(options.conversion.format)) {
        // format_given is set by the time this is reached: UYVY, the default, has no alpha plane,
        // and --y4m has already narrowed the choice to two formats without one.
        usage_error("--key goes with a format without an alpha plane, not", format_given);
    }
    // What is left, in order, are the operands.
    int kept = 1;
    // getopt_long has moved the operands behind the options, so they start at optind. For
    // "ppm2uyvy a.ppm --y4m" optind ends at 2, a.ppm moves to argv[1] and *argc becomes 2, which
    // main takes as one input file. Since optind is at least 1, kept never passes i and no operand
    // is overwritten before it is copied.
    for (int i = optind; i < *argc; ++i) argv[kept++] = argv[i];
    // Keeps argv null-terminated at its new length. The slot exists even when nothing was removed,
    // as argv has a null entry after its last argument.
    argv[kept] = nullptr;
    *argc = kept;
    return options;
}

// Gives the conversion for an image of this height. describe_image uses it so that the matrix it
// reports is the one chosen by size.
ppm2uyvy::convert_options conversion_for(const program_options& program, size_t rows) {
    ppm2uyvy::convert_options options = program.conversion;
    // Works on the copy, so the program's options stay the same for the next call. 576 rows give
    // BT.601, while 720, 1080 and 2160 give BT.709; BT.2020 is never chosen by size.
    if (program.matrix_by_size) options.matrix = rows < 720 ? convert_matrix::bt601 : convert_matrix::bt709;
    return options;
}
