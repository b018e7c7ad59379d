/* ppm2uyvyconvert: a GStreamer element over ppm2uyvy_convert_frame_planes. It
 * takes raw RGB and grey frames and gives 4:2:2 (UYVY, YUY2, YVYU, VYUY or
 * v210; Y42B, I422_10LE or NV16 for encoders; A422_10LE with alpha) at studio
 * levels, with the matrix named by the output caps' colorimetry, and of frames
 * with alpha the fill, the shaped fill or the key, as its alpha property says.
 * Every byte comes from the library; the element maps caps to the library's
 * layouts and options, and checks that each frame lies within its buffer.
 *
 * What the output caps say is what the bytes are: the element offers only
 * the colorimetry (studio range, a matrix it converts with) and chroma
 * siting it writes, and an even width, so that caps it cannot honour fail
 * when the pipeline is linked, not after it starts; open caps are fixated to
 * a whole colorimetry. */
#include <string.h>

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/video/gstvideofilter.h>
#include <ppm2uyvy.h>

GST_DEBUG_CATEGORY_STATIC(ppm2uyvy_convert_debug);
#define GST_CAT_DEFAULT ppm2uyvy_convert_debug

/* The sink formats and the library layout each is. The x formats' pad
 * byte is not alpha: they are the library's opaque X layouts. BGR10A2_LE is a
 * little-endian word with B in bits 0-9 and two alpha bits on top, the
 * library's X2RGB10 on machines of either byte order. The other 16-bit
 * layouts take this machine's byte order: ARGB64 (as pngdec gives 16-bit
 * PNGs) always does, and so do the _LE or _BE formats named for it. */
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
#define NATIVE_16_BIT_FORMATS "GRAY16_LE, RGBA64_LE, ARGB64_LE"
#define GRAY16_NATIVE GST_VIDEO_FORMAT_GRAY16_LE
#define RGBA64_NATIVE GST_VIDEO_FORMAT_RGBA64_LE
#define ARGB64_NATIVE GST_VIDEO_FORMAT_ARGB64_LE
#else
#define NATIVE_16_BIT_FORMATS "GRAY16_BE, RGBA64_BE, ARGB64_BE"
#define GRAY16_NATIVE GST_VIDEO_FORMAT_GRAY16_BE
#define RGBA64_NATIVE GST_VIDEO_FORMAT_RGBA64_BE
#define ARGB64_NATIVE GST_VIDEO_FORMAT_ARGB64_BE
#endif
#define SINK_FORMATS \
    "{ RGB, BGR, RGBA, BGRA, ARGB, ABGR, RGBx, BGRx, xRGB, xBGR, GRAY8, " NATIVE_16_BIT_FORMATS \
    ", ARGB64, BGR10A2_LE }"
#define SRC_FORMATS "{ UYVY, YUY2, YVYU, VYUY, v210, Y42B, I422_10LE, NV16, A422_10LE }"
/* Raw video of an even width, on both sides: each pair of pixels shares its
 * chroma, so an odd width fails to link rather than at the first frame. */
#define EVEN_WIDTH_CAPS(formats)                                                                      \
    "video/x-raw, format=(string)" formats ", width=(int)[ 2, 2147483646, 2 ], height=(int)[ 1, max ], " \
    "framerate=(fraction)[ 0/1, max ]"

static const struct {
    GstVideoFormat format;
    ppm2uyvy_layout layout;
} sink_layouts[] = {
    {GST_VIDEO_FORMAT_RGB, PPM2UYVY_RGB24},     {GST_VIDEO_FORMAT_BGR, PPM2UYVY_BGR24},
    {GST_VIDEO_FORMAT_RGBA, PPM2UYVY_RGBA},     {GST_VIDEO_FORMAT_BGRA, PPM2UYVY_BGRA},
    {GST_VIDEO_FORMAT_ARGB, PPM2UYVY_ARGB},     {GST_VIDEO_FORMAT_ABGR, PPM2UYVY_ABGR},
    {GST_VIDEO_FORMAT_RGBx, PPM2UYVY_RGBX},     {GST_VIDEO_FORMAT_BGRx, PPM2UYVY_BGRX},
    {GST_VIDEO_FORMAT_xRGB, PPM2UYVY_XRGB},     {GST_VIDEO_FORMAT_xBGR, PPM2UYVY_XBGR},
    {GST_VIDEO_FORMAT_GRAY8, PPM2UYVY_GRAY8},   {GRAY16_NATIVE, PPM2UYVY_GRAY16},
    {RGBA64_NATIVE, PPM2UYVY_RGBA64},           {GST_VIDEO_FORMAT_BGR10A2_LE, PPM2UYVY_X2RGB10},
    {GST_VIDEO_FORMAT_ARGB64, PPM2UYVY_ARGB64}, {ARGB64_NATIVE, PPM2UYVY_ARGB64},
};

