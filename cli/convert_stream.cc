#include "convert_stream.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "convert.h"
#include "describe.h"
#include "slices.h"

namespace {

using ppm2uyvy::convert_state;
using ppm2uyvy::rgb_pixel;

struct free_row {
    void operator()(void* row) const { std::free(row); }
};

// The stream header of YUV4MPEG2 (size, rate, progressive or the first
// field, square pixels, 4:2:2 at 8 or 10 bits, studio range) for the first
// image, and each image's FRAME line.
std::string y4m_prefix(int image, int columns, int rows, const program_options& program) {
    std::string prefix;
    if (image == 1) {
        const char fields = program.fields == field_order::top_first      ? 't'
                            : program.fields == field_order::bottom_first ? 'b'
                                                                          : 'p';
        char header[160];
        std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%u:%u I%c A1:1 %s XCOLORRANGE=LIMITED\n", columns,
                      rows, program.rate.frames, program.rate.seconds, fields,
                      program.conversion.format == ppm2uyvy::convert_format::yuv422p10 ? "C422p10" : "C422");
        prefix = header;
    }
    return prefix + "FRAME\n";
}

}  // namespace

// One output of the run: the fill on standard output, or the key beside it.
struct stream_output {
    output_stream* output;
    ppm2uyvy::convert_options options;
};

