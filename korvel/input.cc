// The bytes of an input, read() into a buffer that the parser reads as
// buffer[position, end). Each read fills what the buffer has free, so a frame
// costs a few calls, and a row that lies whole in the buffer is used there
// with no copy; a long row is read straight to where it is wanted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kv_internal.h"

namespace {

// A pipe this deep lets the writer run further ahead of us.
constexpr int kPipeSize = 1 << 20;

// One read() of up to `count` bytes into `into`, going on after
// interruptions; 0 at the end of input, which it records.
size_t read_some(kv_input* input, unsigned char* into, size_t count) {
    for (;;) {
        const ssize_t got = read(input->fd, into, count);
        if (got >= 0) {
            input->at_end = got == 0;
            return static_cast<size_t>(got);
        }
        if (errno != EINTR) fail(input, "read error: %s", std::strerror(errno));
    }
}

// Moves the unread bytes to the front of the buffer and reads more behind
// them. Returns false at end of input.
bool refill(kv_input* input) {
    const size_t unread = available(input);
    std::memmove(input->buffer, input->buffer + input->position, unread);
    input->position = 0;
    input->end = unread;
    input->end += read_some(input, input->buffer + unread, read_buffer_size - unread);
    return !input->at_end;
}

}  // namespace

void open_bytes(kv_input* input, int fd) {
    input->fd = fd;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) {
        fcntl(fd, F_SETPIPE_SZ, kPipeSize);  // a deeper pipe if allowed; no matter if not
    }
    input->buffer = static_cast<unsigned char*>(kv_alloc_row(read_buffer_size, 1));
}

size_t read_directly(kv_input* input, unsigned char* into, size_t count) {
    size_t done = std::min(available(input), count);
    std::memcpy(into, input->buffer + input->position, done);
    input->position += done;
    while (done < count && !input->at_end) done += read_some(input, into + done, count - done);
    return done;
}

bool read_more(kv_input* input, size_t count) {
    while (available(input) < count) {
        if (input->at_end || !refill(input)) return false;
    }
    return true;
}

void close_bytes(kv_input* input) {
    std::free(input->buffer);
    close(input->fd);
}
