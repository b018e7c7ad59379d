// Slices of an image are claimed in order by whichever thread is free:
// the main thread or a helper. Each reads its slice into a buffer of its
// own (from a file with pread(), from a pipe in turn, after the slice
// before), sums it while it is in cache, and hands on the state
// after it as soon as it has the state before it: the state before slice
// k + 1 is the one before slice k advanced by slice k's sums, so the
// hand-over waits for a read and a sum, not for a conversion. Then it
// converts the slice into its own output buffer, waits for its turn, and
// writes it. A thread on a busy core claims fewer slices, and one without
// buffers none. A slice that cannot be read whole stops the image there:
// its whole rows go out, later slices are dropped, and the caller reads on
// from the first missing row as a single thread would, so the same message
// follows the same rows.
#include "slices.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>

using ppm2uyvy::convert_state;

namespace {

// A slice's input and outputs together take at most this (or a row of
// each): one huge page, so that the first hand-over comes soon and memory
// stays small, whatever the image's size.
constexpr size_t kSliceBytes = (2 << 20) - 64;

constexpr size_t kNoSlice = SIZE_MAX;
constexpr size_t kMaxOutputs = 2;  // the fill and the key
constexpr size_t kMaxPlanes = std::size(ppm2uyvy::convert_planes{}.plane);

// A hint to the core that this thread is waiting in a loop.
inline void pause() {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// An output as the slices write it: its planes' rows and their sizes.
struct output_rows {
    slice_output to;
    size_t planes;
    size_t plane_row_bytes[kMaxPlanes];
    size_t row_bytes;  // every plane's
};

struct slice_job {
    kv_file_rows rows;
    ppm2uyvy::convert_layout layout;
    size_t width;
    output_rows outputs[kMaxOutputs];
    size_t output_count;
    size_t output_row_bytes;  // every output's
    size_t slice_rows;
    size_t slices;
    size_t helpers;  // helpers taking part
    bool shape;      // shape the pixels as read; each output takes them as they are
    bool watch;      // waits watch before they sleep: a CPU free for each thread
};

// A thread's slice, as read and as converted (each output's planes' rows
// together), in one buffer.
struct slice_buffers {
    uint8_t* memory = nullptr;
    size_t size = 0;
};

// Room for a slice of `job` in `buffers`, from the thread that uses it (so
// that its pages are faulted in there, off the other threads' way); false
// where memory is short.
bool ensure_buffers(slice_buffers* buffers, const slice_job& job) {
    // Whole cache lines each; neither can reach SIZE_MAX / 2.
    const size_t input_room = (job.slice_rows * job.rows.row_bytes + 63) / 64 * 64;
    const size_t bytes = input_room + job.slice_rows * job.output_row_bytes;
    if (buffers->size < bytes) {
        kv_free_buffer(buffers->memory, buffers->size);
        buffers->memory = static_cast<uint8_t*>(kv_alloc_spare_buffer(bytes));
        buffers->size = buffers->memory != nullptr ? bytes : 0;
    }
    return buffers->memory != nullptr;
}

}  // namespace

struct slice_helper {
    slice_crew* crew;
    size_t index;           // from 0
    uint64_t images_seen = 0;
    slice_buffers buffers;
};

struct slice_crew {
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<uint64_t> changes{0};  // bumped with each notice, for waits that spin
    slice_helper* helpers[kv_max_threads - 1] = {};
    size_t started = 0;  // helpers serving
    cpu_set_t cpus{};    // where the helpers may run, once started
    uint64_t images_given = 0;
    slice_job job;
    slice_buffers own;  // the main thread's
    // The current image's hand-overs, under `lock`.
    size_t helpers_done = 0;
    size_t next_claim = 0;       // the next slice to be claimed
    size_t read_turn = 0;        // the next slice to be read, from a pipe
    size_t state_for = 0;        // the slice whose start states `handed` are
    convert_state handed[kMaxOutputs]{};
    size_t written = 0;            // slices written, in order from the first
    size_t stopped_at = kNoSlice;  // the first slice not read whole
    int write_error = 0;           // a write failed: nothing more goes out
    const output_stream* failed = nullptr;  // on this output
    size_t rows_done = 0;                   // rows written, when the last slice is
    convert_state state_done[kMaxOutputs]{};  // and the states after them
    size_t rows_read = 0;                     // as far as the furthest slice read
    // Not serving: not yet started, or stopped by a failure (the helpers
    // return).
    bool stopping = true;
};

namespace {

// Whether slice `k` is to be dropped: a slice before it was cut short, or a
// write failed.
bool dropped(const slice_crew* crew, size_t k) {
    return crew->stopping || crew->write_error != 0 || (crew->stopped_at != kNoSlice && crew->stopped_at < k);
}

// Tells the other threads that something they may wait for has changed.
void announce(slice_crew* crew) {
    crew->changes.fetch_add(1, std::memory_order_release);
    crew->changed.notify_all();
}

// Waits, holding `hold`, until `ready()`. The next step another thread
// waits for is usually a fraction of a millisecond away, and waking a
// thread that sleeps takes a good part of that (a 20000x20000 image's
// thousand slices cost 700 sleeps and 1.1x the time): so first watch for a
// change, some tens of microseconds, and only then sleep. Where the threads
// outnumber the free CPUs, the thread waited for may need this one's CPU:
// then it sleeps at once.
template <typename condition>
void wait_until(slice_crew* crew, std::unique_lock<std::mutex>& hold, condition ready) {
    constexpr int kWatches = 256;  // pauses between checks, a few microseconds
    const int checks = crew->job.watch ? 16 : 0;
    for (int check = 0; check < checks && !ready(); ++check) {
        const uint64_t seen = crew->changes.load(std::memory_order_acquire);
        hold.unlock();
        for (int watch = 0; watch < kWatches && crew->changes.load(std::memory_order_acquire) == seen; ++watch) {
            pause();
        }
        hold.lock();
    }
    crew->changed.wait(hold, ready);
}

// One thread's share of the current image: the slices it claims, in
// `buffers`, until none are left or one is dropped.
void convert_slices(slice_crew* crew, const slice_buffers& buffers) {
    const slice_job& job = crew->job;
    uint8_t* const input = buffers.memory;
    // Each output's planes, one after another past the input.
    ppm2uyvy::convert_planes planes[kMaxOutputs] = {};
    uint8_t* at = input + (job.slice_rows * job.rows.row_bytes + 63) / 64 * 64;
    for (size_t o = 0; o < job.output_count; ++o) {
        for (size_t p = 0; p < job.outputs[o].planes; ++p) {
            planes[o].plane[p] = at;
            at += job.slice_rows * job.outputs[o].plane_row_bytes[p];
        }
    }
    for (;;) {
        size_t k = 0;
        {
            std::lock_guard<std::mutex> hold(crew->lock);
            if (crew->next_claim >= job.slices || dropped(crew, crew->next_claim)) return;
            k = crew->next_claim++;
        }
        const size_t first_row = k * job.slice_rows;
        const size_t count = std::min(job.slice_rows, job.rows.rows - first_row);
        // From a pipe, slices are read in turn, each after the one before.
        if (job.rows.in_order != nullptr) {
            std::unique_lock<std::mutex> hold(crew->lock);
            wait_until(crew, hold, [&] { return crew->read_turn == k || dropped(crew, k); });
            if (dropped(crew, k)) return;
        }
        const size_t got = kv_read_rows_at(job.rows, first_row, count, input);
        if (job.rows.in_order != nullptr) {
            {
                std::lock_guard<std::mutex> hold(crew->lock);
                crew->read_turn = k + 1;
            }
            announce(crew);
        }
        // A shaped fill's pixels premultiplied once, for the sums and the
        // rows alike.
        if (job.shape) {
            ppm2uyvy::convert_shape_pixels(input, job.layout, got * job.width, input);
        }
        ppm2uyvy::convert_sums sums[kMaxOutputs] = {};
        for (size_t o = 0; o < job.output_count && got == count; ++o) {
            ppm2uyvy::convert_sum_rows(&sums[o], input, job.layout, job.width, got, job.outputs[o].to.options);
        }
        convert_state states[kMaxOutputs] = {};
        {
            std::unique_lock<std::mutex> hold(crew->lock);
            wait_until(crew, hold, [&] { return crew->state_for == k || dropped(crew, k); });
            crew->rows_read = std::max(crew->rows_read, first_row + got);
            if (dropped(crew, k)) return;
            std::copy_n(crew->handed, job.output_count, states);
            if (got == count) {
                for (size_t o = 0; o < job.output_count; ++o) {
                    ppm2uyvy::convert_advance(&crew->handed[o], sums[o], job.outputs[o].to.options);
                }
                crew->state_for = k + 1;
            } else {
                crew->stopped_at = k;
            }
        }
        announce(crew);

        for (size_t o = 0; o < job.output_count; ++o) {
            const output_rows& out = job.outputs[o];
            ppm2uyvy::convert_planes row = planes[o];
            for (size_t r = 0; r < got; ++r) {
                ppm2uyvy::convert_pixels_row(&states[o], input + r * job.rows.row_bytes, job.layout, job.width, row,
                                             out.to.options);
                for (size_t p = 0; p < out.planes; ++p) row.plane[p] += out.plane_row_bytes[p];
            }
        }

        {
            std::unique_lock<std::mutex> hold(crew->lock);
            wait_until(crew, hold, [&] { return crew->written == k || dropped(crew, k); });
            if (dropped(crew, k)) return;
        }
        // Its turn: no other thread touches the outputs until `written`
        // moves. The fill first, then the key, as one thread flushes them.
        int error = 0;
        const output_stream* failed = nullptr;
        for (size_t o = 0; o < job.output_count && error == 0; ++o) {
            error = put_rows(job.outputs[o].to.output, planes[o].plane, job.outputs[o].plane_row_bytes[0], got);
            if (error != 0) failed = job.outputs[o].to.output;
        }
        {
            std::lock_guard<std::mutex> hold(crew->lock);
            crew->written = k + 1;
            crew->write_error = error;
            crew->failed = failed;
            crew->rows_done = first_row + got;
            std::copy_n(states, job.output_count, crew->state_done);
        }
        announce(crew);
        if (got < count) return;
    }
}

// A helper: its share of every image it takes part in, until the run
// ends. It first leaves the CPU its starter kept it off (see start_helper).
void serve(void* context) {
    auto* helper = static_cast<slice_helper*>(context);
    slice_crew* crew = helper->crew;
    std::unique_lock<std::mutex> hold(crew->lock);
    pthread_setaffinity_np(pthread_self(), sizeof crew->cpus, &crew->cpus);
    for (;;) {
        crew->changed.wait(hold, [&] { return crew->stopping || crew->images_given > helper->images_seen; });
        if (crew->stopping) return;
        helper->images_seen = crew->images_given;
        if (helper->index >= crew->job.helpers) continue;
        hold.unlock();
        if (ensure_buffers(&helper->buffers, crew->job)) convert_slices(crew, helper->buffers);
        hold.lock();
        ++crew->helpers_done;
        announce(crew);
    }
}

void stop_serving(void* context) {
    slice_crew* crew = static_cast<slice_helper*>(context)->crew;
    {
        std::lock_guard<std::mutex> hold(crew->lock);
        crew->stopping = true;
    }
    announce(crew);
}

// Starts helper `index`, or false. A new thread starts on its parent's CPU
// and may wait there for milliseconds before it is moved: it starts on the
// others, and takes all of them back once it runs.
bool start_helper(slice_crew* crew, size_t index) {
    if (crew->helpers[index] == nullptr) crew->helpers[index] = new slice_helper{crew, index, 0, {}};
    slice_helper* helper = crew->helpers[index];
    helper->images_seen = crew->images_given;
    pthread_t thread{};
    if (!kv_start_thread(serve, stop_serving, helper, &thread)) return false;
    cpu_set_t others = crew->cpus;
    const int here = sched_getcpu();
    if (here >= 0 && CPU_COUNT(&others) > 1) {
        CPU_CLR(here, &others);
        pthread_setaffinity_np(thread, sizeof others, &others);
    }
    return true;
}

}  // namespace

slice_crew* slice_crew_serving(int threads) {
    // One for the run, reused by every stream, and never freed.
    static slice_crew* const crew = new slice_crew;
    if (crew->stopping) {
        // Started here, or again where a failure stopped the helpers (all
        // of them: the failure joined every thread) and the caller (a
        // harness) went on.
        crew->stopping = false;
        crew->started = 0;
        if (sched_getaffinity(0, sizeof crew->cpus, &crew->cpus) != 0) CPU_ZERO(&crew->cpus);
    }
    const size_t wanted = static_cast<size_t>(std::clamp(threads, 1, kv_max_threads)) - 1;
    while (crew->started < wanted && start_helper(crew, crew->started)) ++crew->started;
    return crew->started > 0 ? crew : nullptr;
}

slices_done convert_in_slices(slice_crew* crew, int threads, int cpus_free, const kv_file_rows& rows,
                              ppm2uyvy::convert_layout layout, size_t width, const slice_output outputs[],
                              size_t count, convert_state states[]) {
    slice_job job{rows, layout, width, {}, std::min(count, kMaxOutputs), 0, 0, 0, 0, false, false};
    for (size_t o = 0; o < job.output_count; ++o) {
        output_rows& out = job.outputs[o];
        out = {outputs[o], ppm2uyvy::convert_plane_count(outputs[o].options.format), {}, 0};
        // The fill shaped once a slice: a key reads the alpha the shaped
        // pixels keep.
        if (out.to.options.alpha == ppm2uyvy::convert_alpha::shaped) {
            job.shape = true;
            out.to.options.alpha = ppm2uyvy::convert_alpha::fill;
        }
        for (size_t p = 0; p < out.planes; ++p) {
            out.plane_row_bytes[p] = ppm2uyvy::convert_row_bytes(out.to.options.format, width, p);
            out.row_bytes += out.plane_row_bytes[p];
        }
        job.output_row_bytes += out.row_bytes;
    }
    job.helpers = std::min(static_cast<size_t>(std::max(threads, 1)) - 1, crew->started);
    job.watch = job.helpers + 1 <= static_cast<size_t>(std::max(cpus_free, 1));
    // At least two slices a thread, so that a small image still keeps them
    // all busy. Rows of sizes the input and the outputs hold are small
    // enough to add and multiply.
    const size_t at_least = 2 * (job.helpers + 1);
    job.slice_rows = std::max<size_t>(
        1, std::min(kSliceBytes / (rows.row_bytes + job.output_row_bytes), (rows.rows + at_least - 1) / at_least));
    job.slices = (rows.rows + job.slice_rows - 1) / job.slice_rows;
    // The helpers take their buffers themselves; without its own, the main
    // thread converts the image alone.
    if (!ensure_buffers(&crew->own, job)) return {0, 0, 0, nullptr};
    {
        std::lock_guard<std::mutex> hold(crew->lock);
        crew->job = job;
        crew->helpers_done = 0;
        crew->next_claim = 0;
        crew->read_turn = 0;
        crew->state_for = 0;
        std::copy_n(states, job.output_count, crew->handed);
        crew->written = 0;
        crew->stopped_at = kNoSlice;
        crew->write_error = 0;
        crew->failed = nullptr;
        crew->rows_done = 0;
        std::copy_n(states, job.output_count, crew->state_done);
        crew->rows_read = 0;
        ++crew->images_given;
    }
    announce(crew);
    convert_slices(crew, crew->own);
    std::unique_lock<std::mutex> hold(crew->lock);
    // Every helper done with the image: the run may end after this.
    wait_until(crew, hold, [&] { return crew->helpers_done == job.helpers; });
    std::copy_n(crew->state_done, job.output_count, states);
    return {crew->rows_done, crew->rows_read, crew->write_error, crew->failed};
}
