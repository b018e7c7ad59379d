// Converts a row of four red pixels and prints the bytes.
#include <ppm2uyvy/convert.h>

#include <cstdio>

int main() {
    const rgb_pixel red[4] = {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}};
    uint8_t out[8];
    convert_state state{};
    convert_row(&state, red, 4, out);
    for (uint8_t byte : out) std::printf("%d ", byte);
    std::printf("\n");
}
