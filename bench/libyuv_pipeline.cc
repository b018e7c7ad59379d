// The same job done with libyuv, row by row: read a P6 row, RAWToARGB, then
// ARGBToUYVY, one write per row. Expects the header this suite generates.
#include <fcntl.h>
#include <libyuv.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

bool read_fully(int fd, unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t got = read(fd, data, size);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int fd = argc > 1 ? open(argv[1], O_RDONLY) : 0;
    if (fd < 0) return perror(argv[1]), 1;
    // The header is "P6\nW H\n255\n": read it a byte at a time.
    char header[64];
    int newlines = 0;
    size_t length = 0;
    while (newlines < 3 && length < sizeof header - 1) {
        if (read(fd, &header[length], 1) != 1) return 1;
        newlines += header[length++] == '\n';
    }
    header[length] = '\0';
    int width = 0, height = 0;
    if (std::sscanf(header, "P6 %d %d 255", &width, &height) != 2) return 1;
    std::vector<unsigned char> raw(static_cast<size_t>(width) * 3);
    std::vector<unsigned char> argb(static_cast<size_t>(width) * 4);
    std::vector<unsigned char> uyvy(static_cast<size_t>(width) * 2);
    for (int y = 0; y < height; ++y) {
        if (!read_fully(fd, raw.data(), raw.size())) return 1;
        libyuv::RAWToARGB(raw.data(), width * 3, argb.data(), width * 4, width, 1);
        libyuv::ARGBToUYVY(argb.data(), width * 4, uyvy.data(), width * 2, width, 1);
        if (write(1, uyvy.data(), uyvy.size()) != static_cast<ssize_t>(uyvy.size())) return 1;
    }
    return 0;
}
