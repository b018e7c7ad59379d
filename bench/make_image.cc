// Writes an image of the given size to standard output, one row at a time,
// so images far larger than memory can be streamed: smooth gradients with
// hash noise, so no row or pixel repeats. P6 by default; "plain" writes P3,
// "grey" P5, "16bit" P6 with maximum value 65535, and "rgba" a PAM of RGB
// with alpha.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::string kind = argc == 4 ? argv[3] : "";
    if ((argc != 3 && argc != 4) ||
        (argc == 4 && kind != "plain" && kind != "grey" && kind != "16bit" && kind != "rgba")) {
        std::fprintf(stderr, "usage: make_image WIDTH HEIGHT [plain|grey|16bit|rgba]\n");
        return 2;
    }
    const long width = std::atol(argv[1]);
    const long height = std::atol(argv[2]);
    const bool grey = kind == "grey";
    const bool wide = kind == "16bit";
    const bool alpha = kind == "rgba";
    if (alpha) {
        std::printf("P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width,
                    height);
    } else {
        std::printf("%s\n%ld %ld\n%d\n", kind == "plain" ? "P3" : grey ? "P5" : "P6", width, height,
                    wide ? 65535 : 255);
    }
    const size_t channels = grey ? 1 : alpha ? 4 : 3;
    std::vector<unsigned char> row(static_cast<size_t>(width) * channels);
    std::vector<unsigned char> out(row.size() * (wide ? 2 : 1));
    uint32_t noise = 2463534242u;
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            unsigned char* p = &row[static_cast<size_t>(x) * channels];
            p[0] = static_cast<unsigned char>(x * 255 / width + (noise & 15));
            if (grey) continue;
            p[1] = static_cast<unsigned char>(y * 255 / height + (noise >> 4 & 15));
            p[2] = static_cast<unsigned char>((x + y) + (noise >> 8 & 31));
            if (alpha) p[3] = static_cast<unsigned char>(noise >> 16);
        }
        if (kind == "plain") {
            for (size_t i = 0; i < row.size(); ++i) {
                std::printf("%d%c", row[i], i % 18 == 17 ? '\n' : ' ');
            }
            std::putchar('\n');
            continue;
        }
        // 16-bit samples: each byte twice, v * 257, with the noise's low bits.
        for (size_t i = 0; i < row.size(); ++i) {
            if (!wide) {
                out[i] = row[i];
            } else {
                out[2 * i] = row[i];
                out[2 * i + 1] = static_cast<unsigned char>(row[i] ^ (noise >> (i % 24)));
            }
        }
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
