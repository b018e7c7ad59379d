// Chooses the row functions once, from what the CPU supports, unless a
// caller names a path; resolves each call's options and layout into the
// data the row functions take.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "convert_internal.h"

namespace ppm2uyvy {

namespace {

struct path_table {
    convert_path paths[3];
    size_t count;
};

path_table detect_paths() {
    path_table table{{{"scalar", convert_row_scalar, convert_bytes_row_scalar,
                       convert_bytes_row_scalar, convert_bytes_row_scalar}},
                     1};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        table.paths[table.count++] = {"avx2", convert_row_avx2, convert_rgb24_row_avx2,
                                      convert_rgb32_row_avx2, convert_grey8_row_avx2};
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vnni")) {
        table.paths[table.count++] = {"avx512", convert_row_avx512, convert_rgb24_row_avx512,
                                      convert_rgb32_row_avx512, convert_grey8_row_avx512};
    }
#endif
    return table;
}

// Detected once, on first use (so callers from other static initialisers
// are safe), with pthread_once rather than a function-local static, whose
// guard would need the C++ runtime in a C program's link.
path_table table;
pthread_once_t detected = PTHREAD_ONCE_INIT;

const path_table& paths() {
    pthread_once(&detected, [] { table = detect_paths(); });
    return table;
}

// The path the row functions use: the fastest, unless convert_use_path
// named another. Frames may be converted from many threads at once.
std::atomic<const convert_path*> path_in_use{nullptr};

const convert_path& active() {
    const convert_path* path = path_in_use.load(std::memory_order_acquire);
    if (path == nullptr) {
        path = &convert_paths().back();
        path_in_use.store(path, std::memory_order_release);
    }
    return *path;
}

// 16-bit samples (in this machine's byte order) to 8 bits, rounding to
// nearest: (v * 255 + 32767) / 65535, which is (v + 128) / 257 for every v.
void rescale_16_to_8(const uint8_t* samples, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint16_t value;
        std::memcpy(&value, samples + 2 * i, sizeof value);
        out[i] = static_cast<uint8_t>((value + 128u) / 257u);
    }
}

}  // namespace

std::span<const convert_path> convert_paths() { return {paths().paths, paths().count}; }

const char* convert_path_in_use() { return active().name; }

convert_path_choice convert_use_path(const char* name) {
    for (const convert_path& path : convert_paths()) {
        if (std::strcmp(path.name, name) == 0) {
            path_in_use.store(&path, std::memory_order_release);
            return convert_path_chosen;
        }
    }
    for (const char* known : {"scalar", "avx2", "avx512"}) {
        if (std::strcmp(known, name) == 0) return convert_path_unsupported;
    }
    return convert_path_unknown;
}

convert_bytes_function bytes_row_function(const convert_path& path, convert_layout layout) {
    switch (kLayouts[static_cast<size_t>(layout)].bytes_per_pixel) {
        case 3:
            return path.rgb24_row;
        case 4:
            return path.rgb32_row;
        default:
            return path.grey8_row;
    }
}

void convert_wide_row(const convert_path& path, convert_state* state, const uint8_t* pixels,
                      size_t columns, uint8_t* output, const row_setup& setup) {
    const bool colour = setup.layout == convert_layout::rgb48;
    const size_t channels = colour ? 3 : 1;
    row_setup narrow = setup;
    narrow.layout = colour ? convert_layout::rgb24 : convert_layout::grey8;
    const convert_bytes_function convert = bytes_row_function(path, narrow.layout);
    // Pieces of whole pairs, each rescaled on the stack.
    constexpr size_t kPiece = 512;
    uint8_t bytes[3 * kPiece];
    for (size_t done = 0; done + 1 < columns; done += kPiece) {
        const size_t piece = std::min(kPiece, columns / 2 * 2 - done);
        rescale_16_to_8(pixels + 2 * channels * done, bytes, channels * piece);
        convert(state, bytes, piece, output + 2 * done, narrow);
        narrow.edge = convert_chroma_edge::carry;
    }
}

void convert_row(convert_state* state, const rgb_pixel* input, size_t columns, uint8_t* output,
                 convert_options options) {
    active().row(state, input, columns, output, make_row_setup(options, convert_layout::rgb24));
}

void convert_row(convert_state* state, const rgb_pixel* input, size_t columns, uint8_t* output) {
    convert_row(state, input, columns, output, convert_options{});
}

void convert_pixels_row(convert_state* state, const uint8_t* pixels, convert_layout layout,
                        size_t columns, uint8_t* output, convert_options options) {
    const row_setup setup = make_row_setup(options, layout);
    if (layout == convert_layout::rgb48 || layout == convert_layout::grey16) {
        convert_wide_row(active(), state, pixels, columns, output, setup);
    } else {
        bytes_row_function(active(), layout)(state, pixels, columns, output, setup);
    }
}

void convert_rgb24_row(convert_state* state, const uint8_t* rgb, size_t columns,
                       uint8_t* output) {
    convert_pixels_row(state, rgb, convert_layout::rgb24, columns, output, convert_options{});
}

void convert_grey8_row(convert_state* state, const uint8_t* grey, size_t columns,
                       uint8_t* output) {
    convert_pixels_row(state, grey, convert_layout::grey8, columns, output, convert_options{});
}

}  // namespace ppm2uyvy
