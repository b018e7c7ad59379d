// Chooses the row functions once, from what the CPU supports, unless a
// caller names a path.
#include <cstring>

#include "convert_internal.h"

namespace ppm2uyvy {

namespace {

struct path_table {
    convert_path paths[3];
    size_t count;
};

path_table detect_paths() {
    path_table table{{{"scalar", convert_row_scalar, convert_rgb24_row_scalar,
                        convert_grey8_row_scalar}},
                     1};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        table.paths[table.count++] = {"avx2", convert_row_avx2, convert_rgb24_row_avx2,
                                      convert_grey8_row_avx2};
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vnni")) {
        table.paths[table.count++] = {"avx512", convert_row_avx512, convert_rgb24_row_avx512,
                                      convert_grey8_row_avx512};
    }
#endif
    return table;
}

// Detected on first use, so callers from other static initialisers are safe.
const path_table& paths() {
    static const path_table table = detect_paths();
    return table;
}

const convert_path* path_in_use = nullptr;

const convert_path& active() {
    if (path_in_use == nullptr) path_in_use = &convert_paths().back();
    return *path_in_use;
}

}  // namespace

std::span<const convert_path> convert_paths() { return {paths().paths, paths().count}; }

const char* convert_path_in_use() { return active().name; }

convert_path_choice convert_use_path(const char* name) {
    for (const convert_path& path : convert_paths()) {
        if (std::strcmp(path.name, name) == 0) {
            path_in_use = &path;
            return convert_path_chosen;
        }
    }
    for (const char* known : {"scalar", "avx2", "avx512"}) {
        if (std::strcmp(known, name) == 0) return convert_path_unsupported;
    }
    return convert_path_unknown;
}

void convert_row(convert_state* state, const rgb_pixel* input, size_t columns, uint8_t* output) {
    active().row(state, input, columns, output);
}

void convert_rgb24_row(convert_state* state, const uint8_t* rgb, size_t columns,
                       uint8_t* output) {
    active().rgb24_row(state, rgb, columns, output);
}

void convert_grey8_row(convert_state* state, const uint8_t* grey, size_t columns,
                       uint8_t* output) {
    active().grey8_row(state, grey, columns, output);
}

}  // namespace ppm2uyvy
