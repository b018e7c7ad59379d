// Chooses the row function once, from what the CPU supports.
#include "convert_internal.h"

namespace ppm2uyvy {

namespace {

struct path_table {
    convert_path paths[4];
    size_t count;
};

path_table detect_paths() {
    path_table table{{{"scalar", convert_row_scalar}}, 1};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) table.paths[table.count++] = {"avx2", convert_row_avx2};
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
        table.paths[table.count++] = {"avx512bw", convert_row_avx512bw};
        if (__builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
            __builtin_cpu_supports("avx512vnni")) {
            table.paths[table.count++] = {"avx512icl", convert_row_avx512icl};
        }
    }
#endif
    return table;
}

// Detected on first use, so callers from other static initialisers are safe.
const path_table& paths() {
    static const path_table table = detect_paths();
    return table;
}

}  // namespace

std::span<const convert_path> convert_paths() { return {paths().paths, paths().count}; }

void convert_row(convert_state* state, const rgb_pixel* input, size_t columns, uint8_t* output) {
    static const convert_row_function chosen = convert_paths().back().function;
    chosen(state, input, columns, output);
}

}  // namespace ppm2uyvy
