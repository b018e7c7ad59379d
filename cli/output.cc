#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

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
    for (size_t done = 0; done < output->pending;) {
        const ssize_t written = write(output->fd, output->batch + done, output->pending - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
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
    output->written += output->pending;
    output->pending = 0;
    return 0;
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

    *output = output_stream{fd, S_ISREG(status.st_mode), 0, status.st_size, 0, nullptr, 0, 0, 1};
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
