// Micro-benchmarks: each row converter, and the raw P6 row read, on UHD
// rows, in pixels per second.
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

void convert_rows(benchmark::State& bench, convert_row_function function) {
    std::mt19937 random(1);
    std::uniform_int_distribution<uint32_t> sample(0, 255);
    const row_buffer<rgb_pixel> row(kWidth);
    for (int i = 0; i < kWidth; ++i) row.get()[i] = {sample(random), sample(random), sample(random)};
    const row_buffer<uint8_t> output(2 * kWidth);
    convert_state state{};
    for (auto _ : bench) {
        function(&state, row.get(), kWidth, output.get());
        benchmark::DoNotOptimize(output.get());
    }
    bench.SetItemsProcessed(bench.iterations() * kWidth);
}

// Reads a UHD P6 file row by row, reopening it when it runs out.
void read_p6_rows(benchmark::State& bench) {
    char path[] = "/tmp/ppm2uyvy-bench-XXXXXX";
    const int fd = mkstemp(path);
    const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kRows) + "\n255\n";
    std::vector<char> raster(size_t{3} * kWidth * kRows);
    std::mt19937 random(2);
    for (char& c : raster) c = static_cast<char>(random());
    if (write(fd, header.data(), header.size()) < 0 || write(fd, raster.data(), raster.size()) < 0) {
        bench.SkipWithError("cannot write the test image");
        return;
    }
    close(fd);

    const row_buffer<rgb_pixel> row(kWidth);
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
        kv_read_row(input, row.get(), columns, max_value, format);
        benchmark::DoNotOptimize(row.get());
        --rows_left;
    }
    kv_close(input);
    std::remove(path);
    bench.SetItemsProcessed(bench.iterations() * kWidth);
}

const bool kRegistered = [] {
    for (const convert_path& path : convert_paths()) {
        benchmark::RegisterBenchmark((std::string("convert_row/") + path.name).c_str(), convert_rows,
                                     path.function);
    }
    benchmark::RegisterBenchmark("read_p6_row", read_p6_rows);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
