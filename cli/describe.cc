#include "describe.h"

#include <array>
#include <string>

namespace {

using ppm2uyvy::convert_format;

struct format_names {
    convert_format format;
    const char* name;
    const char* layout;
    const char* ffmpeg_input;  // ffmpeg's options for the demuxer and pixel format, if it has one
    const char* ffmpeg_after;  // output options that finish reading it exactly
    const char* gstreamer;     // GStreamer's name for it, if it has one
    const char* gstreamer_nick;  // and rawvideoparse's, for the planar formats
};
// By convert_format. ffmpeg has no pixel format for Cr Y Cb Y: it reads VYUY
// as UYVY, which swaps the chroma, and its swapuv filter swaps them back.
constexpr std::array<format_names, ppm2uyvy::convert_format_count> kFormats = {{
    {convert_format::uyvy, "UYVY", "8-bit 4:2:2, Cb Y Cr Y", "-f rawvideo -pix_fmt uyvy422", "", "UYVY", nullptr},
    {convert_format::yuyv, "YUY2", "8-bit 4:2:2, Y Cb Y Cr", "-f rawvideo -pix_fmt yuyv422", "", "YUY2", nullptr},
    {convert_format::yvyu, "YVYU", "8-bit 4:2:2, Y Cr Y Cb", "-f rawvideo -pix_fmt yvyu422", "", "YVYU", nullptr},
    {convert_format::vyuy, "VYUY", "8-bit 4:2:2, Cr Y Cb Y", "-f rawvideo -pix_fmt uyvy422", " -vf swapuv", "VYUY",
     nullptr},
    {convert_format::v210, "v210", "10-bit 4:2:2, 6 pixels in 16 bytes, rows of 128-byte blocks", "-f v210", "",
     "v210", nullptr},
    {convert_format::yuv422p, "yuv422p", "8-bit 4:2:2 planes: Y, Cb, Cr", "-f rawvideo -pix_fmt yuv422p", "", "Y42B",
     "y42b"},
    {convert_format::yuv422p10, "yuv422p10", "10-bit 4:2:2 planes of little-endian words: Y, Cb, Cr",
     "-f rawvideo -pix_fmt yuv422p10le", "", "I422_10LE", "i422-10le"},
    {convert_format::nv16, "NV16", "8-bit 4:2:2, a Y plane and a plane of Cb Cr pairs", "-f rawvideo -pix_fmt nv16",
     "", "NV16", "nv16"},
    // GStreamer 1.22 has no 4:2:2 format of 16-bit words with the samples in
    // their top bits.
    {convert_format::p210, "P210", "10-bit 4:2:2, NV16's planes in little-endian words, samples in the top 10 bits",
     "-f rawvideo -pix_fmt p210le", "", nullptr, nullptr},
    // ffmpeg has no pixel format of UYVY rows followed by a plane; GStreamer
    // 1.22 has no 8-bit 4:2:2 with alpha.
    {convert_format::uyva, "UYVA", "UYVY, then an alpha plane of a byte a pixel", nullptr, "", nullptr, nullptr},
    {convert_format::yuva422p, "yuva422p", "8-bit 4:2:2 planes: Y, Cb, Cr, then alpha",
     "-f rawvideo -pix_fmt yuva422p", "", nullptr, nullptr},
    {convert_format::yuva422p10, "yuva422p10", "10-bit 4:2:2 planes of little-endian words: Y, Cb, Cr, then alpha",
     "-f rawvideo -pix_fmt yuva422p10le", "", "A422_10LE", "a422-10le"},
}};

// What the samples mean, as readers name it. ffmpeg, x264 and x265 spell
// matrix, primaries and transfer alike (the names of ITU-T H.273);
// GStreamer's colorimetry is range:matrix:transfer:primaries, by name where
// it has one. BT.601's two line systems share the matrix and the transfer
// curve (BT.709's, which H.273 also names smpte170m) and differ in their
// primaries: EBU's for 625 lines (576 rows), SMPTE 170M's for 525.
struct colour_tags {
    const char* summary;
    const char* matrix;     // -colorspace, --colormatrix
    const char* primaries;  // -color_primaries, --colorprim
    const char* transfer;   // -color_trc, --transfer
    const char* gstreamer;  // colorimetry, which also says studio range
};
constexpr colour_tags kBt601For625Lines = {"BT.601 matrix and transfer, BT.470 B/G (625-line) primaries", "bt470bg",
                                           "bt470bg", "smpte170m", "2:4:16:3"};
constexpr colour_tags kBt601 = {"BT.601 matrix and transfer, SMPTE 170M (525-line) primaries", "smpte170m",
                                "smpte170m", "smpte170m", "bt601"};
constexpr colour_tags kBt709 = {"BT.709 matrix, primaries and transfer", "bt709", "bt709", "bt709", "bt709"};
// BT.2020's SDR curve is BT.709's, which H.273 names for 10 bits as well.
constexpr colour_tags kBt2020 = {"BT.2020 non-constant luminance matrix, BT.2020 primaries, SDR transfer",
                                 "bt2020nc", "bt2020", "bt2020-10", "bt2020-10"};
constexpr colour_tags kPq = {"BT.2100 PQ: BT.2020 non-constant luminance matrix and primaries, PQ transfer",
                             "bt2020nc", "bt2020", "smpte2084", "bt2100-pq"};
constexpr colour_tags kHlg = {"BT.2100 HLG: BT.2020 non-constant luminance matrix and primaries, HLG transfer",
                              "bt2020nc", "bt2020", "arib-std-b67", "bt2100-hlg"};

const colour_tags& colour_of(ppm2uyvy::convert_matrix matrix, transfer_curve transfer, size_t rows) {
    switch (matrix) {
        case ppm2uyvy::convert_matrix::bt601:
            return rows == 576 ? kBt601For625Lines : kBt601;
        case ppm2uyvy::convert_matrix::bt709:
            return kBt709;
        case ppm2uyvy::convert_matrix::bt2020:
            break;
    }
    return transfer == transfer_curve::pq ? kPq : transfer == transfer_curve::hlg ? kHlg : kBt2020;
}

// Field order as each reader says it, by field_order; null where a frame is
// one picture and readers assume so.
struct field_names {
    const char* summary;
    const char* ffmpeg;     // -field_order
    const char* x264;       // its own option
    const char* x265;       // --interlace, of the fields one by one
    const char* gstreamer;  // field-order
};
constexpr std::array<field_names, 3> kFields = {{
    {"progressive", nullptr, nullptr, nullptr, nullptr},
    {"interlaced, top field first", "tt", "--tff", "tff", "top-field-first"},
    {"interlaced, bottom field first", "bb", "--bff", "bff", "bottom-field-first"},
}};

// Each entry where its value indexes it.
static_assert([] {
    for (size_t i = 0; i < kFormats.size(); ++i) {
        if (static_cast<size_t>(kFormats[i].format) != i) return false;
    }
    return true;
}());

// ffmpeg's options for a reader: matrix, primaries, transfer, range, the
// chroma sited with each pair's first pixel, and the field order.
std::string ffmpeg_colour(const colour_tags& colour, const field_names& fields) {
    std::string options = std::string(" -colorspace ") + colour.matrix + " -color_primaries " + colour.primaries +
                          " -color_trc " + colour.transfer + " -color_range tv -chroma_sample_location left";
    if (fields.ffmpeg != nullptr) options += std::string(" -field_order ") + fields.ffmpeg;
    return options;
}

// The encoders' own command lines for a y4m stream on standard input: each
// keeps 4:2:2 and the bit depth (x264 makes 4:2:0 unless told, x265 8 bits)
// and writes every tag into the stream it makes. x265 codes fields only
// when given them one by one (its own splitting of frames into fields
// drops every other frame), so an interlaced stream goes through ffmpeg's
// separatefields first, which keeps the field order.
void describe_encoders(std::FILE* out, bool ten_bit, const colour_tags& colour, const field_names& fields) {
    const char* depth = ten_bit ? " --output-depth 10" : "";
    std::fprintf(out,
                 "x264 --demuxer y4m --output-csp i422%s --range tv --colormatrix %s --colorprim %s --transfer %s%s%s "
                 "-o out.mkv -\n",
                 depth, colour.matrix, colour.primaries, colour.transfer, fields.x264 != nullptr ? " " : "",
                 fields.x264 != nullptr ? fields.x264 : "");
    if (fields.x265 != nullptr) {
        std::fprintf(out,
                     "ffmpeg -loglevel error -f yuv4mpegpipe -i - -vf separatefields -strict -1 -f yuv4mpegpipe - | ");
    }
    std::fprintf(out,
                 "x265 --input - --y4m%s --range limited --colormatrix %s --colorprim %s --transfer %s%s%s "
                 "-o out.hevc\n",
                 depth, colour.matrix, colour.primaries, colour.transfer,
                 fields.x265 != nullptr ? " --interlace " : "", fields.x265 != nullptr ? fields.x265 : "");
}

}  // namespace