void convert_stream(kv_input* input, output_stream* output, output_stream* key, const program_options& program) {
    // Rows of 32-bit samples, their alpha and their scale, for the images
    // that have no byte rows: allocated once, when the first such row needs
    // them. Every image of a stream has the same size, and memory depends on
    // the width alone.
    std::unique_ptr<rgb_pixel, free_row> pixels;
    std::unique_ptr<uint32_t, free_row> alpha;
    std::unique_ptr<ppm2uyvy::convert_scale, free_row> scale;
    // Each image's options, and each output's: the matrix may follow the
    // image's size (--broadcast), the rest are as given.
    ppm2uyvy::convert_options options = program.conversion;
    stream_output both[] = {{output, {}}, {key, {}}};
    const std::span<const stream_output> outputs(both, key != nullptr ? 2 : 1);
    // Whether any output needs alpha: a key, a shaped fill, an alpha plane.
    const bool with_alpha = key != nullptr || options.alpha != ppm2uyvy::convert_alpha::fill ||
                            ppm2uyvy::convert_has_alpha_plane(options.format);
    // The planar formats go out a frame at a time, each plane's rows where
    // the output places them.
    const size_t planes = ppm2uyvy::convert_plane_count(options.format);
    size_t plane_row_bytes[std::size(ppm2uyvy::convert_planes{}.plane)] = {};
    // The size last described: each size is described once, as it first
    // comes.
    std::optional<std::pair<int, int>> described;
    int image = 0;
    do {
        ++image;
        int columns = 0;
        int rows = 0;
        uint32_t max_value = 0;
        int format = 0;
        kv_read_header(input, &columns, &rows, &max_value, &format);
        if (columns % 2 != 0) {
            kv_error("Image must have even number of columns.\n"
                     "This image is %d columns wide.  Try --odd=pad or --odd=crop.",
                     columns);
        }
        const size_t width = static_cast<size_t>(columns);
        options = conversion_for(program, static_cast<size_t>(rows));
        both[0].options = options;
        both[1].options = options;
        both[1].options.alpha = ppm2uyvy::convert_alpha::key;
        if (program.describe && described != std::pair(columns, rows)) {
            describe_image(stderr, image, width, static_cast<size_t>(rows), program);
            described = std::pair(columns, rows);
        }
        if (program.y4m && (rows == 0 || width == 0)) {
            kv_error("image %d: %dx%d has no pixels, and a y4m stream has no frame for it", image, columns, rows);
        }
        // A zero-width image has nothing to read or write in any of its
        // rows, however many it claims.
        if (rows == 0 || width == 0) continue;
        const size_t row_bytes = ppm2uyvy::convert_row_bytes(options.format, width);
        if (planes > 1) {
            for (size_t plane = 0; plane < planes; ++plane) {
                plane_row_bytes[plane] = ppm2uyvy::convert_row_bytes(options.format, width, plane);
            }
            // The input layer holds every image of a stream to the first
            // one's size, which a y4m header says once.
            const std::string prefix = program.y4m ? y4m_prefix(image, columns, rows, program) : "";
            for (const stream_output& out : outputs) {
                begin_frame(out.output, prefix.data(), prefix.size(), plane_row_bytes, planes,
                            static_cast<size_t>(rows));
            }
        }
        const auto destination = [&](output_stream* out) {
            ppm2uyvy::convert_planes rows_at{};
            if (planes == 1) {
                rows_at.plane[0] = next_row(out, row_bytes);
            } else {
                for (size_t plane = 0; plane < planes; ++plane) rows_at.plane[plane] = plane_row(out, plane);
            }
            return rows_at;
        };
        const auto row_converted = [&](output_stream* out) {
            if (planes == 1) {
                row_done(out, row_bytes);
            } else {
                planar_row_done(out);
            }
        };

        // Each image starts afresh: its bytes are those it has alone, and
        // its key is an image of its own.
        convert_state states[std::size(both)] = {};
        ppm2uyvy::convert_layout layout{};
        if (kv_row_bytes_layout(input, &layout)) {
            int row = 0;
            // Raw rows convert in slices on every thread the image pays
            // for, from a file or a pipe. The helpers start here, once the main thread has
            // what it needs (a memory limit that leaves no room for them
            // then leaves the work to it), and serve every image after.
            kv_file_rows file_rows{};
            const int threads = kv_thread_count(input);
            const bool in_slices = threads > 1 && kv_rows_for_threads(input, columns, &file_rows);
            if (slice_crew* const crew = in_slices ? slice_crew_serving(threads) : nullptr) {
                slice_output to[std::size(both)];
                for (size_t i = 0; i < outputs.size(); ++i) to[i] = {outputs[i].output, outputs[i].options};
                const slices_done done =
                    convert_in_slices(crew, threads, kv_cpus_free(input), file_rows, layout, width, to,
                                      outputs.size(), states);
                // Reading goes on after the rows written, or past those
                // read when a write failed, as one thread leaves the offset.
                kv_rows_done(input, done.write_error != 0 ? done.rows_read : done.rows_written);
                if (done.write_error != 0) fail_output(done.failed, done.write_error);
                row = static_cast<int>(done.rows_written);
            }
            // 8-bit samples convert where the input holds them, alpha too.
            for (; row < rows; ++row) {
                const uint8_t* samples = kv_read_row_bytes(input, columns);
                for (size_t i = 0; i < outputs.size(); ++i) {
                    ppm2uyvy::convert_pixels_row(&states[i], samples, layout, width, destination(outputs[i].output),
                                                 outputs[i].options);
                    row_converted(outputs[i].output);
                }
            }
        } else {
            // 32-bit samples, with their alpha where an output needs it,
            // rescaled by the image's scale (made again only when the
            // maximum value changes), shaped and keyed in the converter.
            if (!pixels) pixels.reset(static_cast<rgb_pixel*>(kv_alloc_row(width, sizeof(rgb_pixel))));
            if (with_alpha && !alpha) alpha.reset(static_cast<uint32_t*>(kv_alloc_row(width, sizeof(uint32_t))));
            if (!scale) {
                scale.reset(static_cast<ppm2uyvy::convert_scale*>(kv_alloc_row(1, sizeof(ppm2uyvy::convert_scale))));
                scale->max_value = 0;  // made for no image yet
            }
            if (scale->max_value != max_value) ppm2uyvy::convert_make_scale(scale.get(), max_value, options.format);
            for (int row = 0; row < rows; ++row) {
                if (with_alpha) {
                    kv_read_alpha_row(input, pixels.get(), alpha.get(), columns);
                } else {
                    kv_read_row(input, pixels.get(), columns, max_value, format);
                }
                for (size_t i = 0; i < outputs.size(); ++i) {
                    ppm2uyvy::convert_samples_row(&states[i], pixels.get(), alpha.get(), *scale, width,
                                                  destination(outputs[i].output), outputs[i].options);
                    row_converted(outputs[i].output);
                }
            }
        }
        // The image goes out whole before the input is read for the next, so
        // a caller that waits for a frame's output is never stuck.
        for (const stream_output& out : outputs) {
            if (planes > 1) {
                frame_done(out.output);
            } else {
                flush_output(out.output);
            }
        }
    } while (kv_next_image(input));
}
