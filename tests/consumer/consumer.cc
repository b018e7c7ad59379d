// Converts a row of four red pixels and prints the bytes. The converter's
// header comes first, so it must compile on its own.
#include <ppm2uyvy/convert.h>

#include <cstdio>

int main() {
    const ppm2uyvy::rgb_pixel red[4] = {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}};
    uint8_t out[8];
    ppm2uyvy::convert_state state = {0, 0, 0, 0, 0};
    ppm2uyvy::convert_row(&state, red, 4, out);
    for (int i = 0; i < 8; ++i) std::printf("%d ", out[i]);
    std::printf("\n");
}
