#include "output.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "kv.h"
#include "kv_hooks.h"

namespace {

// Room for `bytes` in `*buffer`, which holds `*capacity`, in huge pages: the
// old buffer is given back once the new one is had, so a failed allocation
// leaves the output as it was.
void ensure_room(uint8_t** buffer, size_t* capacity, size_t bytes) {
    if (bytes <= *capacity) return;
    auto* larger = static_cast<uint8_t*>(kv_alloc_buffer(bytes));
    kv_free_buffer(*buffer, *capacity);
    *buffer = larger;
    *capacity = bytes;
}

// Rows go out in batches of at least this much, whole rows each, so that
// even a wide image costs a few writes a batch of rows, not one a row.
constexpr size_t kBatchBytes = 256 * 1024;

// Where a failed run leaves a regular file: after the last whole row (or
// frame) written, though never below the size it had before the run (what
// lay there is not ours to delete).
void cut_back(const output_stream* output, uint64_t whole) {
    if (!output->regular_file) return;
    // Nothing more can be done if this fails too.
    const off_t end = output->start + static_cast<off_t>(whole);
    [[maybe_unused]] const int ignored = ftruncate(output->fd, std::max(end, output->size_before));
}

// A write error ends the run, naming the output unless it is standard
// output.
[[noreturn]] void fail_write(const output_stream* output, int error) {
    if (output->name == nullptr) kv_error("write error: %s", std::strerror(error));
    char printable[kv_printable_size];
    kv_printable(output->name, printable);
    kv_error("write error on %s: %s", printable, std::strerror(error));
}

uint64_t whole_bytes(const output_stream* output) {
    return output->whole_frames ? output->frames_end : output->written;
}

// Writes `count` bytes, going on after short writes and interruptions; on
// failure returns the errno, having cut a regular file back to the last
// whole row (or frame) written: a short write before the failure may have
// put part of the bytes there.
int write_bytes(output_stream* output, const uint8_t* bytes, size_t count) {
    // Past the size limit a write stops part-way through a row, which a
    // cut-back cannot undo where the file was longer: only the rows that
    // fit are written (none for planar output, cut back to whole frames),
    // and the rest fails as the write would have.
    size_t to_write = count;
    int error = 0;
    if (output->regular_file) {
        const off_t end = output->start + static_cast<off_t>(output->written);
        const off_t room = output->size_limit > end ? output->size_limit - end : 0;
        if (static_cast<uint64_t>(room) < to_write) {
            to_write = output->whole_frames ? 0 : static_cast<size_t>(room) / output->row_bytes * output->row_bytes;
            error = EFBIG;
        }
    }
    for (size_t done = 0; done < to_write;) {
        const ssize_t written = write(output->fd, bytes + done, to_write - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int failure = errno;
            // Packed output counts whole rows alone (a batch's rows are of
            // one size).
            output->written += output->whole_frames ? done : done - done % output->row_bytes;
            cut_back(output, whole_bytes(output));
            return failure;
        }
        done += static_cast<size_t>(written);
    }
    output->written += to_write;
    if (error != 0) cut_back(output, whole_bytes(output));
    return error;
}

// Writes `count` bytes at `offset` in the output, going on after short
// writes and interruptions; returns 0 or the errno.
int place_bytes(const output_stream* output, const uint8_t* bytes, size_t count, uint64_t offset) {
    for (size_t done = 0; done < count;) {
        const ssize_t written = pwrite(output->fd, bytes + done, count - done,
                                       output->start + static_cast<off_t>(offset + done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(written);
    }
    return 0;
}

// Writes the pending rows and drops them, whether or not that worked.
int write_pending(output_stream* output) {
    const int error = write_bytes(output, output->batch, output->pending);
    output->pending = 0;
    return error;
}

// Before a failure is reported: the whole rows converted before it go out;
// if that fails too, the failure already under way is the one to report.
// A frame of planar output cut short is not whole: none of what is pending
// goes out, and a regular file goes back to the frame before it.
void write_before_failing(output_stream* output) {
    if (output->whole_frames) {
        cut_back(output, output->frames_end);
        // Placed writes leave the offset where it was: it moves past the
        // whole frames, where a single sequence of writes would leave it.
        if (output->placing) lseek(output->fd, output->start + static_cast<off_t>(output->frames_end), SEEK_SET);
        return;
    }
    write_pending(output);
}

// Every output of the run, when it fails.
void write_all_before_failing(void* stream) {
    for (auto* output = static_cast<output_stream*>(stream); output != nullptr; output = output->beside) {
        write_before_failing(output);
    }
}

}  // namespace

void open_output(output_stream* output, int fd, const char* name, output_stream* beside) {
    *output = output_stream{};
    output->name = name;
    struct stat status {};
    if (fstat(fd, &status) != 0) fail_write(output, errno);
    if (isatty(fd)) {
        if (name == nullptr) kv_error("standard output is a terminal; redirect it to a file or a pipe");
        char printable[kv_printable_size];
        kv_printable(name, printable);
        kv_error("%s is a terminal; name a file or a pipe", printable);
    }
    // Past a file-size limit (ulimit -f) a write then fails with EFBIG, which
    // is reported, instead of SIGXFSZ ending the run without a word.
    std::signal(SIGXFSZ, SIG_IGN);

    rlimit size_limit{};
    const off_t no_limit = std::numeric_limits<off_t>::max();
    const off_t limit = getrlimit(RLIMIT_FSIZE, &size_limit) == 0 && size_limit.rlim_cur != RLIM_INFINITY &&
                                size_limit.rlim_cur < static_cast<rlim_t>(no_limit)
                            ? static_cast<off_t>(size_limit.rlim_cur)
                            : no_limit;
    output->fd = fd;
    output->beside = beside;
    output->regular_file = S_ISREG(status.st_mode);
    output->size_before = status.st_size;
    output->size_limit = limit;
    output->row_bytes = 1;
    const int flags = fcntl(fd, F_GETFL);
    const bool appending = flags != -1 && (flags & O_APPEND);
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    if (output->regular_file) {
        // Appended output (>>) starts at the end; the offset there is still 0.
        output->start = appending ? status.st_size : offset;
        if (output->start < 0) output->regular_file = false;
    }
    // Writes land at the offsets they name where the output seeks, but not
    // on a file opened to append, where Linux appends whatever the offset.
    output->placing = offset >= 0 && !appending;
    if (!output->regular_file && output->placing) output->start = offset;
    kv_set_failure_cleanup(write_all_before_failing, output);
}

uint8_t* next_row(output_stream* output, size_t bytes) {
    output->row_bytes = bytes;
    if (output->pending + bytes > output->capacity) {
        flush_output(output);
        if (bytes > output->capacity) {
            const size_t rows = kBatchBytes / bytes + (kBatchBytes % bytes != 0);
            if (bytes > SIZE_MAX / rows) kv_error("out of memory: rows of %zu bytes are too large", bytes);
            ensure_room(&output->batch, &output->capacity, rows * bytes);
        }
    }
    return output->batch + output->pending;
}

void flush_output(output_stream* output) {
    if (const int error = write_pending(output)) fail_write(output, error);
}

namespace {

// `count` times `size`, or the run ends: a frame too large to address.
uint64_t times(uint64_t count, uint64_t size) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(count, size, &product)) kv_error("out of memory: a frame is too large");
    return product;
}

// Writes what a plane has gathered: placed at its offset, or (the Y plane,
// or at a frame's end a held one) after what went before. Returns 0 or the
// errno.
int write_gathered(output_stream* output, size_t index) {
    output_stream::plane_rows& plane = output->plane[index];
    if (plane.pending == 0) return 0;
    const int error = output->placing
                          ? place_bytes(output, plane.rows, plane.pending,
                                        output->frames_end + plane.start + plane.written)
                          : write_bytes(output, plane.rows, plane.pending);
    plane.written += plane.pending;
    plane.pending = 0;
    return error;
}

void write_plane(output_stream* output, size_t index) {
    if (const int error = write_gathered(output, index)) fail_write(output, error);
}

}  // namespace

