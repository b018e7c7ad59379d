// The program's own options: the conversion (--matrix, --chroma-edge,
// --format or --order, --rounding, --fill, and --broadcast for the first
// three), what the samples mean (--transfer, --interlace), --key, --y4m,
// --rate, --odd, --describe, --help and --version, and PPM2UYVY_SIMD, which
// forces a converter path.
#ifndef PPM2UYVY_OPTIONS_H
#define PPM2UYVY_OPTIONS_H

#include "convert.h"
#include "kv_hooks.h"

// Frames a second, numerator over denominator.
struct frame_rate {
    uint32_t frames;
    uint32_t seconds;
};

// How the input's RGB is encoded: SDR, or BT.2100's PQ or HLG. The samples
// are the same whichever it is; what is said about them is not.
enum class transfer_curve : uint8_t { sdr, pq, hlg };

// Whether a frame is one picture or two interleaved fields, and which field
// comes first in time. The samples are the same (the chroma filter runs
// along rows); what is said about them is not.
enum class field_order : uint8_t { progressive, top_first, bottom_first };

struct program_options {
    ppm2uyvy::convert_options conversion;  // for every image
    // --broadcast without --matrix (or PQ or HLG): the matrix follows the
    // image's height, as conversion_for says.
    bool matrix_by_size;
    transfer_curve transfer;
    field_order fields;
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

// The conversion of an image `rows` high: the options given, with
// --broadcast's matrix by size (BT.601 below 720 rows, BT.709 from 720 on,
// as SD and HD equipment read 4:2:2).
ppm2uyvy::convert_options conversion_for(const program_options& program, size_t rows);

#endif
