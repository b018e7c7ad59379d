// Micro-benchmarks on UHD rows, in pixels per second: each path's row
// functions (PPM2UYVY_SIMD picks the path the whole program uses; here every
// path this CPU runs is measured side by side), reading a P6 file's rows as
// bytes, a UHD BGRA frame in memory through the C interface beside
// libyuv's ARGBToUYVY (its ARGB is B, G, R, A in memory) on the same buffer,
// and UHD RGB48 frames to v210 beside RGB24 frames to UYVY.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "convert_internal.h"
#include "kv.h"
#include "ppm2uyvy.h"
#ifdef HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

using namespace ppm2uyvy;

constexpr int kWidth = 3840;
constexpr int kRows = 2160;

// Rows allocated as the program allocates them.
struct free_row {
    void operator()(void* row) const { std::free(row); }
};
template <typename T>
struct row_buffer : std::unique_ptr<T, free_row> {
    explicit row_buffer(size_t count)
        : std::unique_ptr<T, free_row>(static_cast<T*>(kv_alloc_row(count, sizeof(T)))) {}
};

template <typename element, typename function>
void convert_rows(benchmark::State& bench, function convert, size_t elements_per_pixel,
                  row_setup setup) {
    std::mt19937 random(1);
    std::uniform_int_distribution<uint32_t> sample(0, 255);
    const row_buffer<element> row(kWidth * elements_per_pixel);
    for (size_t i = 0; i < kWidth * elements_per_pixel; ++i) {
        if constexpr (sizeof(element) == 1) row.get()[i] = static_cast<element>(sample(random));
        else row.get()[i] = {sample(random), sample(random), sample(random)};
    }
    // Room for v210's rows and for every planar format's planes: each
    // plane's row (of up to 2 * kWidth bytes) after the one before.
    const row_buffer<uint8_t> output(4 * kWidth);
    const convert_planes planes{{output.get(), output.get() + 2 * kWidth, output.get() + 3 * kWidth}};
    convert_state state{};
    for (auto _ : bench) {
        convert(&state, row.get(), kWidth, planes, setup);
        benchmark::DoNotOptimize(output.get());
    }
    bench.SetItemsProcessed(bench.iterations() * kWidth);
}

// Reads a UHD P6 file's rows as bytes (16-bit samples rescaled), reopening
// it when it runs out.
void read_p6_rows(benchmark::State& bench, int max_value_in_file) {
    char path[] = "/tmp/ppm2uyvy-bench-XXXXXX";
    const int fd = mkstemp(path);
    const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kRows) +
                               "\n" + std::to_string(max_value_in_file) + "\n";
    std::vector<char> raster(size_t{3} * kWidth * kRows * (max_value_in_file > 255 ? 2 : 1));
    std::mt19937 random(2);
    for (char& c : raster) c = static_cast<char>(random());
    if (write(fd, header.data(), header.size()) < 0 || write(fd, raster.data(), raster.size()) < 0) {
        bench.SkipWithError("cannot write the test image");
        return;
    }
    close(fd);

    kv_input* input = nullptr;
    int columns = 0, rows = 0, format = 0, rows_left = 0;
    uint32_t max_value = 0;
    for (auto _ : bench) {
        if (rows_left == 0) {
            bench.PauseTiming();
            if (input != nullptr) kv_close(input);
            input = kv_open_read(path);
            kv_read_header(input, &columns, &rows, &max_value, &format);
            rows_left = rows;
            bench.ResumeTiming();
        }
        const uint8_t* row = kv_read_row_bytes(input, columns);
        // Touch every cache line, as the converter will.
        unsigned sum = 0;
        for (size_t i = 0; i < size_t{3} * kWidth; i += 64) sum += row[i];
        benchmark::DoNotOptimize(sum);
        --rows_left;
    }
    kv_close(input);
    std::remove(path);
    bench.SetItemsProcessed(bench.iterations() * kWidth);
}

// A UHD BGRA frame and room for its UYVY, made once.
struct bgra_frame {
    row_buffer<uint8_t> pixels{size_t{4} * kWidth * kRows};
    row_buffer<uint8_t> output{size_t{2} * kWidth * kRows};
    bgra_frame() {
        std::mt19937 random(3);
        for (size_t i = 0; i < size_t{4} * kWidth * kRows; ++i) pixels.get()[i] = static_cast<uint8_t>(random());
    }
};
bgra_frame& frame() {
    static bgra_frame shared;
    return shared;
}

void frame_ppm2uyvy(benchmark::State& bench) {
    bgra_frame& f = frame();
    for (auto _ : bench) {
        if (ppm2uyvy_convert_frame(f.pixels.get(), 4 * kWidth, PPM2UYVY_BGRA, kWidth, kRows, f.output.get(),
                                   2 * kWidth, nullptr) != PPM2UYVY_OK) {
            bench.SkipWithError("conversion failed");
        }
        benchmark::DoNotOptimize(f.output.get());
    }
    bench.SetItemsProcessed(bench.iterations() * kWidth * kRows);
}

// A UHD frame of `layout` converted through the C interface to `format`.
void frame_in_memory(benchmark::State& bench, ppm2uyvy_layout layout, size_t pixel_bytes, int format,
                     int rounding) {
    const row_buffer<uint8_t> pixels(pixel_bytes * kWidth * kRows);
    const size_t out_row = convert_row_bytes(static_cast<convert_format>(format), kWidth);
    const row_buffer<uint8_t> output(out_row * kRows);
    std::mt19937 random(4);
    for (size_t i = 0; i < pixel_bytes * kWidth * kRows; ++i) pixels.get()[i] = static_cast<uint8_t>(random());
    ppm2uyvy_options options = PPM2UYVY_OPTIONS_INIT;
    options.format = format;
    options.rounding = rounding;
    for (auto _ : bench) {
        if (ppm2uyvy_convert_frame(pixels.get(), static_cast<ptrdiff_t>(pixel_bytes * kWidth), layout, kWidth, kRows,
                                   output.get(), static_cast<ptrdiff_t>(out_row), &options) != PPM2UYVY_OK) {
            bench.SkipWithError("conversion failed");
        }
        benchmark::DoNotOptimize(output.get());
    }
    bench.SetItemsProcessed(bench.iterations() * kWidth * kRows);
}

