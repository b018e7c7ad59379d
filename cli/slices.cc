// Slices of an image go alternately to the two workers (the main thread
// takes the even ones). Each worker reads its slice with pread() into a
// buffer of its own, sums it while it is in cache, and hands on the state
// after it as soon as it has the state before it: the state before slice
// k + 1 is the one before slice k advanced by slice k's sums, so the
// hand-over waits for a read and a sum, not for a conversion. Then it
// converts the slice into its own output buffer, waits for its turn, and
// writes it. A slice that cannot be read whole stops the image there: its
// whole rows go out, later slices are dropped, and the caller reads on from
// the first missing row as a single thread would, so the same message
// follows the same rows.
#include "slices.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

using ppm2uyvy::convert_state;

namespace {

// A slice's input and output together take at most this (or a row of
// each): one huge page, so that the first hand-over comes soon and memory
// stays small, whatever the image's size.
constexpr size_t kSliceBytes = (2 << 20) - 64;

constexpr size_t kNoSlice = SIZE_MAX;

// A hint to the core that this thread is waiting in a loop.
inline void pause() {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

struct slice_job {
    kv_file_rows rows;
    ppm2uyvy::convert_layout layout;
    size_t width;
    output_stream* output;
    ppm2uyvy::convert_options options;
    size_t planes;
    size_t plane_row_bytes[std::size(ppm2uyvy::convert_planes{}.plane)];
    size_t slice_rows;
    size_t slices;
};

// A worker's slice, as read and as converted (each plane's rows together),
// in one buffer.
struct slice_buffers {
    uint8_t* memory = nullptr;
    size_t size = 0;
    uint8_t* input = nullptr;
    uint8_t* output = nullptr;
};

// Room for a slice in `buffers`; false where memory is short (the first
// thread then converts the image alone).
bool ensure_buffers(slice_buffers* buffers, size_t input_bytes, size_t output_bytes) {
    // Whole cache lines each; neither can reach SIZE_MAX / 2.
    const size_t input_room = (input_bytes + 63) / 64 * 64;
    if (buffers->size < input_room + output_bytes) {
        kv_free_buffer(buffers->memory, buffers->size);
        buffers->memory = static_cast<uint8_t*>(kv_alloc_spare_buffer(input_room + output_bytes));
        buffers->size = buffers->memory != nullptr ? input_room + output_bytes : 0;
        if (buffers->memory == nullptr) return false;
    }
    buffers->input = buffers->memory;
    buffers->output = buffers->memory + input_room;
    return true;
}

}  // namespace

struct slice_worker {
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<uint64_t> changes{0};  // bumped with each notice, for waits that spin
    uint64_t images_given = 0;  // to the second thread
    uint64_t images_done = 0;   // by it
    slice_job job;
    slice_buffers buffers[2];
    // The current image's hand-overs, under `lock`.
    size_t state_for = 0;        // the slice whose start state `handed` is
    convert_state handed{};
    size_t written = 0;          // slices written, in order from the first
    size_t stopped_at = kNoSlice;  // the first slice not read whole
    int write_error = 0;         // a write failed: nothing more goes out
    size_t rows_done = 0;        // rows written, when the last slice is
    convert_state state_done{};  // and the state after them
    size_t rows_read = 0;        // as far as the furthest slice read
    // Not serving: not yet started, or stopped by a failure (the thread
    // returns).
    bool stopping = true;
};

namespace {

// Whether slice `k` is to be dropped: a slice before it was cut short, or a
// write failed.
bool dropped(const slice_worker* worker, size_t k) {
    return worker->stopping || worker->write_error != 0 || (worker->stopped_at != kNoSlice && worker->stopped_at < k);
}

// Tells the other thread that something it may wait for has changed.
void announce(slice_worker* worker) {
    worker->changes.fetch_add(1, std::memory_order_release);
    worker->changed.notify_all();
}

// Waits, holding `hold`, until `ready()`. The other thread's next step is
// usually a fraction of a millisecond away, and waking a thread that sleeps
// takes a good part of that (a 20000x20000 image's thousand slices cost 700
// sleeps and 1.1x the time): so first watch for a change, some tens of
// microseconds, and only then sleep.
template <typename condition>
void wait_until(slice_worker* worker, std::unique_lock<std::mutex>& hold, condition ready) {
    constexpr int kWatches = 256;  // pauses between checks, a few microseconds
    constexpr int kChecks = 16;
    for (int check = 0; check < kChecks && !ready(); ++check) {
        const uint64_t seen = worker->changes.load(std::memory_order_acquire);
        hold.unlock();
        for (int watch = 0; watch < kWatches && worker->changes.load(std::memory_order_acquire) == seen; ++watch) {
            pause();
        }
        hold.lock();
    }
    worker->changed.wait(hold, ready);
}

// One worker's share of the current image: slices `first`, `first` + 2, ...
void convert_slices(slice_worker* worker, size_t first) {
    const slice_job& job = worker->job;
    slice_buffers& buffers = worker->buffers[first];
    ppm2uyvy::convert_planes planes{};
    for (size_t p = 0, at = 0; p < job.planes; at += job.slice_rows * job.plane_row_bytes[p], ++p) {
        planes.plane[p] = buffers.output + at;
    }
    for (size_t k = first; k < job.slices; k += 2) {
        const size_t first_row = k * job.slice_rows;
        const size_t count = std::min(job.slice_rows, job.rows.rows - first_row);
        const size_t got = kv_read_rows_at(job.rows, first_row, count, buffers.input);
        ppm2uyvy::convert_sums sums{};
        if (got == count) ppm2uyvy::convert_sum_rows(&sums, buffers.input, job.layout, job.width, got, job.options);
        convert_state state{};
        {
            std::unique_lock<std::mutex> hold(worker->lock);
            wait_until(worker, hold, [&] { return worker->state_for == k || dropped(worker, k); });
            worker->rows_read = std::max(worker->rows_read, first_row + got);
            if (dropped(worker, k)) return;
            state = worker->handed;
            if (got == count) {
                ppm2uyvy::convert_advance(&worker->handed, sums, job.options);
                worker->state_for = k + 1;
            } else {
                worker->stopped_at = k;
            }
        }
        announce(worker);

        ppm2uyvy::convert_planes row = planes;
        for (size_t r = 0; r < got; ++r) {
            ppm2uyvy::convert_pixels_row(&state, buffers.input + r * job.rows.row_bytes, job.layout, job.width, row,
                                         job.options);
            for (size_t p = 0; p < job.planes; ++p) row.plane[p] += job.plane_row_bytes[p];
        }

        {
            std::unique_lock<std::mutex> hold(worker->lock);
            wait_until(worker, hold, [&] { return worker->written == k || dropped(worker, k); });
            if (dropped(worker, k)) return;
        }
        // Its turn: no other thread touches the output until `written` moves.
        const int error = put_rows(job.output, planes.plane, job.plane_row_bytes[0], got);
        {
            std::lock_guard<std::mutex> hold(worker->lock);
            worker->written = k + 1;
            worker->write_error = error;
            worker->rows_done = first_row + got;
            worker->state_done = state;
        }
        announce(worker);
        if (got < count) return;
    }
}

// The second thread: the odd slices of every image it is given, until the
// run ends.
void serve(void* context) {
    auto* worker = static_cast<slice_worker*>(context);
    std::unique_lock<std::mutex> hold(worker->lock);
    for (;;) {
        worker->changed.wait(hold, [&] { return worker->stopping || worker->images_given > worker->images_done; });
        if (worker->stopping) return;
        hold.unlock();
        convert_slices(worker, 1);
        hold.lock();
        ++worker->images_done;
        announce(worker);
    }
}

void stop_serving(void* context) {
    auto* worker = static_cast<slice_worker*>(context);
    {
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->stopping = true;
    }
    announce(worker);
}

}  // namespace

slice_worker* slice_worker_serving() {
    // One for the run, reused by every stream, and never freed.
    static slice_worker* const worker = new slice_worker;
    if (!worker->stopping) return worker;
    // Started here, or again where a failure stopped it and the caller (a
    // harness) went on.
    worker->stopping = false;
    worker->images_given = 0;
    worker->images_done = 0;
    pthread_t thread{};
    if (!kv_start_thread(serve, stop_serving, worker, &thread)) {
        worker->stopping = true;
        return nullptr;
    }
    // A new thread starts on its parent's CPU and may wait there for
    // milliseconds before it is moved: it is kept off this one.
    cpu_set_t others;
    const int here = sched_getcpu();
    if (here >= 0 && sched_getaffinity(0, sizeof others, &others) == 0 && CPU_COUNT(&others) > 1) {
        CPU_CLR(here, &others);
        pthread_setaffinity_np(thread, sizeof others, &others);
    }
    return worker;
}

slices_done convert_in_slices(slice_worker* worker, const kv_file_rows& rows, ppm2uyvy::convert_layout layout,
                              size_t width, output_stream* output, const ppm2uyvy::convert_options& options,
                              convert_state* state) {
    slice_job& job = worker->job;
    job = {rows, layout, width, output, options, ppm2uyvy::convert_plane_count(options.format), {}, 0, 0};
    size_t output_row_bytes = 0;
    for (size_t p = 0; p < job.planes; ++p) {
        job.plane_row_bytes[p] = ppm2uyvy::convert_row_bytes(options.format, width, p);
        output_row_bytes += job.plane_row_bytes[p];
    }
    // At least four slices, so that a small image still keeps both threads
    // busy. Rows of sizes the input and the output hold are small enough to
    // add and multiply.
    job.slice_rows =
        std::max<size_t>(1, std::min(kSliceBytes / (rows.row_bytes + output_row_bytes), (rows.rows + 3) / 4));
    job.slices = (rows.rows + job.slice_rows - 1) / job.slice_rows;
    for (slice_buffers& buffers : worker->buffers) {
        if (!ensure_buffers(&buffers, job.slice_rows * rows.row_bytes, job.slice_rows * output_row_bytes)) {
            return {0, 0, 0};
        }
    }
    {
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->state_for = 0;
        worker->handed = *state;
        worker->written = 0;
        worker->stopped_at = kNoSlice;
        worker->write_error = 0;
        worker->rows_done = 0;
        worker->state_done = *state;
        worker->rows_read = 0;
        ++worker->images_given;
    }
    announce(worker);
    convert_slices(worker, 0);
    std::unique_lock<std::mutex> hold(worker->lock);
    // Both threads done with the image, the run may end after this.
    wait_until(worker, hold, [&] { return worker->images_done == worker->images_given; });
    *state = worker->state_done;
    return {worker->rows_done, worker->rows_read, worker->write_error};
}