void begin_frame(output_stream* output, const void* prefix, size_t prefix_bytes, const size_t row_bytes[],
                 size_t planes, size_t rows) {
    output->whole_frames = true;
    output->planes = planes;
    // Each plane's rows gather in batches of whole rows (the Y plane's after
    // the prefix), or, chroma planes held until the Y plane is out, the
    // whole frame's rows. Plane 0 gathers in the output's batch, the others
    // one after another in the held block.
    uint64_t at = prefix_bytes;
    uint64_t held = 0;
    for (size_t p = 0; p < planes; ++p) {
        output_stream::plane_rows& plane = output->plane[p];
        plane.row_bytes = row_bytes[p];
        // The prefix goes first, with the Y plane.
        plane.start = p == 0 ? 0 : at;
        at += times(rows, row_bytes[p]);
        plane.pending = 0;
        plane.written = 0;
        const size_t batch_rows = std::max<size_t>(kBatchBytes / std::max<size_t>(plane.row_bytes, 1), 1);
        const bool whole_plane = p > 0 && !output->placing;
        const uint64_t room = whole_plane ? times(rows, plane.row_bytes)
                                          : times(batch_rows, plane.row_bytes) + (p == 0 ? prefix_bytes : 0);
        if (room > SIZE_MAX - held) kv_error("out of memory: rows of %zu bytes are too large to gather", plane.row_bytes);
        plane.capacity = static_cast<size_t>(room);
        if (p > 0) held += room;
    }
    output->frame_bytes = at;
    // Placed output meets a file-size limit at a frame's end: a frame that
    // would cross it is not begun.
    if (output->placing && output->regular_file &&
        static_cast<uint64_t>(output->start) + output->frames_end + output->frame_bytes >
            static_cast<uint64_t>(output->size_limit)) {
        fail_write(output, EFBIG);
    }
    ensure_room(&output->batch, &output->capacity, output->plane[0].capacity);
    ensure_room(&output->held, &output->held_capacity, static_cast<size_t>(held));
    output->plane[0].rows = output->batch;
    for (size_t p = 1, offset = 0; p < planes; offset += output->plane[p].capacity, ++p) {
        output->plane[p].rows = output->held + offset;
    }
    std::memcpy(output->plane[0].rows, prefix, prefix_bytes);
    output->plane[0].pending = prefix_bytes;
}