#ifdef HAVE_LIBYUV
void frame_libyuv(benchmark::State& bench) {
    bgra_frame& f = frame();
    for (auto _ : bench) {
        libyuv::ARGBToUYVY(f.pixels.get(), 4 * kWidth, f.output.get(), 2 * kWidth, kWidth, kRows);
        benchmark::DoNotOptimize(f.output.get());
    }
    bench.SetItemsProcessed(bench.iterations() * kWidth * kRows);
}
#endif

const bool kRegistered = [] {
    const convert_options defaults{};
    const convert_options v210{convert_matrix::bt601, convert_chroma_edge::carry, convert_format::v210,
                               convert_rounding::carry};
    convert_options nearest = defaults;
    nearest.rounding = convert_rounding::nearest;
    for (const convert_path& path : convert_paths()) {
        const std::string name = path.name;
        // A path's row function for options and a layout, timed on rows of
        // `bytes_per_pixel` bytes a pixel.
        const auto bytes_rows = [&](const std::string& label, convert_options options, convert_layout layout,
                                    size_t bytes_per_pixel) {
            const row_setup setup = make_row_setup(options, layout);
            benchmark::RegisterBenchmark((label + name).c_str(), convert_rows<uint8_t, convert_bytes_function>,
                                         bytes_row_function(path, setup), bytes_per_pixel, setup);
        };
        bytes_rows("convert_rgb24_row/nearest/", nearest, convert_layout::rgb24, 3);
        bytes_rows("convert_rgb24_row/v210/", v210, convert_layout::rgb24, 3);
        convert_options v210_nearest = v210;
        v210_nearest.rounding = convert_rounding::nearest;
        bytes_rows("convert_rgb24_row/v210/nearest/", v210_nearest, convert_layout::rgb24, 3);
        // The planar formats from the rows that feed them most: 8-bit RGB to
        // the 8-bit ones, 16-bit RGB to the 10-bit ones.
        const struct {
            const char* name;
            convert_format format;
            convert_layout layout;
            size_t bytes_per_pixel;
        } planar_rows[] = {{"convert_rgb24_row/yuv422p/", convert_format::yuv422p, convert_layout::rgb24, 3},
                           {"convert_rgb24_row/nv16/", convert_format::nv16, convert_layout::rgb24, 3},
                           {"convert_rgb48_row/yuv422p10/", convert_format::yuv422p10, convert_layout::rgb48, 6},
                           {"convert_rgb48_row/p210/", convert_format::p210, convert_layout::rgb48, 6}};
        for (const auto& rows : planar_rows) {
            convert_options planar = defaults;
            planar.format = rows.format;
            bytes_rows(rows.name, planar, rows.layout, rows.bytes_per_pixel);
        }
        bytes_rows("convert_rgb48_row/", defaults, convert_layout::rgb48, 6);
        bytes_rows("convert_rgb48_row/v210/", v210, convert_layout::rgb48, 6);
        benchmark::RegisterBenchmark(("convert_row/" + name).c_str(), convert_rows<rgb_pixel, convert_row_function>,
                                     row_function(path, defaults.format), 1,
                                     make_row_setup(defaults, convert_layout::rgb24));
        bytes_rows("convert_rgb24_row/", defaults, convert_layout::rgb24, 3);
        bytes_rows("convert_bgra_row/", defaults, convert_layout::bgra, 4);
        bytes_rows("convert_grey8_row/", defaults, convert_layout::grey8, 1);
    }
    benchmark::RegisterBenchmark("read_p6_row", read_p6_rows, 255);
    benchmark::RegisterBenchmark("read_p6_row/16-bit", read_p6_rows, 65535);
    benchmark::RegisterBenchmark("bgra_frame/ppm2uyvy", frame_ppm2uyvy)->Unit(benchmark::kMillisecond);
    const struct {
        const char* name;
        ppm2uyvy_layout layout;
        size_t pixel_bytes;
        int format, rounding;
    } frames[] = {
        {"frame/rgb24_to_uyvy", PPM2UYVY_RGB24, 3, PPM2UYVY_UYVY, PPM2UYVY_ROUND_CARRY},
        {"frame/rgb24_to_v210", PPM2UYVY_RGB24, 3, PPM2UYVY_V210, PPM2UYVY_ROUND_CARRY},
        {"frame/rgb48_to_uyvy", PPM2UYVY_RGB48, 6, PPM2UYVY_UYVY, PPM2UYVY_ROUND_CARRY},
        {"frame/rgb48_to_v210", PPM2UYVY_RGB48, 6, PPM2UYVY_V210, PPM2UYVY_ROUND_CARRY},
        {"frame/rgb48_to_v210/nearest", PPM2UYVY_RGB48, 6, PPM2UYVY_V210, PPM2UYVY_ROUND_NEAREST},
    };
    for (const auto& f : frames) {
        benchmark::RegisterBenchmark(f.name, frame_in_memory, f.layout, f.pixel_bytes, f.format, f.rounding)
            ->Unit(benchmark::kMillisecond);
    }
#ifdef HAVE_LIBYUV
    benchmark::RegisterBenchmark("bgra_frame/libyuv", frame_libyuv)->Unit(benchmark::kMillisecond);
#endif
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
