// Preloaded into ppm2uyvy by the tests, to do to it what files, pipes and
// signals may do to a filter:
//   SHORT_IO_SHORT: every read (read or pread) returns at most one byte and
//     every write takes at most three, and every third call fails with
//     EINTR before doing anything;
//   SHORT_IO_INPUT_ENDS=N, SHORT_IO_INPUT_FAILS=N: reading a file at or past
//     its byte N finds its end (a file that shrank as it was read), or fails
//     with EIO (a disk that did);
//   SHORT_IO_PIPE_FAILS=N: reading standard input, when it is a pipe, past
//     its byte N fails with EIO (a writer that failed);
//   SHORT_IO_CLOSE_FAILS: closing standard output closes it and then reports
//     EIO, as a file system that writes only at close may;
//   SHORT_IO_JITTER=N: every read of a file or of standard input (read or
//     pread) first waits up to N microseconds, at random (SHORT_IO_SEED=S
//     picks the sequence), so that the program's threads take turns in many
//     orders.
// The program's other threads call it too, hence the atomic counts.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

std::atomic<unsigned> calls;
const bool kShort = std::getenv("SHORT_IO_SHORT") != nullptr;

// Leaves the file that SHORT_IO_MARKER names, so that a test knows the
// library was loaded at all.
__attribute__((constructor)) void announce() {
    if (const char* marker = std::getenv("SHORT_IO_MARKER")) {
        close(open(marker, O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
}

bool interrupt_now(int fd) { return kShort && fd != STDERR_FILENO && ++calls % 3 == 0; }

template <typename function>
function next_definition(const char* name) {
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

off_t limit(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoll(value) : -1;
}

// How much of a read of `size` bytes at `offset` of a file the limits let
// through: all of it, the part before the limit, 0 at the end, or -1 with
// errno set.
ssize_t allowed(int fd, off_t offset, size_t size) {
    static const off_t ends = limit("SHORT_IO_INPUT_ENDS");
    static const off_t fails = limit("SHORT_IO_INPUT_FAILS");
    const off_t at = ends >= 0 ? ends : fails;
    if (at < 0 || fd <= STDERR_FILENO || offset < 0) return static_cast<ssize_t>(size);
    if (offset >= at) {
        if (ends >= 0) return 0;
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(std::min<off_t>(static_cast<off_t>(size), at - offset));
}

void jitter(int fd) {
    static const off_t most = limit("SHORT_IO_JITTER");
    static std::atomic<uint64_t> sequence{static_cast<uint64_t>(std::max<off_t>(limit("SHORT_IO_SEED"), 0))};
    if (most <= 0 || fd == STDOUT_FILENO || fd == STDERR_FILENO) return;
    // splitmix64: a well-mixed number from each step of a shared counter.
    uint64_t x = sequence.fetch_add(0x9E3779B97F4A7C15u) + 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    usleep(static_cast<useconds_t>((x ^ (x >> 31)) % static_cast<uint64_t>(most)));
}

size_t shortened(int fd, size_t size, size_t most) {
    return !kShort || fd == STDERR_FILENO || size < most ? size : most;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* data, size_t size) {
    static const auto real_read = next_definition<ssize_t (*)(int, void*, size_t)>("read");
    if (interrupt_now(fd)) {
        errno = EINTR;
        return -1;
    }
    jitter(fd);
    static const off_t pipe_fails = limit("SHORT_IO_PIPE_FAILS");
    static std::atomic<off_t> piped{0};  // bytes read from the pipe so far
    if (fd == STDIN_FILENO && pipe_fails >= 0 && lseek(fd, 0, SEEK_CUR) < 0) {
        if (piped >= pipe_fails) {
            errno = EIO;
            return -1;
        }
        const ssize_t got = real_read(fd, data, std::min<size_t>(size, static_cast<size_t>(pipe_fails - piped)));
        if (got > 0) piped += got;
        return got;
    }
    const ssize_t let = allowed(fd, lseek(fd, 0, SEEK_CUR), size);
    if (let <= 0) return let;
    return real_read(fd, data, shortened(fd, static_cast<size_t>(let), 1));
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    static const auto real_pread = next_definition<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (interrupt_now(fd)) {
        errno = EINTR;
        return -1;
    }
    jitter(fd);
    const ssize_t let = allowed(fd, offset, size);
    if (let <= 0) return let;
    return real_pread(fd, data, shortened(fd, static_cast<size_t>(let), 1), offset);
}

ssize_t write(int fd, const void* data, size_t size) {
    static const auto real_write =
        next_definition<ssize_t (*)(int, const void*, size_t)>("write");
    if (interrupt_now(fd)) {
        errno = EINTR;
        return -1;
    }
    return real_write(fd, data, shortened(fd, size, 3));
}

int close(int fd) {
    static const auto real_close = next_definition<int (*)(int)>("close");
    const int result = real_close(fd);
    if (fd == STDOUT_FILENO && result == 0 && std::getenv("SHORT_IO_CLOSE_FAILS") != nullptr) {
        errno = EIO;
        return -1;
    }
    return result;
}
}