int put_rows(output_stream* output, const uint8_t* const planes[], size_t row_bytes, size_t rows) {
    if (!output->whole_frames) {
        if (const int error = write_pending(output)) return error;
        output->row_bytes = row_bytes;
        return write_bytes(output, planes[0], rows * row_bytes);
    }
    for (size_t p = 0; p < output->planes; ++p) {
        output_stream::plane_rows& plane = output->plane[p];
        if (!output->placing) {
            // Gathered as one thread's rows are, written when the next row
            // would not fit: a frame that fails later leaves a pipe the
            // same bytes, however many threads converted it.
            const uint8_t* from = planes[p];
            for (size_t left = rows; left > 0;) {
                const size_t fit = std::min(left, (plane.capacity - plane.pending) / plane.row_bytes);
                if (fit == 0) {
                    if (const int error = write_gathered(output, p)) return error;
                    continue;
                }
                std::memcpy(plane.rows + plane.pending, from, fit * plane.row_bytes);
                plane.pending += fit * plane.row_bytes;
                from += fit * plane.row_bytes;
                left -= fit;
            }
            continue;
        }
        // Placed at once, after what the plane has gathered (the prefix,
        // before the Y plane's rows), as write_gathered places it.
        for (const auto& [from, count] : {std::pair(static_cast<const uint8_t*>(plane.rows), plane.pending),
                                          std::pair(planes[p], rows * plane.row_bytes)}) {
            if (const int error = place_bytes(output, from, count, output->frames_end + plane.start + plane.written)) {
                return error;
            }
            plane.written += count;
        }
        plane.pending = 0;
    }
    return 0;
}

void fail_output(const output_stream* output, int error) { fail_write(output, error); }

uint8_t* plane_row(output_stream* output, size_t index) {
    output_stream::plane_rows& plane = output->plane[index];
    if (plane.pending + plane.row_bytes > plane.capacity) write_plane(output, index);
    return plane.rows + plane.pending;
}

void planar_row_done(output_stream* output) {
    for (size_t p = 0; p < output->planes; ++p) output->plane[p].pending += output->plane[p].row_bytes;
}

void frame_done(output_stream* output) {
    for (size_t p = 0; p < output->planes; ++p) write_plane(output, p);
    if (output->placing) {
        output->written = output->frames_end + output->frame_bytes;
        lseek(output->fd, output->start + static_cast<off_t>(output->written), SEEK_SET);
    }
    output->frames_end = output->written;
}

void close_output(output_stream* output) {
    flush_output(output);
    // The outputs beside it, still open, are cleaned up on failure alone.
    kv_set_failure_cleanup(output->beside != nullptr ? write_all_before_failing : nullptr, output->beside);
    kv_free_buffer(output->batch, output->capacity);
    output->batch = nullptr;
    kv_free_buffer(output->held, output->held_capacity);
    output->held = nullptr;
    if (close(output->fd) != 0) fail_write(output, errno);
}
