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
                       convert_bytes_row_scalar, convert_bytes_row_scalar, convert_bytes_row_scalar,
                       convert_row_scalar, convert_bytes_row_scalar}},
                     1};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        table.paths[table.count++] = {
            "avx2", convert_row_avx2, convert_rgb24_row_avx2, convert_rgb32_row_avx2,
            convert_grey8_row_avx2, convert_wide_row<convert_rgb24_row_avx2, convert_grey8_row_avx2>,
            convert_row_scalar, convert_v210_row_avx2};
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vnni")) {
        table.paths[table.count++] = {
            "avx512", convert_row_avx512, convert_rgb24_row_avx512, convert_rgb32_row_avx512,
            convert_grey8_row_avx512, convert_wide_row_avx512, convert_row_scalar,
            convert_v210_row_avx512};
    }
#elif defined(__aarch64__)
    // Advanced SIMD is part of every arm64 core: nothing to detect.
    table.paths[table.count++] = {"neon",
                                  convert_row_neon,
                                  convert_rgb24_row_neon,
                                  convert_rgb32_row_neon,
                                  convert_grey8_row_neon,
                                  convert_wide_row_neon,
                                  convert_row_scalar,
                                  convert_v210_row_neon};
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

// Writes the zeros that pad a v210 row after its groups of pixels.
void pad_v210_row(size_t columns, uint8_t* output) {
    const size_t groups = v210_group_bytes(columns);
    std::memset(output + groups, 0, convert_row_bytes(convert_format::v210, columns) - groups);
}

// The samples of pixels of `words_per_pixel` 16-bit words to 8 bits,
// rounding to nearest: (v * 255 + 32767) / 65535, which is (v + 128) / 257
// for every v. Loops the compiler vectorises, cloned for wider vector units
// and picked by the loader: by GCC, as clang clones no templates, and not
// under ThreadSanitizer, which would instrument the picking before it has
// started.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__clang__)
#define VECTORISED __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define VECTORISED
#endif
template <size_t words_per_pixel, size_t channels, bool big_endian>
VECTORISED void narrow_words(const uint8_t* pixels, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            const uint16_t value = word_at<big_endian>(pixels + 2 * (words_per_pixel * i + c));
            out[channels * i + c] = static_cast<uint8_t>((value + 128u) / 257u);
        }
    }
}

// 16-bit samples to the 0..16320 scale, as prepare_ten_bit_pairs says.
template <size_t words_per_pixel, bool grey, bool big_endian>
VECTORISED void prepare_words(const uint8_t* pixels, size_t count, uint32_t* differences,
                              uint32_t* green_green) {
    const auto sample = [&](size_t i, size_t word) -> int32_t {
        const uint16_t value = word_at<big_endian>(pixels + 2 * (words_per_pixel * i + word));
        return static_cast<int32_t>(((value * 65281u >> 16) + 2) >> 2);
    };
    for (size_t i = 0; i < count; ++i) {
        const int32_t green = sample(i, grey ? 0 : 1);
        const int32_t red = grey ? green : sample(i, 0);
        const int32_t blue = grey ? green : sample(i, 2);
        differences[i] = static_cast<uint16_t>(red - green) | static_cast<uint32_t>(blue - green) << 16;
        green_green[i] = static_cast<uint32_t>(green) * 0x10001u;
    }
}

}  // namespace

void prepare_ten_bit_pairs(const uint8_t* pixels, const layout_info& layout, size_t count,
                           uint32_t* differences, uint32_t* green_green) {
    const bool big = layout.kind == sample_kind::big_word;
    if (layout.kind == sample_kind::word || big) {
        switch (layout.bytes_per_pixel) {
            case 2:
                return (big ? prepare_words<1, true, true> : prepare_words<1, true, false>)(pixels, count, differences,
                                                                                          green_green);
            case 6:
                return (big ? prepare_words<3, false, true> : prepare_words<3, false, false>)(pixels, count,
                                                                                            differences, green_green);
            default:
                return (big ? prepare_words<4, false, true> : prepare_words<4, false, false>)(pixels, count,
                                                                                            differences, green_green);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const rgb_pixel p = layout_pixel(pixels, layout, i, kTenBit.sample_max);
        differences[i] = static_cast<uint16_t>(p.red - p.green) | (p.blue - p.green) << 16;
        green_green[i] = p.green * 0x10001u;
    }
}

void narrow_samples(const uint8_t* pixels, const layout_info& layout, size_t count, uint8_t* out) {
    const bool big = layout.kind == sample_kind::big_word;
    if (layout.kind == sample_kind::packed10) {
        for (size_t i = 0; i < count; ++i) {
            const rgb_pixel p = layout_pixel(pixels, layout, i);
            out[3 * i] = static_cast<uint8_t>(p.red);
            out[3 * i + 1] = static_cast<uint8_t>(p.green);
            out[3 * i + 2] = static_cast<uint8_t>(p.blue);
        }
    } else if (layout.bytes_per_pixel == 2) {
        (big ? narrow_words<1, 1, true> : narrow_words<1, 1, false>)(pixels, count, out);
    } else if (layout.bytes_per_pixel == 6) {
        (big ? narrow_words<3, 3, true> : narrow_words<3, 3, false>)(pixels, count, out);
    } else {
        (big ? narrow_words<4, 3, true> : narrow_words<4, 3, false>)(pixels, count, out);
    }
}

std::span<const convert_path> convert_paths() { return {paths().paths, paths().count}; }

const char* convert_path_in_use() { return active().name; }

convert_path_choice convert_use_path(const char* name) {
    for (const convert_path& path : convert_paths()) {
        if (std::strcmp(path.name, name) == 0) {
            path_in_use.store(&path, std::memory_order_release);
            return convert_path_chosen;
        }
    }
    for (const char* known : {"scalar", "avx2", "avx512", "neon"}) {
        if (std::strcmp(known, name) == 0) return convert_path_unsupported;
    }
    return convert_path_unknown;
}

convert_bytes_function bytes_row_function(const convert_path& path, const row_setup& setup) {
    const layout_info& layout = info_of(setup.layout);
    if (setup.format == convert_format::v210) return path.v210_bytes_row;
    if (layout.kind != sample_kind::byte) return path.wide_row;
    switch (layout.bytes_per_pixel) {
        case 3:
            return path.rgb24_row;
        case 4:
            return path.rgb32_row;
        default:
            return path.grey8_row;
    }
}

void convert_row(convert_state* state, const rgb_pixel* input, size_t columns, uint8_t* output,
                 convert_options options) {
    const row_setup setup = make_row_setup(options, convert_layout::rgb24);
    if (options.format == convert_format::v210) {
        active().v210_row(state, input, columns, output, setup);
        pad_v210_row(columns, output);
    } else {
        active().row(state, input, columns, output, setup);
    }
}

void convert_row(convert_state* state, const rgb_pixel* input, size_t columns, uint8_t* output) {
    convert_row(state, input, columns, output, convert_options{});
}

void convert_pixels_row(convert_state* state, const uint8_t* pixels, convert_layout layout,
                        size_t columns, uint8_t* output, convert_options options) {
    const row_setup setup = make_row_setup(options, layout);
    bytes_row_function(active(), setup)(state, pixels, columns, output, setup);
    if (options.format == convert_format::v210) pad_v210_row(columns, output);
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
