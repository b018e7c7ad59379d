// Preloaded into ppm2uyvy by the tests: every read returns at most one byte
// and every write takes at most three, and every third call fails with EINTR
// before doing anything: the worst a pipe or a signal can do to a filter.
// With SHORT_IO_CLOSE_FAILS set, closing standard output closes it and then
// reports EIO, as a file system that writes only at close may.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

unsigned calls;

// Leaves the file that SHORT_IO_MARKER names, so that a test knows the
// library was loaded at all.
__attribute__((constructor)) void announce() {
    if (const char* marker = std::getenv("SHORT_IO_MARKER")) {
        close(open(marker, O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
}

bool interrupt_now(int fd) { return fd != STDERR_FILENO && ++calls % 3 == 0; }

template <typename function>
function next_definition(const char* name) {
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* data, size_t size) {
    static const auto real_read = next_definition<ssize_t (*)(int, void*, size_t)>("read");
    if (interrupt_now(fd)) {
        errno = EINTR;
        return -1;
    }
    return real_read(fd, data, fd == STDERR_FILENO || size < 1 ? size : 1);
}

ssize_t write(int fd, const void* data, size_t size) {
    static const auto real_write =
        next_definition<ssize_t (*)(int, const void*, size_t)>("write");
    if (interrupt_now(fd)) {
        errno = EINTR;
        return -1;
    }
    return real_write(fd, data, fd == STDERR_FILENO || size < 3 ? size : 3);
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
