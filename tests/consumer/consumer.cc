// Converts a row of four red pixels, as 32-bit and as 8-bit samples, and
// prints the bytes, which must agree. The converter's header comes first,
// so it must compile on its own.
#include <ppm2uyvy/convert.h>

#include <cstdio>
#include <cstring>

int main() {
    const ppm2uyvy::rgb_pixel red[4] = {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}};
    const uint8_t red_bytes[12] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
    uint8_t out[8], out_bytes[8];
    ppm2uyvy::convert_state state = {0, 0, 0, 0, 0};
    ppm2uyvy::convert_row(&state, red, 4, out);
    ppm2uyvy::convert_state byte_state = {0, 0, 0, 0, 0};
    ppm2uyvy::convert_rgb24_row(&byte_state, red_bytes, 4, out_bytes);
    if (std::memcmp(out, out_bytes, sizeof out) != 0) return 1;
    for (int i = 0; i < 8; ++i) std::printf("%d ", out[i]);
    std::printf("\n");
}
