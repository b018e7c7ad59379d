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

// Writes everything, going on after short writes and interruptions; on
// failure returns the errno, having cut a regular file back to the last
// whole row written (a short write before the failure may have put some of
// the batch's rows there), though never below the size it had before the
// run (what lay there is not ours to delete), and dropped what was pending.
int write_pending(output_stream* output) {
    // Past the size limit a write stops part-way through a row, which a
    // cut-back cannot undo where the file was longer: only the rows that
    // fit are written, and the rest fails as the write would have.
    size_t to_write = output->pending;
    int error = 0;
    if (output->regular_file) {
        const off_t end = output->start + static_cast<off_t>(output->written);
        const off_t room = output->size_limit > end ? output->size_limit - end : 0;
        if (static_cast<uint64_t>(room) < to_write) {
            to_write = static_cast<size_t>(room) / output->row_bytes * output->row_bytes;
            error = EFBIG;
        }
    }
    for (size_t done = 0; done < to_write;) {
        const ssize_t written = write(output->fd, output->batch + done, to_write - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            output->written += done - done % output->row_bytes;
            if (output->regular_file) {
                // Nothing more can be done if this fails too.
                const off_t whole_rows = output->start + static_cast<off_t>(output->written);
                [[maybe_unused]] const int ignored =
                    ftruncate(output->fd, std::max(whole_rows, output->size_before));
            }
            output->pending = 0;
            return error;
        }
        done += static_cast<size_t>(written);
    }
    output->written += to_write;
    output->pending = 0;
    return error;
}

// Before a failure is reported: the whole rows converted before it go out;
// if that fails too, the failure already under way is the one to report.
void write_before_failing(void* output) { write_pending(static_cast<output_stream*>(output)); }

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
    *output = output_stream{fd, S_ISREG(status.st_mode), 0, status.st_size, limit, 0, nullptr, 0, 0, 1};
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

void close_output(output_stream* output) {
    flush_output(output);
    kv_set_failure_cleanup(nullptr, nullptr);
    kv_free_buffer(output->batch, output->capacity);
    output->batch = nullptr;
    if (close(output->fd) != 0) kv_error("write error: %s", std::strerror(errno));
}
