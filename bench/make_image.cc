// Writes a P6 image (P3 with "plain") of the given size to standard output,
// one row at a time, so images far larger than memory can be streamed: smooth
// gradients with hash noise, so no row or pixel repeats.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const bool plain = argc == 4 && std::string(argv[3]) == "plain";
    if (argc != 3 && !plain) {
        std::fprintf(stderr, "usage: make_image WIDTH HEIGHT [plain]\n");
        return 2;
    }
    const long width = std::atol(argv[1]);
    const long height = std::atol(argv[2]);
    std::printf("%s\n%ld %ld\n255\n", plain ? "P3" : "P6", width, height);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    uint32_t noise = 2463534242u;
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            unsigned char* p = &row[static_cast<size_t>(x) * 3];
            p[0] = static_cast<unsigned char>(x * 255 / width + (noise & 15));
            p[1] = static_cast<unsigned char>(y * 255 / height + (noise >> 4 & 15));
            p[2] = static_cast<unsigned char>((x + y) + (noise >> 8 & 31));
        }
        if (plain) {
            for (size_t i = 0; i < row.size(); ++i) {
                std::printf("%d%c", row[i], i % 18 == 17 ? '\n' : ' ');
            }
            std::putchar('\n');
        } else if (std::fwrite(row.data(), 1, row.size(), stdout) != row.size()) {
            return 1;
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
