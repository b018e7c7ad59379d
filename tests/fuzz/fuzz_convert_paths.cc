// Fuzz target for the row converters: the input is a starting state and a
// row of arbitrary 32-bit samples; every SIMD path must give the scalar
// reference's bytes and state. Traps on the first difference.
#include <cstdint>
#include <cstring>
#include <vector>

#include "convert_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    convert_state start{};
    if (size < sizeof start) return 0;
    std::memcpy(&start, data, sizeof start);
    data += sizeof start;
    size -= sizeof start;

    // Small inputs read as 8-bit samples, so the common range gets most of
    // the attention; the first byte picks the width of a sample.
    const size_t sample_bytes = size > 0 && data[0] % 2 == 1 ? 4 : 1;
    if (size > 0) ++data, --size;
    std::vector<rgb_pixel> row(size / (3 * sample_bytes));
    for (size_t i = 0; i < 3 * row.size(); ++i) {
        uint32_t sample = 0;
        std::memcpy(&sample, data + i * sample_bytes, sample_bytes);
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