static const struct {
    GstVideoFormat format;
    int library_format;
} src_formats[] = {
    {GST_VIDEO_FORMAT_UYVY, PPM2UYVY_UYVY}, {GST_VIDEO_FORMAT_YUY2, PPM2UYVY_YUYV},
    {GST_VIDEO_FORMAT_YVYU, PPM2UYVY_YVYU}, {GST_VIDEO_FORMAT_VYUY, PPM2UYVY_VYUY},
    {GST_VIDEO_FORMAT_v210, PPM2UYVY_V210},
    /* The planar formats, for encoders: Y, U (Cb), V (Cr), or Y and UV. */
    {GST_VIDEO_FORMAT_Y42B, PPM2UYVY_YUV422P}, {GST_VIDEO_FORMAT_I422_10LE, PPM2UYVY_YUV422P10},
    {GST_VIDEO_FORMAT_NV16, PPM2UYVY_NV16},
    /* I422_10LE's planes, then alpha's. */
    {GST_VIDEO_FORMAT_A422_10LE, PPM2UYVY_YUVA422P10},
};

#define ELEMENT_DESCRIPTION                                                                      \
    "Converts RGB and grey frames to 4:2:2 video at studio levels (UYVY, YUY2, YVYU, VYUY, Y42B " \
    "and NV16 at 8 bits, v210, I422_10LE and A422_10LE at 10) with exact integer arithmetic and a 1/4-1/2-1/4 "   \
    "chroma filter, for frames of an even width. The "                                           \
    "matrix is the output caps' colorimetry: bt601, bt709 or bt2020 (bt2100-pq and bt2100-hlg "   \
    "are bt2020's); with none set, the output gets a whole colorimetry: bt2100-pq or bt2100-hlg " \
    "from such input, bt2020-10 from BT.2020 primaries, else bt601 below 720 rows (with 625-line " \
    "primaries at 576) and bt709 from 720. Full range, other matrices and chroma sited other "    \
    "than co-sited with each pair's first pixel (mpeg2) are refused when linked. Properties: "   \
    "chroma-edge=repeat (default: each row's first pixel is its own left neighbour, a clean "     \
    "left edge) or carry (the last pixel of the row above); rounding=carry (default: the "       \
    "fraction each sample drops is carried into the next, so runs average exactly) or nearest " \
    "(each sample rounded on its own, so flat fields stay flat); alpha=fill (default: the colour as stored), "  \
    "shaped (premultiplied by alpha) or key (alpha as luma, opaque white, for a keyer's key input: a second "    \
    "branch beside the fill)."

G_BEGIN_DECLS
#define PPM2UYVY_TYPE_CONVERT (ppm2uyvy_convert_get_type())
G_DECLARE_FINAL_TYPE(Ppm2uyvyConvert, ppm2uyvy_convert, PPM2UYVY, CONVERT, GstVideoFilter)
G_END_DECLS

struct _Ppm2uyvyConvert {
    GstVideoFilter parent;
    /* Properties, under the object lock: they may change while playing. */
    int chroma_edge;
    int rounding;
    int alpha;
    int n_threads;
    /* Resolved from the caps in set_info, before any frame. */
    ppm2uyvy_layout layout;
    int format;
    int matrix;
    /* Output caps already refused, with an error posted: GStreamer offers
     * them again with the next buffer, and one error says it. */
    GstCaps *refused_caps;
};

