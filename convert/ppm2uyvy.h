/* ppm2uyvy: whole frames of RGB or grey pixels to 4:2:2 video at studio
 * levels, 8-bit (UYVY, YUY2, YVYU or VYUY; yuv422p or NV16 in planes) or
 * 10-bit (v210; yuv422p10 or P210 in planes), with or without a plane of
 * alpha, or as a key for a keyer, with exact
 * integer arithmetic: a 1/4-1/2-1/4 chroma filter, and the fraction that
 * each output sample drops added to the next sample of the same component
 * (or, if asked, each sample rounded to nearest on its own).
 *
 * This is the stable interface of the library, in C (C99 or C++11 and
 * later), for any language that can call C: libppm2uyvy.so.2 exports these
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
#define PPM2UYVY_VERSION "2.5.0"

/* Pixel layouts, named by their bytes' order at increasing addresses, as
 * ffmpeg names pixel formats: PPM2UYVY_BGRA is B, G, R, A in memory, which
 * libyuv calls ARGB (libyuv names layouts by a little-endian 32-bit word).
 * RGBA, BGRA, ARGB, ABGR, RGBA64 and ARGB64 carry alpha, which
 * ppm2uyvy_options.alpha says what to do with; in the others every pixel is
 * opaque, RGBX, BGRX, XRGB and XBGR too. The 16-bit layouts hold samples in this machine's byte
 * order. Samples are rescaled to the output's scale as the program rescales
 * images of the same maximum value (255, 1023 or 65535): to 8 bits as
 * (v * 255 + max / 2) / max, and for v210 to 0..16320 as
 * (v * 16320 + max / 2) / max (8-bit samples times 64). */
typedef enum {
    PPM2UYVY_RGB24,  /* R G B, 3 bytes a pixel */
    PPM2UYVY_BGR24,  /* B G R */
    PPM2UYVY_RGBA,   /* R G B A, 4 bytes a pixel */
    PPM2UYVY_BGRA,   /* B G R A */
    PPM2UYVY_ARGB,   /* A R G B */
    PPM2UYVY_ABGR,   /* A B G R */
    PPM2UYVY_GRAY8,  /* grey, 1 byte a pixel */
    PPM2UYVY_RGB48,   /* R G B, 16 bits each, 6 bytes a pixel */
    PPM2UYVY_GRAY16,  /* grey, 16 bits, 2 bytes a pixel */
    PPM2UYVY_X2RGB10, /* a little-endian 32-bit word: B in bits 0-9, G in 10-19,
                         R in 20-29 (ffmpeg's x2rgb10le) */
    PPM2UYVY_RGBA64,  /* R G B A, 16 bits each, 8 bytes a pixel */
    PPM2UYVY_ARGB64,  /* A R G B, 16 bits each, 8 bytes a pixel (GStreamer's ARGB64,
                         as 16-bit PNGs decode) */
    /* Since 2.2.0: RGBA, BGRA, ARGB and ABGR with a byte of padding where
     * those keep alpha: every pixel opaque. */
    PPM2UYVY_RGBX,
    PPM2UYVY_BGRX,
    PPM2UYVY_XRGB,
    PPM2UYVY_XBGR
} ppm2uyvy_layout;

/* ppm2uyvy_options.matrix: BT.601 for standard definition, BT.709 for HD,
 * BT.2020 (non-constant luminance) for UHD wide gamut. */
enum { PPM2UYVY_BT601 = 0, PPM2UYVY_BT709 = 1, PPM2UYVY_BT2020 = 2 };

/* ppm2uyvy_options.chroma_edge: the left neighbour of each row's first pair
 * in the chroma filter is the last pixel of the row above (none for the
 * first row), or the row's own first pixel, which gives a clean left edge.
 * HD and UHD equipment wants BT.709 or BT.2020 with the repeat edge. */
enum { PPM2UYVY_EDGE_CARRY = 0, PPM2UYVY_EDGE_REPEAT = 1 };

