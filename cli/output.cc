#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "kv.h"

output_stream open_output(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) kv_error("write error: %s", std::strerror(errno));
    if (isatty(fd)) {
        kv_error("standard output is a terminal; redirect it to a file or a pipe");
    }
    // Past a file-size limit (ulimit -f) a write then fails with EFBIG, which
    // is reported, instead of SIGXFSZ ending the run without a word.
    std::signal(SIGXFSZ, SIG_IGN);

    output_stream output{fd, S_ISREG(status.st_mode), 0, 0};
    if (output.regular_file) {
        // Appended output (>>) starts at the end; the offset there is still 0.
        const int flags = fcntl(fd, F_GETFL);
        output.start = flags != -1 && (flags & O_APPEND) ? status.st_size : lseek(fd, 0, SEEK_CUR);
        if (output.start < 0) output.regular_file = false;
    }
    return output;
}

void write_rows(output_stream* output, const uint8_t* rows, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t written = write(output->fd, rows + done, size - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // Nothing can be done if this fails too; the message still goes out.
            if (output->regular_file) {
                [[maybe_unused]] const int ignored =
                    ftruncate(output->fd, output->start + static_cast<off_t>(output->written));
            }
            kv_error("write error: %s", std::strerror(error));
        }
        done += static_cast<size_t>(written);
    }
    output->written += size;
}

void close_output(output_stream* output) {
    if (close(output->fd) != 0) kv_error("write error: %s", std::strerror(errno));
}