G_DEFINE_TYPE(Ppm2uyvyConvert, ppm2uyvy_convert, GST_TYPE_VIDEO_FILTER)

enum { PROP_0, PROP_CHROMA_EDGE, PROP_ROUNDING, PROP_ALPHA, PROP_N_THREADS };

static GType chroma_edge_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {PPM2UYVY_EDGE_CARRY, "The last pixel of the row above", "carry"},
        {PPM2UYVY_EDGE_REPEAT, "The row's own first pixel (a clean left edge)", "repeat"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("Ppm2uyvyChromaEdge", values));
    return type;
}

static GType rounding_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {PPM2UYVY_ROUND_CARRY, "Carry each sample's dropped fraction into the next", "carry"},
        {PPM2UYVY_ROUND_NEAREST, "Round each sample on its own", "nearest"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("Ppm2uyvyRounding", values));
    return type;
}

static GType alpha_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {PPM2UYVY_FILL, "The fill: the colour as stored", "fill"},
        {PPM2UYVY_FILL_SHAPED, "The shaped fill: the colour premultiplied by alpha", "shaped"},
        {PPM2UYVY_KEY, "The key: alpha as luma, opaque white and transparent black", "key"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("Ppm2uyvyAlpha", values));
    return type;
}

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    Ppm2uyvyConvert *self = PPM2UYVY_CONVERT(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_CHROMA_EDGE: self->chroma_edge = g_value_get_enum(value); break;
        case PROP_ROUNDING: self->rounding = g_value_get_enum(value); break;
        case PROP_ALPHA: self->alpha = g_value_get_enum(value); break;
        case PROP_N_THREADS: self->n_threads = (int)g_value_get_uint(value); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
    /* The formats offered depend on alpha (a key has no alpha plane). */
    if (id == PROP_ALPHA) gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(self));
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    Ppm2uyvyConvert *self = PPM2UYVY_CONVERT(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_CHROMA_EDGE: g_value_set_enum(value, self->chroma_edge); break;
        case PROP_ROUNDING: g_value_set_enum(value, self->rounding); break;
        case PROP_ALPHA: g_value_set_enum(value, self->alpha); break;
        case PROP_N_THREADS: g_value_set_uint(value, (guint)self->n_threads); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

/* The output colorimetry the element honours: studio range and a matrix it
 * converts with. Transfer and primaries say what the input's RGB is, which
 * the samples keep as they are: any is honoured. */
static gboolean colorimetry_honoured(const GstVideoColorimetry *colorimetry) {
    return colorimetry->range == GST_VIDEO_COLOR_RANGE_16_235 &&
           (colorimetry->matrix == GST_VIDEO_COLOR_MATRIX_BT601 || colorimetry->matrix == GST_VIDEO_COLOR_MATRIX_BT709 ||
            colorimetry->matrix == GST_VIDEO_COLOR_MATRIX_BT2020);
}

static void append_string(GValue *list, const gchar *text) {
    GValue entry = G_VALUE_INIT;
    g_value_init(&entry, G_TYPE_STRING);
    g_value_set_string(&entry, text);
    gst_value_list_append_and_take_value(list, &entry);
}

/* Caps compare colorimetry as strings, and a caps string may give one by
 * name ("bt709") or by its four numbers ("2:3:5:1": range, matrix, transfer
 * and primaries): the list of every honoured one, each both ways. Built
 * once. */
static const GValue *honoured_colorimetries(void) {
    static GValue list = G_VALUE_INIT;
    static gsize built = 0;
    if (g_once_init_enter(&built)) {
        g_value_init(&list, GST_TYPE_LIST);
        GstVideoColorimetry colorimetry;
        for (int range = GST_VIDEO_COLOR_RANGE_UNKNOWN; range <= GST_VIDEO_COLOR_RANGE_16_235; range++) {
            for (int matrix = GST_VIDEO_COLOR_MATRIX_UNKNOWN; matrix <= GST_VIDEO_COLOR_MATRIX_BT2020; matrix++) {
                for (int transfer = GST_VIDEO_TRANSFER_UNKNOWN; transfer <= GST_VIDEO_TRANSFER_BT601; transfer++) {
                    for (int primaries = GST_VIDEO_COLOR_PRIMARIES_UNKNOWN;
                         primaries <= GST_VIDEO_COLOR_PRIMARIES_EBU3213; primaries++) {
                        colorimetry.range = (GstVideoColorRange)range;
                        colorimetry.matrix = (GstVideoColorMatrix)matrix;
                        colorimetry.transfer = (GstVideoTransferFunction)transfer;
                        colorimetry.primaries = (GstVideoColorPrimaries)primaries;
                        if (!colorimetry_honoured(&colorimetry)) continue;
                        gchar *numbers = g_strdup_printf("%d:%d:%d:%d", range, matrix, transfer, primaries);
                        gchar *text = gst_video_colorimetry_to_string(&colorimetry);
                        if (text && strcmp(text, numbers) != 0) append_string(&list, text);
                        append_string(&list, numbers);
                        g_free(text);
                        g_free(numbers);
                    }
                }
            }
        }
        g_once_init_leave(&built, 1);
    }
    return &list;
}

/* Chroma co-sited with each pair's first pixel, horizontally (and, 4:2:2
 * having chroma on every row, vertically too). */
static const GstVideoChromaSite honoured_sites[] = {GST_VIDEO_CHROMA_SITE_MPEG2, GST_VIDEO_CHROMA_SITE_COSITED};

static gboolean chroma_site_honoured(GstVideoChromaSite site) {
    for (gsize i = 0; i < G_N_ELEMENTS(honoured_sites); i++) {
        if (site == honoured_sites[i]) return TRUE;
    }
    return FALSE;
}

static const GValue *honoured_chroma_sites(void) {
    static GValue list = G_VALUE_INIT;
    static gsize built = 0;
    if (g_once_init_enter(&built)) {
        g_value_init(&list, GST_TYPE_LIST);
        for (gsize i = 0; i < G_N_ELEMENTS(honoured_sites); i++) {
            gchar *name = gst_video_chroma_site_to_string(honoured_sites[i]);
            append_string(&list, name);
            g_free(name);
        }
        g_once_init_leave(&built, 1);
    }
    return &list;
}

/* The output formats, as a caps list; a key has no alpha plane, so not
 * A422_10LE with alpha=key. */
static void set_output_formats(GstStructure *structure, int alpha) {
    GValue list = G_VALUE_INIT;
    g_value_init(&list, GST_TYPE_LIST);
    for (gsize i = 0; i < G_N_ELEMENTS(src_formats); i++) {
        if (alpha == PPM2UYVY_KEY && src_formats[i].library_format == PPM2UYVY_YUVA422P10) continue;
        append_string(&list, gst_video_format_to_string(src_formats[i].format));
    }
    gst_structure_take_value(structure, "format", &list);
}

/* Sizes, frame rates, fields and the rest pass through; the format becomes
 * any of the other side's. The output's colorimetry and siting are those it
 * honours, whatever the input's. */
static GstCaps *transform_caps(GstBaseTransform *trans, GstPadDirection direction, GstCaps *caps,
                               GstCaps *filter) {
    Ppm2uyvyConvert *self = PPM2UYVY_CONVERT(trans);
    GstPad *other_pad = direction == GST_PAD_SINK ? trans->srcpad : trans->sinkpad;
    GST_OBJECT_LOCK(self);
    const int alpha = self->alpha;
    GST_OBJECT_UNLOCK(self);
    GstCaps *loose = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(caps); i++) {
        GstStructure *structure = gst_structure_copy(gst_caps_get_structure(caps, i));
        gst_structure_remove_fields(structure, "format", "colorimetry", "chroma-site", NULL);
        if (direction == GST_PAD_SINK) {
            set_output_formats(structure, alpha);
            gst_structure_set_value(structure, "colorimetry", honoured_colorimetries());
            gst_structure_set_value(structure, "chroma-site", honoured_chroma_sites());
        }
        gst_caps_append_structure_full(loose, structure,
                                       gst_caps_features_copy(gst_caps_get_features(caps, i)));
    }
    GstCaps *template_caps = gst_pad_get_pad_template_caps(other_pad);
    GstCaps *result = gst_caps_intersect_full(loose, template_caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(template_caps);
    gst_caps_unref(loose);
    if (filter) {
        GstCaps *filtered = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = filtered;
    }
    return result;
}

static gboolean layout_of(GstVideoFormat format, ppm2uyvy_layout *layout) {
    for (gsize i = 0; i < G_N_ELEMENTS(sink_layouts); i++) {
        if (sink_layouts[i].format != format) continue;
        *layout = sink_layouts[i].layout;
        return TRUE;
    }
    return FALSE;
}

static gboolean format_of(GstVideoFormat format, int *library_format) {
    for (gsize i = 0; i < G_N_ELEMENTS(src_formats); i++) {
        if (src_formats[i].format != format) continue;
        *library_format = src_formats[i].library_format;
        return TRUE;
    }
    return FALSE;
}

/* The caps offered and fixated above are honoured; the caps negotiated are
 * held to the same, however they came, with an error that names them, posted
 * once for the same caps (GStreamer offers them again with the next buffer).
 * The colorimetry and siting are read from the caps as written: GStreamer
 * 1.22's GstVideoInfo puts its default for the size in place of some it
 * thinks wrong for the format (an RGB matrix for YUV), and gives every YUV
 * format the siting of its size. */
static gboolean set_info(GstVideoFilter *filter, GstCaps *incaps, GstVideoInfo *in_info, GstCaps *outcaps,
                         GstVideoInfo *out_info) {
    Ppm2uyvyConvert *self = PPM2UYVY_CONVERT(filter);
    (void)incaps;
    if (self->refused_caps && gst_caps_is_equal(self->refused_caps, outcaps)) return FALSE;
    if (!layout_of(GST_VIDEO_INFO_FORMAT(in_info), &self->layout) ||
        !format_of(GST_VIDEO_INFO_FORMAT(out_info), &self->format)) {
        return FALSE; /* the templates allow no other */
    }
    const GstStructure *structure = gst_caps_get_structure(outcaps, 0);
    GstVideoColorimetry colorimetry = out_info->colorimetry;
    const gchar *colorimetry_name = gst_structure_get_string(structure, "colorimetry");
    const gchar *site_name = gst_structure_get_string(structure, "chroma-site");
    GST_OBJECT_LOCK(self);
    const int alpha = self->alpha;
    GST_OBJECT_UNLOCK(self);
    if ((colorimetry_name && !gst_video_colorimetry_from_string(&colorimetry, colorimetry_name)) ||
        !colorimetry_honoured(&colorimetry) ||
        (site_name && !chroma_site_honoured(gst_video_chroma_site_from_string(site_name))) ||
        (alpha == PPM2UYVY_KEY && self->format == PPM2UYVY_YUVA422P10)) {
        gchar *caps = gst_caps_to_string(outcaps);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("output caps %s are not supported: ppm2uyvyconvert writes studio range, the bt601, bt709 "
                           "or bt2020 matrix, chroma co-sited with each pair's first pixel (mpeg2), and with "
                           "alpha=key no alpha plane",
                           caps),
                          (NULL));
        g_free(caps);
        gst_caps_replace(&self->refused_caps, outcaps);
        return FALSE;
    }
    self->matrix = colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709    ? PPM2UYVY_BT709
                   : colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT2020 ? PPM2UYVY_BT2020
                                                                         : PPM2UYVY_BT601;
    GST_DEBUG_OBJECT(self, "converting %s to %s with matrix %d", GST_VIDEO_INFO_NAME(in_info),
                     GST_VIDEO_INFO_NAME(out_info), self->matrix);
    return TRUE;
}

