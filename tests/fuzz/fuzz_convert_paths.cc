// Fuzz target for the row converters: the input is a starting state, a
// mode byte and a row; every SIMD path must give its scalar reference's
// bytes and state. Traps on the first difference.
#include <cstdint>
#include <cstring>
#include <vector>

#include "convert_internal.h"

using namespace ppm2uyvy;

namespace {

template <typename element, typename function>
void compare_paths(const convert_state& start, const element* row, size_t columns,
                   function convert_path::*tested, function reference) {
    std::vector<uint8_t> expected(2 * columns);
    convert_state reference_state = start;
    reference(&reference_state, row, columns, expected.data());
    for (const convert_path& path : convert_paths()) {
        std::vector<uint8_t> actual(2 * columns);
        convert_state state = start;
        (path.*tested)(&state, row, columns, actual.data());
        if (actual != expected || std::memcmp(&state, &reference_state, sizeof state) != 0) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    convert_state start{};
    if (size < sizeof start) return 0;
    std::memcpy(&start, data, sizeof start);
    data += sizeof start;
    size -= sizeof start;

    // The mode byte picks the row: 8-bit colour or grey bytes as they are,
    // or 32-bit samples read from one byte each, so the common range gets
    // most of the attention; from four bytes each; or from two bytes each,
    // an 8-bit sample unless the second byte is 0xFF, which widens it, so
    // that rows mix fast steps with ones handed to the scalar code.
    const int mode = size > 0 ? data[0] % 5 : 0;
    if (size > 0) ++data, --size;
    if (mode == 3) {
        compare_paths(start, data, size / 3, &convert_path::rgb24_row, convert_rgb24_row_scalar);
        return 0;
    }
    if (mode == 4) {
        compare_paths(start, data, size, &convert_path::grey8_row, convert_grey8_row_scalar);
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
    compare_paths(start, row.data(), row.size(), &convert_path::row, convert_row_scalar);
    return 0;
}