/* ppm2uyvy_options.format: the output. The 8-bit formats give the four
 * bytes of each pair of pixels in the order UYVY Cb Y0 Cr Y1, YUYV (YUY2)
 * Y0 Cb Y1 Cr, YVYU Y0 Cr Y1 Cb, VYUY Cr Y0 Cb Y1: 2 * width bytes a row.
 * V210 is 10-bit: each group of 6 pixels is four little-endian 32-bit
 * words, three samples to a word in bits 0-9, 10-19 and 20-29 (bits 30-31
 * zero), in the order Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5. A row
 * is (width + 47) / 48 * 128 bytes; samples past the width and the padding
 * after the last group are zero.
 *
 * The planar formats (library 2.1.0 and later) hold the same samples, the
 * 8-bit ones UYVY's and the 10-bit ones v210's, in planes, as ffmpeg's pixel
 * formats of the same names; only ppm2uyvy_convert_frame_planes writes them.
 * YUV422P: a Y plane (width bytes a row), a Cb plane and a Cr plane (width / 2
 * bytes a row each). YUV422P10: the same in little-endian 16-bit words,
 * values 0..1023 (GStreamer's I422_10LE). NV16: the Y plane and one plane of
 * Cb Cr byte pairs (width bytes a row). P210: NV16's planes in little-endian
 * 16-bit words, each value shifted up 6 bits (p210le).
 *
 * The formats with alpha (library 2.2.0 and later) add a plane of it, a
 * sample a pixel at full range: alpha a of maximum M (255 for the 8-bit
 * layouts, 65535 for the 16-bit ones) is (a * 255 + M / 2) / M in a byte,
 * or (a * 1023 + M / 2) / M in a little-endian 16-bit word; opaque pixels
 * give 255 or 1023. UYVA: plane 0 the UYVY rows, plane 1 the alpha (as NDI
 * sends UYVA). YUVA422P and YUVA422P10: YUV422P's or YUV422P10's three
 * planes, then the alpha (ffmpeg's yuva422p and yuva422p10le, GStreamer's
 * A422_10LE). */
enum {
    PPM2UYVY_UYVY = 0,
    PPM2UYVY_YUYV = 1,
    PPM2UYVY_YVYU = 2,
    PPM2UYVY_VYUY = 3,
    PPM2UYVY_V210 = 4,
    PPM2UYVY_YUV422P = 5,
    PPM2UYVY_YUV422P10 = 6,
    PPM2UYVY_NV16 = 7,
    PPM2UYVY_P210 = 8,
    PPM2UYVY_UYVA = 9,
    PPM2UYVY_YUVA422P = 10,
    PPM2UYVY_YUVA422P10 = 11
};

/* ppm2uyvy_options.rounding. CARRY adds the fraction each sample drops to
 * the next sample of its component, so a long run averages to its exact
 * value. NEAREST rounds each sample on its own: flat fields are flat, and
 * with PPM2UYVY_EDGE_REPEAT each row depends on its own pixels alone, so a
 * frame converted in slices of rows (each slice a frame of its own) gives
 * the same bytes as the whole frame. */
enum { PPM2UYVY_ROUND_CARRY = 0, PPM2UYVY_ROUND_NEAREST = 1 };

/* ppm2uyvy_options.alpha (options version 3, library 2.2.0): what the
 * colour samples of pixels with alpha become, for a keyer that takes a fill
 * and a key. FILL: the colour as stored (unshaped), as before. FILL_SHAPED:
 * premultiplied, each colour sample c of maximum M with alpha a taken as
 * (c * a + M / 2) / M before the conversion. KEY: exactly what the grey
 * image whose level at each pixel is that pixel's alpha converts to, with
 * the same options: opaque white (235, or 940 at 10 bits), transparent
 * black (16 or 64), chroma 128 or 512. Opaque layouts give a white key.
 * A key has no alpha plane: KEY with a format that has one is
 * PPM2UYVY_ERROR_UNKNOWN_OPTION. */
enum { PPM2UYVY_FILL = 0, PPM2UYVY_FILL_SHAPED = 1, PPM2UYVY_KEY = 2 };

/* The options struct's version, which the library checks. Versions count
 * from 2, the first struct with this field; later ones may add fields at
 * the end. A library accepts every version from 2 up to its own, so a
 * program built against this header keeps working with later libraries,
 * and returns PPM2UYVY_ERROR_UNKNOWN_OPTION for any other: 0 (so an
 * all-zero struct is refused; start from PPM2UYVY_OPTIONS_INIT), 1, or one
 * newer than itself. */
#define PPM2UYVY_OPTIONS_VERSION 4

typedef struct {
    int version; /* PPM2UYVY_OPTIONS_VERSION */
    int matrix;
    int chroma_edge;
    int format;
    int rounding;
    int alpha; /* version 3 and later; a version-2 struct, which ends
                  before it, is read as PPM2UYVY_FILL */
    int threads; /* version 4 and later (library 2.5.0): how many threads
                    convert a frame, slices of its rows at once, with the
                    bytes of one: 1 (the default, and how older structs are
                    read) the calling thread alone; 2 to
                    PPM2UYVY_MAX_THREADS at most that many, fewer for a frame
                    too small to share; PPM2UYVY_THREADS_AUTO as many as the
                    CPUs this process may use and the frame's size pay for.
                    Other values are PPM2UYVY_ERROR_UNKNOWN_OPTION. */
} ppm2uyvy_options;

#define PPM2UYVY_THREADS_AUTO 0
#define PPM2UYVY_MAX_THREADS 64

/* The defaults: BT.601, the carry edge, UYVY, carry rounding, the fill, one thread. Start every
 * options struct from it and then set what differs:
 *     ppm2uyvy_options o = PPM2UYVY_OPTIONS_INIT;
 *     o.matrix = PPM2UYVY_BT709;
 * A NULL options pointer also means the defaults. */