/* The bytes of a row of a plane: the library's for the 4:2:2 formats, the
 * pixels' for the packed RGB and grey ones (one plane). */
static gsize row_bytes(const GstVideoInfo *info, guint plane) {
    int library_format;
    if (format_of(GST_VIDEO_INFO_FORMAT(info), &library_format)) {
        const ptrdiff_t bytes = ppm2uyvy_row_bytes(library_format, GST_VIDEO_INFO_WIDTH(info), (int)plane);
        return bytes > 0 ? (gsize)bytes : 0;
    }
    return (gsize)GST_VIDEO_INFO_WIDTH(info) * (gsize)GST_VIDEO_INFO_COMP_PSTRIDE(info, 0);
}

/* Whether every row of a mapped frame, `rows` rows of `row` bytes each,
 * `stride` bytes apart (negative for bottom-up) from where the frame's
 * offset puts row 0, lies within the memory mapped for it. An upstream
 * GstVideoMeta may set offset and stride to anything; nothing is read or
 * written where they point outside the buffer. */
static gboolean frame_fits(Ppm2uyvyConvert *self, const char *side, const GstVideoFrame *frame) {
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(frame); plane++) {
        const guint8 *base = frame->map[plane].data;
        const gsize size = frame->map[plane].size;
        const gsize row = row_bytes(&frame->info, plane);
        const gint rows = GST_VIDEO_FRAME_HEIGHT(frame);
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
        const guint8 *first = GST_VIDEO_FRAME_PLANE_DATA(frame, plane);
        /* In 64 bits, where rows times any stride cannot overflow. */
        const gint64 first_row = first >= base ? (gint64)(first - base) : -1;
        const gint64 last_row = first_row + (gint64)(rows - 1) * stride;
        const gint64 lowest = MIN(first_row, last_row), highest = MAX(first_row, last_row);
        if (lowest < 0 || highest + (gint64)row > (gint64)size) {
            GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                              ("%s frame does not fit its buffer: %d rows of %" G_GSIZE_FORMAT " bytes, %d bytes "
                               "apart from offset %" G_GINT64_FORMAT ", reach bytes %" G_GINT64_FORMAT " to %"
                               G_GINT64_FORMAT " of a plane of %" G_GSIZE_FORMAT,
                               side, rows, row, stride, first_row, lowest, highest + (gint64)row, size),
                              ("plane %u of a %s frame", plane, GST_VIDEO_INFO_NAME(&frame->info)));
            return FALSE;
        }
    }
    return TRUE;
}

