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

template <typename element, typename function>
void compare_paths(const convert_state& start, const element* row, size_t columns,
                   const std::vector<reference::pixel>& pixels, convert_options options,
                   function convert) {
    // What a row function writes: whole pairs in each plane, or v210's
    // whole groups.
    const size_t written = options.format == convert_format::v210
                               ? v210_group_bytes(columns)
                               : reference::row_bytes(static_cast<int>(options.format), columns / 2 * 2);
    std::vector<uint8_t> expected(written);
    convert_state reference_state = start;
    convert(convert_paths().front(), &reference_state, row, columns, planes_at(expected.data(), options, columns));
    reference::state authority{start.last_luma, start.cb_sum, start.cr_sum, start.cb_tail, start.cr_tail};
    const reference::bytes authority_bytes = reference::convert_row(
        authority, pixels,
        {static_cast<int>(options.matrix), static_cast<int>(options.chroma_edge), static_cast<int>(options.format),
         static_cast<int>(options.rounding)});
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
    // code. The options byte picks matrix, chroma edge, format and rounding.
    // The layouts are those the reference knows, in this machine's order.
    constexpr uint8_t kRowModes = 3;
    constexpr uint8_t kLayoutCount = reference::argb64 + 1;
    const uint8_t mode = data[0] % (kRowModes + kLayoutCount);
    const uint8_t choice = data[1];
    data += 2;
    size -= 2;
    const convert_options options{static_cast<convert_matrix>(choice % 3),
                                  static_cast<convert_chroma_edge>(choice / 3 % 2),
                                  static_cast<convert_format>(choice / 6 % convert_format_count),
                                  static_cast<convert_rounding>(choice / (6 * convert_format_count) % 2)};
    const uint32_t scale = reference::scale_of(static_cast<int>(options.format));

    if (mode >= kRowModes) {
        const auto layout = static_cast<convert_layout>(mode - kRowModes);
        const row_setup setup = make_row_setup(options, layout);
        const size_t width = size / kLayouts[static_cast<size_t>(layout)].bytes_per_pixel;
        compare_paths(start, data, width, reference::pixels_of(static_cast<int>(layout), data, width, scale),
                      options,
                      [&](const convert_path& path, convert_state* state, const uint8_t* row,
                          size_t columns, const convert_planes& out) {
                          bytes_row_function(path, setup)(state, row, columns, out, setup);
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
    compare_paths(start, row.data(), row.size(), samples, options,
                  [&](const convert_path& path, convert_state* state, const rgb_pixel* pixels,
                      size_t columns, const convert_planes& out) {
                      row_function(path, options.format)(state, pixels, columns, out, setup);
                  });
    return 0;
}
