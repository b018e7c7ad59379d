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

#include "kv.h"
#include "kv_hooks.h"

namespace {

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
void write_before_failing(void* stream) {
    auto* output = static_cast<output_stream*>(stream);
    if (output->whole_frames) {
        cut_back(output, output->frames_end);
        return;
    }
    write_pending(output);
}

}  // namespace

void open_output(output_stream* output, int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) kv_error("write error: %s", std::strerror(errno));
    if (isatty(fd)) {
        kv_error("standard output is a terminal; redirect it to a file or a pipe");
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
    *output = output_stream{fd, S_ISREG(status.st_mode), 0, status.st_size, limit, 0, false, 0, nullptr, 0, 0, 1};
    if (output->regular_file) {
        // Appended output (>>) starts at the end; the offset there is still 0.
        const int flags = fcntl(fd, F_GETFL);
        output->start = flags != -1 && (flags & O_APPEND) ? status.st_size : lseek(fd, 0, SEEK_CUR);
        if (output->start < 0) output->regular_file = false;
    }
    kv_set_failure_cleanup(write_before_failing, output);
}

uint8_t* next_row(output_stream* output, size_t bytes) {
    output->row_bytes = bytes;
    if (output->pending + bytes > output->capacity) {
        flush_output(output);
        if (bytes > output->capacity) {
            kv_free_buffer(output->batch, output->capacity);
            output->batch = nullptr;  // in case the allocation fails
            const size_t rows = kBatchBytes / bytes + (kBatchBytes % bytes != 0);
            if (bytes > SIZE_MAX / rows) kv_error("out of memory: rows of %zu bytes are too large", bytes);
            output->batch = static_cast<uint8_t*>(kv_alloc_buffer(rows * bytes));
            output->capacity = rows * bytes;
        }
    }
    return output->batch + output->pending;
}

void flush_output(output_stream* output) {
    if (const int error = write_pending(output)) kv_error("write error: %s", std::strerror(error));
}

void use_whole_frames(output_stream* output) { output->whole_frames = true; }

void add_bytes(output_stream* output, const void* bytes, size_t count) {
    std::memcpy(next_row(output, count), bytes, count);
    output->pending += count;
}

void frame_done(output_stream* output, const uint8_t* held, size_t count) {
    flush_output(output);
    if (const int error = write_bytes(output, held, count)) kv_error("write error: %s", std::strerror(error));
    output->frames_end = output->written;
}

void close_output(output_stream* output) {
    flush_output(output);
    kv_set_failure_cleanup(nullptr, nullptr);
    kv_free_buffer(output->batch, output->capacity);
    output->batch = nullptr;
    if (close(output->fd) != 0) kv_error("write error: %s", std::strerror(errno));
}