/* Maps a frame, or says on the bus why it cannot be: most often a buffer
 * shorter than the negotiated frame, which must not go on half-converted
 * or as stale memory. */
static gboolean map_frame(Ppm2uyvyConvert *self, const char *side, GstVideoFrame *frame, GstVideoInfo *info,
                          GstBuffer *buffer, GstMapFlags flags) {
    if (gst_video_frame_map(frame, info, buffer, flags)) return TRUE;
    GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                      ("%s buffer of %" G_GSIZE_FORMAT " bytes does not hold a %dx%d %s frame of %" G_GSIZE_FORMAT
                       " bytes",
                       side, gst_buffer_get_size(buffer), GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info),
                       GST_VIDEO_INFO_NAME(info), GST_VIDEO_INFO_SIZE(info)),
                      (NULL));
    return FALSE;
}

static GstFlowReturn transform_frame(GstVideoFilter *filter, GstVideoFrame *in, GstVideoFrame *out) {
    Ppm2uyvyConvert *self = PPM2UYVY_CONVERT(filter);
    ppm2uyvy_options options = PPM2UYVY_OPTIONS_INIT;
    options.matrix = self->matrix;
    options.format = self->format;
    GST_OBJECT_LOCK(self);
    options.chroma_edge = self->chroma_edge;
    options.rounding = self->rounding;
    options.alpha = self->alpha;
    options.threads = self->n_threads;
    GST_OBJECT_UNLOCK(self);

    const int width = GST_VIDEO_FRAME_WIDTH(in), height = GST_VIDEO_FRAME_HEIGHT(in);
    /* The output's planes in the library's order, which is GStreamer's. */
    void *planes[GST_VIDEO_MAX_PLANES] = {NULL};
    ptrdiff_t strides[GST_VIDEO_MAX_PLANES] = {0};
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(out); plane++) {
        planes[plane] = GST_VIDEO_FRAME_PLANE_DATA(out, plane);
        strides[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(out, plane);
    }
    const int code = ppm2uyvy_convert_frame_planes(GST_VIDEO_FRAME_PLANE_DATA(in, 0), GST_VIDEO_FRAME_PLANE_STRIDE(in, 0),
                                                   self->layout, width, height, planes, strides, &options);
    if (code != PPM2UYVY_OK) {
        /* The library wrote nothing; the buffer is dropped, not passed on. */
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", ppm2uyvy_strerror(code)),
                          ("ppm2uyvy_convert_frame_planes refused a %dx%d %s frame (code %d)", width, height,
                           GST_VIDEO_INFO_NAME(&in->info), code));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

/* GstVideoFilter's own transform passes the output buffer on unconverted,
 * with only a warning, when a frame cannot be mapped: here that is an
 * error, as is a frame that reaches past its buffer. */
static GstFlowReturn transform(GstBaseTransform *trans, GstBuffer *inbuf, GstBuffer *outbuf) {
    Ppm2uyvyConvert *self = PPM2UYVY_CONVERT(trans);
    GstVideoFilter *filter = GST_VIDEO_FILTER(trans);
    if (!filter->negotiated) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL), ("a buffer came before the caps were negotiated"));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    GstVideoFrame in, out;
    if (!map_frame(self, "input", &in, &filter->in_info, inbuf, GST_MAP_READ)) return GST_FLOW_ERROR;
    if (!map_frame(self, "output", &out, &filter->out_info, outbuf, GST_MAP_WRITE)) {
        gst_video_frame_unmap(&in);
        return GST_FLOW_ERROR;
    }
    const GstFlowReturn result = frame_fits(self, "input", &in) && frame_fits(self, "output", &out)
                                     ? transform_frame(filter, &in, &out)
                                     : GST_FLOW_ERROR;
    gst_video_frame_unmap(&out);
    gst_video_frame_unmap(&in);
    return result;
}

