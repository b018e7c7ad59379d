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

struct matrix_names {
    ppm2uyvy::convert_matrix matrix;
    const char* name;
    const char* ffmpeg;     // -colorspace
    const char* gstreamer;  // colorimetry, which also says studio range
};
// By convert_matrix. BT.601's matrix is SMPTE 170M's, which is the name
// ffmpeg tags 525- and 625-line video with alike.
constexpr std::array<matrix_names, ppm2uyvy::convert_matrix_count> kMatrices = {{
    {ppm2uyvy::convert_matrix::bt601, "BT.601", "smpte170m", "bt601"},
    {ppm2uyvy::convert_matrix::bt709, "BT.709", "bt709", "bt709"},
    {ppm2uyvy::convert_matrix::bt2020, "BT.2020 non-constant luminance", "bt2020nc", "bt2020"},
}};

// Each entry where its value indexes it.
static_assert([] {
    for (size_t i = 0; i < kFormats.size(); ++i) {
        if (static_cast<size_t>(kFormats[i].format) != i) return false;
    }
    for (size_t i = 0; i < kMatrices.size(); ++i) {
        if (static_cast<size_t>(kMatrices[i].matrix) != i) return false;
    }
    return true;
}());

}  // namespace

void describe_image(std::FILE* out, int image, size_t columns, size_t rows, const program_options& program) {
    if (columns == 0 || rows == 0) {
        std::fprintf(out, "ppm2uyvy: image %d: %zux%zu has no pixels, so it adds nothing to the output\n", image,
                     columns, rows);
        return;
    }
    const ppm2uyvy::convert_options& options = program.conversion;
    const format_names& format = kFormats[static_cast<size_t>(options.format)];
    const matrix_names& matrix = kMatrices[static_cast<size_t>(options.matrix)];
    const char* range = ppm2uyvy::convert_ten_bit(options.format) ? "Y 64-940, C 64-960" : "Y 16-235, C 16-240";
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
    if (program.y4m) {
        // The stream says its size, rate and range; the matrix it cannot.
        std::fprintf(out,
                     "ppm2uyvy: image %d: %zux%zu %s (%s) in a YUV4MPEG2 stream at %s frames a second, "
                     "%zu bytes a frame after its FRAME line, %s, studio range (%s)\n",
                     image, columns, rows, format.name, format.layout, rate, bytes, matrix.name, range);
        std::fprintf(out, "ffmpeg -f yuv4mpegpipe -colorspace %s -i -\n", matrix.ffmpeg);
        return;
    }
    std::fprintf(out,
                 "ppm2uyvy: image %d: %zux%zu %s (%s), %zu bytes a frame, %s, studio range (%s); "
                 "the commands below read %s frames a second\n",
                 image, columns, rows, format.name, format.layout, bytes, matrix.name, range, rate);
    // ffmpeg's rawvideo reads 25 frames a second unless told otherwise.
    char ffmpeg_rate[48] = "";
    if (program.rate.frames != 25 || program.rate.seconds != 1) {
        std::snprintf(ffmpeg_rate, sizeof ffmpeg_rate, " -framerate %u/%u", program.rate.frames,
                      program.rate.seconds);
    }
    if (format.ffmpeg_input != nullptr) {
        std::fprintf(out, "ffmpeg %s%s -video_size %zux%zu -colorspace %s -color_range tv -i -%s\n",
                     format.ffmpeg_input, ffmpeg_rate, columns, rows, matrix.ffmpeg, format.ffmpeg_after);
    }
    if (format.gstreamer == nullptr) return;
    if (format.gstreamer_nick != nullptr) {
        // GStreamer's own layout of a planar format pads the planes' rows;
        // ours are tight, so rawvideoparse is told each plane's offset and
        // stride, and capssetter the siting, which rawvideoparse cannot be.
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
        std::fprintf(out,
                     "gst-launch-1.0 fdsrc ! queue ! rawvideoparse format=%s width=%zu height=%zu framerate=%u/%u "
                     "colorimetry=%s plane-strides=\"<%s>\" plane-offsets=\"<%s>\" ! "
                     "capssetter caps=video/x-raw,chroma-site=mpeg2\n",
                     format.gstreamer_nick, columns, rows, program.rate.frames, program.rate.seconds,
                     matrix.gstreamer, strides.c_str(), offsets.c_str());
        return;
    }
    // Caps for rawvideoparse to take whole: the chroma filter is centred on
    // the first pixel of each pair (co-sited, "mpeg2"). rawvideoparse reads
    // caps only from a pushing source, so the queue pushes; it also lets
    // "filesrc location=FILE" stand in for fdsrc.
    std::fprintf(out,
                 "gst-launch-1.0 fdsrc ! queue ! video/x-raw,format=%s,width=%zu,height=%zu,framerate=%u/%u,"
                 "colorimetry=%s,chroma-site=mpeg2 ! rawvideoparse use-sink-caps=true\n",
                 format.gstreamer, columns, rows, program.rate.frames, program.rate.seconds, matrix.gstreamer);
}
