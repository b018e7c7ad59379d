// The I/O floor: reads its input and writes two thirds of the bytes it read
// (UYVY is 2 bytes a pixel where P6 is 3), doing no other work. It reads
// 1 MiB at a time into a 2 MiB-aligned block advised for huge pages: on
// this kind of host the first touch of a fresh 4 KiB page costs about 11 us
// and a huge page's share of it about 0.3 us, so this is the honest limit
// for a program that must copy its input out of the kernel.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int fd = argc > 1 ? open(argv[1], O_RDONLY) : 0;
    if (fd < 0) return perror(argv[1]), 1;
    constexpr size_t kBlock = 2 << 20;
    constexpr size_t kRead = 1 << 20;
    void* block = nullptr;
    if (posix_memalign(&block, kBlock, kBlock) != 0) return 1;
    madvise(block, kBlock, MADV_HUGEPAGE);
    auto* buffer = static_cast<char*>(block);
    ssize_t got;
    while ((got = read(fd, buffer, kRead)) > 0) {
        if (write(1, buffer, static_cast<size_t>(got) * 2 / 3) < 0) return 1;
    }
    return got < 0;
}