#define PPM2UYVY_OPTIONS_INIT                                                          \
    { PPM2UYVY_OPTIONS_VERSION, PPM2UYVY_BT601, PPM2UYVY_EDGE_CARRY, PPM2UYVY_UYVY, \
      PPM2UYVY_ROUND_CARRY, PPM2UYVY_FILL, 1 }

/* What the functions below return. */
#define PPM2UYVY_OK 0
#define PPM2UYVY_ERROR_NULL_BUFFER (-1)     /* src or dst is NULL */
#define PPM2UYVY_ERROR_ODD_WIDTH (-2)       /* pairs of pixels share chroma */
#define PPM2UYVY_ERROR_NEGATIVE_SIZE (-3)   /* width or height below 0 */
#define PPM2UYVY_ERROR_SHORT_STRIDE (-4)    /* a stride shorter than its row */
#define PPM2UYVY_ERROR_SIZE_OVERFLOW (-5)   /* the frame's byte count overflows */
#define PPM2UYVY_ERROR_UNKNOWN_LAYOUT (-6)  /* not a ppm2uyvy_layout */
#define PPM2UYVY_ERROR_UNKNOWN_OPTION (-7)  /* an option value not listed above,
                                               or an unknown options version */

/* Converts a frame of `width` x `height` pixels of `layout`, top row
 * first, into rows of 4:2:2 in the options' format. Row y of the source starts at
 * src + y * src_stride and row y of the output at dst + y * dst_stride;
 * strides are in bytes and may be negative (for a frame stored bottom-up,
 * pass its top row and a negative stride). Each stride must be at least its
 * row's length in bytes. The width must be even; a width or height of 0
 * converts nothing. src and dst must not overlap; nothing outside the
 * output rows is written. `options` may be NULL for the defaults.
 *
 * Returns PPM2UYVY_OK, or one of the negative codes above, having written
 * nothing. The planar formats are PPM2UYVY_ERROR_UNKNOWN_OPTION here: they
 * take ppm2uyvy_convert_frame_planes. */
int ppm2uyvy_convert_frame(const void *src, ptrdiff_t src_stride, ppm2uyvy_layout layout,
                           int width, int height, void *dst, ptrdiff_t dst_stride,
                           const ppm2uyvy_options *options);

/* The same into every format, each plane with its own start and stride
 * (since 2.1.0): planes[0..n-1] and strides[0..n-1] for a format of n planes,
 * Y, Cb, Cr for YUV422P and YUV422P10, Y, CbCr for NV16 and P210, the one
 * plane of a packed format or V210; UYVY's and A for UYVA, Y, Cb, Cr, A for
 * YUVA422P and YUVA422P10. Each stride may be negative (the plane's
 * top row, stored bottom-up) and must be at least its plane's row, as
 * ppm2uyvy_row_bytes gives it. No plane may overlap src or another plane;
 * nothing outside the planes' rows is written. Returns as
 * ppm2uyvy_convert_frame does (PPM2UYVY_ERROR_NULL_BUFFER for a NULL planes,
 * strides or plane), having written nothing on failure. */
int ppm2uyvy_convert_frame_planes(const void *src, ptrdiff_t src_stride, ppm2uyvy_layout layout,
                                  int width, int height, void *const planes[],
                                  const ptrdiff_t strides[], const ppm2uyvy_options *options);

/* The bytes of one row of `width` pixels in plane `plane` of `format` (since
 * 2.1.0): 0 for a plane the format does not have, or a negative code:
 * PPM2UYVY_ERROR_UNKNOWN_OPTION for an unknown format,
 * PPM2UYVY_ERROR_NEGATIVE_SIZE for a width below 0, PPM2UYVY_ERROR_ODD_WIDTH
 * for an odd one, PPM2UYVY_ERROR_SIZE_OVERFLOW for a row longer than a
 * ptrdiff_t spans. A frame's plane is `height` such rows. */
ptrdiff_t ppm2uyvy_row_bytes(int format, int width, int plane);

/* The names the formats go by (since 2.4.0), for programs that take a
 * format by name: the index-th name, "uyvy", "yuyv", "yuy2", ... (each
 * format's own, then any other it also goes by), storing its ppm2uyvy_format
 * in *format and its samples' bits (8 or 10) in *bits, each unless NULL;
 * NULL from the index past the last. Its planes, ppm2uyvy_row_bytes says. */
const char *ppm2uyvy_format_name(int index, int *format, int *bits);

/* A short English sentence for a code a function above returned; never
 * NULL. */
const char *ppm2uyvy_strerror(int code);

/* The library's version, "2.5.0"; compare with PPM2UYVY_VERSION to check the
 * library loaded against the header a program was built with. */
const char *ppm2uyvy_version(void);

#ifdef __cplusplus
}
#endif

#endif
