// The I/O floor: reads its input and writes two thirds of the bytes it read
// (UYVY is 2 bytes a pixel where P6 is 3), doing no other work. It reads
// 1 MiB at a time into a 2 MiB-aligned block advised for huge pages: on
// this kind of host the first touch of a fresh 4 KiB page costs about 11 us
// and a huge page's share of it about 0.3 us, so this is the honest limit
// for a program that must copy its input out of the kernel.
//
// With --threads=N (a file only), N threads each pread() their share of the
// file (consecutive parts of equal size) into a block of their own and
// write two thirds of it: the floor for a program that reads with N cores.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kBlock = 2 << 20;
constexpr size_t kRead = 1 << 20;

char* huge_block() {
    void* block = nullptr;
    if (posix_memalign(&block, kBlock, kBlock) != 0) std::exit(1);
    madvise(block, kBlock, MADV_HUGEPAGE);
    return static_cast<char*>(block);
}

struct share {
    int fd;
    off_t from;
    off_t to;
    bool failed;
};

void* read_share(void* context) {
    auto* part = static_cast<share*>(context);
    char* buffer = huge_block();
    for (off_t at = part->from; at < part->to;) {
        const ssize_t got = pread(part->fd, buffer, static_cast<size_t>(std::min<off_t>(kRead, part->to - at)), at);
        if (got <= 0 || write(1, buffer, static_cast<size_t>(got) * 2 / 3) < 0) {
            part->failed = true;
            break;
        }
        at += got;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 1;
    if (argc > 1 && std::strncmp(argv[1], "--threads=", 10) == 0) {
        threads = std::atoi(argv[1] + 10);
        ++argv;
        --argc;
    }
    const int fd = argc > 1 ? open(argv[1], O_RDONLY) : 0;
    if (fd < 0) return perror(argv[1]), 1;
    if (threads > 1) {
        struct stat status {};
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || threads > 64) return 1;
        share parts[64] = {};
        pthread_t ids[64] = {};
        for (int i = 0; i < threads; ++i) {
            parts[i] = {fd, status.st_size * i / threads, status.st_size * (i + 1) / threads, false};
            if (i > 0 && pthread_create(&ids[i], nullptr, read_share, &parts[i]) != 0) return 1;
        }
        read_share(&parts[0]);
        bool failed = parts[0].failed;
        for (int i = 1; i < threads; ++i) {
            pthread_join(ids[i], nullptr);
            failed = failed || parts[i].failed;
        }
        return failed;
    }
    char* buffer = huge_block();
    ssize_t got;
    while ((got = read(fd, buffer, kRead)) > 0) {
        if (write(1, buffer, static_cast<size_t>(got) * 2 / 3) < 0) return 1;
    }
    return got < 0;
}