void describe_image(std::FILE* out, int image, size_t columns, size_t rows, const program_options& program) {
    if (columns == 0 || rows == 0) {
        std::fprintf(out, "ppm2uyvy: image %d: %zux%zu has no pixels, so it adds nothing to the output\n", image,
                     columns, rows);
        return;
    }
    const ppm2uyvy::convert_options options = conversion_for(program, rows);
    const format_names& format = kFormats[static_cast<size_t>(options.format)];
    const colour_tags& colour = colour_of(options.matrix, program.transfer, rows);
    const field_names& fields = kFields[static_cast<size_t>(program.fields)];
    const bool ten_bit = ppm2uyvy::convert_ten_bit(options.format);
    const char* range = ten_bit ? "Y 64-940, C 64-960" : "Y 16-235, C 16-240";
    size_t bytes = 0;
    for (size_t plane = 0; plane < ppm2uyvy::convert_plane_count(options.format); ++plane) {
        bytes += ppm2uyvy::convert_row_bytes(options.format, columns, plane) * rows;
    }
    // "25", or "30000/1001".
    char rate[32];
    if (program.rate.seconds == 1) {
        std::snprintf(rate, sizeof rate, "%u", program.rate.frames);
    } else {
        std::snprintf(rate, sizeof rate, "%u/%u", program.rate.frames, program.rate.seconds);
    }
    const std::string meaning = std::string(colour.summary) + ", studio range (" + range +
                                "), chroma co-sited with each pair's first pixel, " + fields.summary;
    if (program.y4m) {
        // The stream says its size, rate, range and fields; the rest the
        // readers are told.
        std::fprintf(out,
                     "ppm2uyvy: image %d: %zux%zu %s (%s) in a YUV4MPEG2 stream at %s frames a second, "
                     "%zu bytes a frame after its FRAME line, %s\n",
                     image, columns, rows, format.name, format.layout, rate, bytes, meaning.c_str());
        std::fprintf(out, "ffmpeg -f yuv4mpegpipe%s -i -\n", ffmpeg_colour(colour, fields).c_str());
        describe_encoders(out, ten_bit, colour, fields);
        return;
    }
    std::fprintf(out,
                 "ppm2uyvy: image %d: %zux%zu %s (%s), %zu bytes a frame, %s; the commands below read %s frames a "
                 "second\n",
                 image, columns, rows, format.name, format.layout, bytes, meaning.c_str(), rate);
    // ffmpeg's rawvideo reads 25 frames a second unless told otherwise.
    char ffmpeg_rate[48] = "";
    if (program.rate.frames != 25 || program.rate.seconds != 1) {
        std::snprintf(ffmpeg_rate, sizeof ffmpeg_rate, " -framerate %u/%u", program.rate.frames,
                      program.rate.seconds);
    }
    if (format.ffmpeg_input != nullptr) {
        std::fprintf(out, "ffmpeg %s%s -video_size %zux%zu%s -i -%s\n", format.ffmpeg_input, ffmpeg_rate, columns, rows,
                     ffmpeg_colour(colour, fields).c_str(), format.ffmpeg_after);
    }
    if (format.gstreamer == nullptr) return;
    if (format.gstreamer_nick != nullptr) {
        // GStreamer's own layout of a planar format pads the planes' rows;
        // ours are tight, so rawvideoparse is told each plane's offset and
        // stride, and capssetter the siting and field order, which
        // rawvideoparse cannot be.
        std::string strides, offsets;
        size_t offset = 0;
        for (size_t plane = 0; plane < ppm2uyvy::convert_plane_count(options.format); ++plane) {
            const size_t row = ppm2uyvy::convert_row_bytes(options.format, columns, plane);
            if (plane > 0) {
                strides += ',';
                offsets += ',';
            }
            strides += std::to_string(row);
            offsets += std::to_string(offset);
            offset += row * rows;
        }
        std::string interlaced, field_caps;
        if (fields.gstreamer != nullptr) {
            interlaced = std::string(" interlaced=true top-field-first=") +
                         (program.fields == field_order::top_first ? "true" : "false");
            field_caps = std::string(",field-order=") + fields.gstreamer;
        }
        std::fprintf(out,
                     "gst-launch-1.0 fdsrc ! queue ! rawvideoparse format=%s width=%zu height=%zu framerate=%u/%u "
                     "colorimetry=%s%s plane-strides=\"<%s>\" plane-offsets=\"<%s>\" ! "
                     "capssetter caps=video/x-raw,chroma-site=mpeg2%s\n",
                     format.gstreamer_nick, columns, rows, program.rate.frames, program.rate.seconds,
                     colour.gstreamer, interlaced.c_str(), strides.c_str(), offsets.c_str(), field_caps.c_str());
        return;
    }
    // Caps for rawvideoparse to take whole: the chroma filter is centred on
    // the first pixel of each pair (co-sited, "mpeg2"). rawvideoparse reads
    // caps only from a pushing source, so the queue pushes; it also lets
    // "filesrc location=FILE" stand in for fdsrc.
    const std::string field_caps =
        fields.gstreamer != nullptr ? std::string(",interlace-mode=interleaved,field-order=") + fields.gstreamer : "";
    std::fprintf(out,
                 "gst-launch-1.0 fdsrc ! queue ! video/x-raw,format=%s,width=%zu,height=%zu,framerate=%u/%u,"
                 "colorimetry=%s,chroma-site=mpeg2%s ! rawvideoparse use-sink-caps=true\n",
                 format.gstreamer, columns, rows, program.rate.frames, program.rate.seconds, colour.gstreamer,
                 field_caps.c_str());
}
