// The program's own options: the conversion (--matrix, --chroma-edge,
// --format or --order, --rounding, --fill), --key, --y4m, --rate, --odd, --describe, --help and
// --version, and PPM2UYVY_SIMD, which forces a converter path.
#ifndef PPM2UYVY_OPTIONS_H
#define PPM2UYVY_OPTIONS_H

#include "convert.h"
#include "kv_hooks.h"

// Frames a second, numerator over denominator.
struct frame_rate {
    uint32_t frames;
    uint32_t seconds;
};

struct program_options {
    ppm2uyvy::convert_options conversion;  // for every image
    kv_odd_width odd_width;
    bool describe;  // say on standard error how to read the output back
    bool y4m;       // wrap the planes in a YUV4MPEG2 stream
    frame_rate rate;
    const char* key_file;  // where the key goes, if anywhere
};

// The synopsis after the program's name, as usage messages show it.
extern const char kSynopsis[];

// Takes the options out of argv, in any order with the operands until
// "--", leaving the program's name and its operands in order and lowering
// *argc to match. Long options may be abbreviated while unambiguous, and
// their values given in any case. --help and --version print and end the
// run; a misused option ends it with a usage message, as does a
// PPM2UYVY_SIMD that names no path this CPU runs.
program_options parse_options(int* argc, char** argv);

#endif
