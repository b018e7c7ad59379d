/* Converts a BGRA frame in memory, as capture and playout programs hold
 * them, to HD UYVY (BT.709, clean left edge) and writes it to standard
 * output. The frame is stored bottom-up, as Windows bitmaps and OpenGL
 * read-backs are: the top row's address and a negative stride say so.
 *
 *   cc convert_bgra.c $(pkg-config --cflags --libs ppm2uyvy)
 *   ./a.out > bars.uyvy
 *   ffplay -f rawvideo -pixel_format uyvy422 -video_size 64x8 bars.uyvy
 */
#include <ppm2uyvy.h>
#include <stdio.h>
#include <string.h>

enum { WIDTH = 64, HEIGHT = 8 };

int main(void) {
    static unsigned char bgra[HEIGHT][WIDTH * 4];
    static unsigned char uyvy[HEIGHT][WIDTH * 2];
    ppm2uyvy_options hd = PPM2UYVY_OPTIONS_INIT;
    int x, y, status;

    hd.matrix = PPM2UYVY_BT709;
    hd.chroma_edge = PPM2UYVY_EDGE_REPEAT;

    if (strcmp(ppm2uyvy_version(), PPM2UYVY_VERSION) != 0) {
        fprintf(stderr, "built for ppm2uyvy %s, running with %s\n", PPM2UYVY_VERSION,
                ppm2uyvy_version());
    }

    /* 75% colour bars, 8 pixels each: white, yellow, cyan, green, magenta,
     * red, blue, black; row y of the picture is stored at HEIGHT - 1 - y. */
    for (y = 0; y < HEIGHT; ++y) {
        for (x = 0; x < WIDTH; ++x) {
            const int bar = 7 - x / 8;
            unsigned char *pixel = &bgra[HEIGHT - 1 - y][4 * x];
            pixel[0] = bar & 1 ? 191 : 0; /* B */
            pixel[1] = bar & 4 ? 191 : 0; /* G */
            pixel[2] = bar & 2 ? 191 : 0; /* R */
            pixel[3] = 255;               /* A, ignored */
        }
    }

    status = ppm2uyvy_convert_frame(bgra[HEIGHT - 1], -(ptrdiff_t)sizeof bgra[0], PPM2UYVY_BGRA,
                                    WIDTH, HEIGHT, uyvy, (ptrdiff_t)sizeof uyvy[0], &hd);
    if (status != PPM2UYVY_OK) {
        fprintf(stderr, "ppm2uyvy: %s\n", ppm2uyvy_strerror(status));
        return 1;
    }
    return fwrite(uyvy, sizeof uyvy, 1, stdout) == 1 && fflush(stdout) == 0 ? 0 : 1;
}