/* Caps refused before say nothing about a new start: forgotten on the way
 * down to READY. */
static gboolean stop(GstBaseTransform *trans) {
    gst_caps_replace(&PPM2UYVY_CONVERT(trans)->refused_caps, NULL);
    return TRUE;
}

/* The colorimetry open output caps get: BT.2100's for PQ or HLG input,
 * BT.2020's for input with its primaries, else the matrix by size, as
 * broadcast equipment reads it (BT.601 below 720 rows, with 625-line
 * primaries at 576, BT.709 from 720 on). */
static const char *preferred_colorimetry(const GstStructure *input) {
    GstVideoColorimetry colorimetry;
    const gchar *named = gst_structure_get_string(input, "colorimetry");
    if (named && gst_video_colorimetry_from_string(&colorimetry, named)) {
        if (colorimetry.transfer == GST_VIDEO_TRANSFER_SMPTE2084) return "bt2100-pq";
        if (colorimetry.transfer == GST_VIDEO_TRANSFER_ARIB_STD_B67) return "bt2100-hlg";
        if (colorimetry.primaries == GST_VIDEO_COLOR_PRIMARIES_BT2020) return "bt2020-10";
    }
    int height = 0;
    gst_structure_get_int(input, "height", &height);
    if (height >= 720) return "bt709";
    return height == 576 ? "2:4:16:3" : "bt601";
}

