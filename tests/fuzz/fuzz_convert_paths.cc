// Fuzz target for the row converters: the input is a starting state, a
// mode byte, an options byte and a row; every path must give the tests' own
// reference's bytes and state, and every SIMD path the scalar path's. Traps
// on the first difference.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "convert_internal.h"
#include "reference.h"

using namespace ppm2uyvy;

namespace {

// A row's planes one after another in `out`, each as long as the
// reference's.
convert_planes planes_at(uint8_t* out, convert_options options, size_t columns) {
    convert_planes planes{};
    const int format = static_cast<int>(options.format);
    for (size_t p = 0, at = 0; p < reference::plane_count(format); ++p) {
        planes.plane[p] = out + at;
        at += reference::plane_row_bytes(format, columns / 2 * 2, p);
    }
    return planes;
}

// The reference's row: of opaque pixels on the format's scale, or of
// pixels with alpha of a maximum value.
reference::bytes reference_row(reference::state& s, const std::vector<reference::pixel>& pixels, uint32_t,
                               const reference::options& options) {
    return reference::convert_row(s, pixels, options);
}
reference::bytes reference_row(reference::state& s, const std::vector<reference::alpha_pixel>& pixels, uint32_t max,
                               const reference::options& options) {
    return reference::convert_row(s, pixels, max, options);
}

template <typename element, typename pixel, typename function>
void compare_paths(const convert_state& start, const element* row, size_t columns, const std::vector<pixel>& pixels,
                   uint32_t max, convert_options options, function convert) {
    // What a row function writes: whole pairs in each plane, or v210's
    // whole groups.
    const size_t written = options.format == convert_format::v210
                               ? v210_group_bytes(columns)
                               : reference::row_bytes(static_cast<int>(options.format), columns / 2 * 2);
    std::vector<uint8_t> expected(written);
    convert_state reference_state = start;
    convert(convert_paths().front(), &reference_state, row, columns, planes_at(expected.data(), options, columns));
    reference::state authority{start.last_luma, start.cb_sum, start.cr_sum, start.cb_tail, start.cr_tail};
    const reference::bytes authority_bytes = reference_row(
        authority, pixels, max,
        {static_cast<int>(options.matrix), static_cast<int>(options.chroma_edge), static_cast<int>(options.format),
         static_cast<int>(options.rounding), static_cast<int>(options.alpha)});
    if (!std::equal(expected.begin(), expected.end(), authority_bytes.begin()) ||
        authority.last_luma != reference_state.last_luma || authority.cb_sum != reference_state.cb_sum ||
        authority.cr_sum != reference_state.cr_sum || authority.cb_tail != reference_state.cb_tail ||
        authority.cr_tail != reference_state.cr_tail) {
        __builtin_trap();
    }
    for (const convert_path& path : convert_paths()) {
        std::vector<uint8_t> actual(written);
        convert_state state = start;
        convert(path, &state, row, columns, planes_at(actual.data(), options, columns));
        if (actual != expected || std::memcmp(&state, &reference_state, sizeof state) != 0) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    convert_state start{};
    if (size < sizeof start + 2) return 0;
    std::memcpy(&start, data, sizeof start);
    data += sizeof start;
    size -= sizeof start;

    // The mode byte picks the row: 8-bit or 16-bit bytes in one of the
    // layouts as they are, or 32-bit samples read from one byte each, so the
    // common range gets most of the attention; from four bytes each; or from
    // two bytes each, an 8-bit sample unless the second byte is 0xFF, which
    // widens it, so that rows mix fast steps with ones handed to the scalar
    // code; its high part picks the fill, shaped fill or key. The options
    // byte picks matrix, chroma edge, format and rounding. The layouts are
    // those the reference knows, in this machine's order (the C
    // interface's).
    constexpr uint8_t kRowModes = 3;
    constexpr uint8_t kLayoutCount = reference::xbgr + 1;
    const uint8_t mode = data[0] % (kRowModes + kLayoutCount);
    const uint8_t choice = data[1];
    const auto alpha = static_cast<convert_alpha>(data[0] / (kRowModes + kLayoutCount) % 3);
    data += 2;
    size -= 2;
    const convert_options options{static_cast<convert_matrix>(choice % 3),
                                  static_cast<convert_chroma_edge>(choice / 3 % 2),
                                  static_cast<convert_format>(choice / 6 % convert_format_count),
                                  static_cast<convert_rounding>(choice / (6 * convert_format_count) % 2), alpha};
    const uint32_t scale = reference::scale_of(static_cast<int>(options.format));

    if (mode >= kRowModes) {
        const int reference_layout = mode - kRowModes;
        // The reference numbers layouts as the C interface does; the
        // converter's own opaque x layouts come after its big-endian ones.
        const convert_layout layouts[] = {
            convert_layout::rgb24, convert_layout::bgr24,  convert_layout::rgba,    convert_layout::bgra,
            convert_layout::argb,  convert_layout::abgr,   convert_layout::grey8,   convert_layout::rgb48,
            convert_layout::grey16, convert_layout::x2rgb10, convert_layout::rgba64, convert_layout::argb64,
            convert_layout::rgbx,  convert_layout::bgrx,   convert_layout::xrgb,    convert_layout::xbgr};
        static_assert(std::size(layouts) == kLayoutCount);
        const convert_layout layout = layouts[reference_layout];
        const row_setup setup = make_row_setup(options, layout);
        const size_t width = size / kLayouts[static_cast<size_t>(layout)].bytes_per_pixel;
        compare_paths(start, data, width, reference::alpha_pixels_of(reference_layout, data, width),
                      reference::max_of(reference_layout), options,
                      [&](const convert_path& path, convert_state* state, const uint8_t* row,
                          size_t columns, const convert_planes& out) {
                          convert_bytes_on(path, state, row, columns, out, setup);
                      });
        return 0;
    }
    const size_t sample_bytes = mode == 0 ? 1 : mode == 1 ? 4 : 2;
    std::vector<rgb_pixel> row(size / (3 * sample_bytes));
    for (size_t i = 0; i < 3 * row.size(); ++i) {
        const uint8_t* at = data + i * sample_bytes;
        uint32_t sample = at[0];
        if (mode == 1) std::memcpy(&sample, at, sizeof sample);
        if (mode == 2 && at[1] == 0xFF) sample = 0xFF00u | at[0];
        (&row[0].red)[i] = sample;
    }
    const row_setup setup = make_row_setup(options, convert_layout::rgb24);
    std::vector<reference::pixel> samples;
    for (const rgb_pixel& p : row) samples.push_back({p.red, p.green, p.blue});
    compare_paths(start, row.data(), row.size(), samples, scale, options,
                  [&](const convert_path& path, convert_state* state, const rgb_pixel* pixels,
                      size_t columns, const convert_planes& out) {
                      convert_scaled_on(path, state, pixels, columns, out, setup);
                  });
    return 0;
}
