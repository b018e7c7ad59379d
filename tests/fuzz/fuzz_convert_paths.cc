// Fuzz target for the row converters: the input is a starting state and a
// row of arbitrary 32-bit samples; every SIMD path must give the scalar
// reference's bytes and state. Traps on the first difference.
#include <cstdint>
#include <cstring>
#include <vector>

#include "convert_internal.h"

using namespace ppm2uyvy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    convert_state start{};
    if (size < sizeof start) return 0;
    std::memcpy(&start, data, sizeof start);
    data += sizeof start;
    size -= sizeof start;

    // The first byte picks how samples are read: one byte each, so the
    // common range gets most of the attention; four bytes each; or two
    // bytes each, an 8-bit sample unless the second byte is 0xFF, which
    // widens it, so that rows mix fast steps with ones handed to the scalar
    // code.
    const int mode = size > 0 ? data[0] % 3 : 0;
    if (size > 0) ++data, --size;
    const size_t sample_bytes = mode == 0 ? 1 : mode == 1 ? 4 : 2;
    std::vector<rgb_pixel> row(size / (3 * sample_bytes));
    for (size_t i = 0; i < 3 * row.size(); ++i) {
        const uint8_t* at = data + i * sample_bytes;
        uint32_t sample = at[0];
        if (mode == 1) std::memcpy(&sample, at, sizeof sample);
        if (mode == 2 && at[1] == 0xFF) sample = 0xFF00u | at[0];
        (&row[0].red)[i] = sample;
    }

    std::vector<uint8_t> expected(2 * row.size());
    convert_state reference = start;
    convert_row_scalar(&reference, row.data(), row.size(), expected.data());
    for (const convert_path& path : convert_paths()) {
        std::vector<uint8_t> actual(2 * row.size());
        convert_state state = start;
        path.function(&state, row.data(), row.size(), actual.data());
        if (actual != expected || std::memcmp(&state, &reference, sizeof state) != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