/* Output caps that leave colorimetry or siting open get a whole
 * colorimetry and "mpeg2", which say what is written. */
static GstCaps *fixate_caps(GstBaseTransform *trans, GstPadDirection direction, GstCaps *caps, GstCaps *othercaps) {
    if (direction == GST_PAD_SINK) {
        const char *colorimetry = preferred_colorimetry(gst_caps_get_structure(caps, 0));
        othercaps = gst_caps_make_writable(othercaps);
        for (guint i = 0; i < gst_caps_get_size(othercaps); i++) {
            GstStructure *structure = gst_caps_get_structure(othercaps, i);
            gst_structure_fixate_field_string(structure, "colorimetry", colorimetry);
            gst_structure_fixate_field_string(structure, "chroma-site", "mpeg2");
        }
    }
    return GST_BASE_TRANSFORM_CLASS(ppm2uyvy_convert_parent_class)->fixate_caps(trans, direction, caps, othercaps);
}

static void finalize(GObject *object) {
    gst_caps_replace(&PPM2UYVY_CONVERT(object)->refused_caps, NULL);
    G_OBJECT_CLASS(ppm2uyvy_convert_parent_class)->finalize(object);
}

static void ppm2uyvy_convert_class_init(Ppm2uyvyConvertClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    object_class->finalize = finalize;
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    g_object_class_install_property(
        object_class, PROP_CHROMA_EDGE,
        g_param_spec_enum("chroma-edge", "Chroma edge",
                          "The left neighbour of each row's first pair in the chroma filter",
                          chroma_edge_get_type(), PPM2UYVY_EDGE_REPEAT,
                          (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object_class, PROP_ROUNDING,
        g_param_spec_enum("rounding", "Rounding", "How each sample is rounded to its code", rounding_get_type(),
                          PPM2UYVY_ROUND_CARRY,
                          (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object_class, PROP_ALPHA,
        g_param_spec_enum("alpha", "Alpha",
                          "What frames with alpha become: the fill, the shaped fill or the key (a key has no alpha "
                          "plane: not with A422_10LE)",
                          alpha_get_type(), PPM2UYVY_FILL,
                          (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object_class, PROP_N_THREADS,
        g_param_spec_uint("n-threads", "Threads",
                          "Threads converting each frame, slices of its rows at once with the bytes of one: 0 as "
                          "many as the CPUs and the frame's size pay for, 1 the streaming thread alone",
                          PPM2UYVY_THREADS_AUTO, PPM2UYVY_MAX_THREADS, 1,
                          (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));

    gst_element_class_set_static_metadata(element_class, "ppm2uyvy converter", "Filter/Converter/Video",
                                          ELEMENT_DESCRIPTION, "The ppm2uyvy developers");
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                            gst_caps_from_string(EVEN_WIDTH_CAPS(SINK_FORMATS))));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                            gst_caps_from_string(EVEN_WIDTH_CAPS(SRC_FORMATS))));
    gst_type_mark_as_plugin_api(chroma_edge_get_type(), 0);
    gst_type_mark_as_plugin_api(rounding_get_type(), 0);
    gst_type_mark_as_plugin_api(alpha_get_type(), 0);

    GST_BASE_TRANSFORM_CLASS(klass)->transform_caps = transform_caps;
    GST_BASE_TRANSFORM_CLASS(klass)->fixate_caps = fixate_caps;
    GST_BASE_TRANSFORM_CLASS(klass)->transform = transform;
    GST_BASE_TRANSFORM_CLASS(klass)->stop = stop;
    GST_VIDEO_FILTER_CLASS(klass)->set_info = set_info;
    /* Called by transform above; GstVideoFilter also takes its presence to
     * mean that output goes to a buffer of its own, not in place. */
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame = transform_frame;
    GST_DEBUG_CATEGORY_INIT(ppm2uyvy_convert_debug, "ppm2uyvyconvert", 0, "ppm2uyvy converter");
}

static void ppm2uyvy_convert_init(Ppm2uyvyConvert *self) {
    self->chroma_edge = PPM2UYVY_EDGE_REPEAT;
    self->rounding = PPM2UYVY_ROUND_CARRY;
    self->alpha = PPM2UYVY_FILL;
    self->n_threads = 1;
}

static gboolean plugin_init(GstPlugin *plugin) {
    return gst_element_register(plugin, "ppm2uyvyconvert", GST_RANK_NONE, PPM2UYVY_TYPE_CONVERT);
}

/* The macro names PACKAGE, and leaves the descriptor's reserved fields to
 * their zero default. */
#define PACKAGE "ppm2uyvy"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, ppm2uyvy,
                  "Exact RGB to 4:2:2 conversion (UYVY, YUY2, v210) through libppm2uyvy", plugin_init,
                  PPM2UYVY_VERSION, "MIT/X11", "ppm2uyvy", "The ppm2uyvy project")
