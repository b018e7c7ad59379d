/* ppm2uyvy: whole frames of RGB or grey pixels to 8-bit 4:2:2 video (UYVY,
 * YUY2, YVYU or VYUY) at studio levels, with exact integer arithmetic: a
 * 1/4-1/2-1/4 chroma filter, and the fraction that each output byte drops
 * added to the next sample of the same component.
 *
 * This is the stable interface of the library, in C (C99 or C++11 and
 * later), for any language that can call C: libppm2uyvy.so.1 exports these
 * names and no others. <ppm2uyvy/convert.h> is a C++ row interface, in the
 * static library only, that may change between versions.
 *
 * A frame gives exactly the bytes that the ppm2uyvy program writes for the
 * same pixels as a PPM or PGM image with the same options. The functions
 * keep no state, allocate nothing, print nothing and may be called from
 * any number of threads at once. */
#ifndef PPM2UYVY_H
#define PPM2UYVY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; ppm2uyvy_version() gives the library's. */
#define PPM2UYVY_VERSION "1.0.0"

/* Pixel layouts, named by their bytes' order at increasing addresses, as
 * ffmpeg names pixel formats: PPM2UYVY_BGRA is B, G, R, A in memory, which
 * libyuv calls ARGB (libyuv names layouts by a little-endian 32-bit word).
 * Alpha is ignored. The 16-bit layouts hold samples in this machine's byte
 * order and are rescaled to 8 bits as (v * 255 + 32767) / 65535, as the
 * program rescales images whose maximum value is 65535. */
typedef enum {
    PPM2UYVY_RGB24,  /* R G B, 3 bytes a pixel */
    PPM2UYVY_BGR24,  /* B G R */
    PPM2UYVY_RGBA,   /* R G B A, 4 bytes a pixel */
    PPM2UYVY_BGRA,   /* B G R A */
    PPM2UYVY_ARGB,   /* A R G B */
    PPM2UYVY_ABGR,   /* A B G R */
    PPM2UYVY_GRAY8,  /* grey, 1 byte a pixel */
    PPM2UYVY_RGB48,  /* R G B, 16 bits each, 6 bytes a pixel */
    PPM2UYVY_GRAY16  /* grey, 16 bits, 2 bytes a pixel */
} ppm2uyvy_layout;

/* ppm2uyvy_options.matrix: BT.601 for standard definition, BT.709 for HD,
 * BT.2020 (non-constant luminance) for UHD wide gamut. */
enum { PPM2UYVY_BT601 = 0, PPM2UYVY_BT709 = 1, PPM2UYVY_BT2020 = 2 };

/* ppm2uyvy_options.chroma_edge: the left neighbour of each row's first pair
 * in the chroma filter is the last pixel of the row above (none for the
 * first row), or the row's own first pixel, which gives a clean left edge.
 * HD and UHD equipment wants BT.709 or BT.2020 with the repeat edge. */
enum { PPM2UYVY_EDGE_CARRY = 0, PPM2UYVY_EDGE_REPEAT = 1 };

/* ppm2uyvy_options.order: the four bytes of each pair of pixels. UYVY is
 * Cb Y0 Cr Y1, YUYV (YUY2) Y0 Cb Y1 Cr, YVYU Y0 Cr Y1 Cb, VYUY Cr Y0 Cb Y1. */
enum { PPM2UYVY_UYVY = 0, PPM2UYVY_YUYV = 1, PPM2UYVY_YVYU = 2, PPM2UYVY_VYUY = 3 };

/* All zero (or a NULL pointer) is BT.601, the carry edge and UYVY. */
typedef struct {
    int matrix;
    int chroma_edge;
    int order;
} ppm2uyvy_options;

/* What ppm2uyvy_convert_frame returns. */
#define PPM2UYVY_OK 0
#define PPM2UYVY_ERROR_NULL_BUFFER (-1)     /* src or dst is NULL */
#define PPM2UYVY_ERROR_ODD_WIDTH (-2)       /* pairs of pixels share chroma */
#define PPM2UYVY_ERROR_NEGATIVE_SIZE (-3)   /* width or height below 0 */
#define PPM2UYVY_ERROR_SHORT_STRIDE (-4)    /* a stride shorter than its row */
#define PPM2UYVY_ERROR_SIZE_OVERFLOW (-5)   /* the frame's byte count overflows */
#define PPM2UYVY_ERROR_UNKNOWN_LAYOUT (-6)  /* not a ppm2uyvy_layout */
#define PPM2UYVY_ERROR_UNKNOWN_OPTION (-7)  /* an option value not listed above */

/* Converts a frame of `width` x `height` pixels of `layout`, top row
 * first, into 2 * width bytes a row of 4:2:2. Row y of the source starts at
 * src + y * src_stride and row y of the output at dst + y * dst_stride;
 * strides are in bytes and may be negative (for a frame stored bottom-up,
 * pass its top row and a negative stride). Each stride must be at least its
 * row's length in bytes. The width must be even; a width or height of 0
 * converts nothing. src and dst must not overlap; nothing outside the
 * output rows is written. `options` may be NULL for the defaults.
 *
 * Returns PPM2UYVY_OK, or one of the negative codes above, having written
 * nothing. */
int ppm2uyvy_convert_frame(const void *src, ptrdiff_t src_stride, ppm2uyvy_layout layout,
                           int width, int height, void *dst, ptrdiff_t dst_stride,
                           const ppm2uyvy_options *options);

/* A short English sentence for a code ppm2uyvy_convert_frame returned; never
 * NULL. */
const char *ppm2uyvy_strerror(int code);

/* The library's version, "1.0.0"; compare with PPM2UYVY_VERSION to check the
 * library loaded against the header a program was built with. */
const char *ppm2uyvy_version(void);

#ifdef __cplusplus
}
#endif

#endif
