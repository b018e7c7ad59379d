// The I/O floor: reads its input and writes two thirds of the bytes it read
// (UYVY is 2 bytes a pixel where P6 is 3), doing no other work.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    const int fd = argc > 1 ? open(argv[1], O_RDONLY) : 0;
    if (fd < 0) return perror(argv[1]), 1;
    static char buffer[64 * 1024];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        if (write(1, buffer, static_cast<size_t>(got) * 2 / 3) < 0) return 1;
    }
    return got < 0;
}
