// The C interface: checks a frame's arguments, then converts it row by row
// with the row functions the program uses, so both give the same bytes.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "convert_internal.h"
#include "ppm2uyvy.h"

namespace {

using ppm2uyvy::convert_layout;

// Each ppm2uyvy_layout's converter layout, by its number.
constexpr std::pair<ppm2uyvy_layout, convert_layout> kFrameLayouts[] = {
    {PPM2UYVY_RGB24, convert_layout::rgb24},     {PPM2UYVY_BGR24, convert_layout::bgr24},
    {PPM2UYVY_RGBA, convert_layout::rgba},       {PPM2UYVY_BGRA, convert_layout::bgra},
    {PPM2UYVY_ARGB, convert_layout::argb},       {PPM2UYVY_ABGR, convert_layout::abgr},
    {PPM2UYVY_GRAY8, convert_layout::grey8},     {PPM2UYVY_RGB48, convert_layout::rgb48},
    {PPM2UYVY_GRAY16, convert_layout::grey16},   {PPM2UYVY_X2RGB10, convert_layout::x2rgb10},
    {PPM2UYVY_RGBA64, convert_layout::rgba64},   {PPM2UYVY_ARGB64, convert_layout::argb64},
    {PPM2UYVY_RGBX, convert_layout::rgbx},       {PPM2UYVY_BGRX, convert_layout::bgrx},
    {PPM2UYVY_XRGB, convert_layout::xrgb},       {PPM2UYVY_XBGR, convert_layout::xbgr},
};
constexpr int kLayoutCount = static_cast<int>(std::size(kFrameLayouts));
static_assert([] {
    for (int i = 0; i < kLayoutCount; ++i) {
        if (kFrameLayouts[i].first != i) return false;
    }
    return true;
}());

// Its matrices, chroma edges, formats and roundings are the converter's, in
// the same order.
static_assert(PPM2UYVY_BT2020 + 1 == ppm2uyvy::convert_matrix_count &&
              PPM2UYVY_BT2020 == static_cast<int>(ppm2uyvy::convert_matrix::bt2020));
static_assert(PPM2UYVY_EDGE_REPEAT == static_cast<int>(ppm2uyvy::convert_chroma_edge::repeat));
static_assert(PPM2UYVY_YUVA422P10 + 1 == ppm2uyvy::convert_format_count &&
              PPM2UYVY_V210 == static_cast<int>(ppm2uyvy::convert_format::v210) &&
              PPM2UYVY_YUV422P == static_cast<int>(ppm2uyvy::convert_format::yuv422p) &&
              PPM2UYVY_YUV422P10 == static_cast<int>(ppm2uyvy::convert_format::yuv422p10) &&
              PPM2UYVY_NV16 == static_cast<int>(ppm2uyvy::convert_format::nv16) &&
              PPM2UYVY_P210 == static_cast<int>(ppm2uyvy::convert_format::p210) &&
              PPM2UYVY_UYVA == static_cast<int>(ppm2uyvy::convert_format::uyva) &&
              PPM2UYVY_YUVA422P == static_cast<int>(ppm2uyvy::convert_format::yuva422p) &&
              PPM2UYVY_YUVA422P10 == static_cast<int>(ppm2uyvy::convert_format::yuva422p10));
static_assert(PPM2UYVY_ROUND_NEAREST == static_cast<int>(ppm2uyvy::convert_rounding::nearest));
static_assert(PPM2UYVY_FILL_SHAPED == static_cast<int>(ppm2uyvy::convert_alpha::shaped) &&
              PPM2UYVY_KEY == static_cast<int>(ppm2uyvy::convert_alpha::key));

// The options struct as versions 2 and 3 laid it out, which end before
// `alpha` and before `threads`.
constexpr size_t kVersion2Bytes = offsetof(ppm2uyvy_options, alpha);
static_assert(kVersion2Bytes == 5 * sizeof(int));
constexpr size_t kVersion3Bytes = offsetof(ppm2uyvy_options, threads);
static_assert(kVersion3Bytes == 6 * sizeof(int));

constexpr ppm2uyvy_options kDefaults = PPM2UYVY_OPTIONS_INIT;

constexpr const char* kMessages[] = {
    "success",
    "a source or destination buffer is NULL",
    "the width is odd (each pair of pixels shares its chroma)",
    "the width or height is below 0",
    "a stride is shorter than its row",
    "the frame's size in bytes overflows",
    "the pixel layout is unknown",
    "an option has an unknown value",
};
static_assert(std::size(kMessages) == 1 - PPM2UYVY_ERROR_UNKNOWN_OPTION);

// Whether `height` rows of `row_bytes`, `stride` apart, fit the address
// space; |stride| must cover a row.
int check_rows(ptrdiff_t row_bytes, ptrdiff_t stride, int height) {
    if (stride == PTRDIFF_MIN) return PPM2UYVY_ERROR_SIZE_OVERFLOW;
    const ptrdiff_t step = stride < 0 ? -stride : stride;
    if (step < row_bytes) return PPM2UYVY_ERROR_SHORT_STRIDE;
    // A zero step (rows of no bytes) keeps every row at one address.
    if (height > 1 && step > 0 && static_cast<ptrdiff_t>(height - 1) > (PTRDIFF_MAX - row_bytes) / step) {
        return PPM2UYVY_ERROR_SIZE_OVERFLOW;
    }
    return PPM2UYVY_OK;
}

bool known_format(int format) { return format >= PPM2UYVY_UYVY && format <= PPM2UYVY_YUVA422P10; }

// The caller's options, as many fields as its version has and the defaults
// for the rest: a version-2 struct is too short to read `alpha` from (and
// so is any struct whose version is refused), a version-3 one `threads`.
ppm2uyvy_options options_given(const ppm2uyvy_options* options) {
    ppm2uyvy_options chosen = kDefaults;
    if (options == nullptr) return chosen;
    std::memcpy(&chosen, options,
                options->version >= 4 ? sizeof chosen : options->version == 3 ? kVersion3Bytes : kVersion2Bytes);
    return chosen;
}

// A row's bytes in 64 bits, where an int width cannot overflow them.
uint64_t plane_row_bytes(int format, int width, size_t plane) {
    return ppm2uyvy::convert_row_bytes(static_cast<ppm2uyvy::convert_format>(format), static_cast<uint64_t>(width),
                                       plane);
}

int check_frame(const void* src, ptrdiff_t src_stride, int layout, int width, int height,
                void* const planes[], const ptrdiff_t strides[], const ppm2uyvy_options& options) {
    if (src == nullptr || planes == nullptr || strides == nullptr) return PPM2UYVY_ERROR_NULL_BUFFER;
    if (width < 0 || height < 0) return PPM2UYVY_ERROR_NEGATIVE_SIZE;
    if (width % 2 != 0) return PPM2UYVY_ERROR_ODD_WIDTH;
    if (layout < 0 || layout >= kLayoutCount) return PPM2UYVY_ERROR_UNKNOWN_LAYOUT;
    const bool key_with_alpha_plane = options.alpha == PPM2UYVY_KEY && known_format(options.format) &&
                                      ppm2uyvy::convert_has_alpha_plane(
                                          static_cast<ppm2uyvy::convert_format>(options.format));
    if (options.version < 2 || options.version > PPM2UYVY_OPTIONS_VERSION || options.matrix < PPM2UYVY_BT601 ||
        options.matrix > PPM2UYVY_BT2020 || options.chroma_edge < PPM2UYVY_EDGE_CARRY ||
        options.chroma_edge > PPM2UYVY_EDGE_REPEAT || !known_format(options.format) ||
        options.rounding < PPM2UYVY_ROUND_CARRY || options.rounding > PPM2UYVY_ROUND_NEAREST ||
        options.alpha < PPM2UYVY_FILL || options.alpha > PPM2UYVY_KEY || key_with_alpha_plane ||
        options.threads < 0 || options.threads > PPM2UYVY_MAX_THREADS) {
        return PPM2UYVY_ERROR_UNKNOWN_OPTION;
    }
    const size_t plane_count = ppm2uyvy::convert_plane_count(static_cast<ppm2uyvy::convert_format>(options.format));
    for (size_t plane = 0; plane < plane_count; ++plane) {
        if (planes[plane] == nullptr) return PPM2UYVY_ERROR_NULL_BUFFER;
    }
    // Row sizes held to what a pointer difference can span.
    const uint64_t source_row =
        uint64_t{ppm2uyvy::info_of(kFrameLayouts[layout].second).bytes_per_pixel} * static_cast<uint64_t>(width);
    if (source_row > PTRDIFF_MAX) return PPM2UYVY_ERROR_SIZE_OVERFLOW;
    for (size_t plane = 0; plane < plane_count; ++plane) {
        if (plane_row_bytes(options.format, width, plane) > PTRDIFF_MAX) return PPM2UYVY_ERROR_SIZE_OVERFLOW;
    }
    if (const int error = check_rows(static_cast<ptrdiff_t>(source_row), src_stride, height)) return error;
    for (size_t plane = 0; plane < plane_count; ++plane) {
        const auto row = static_cast<ptrdiff_t>(plane_row_bytes(options.format, width, plane));
        if (const int error = check_rows(row, strides[plane], height)) return error;
    }
    return PPM2UYVY_OK;
}

// A frame checked: its source rows, its planes and its options.
struct frame_rows {
    const uint8_t* source;
    ptrdiff_t source_stride;
    convert_layout layout;
    size_t width;
    size_t height;
    void* const* planes;
    const ptrdiff_t* strides;
    ppm2uyvy::convert_options options;

    const uint8_t* row(size_t y) const { return source + static_cast<ptrdiff_t>(y) * source_stride; }
};

// Rows [first, end) of the frame, from *state, which is left after them.
void convert_rows(const frame_rows& frame, size_t first, size_t end, ppm2uyvy::convert_state* state) {
    const size_t plane_count = ppm2uyvy::convert_plane_count(frame.options.format);
    for (size_t y = first; y < end; ++y) {
        ppm2uyvy::convert_planes output{};
        for (size_t plane = 0; plane < plane_count; ++plane) {
            output.plane[plane] =
                static_cast<uint8_t*>(frame.planes[plane]) + static_cast<ptrdiff_t>(y) * frame.strides[plane];
        }
        ppm2uyvy::convert_pixels_row(state, frame.row(y), frame.layout, frame.width, output, frame.options);
    }
}

// With PPM2UYVY_THREADS_AUTO, a thread for each this many pixels at most:
// starting one costs some tens of microseconds, about what converting a
// tenth of these takes.
constexpr size_t kPixelsPerThread = 1 << 19;

// The threads a frame is converted on: as asked, no more than it has rows;
// automatic, as many as the CPUs this process may use and its size pay for.
size_t threads_for(int asked, const frame_rows& frame) {
    size_t most = static_cast<size_t>(asked);
    if (asked == PPM2UYVY_THREADS_AUTO) {
        cpu_set_t cpus;
        const size_t usable =
            sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<size_t>(CPU_COUNT(&cpus)) : 1;
        // Rows of a checked frame are small enough to multiply.
        most = std::min(usable, frame.width * frame.height / kPixelsPerThread);
    }
    return std::clamp<size_t>(std::min(most, frame.height), 1, PPM2UYVY_MAX_THREADS);
}

// A frame converted in slices: what its threads share, under `lock`. The
// library's own threads wait on POSIX's primitives, as it links no C++
// runtime.
struct frame_slices {
    const frame_rows* frame;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    size_t slices = 0;  // published once the threads are started
    size_t summed = 0;
    ppm2uyvy::convert_sums sums[PPM2UYVY_MAX_THREADS] = {};
};

// Slice k of the frame: summed, and once every slice is, converted from the
// frame's start state advanced by the sums of the slices above it, which
// gives the bytes of one thread.
void convert_slice(frame_slices* shared, size_t k) {
    const frame_rows& frame = *shared->frame;
    pthread_mutex_lock(&shared->lock);
    while (shared->slices == 0) pthread_cond_wait(&shared->changed, &shared->lock);
    const size_t slices = shared->slices;
    pthread_mutex_unlock(&shared->lock);
    if (k >= slices) return;
    const size_t first = frame.height * k / slices;
    const size_t end = frame.height * (k + 1) / slices;
    // The last slice's sums lead nowhere.
    ppm2uyvy::convert_sums sums{};
    for (size_t y = first; y < end && k + 1 < slices; ++y) {
        ppm2uyvy::convert_sum_rows(&sums, frame.row(y), frame.layout, frame.width, 1, frame.options);
    }
    pthread_mutex_lock(&shared->lock);
    shared->sums[k] = sums;
    ++shared->summed;
    pthread_cond_broadcast(&shared->changed);
    while (shared->summed < slices) pthread_cond_wait(&shared->changed, &shared->lock);
    pthread_mutex_unlock(&shared->lock);
    ppm2uyvy::convert_state state{};
    for (size_t j = 0; j < k; ++j) ppm2uyvy::convert_advance(&state, shared->sums[j], frame.options);
    convert_rows(frame, first, end, &state);
}

struct slice_thread {
    frame_slices* shared;
    size_t index;
    pthread_t id;
};

void* run_slice(void* context) {
    const auto* thread = static_cast<const slice_thread*>(context);
    convert_slice(thread->shared, thread->index);
    return nullptr;
}

// Converts the frame in up to `threads` slices of rows at once, one on the
// calling thread; threads that cannot be started leave their slices to
// those that could.
void convert_in_slices(const frame_rows& frame, size_t threads) {
    frame_slices shared;
    shared.frame = &frame;
    slice_thread started[PPM2UYVY_MAX_THREADS];
    size_t count = 1;  // the calling thread's slice 0
    for (; count < threads; ++count) {
        started[count] = {&shared, count, {}};
        if (pthread_create(&started[count].id, nullptr, run_slice, &started[count]) != 0) break;
    }
    pthread_mutex_lock(&shared.lock);
    shared.slices = count;
    pthread_cond_broadcast(&shared.changed);
    pthread_mutex_unlock(&shared.lock);
    convert_slice(&shared, 0);
    for (size_t k = 1; k < count; ++k) pthread_join(started[k].id, nullptr);
    pthread_cond_destroy(&shared.changed);
    pthread_mutex_destroy(&shared.lock);
}

// One frame into its planes: the one conversion both entry points share.
int convert_frame(const void* src, ptrdiff_t src_stride, ppm2uyvy_layout layout_given, int width, int height,
                  void* const planes[], const ptrdiff_t strides[], const ppm2uyvy_options* options) {
    // A C caller may pass any int as the layout, so it is read as one.
    static_assert(sizeof layout_given == sizeof(int));
    int layout;
    std::memcpy(&layout, &layout_given, sizeof layout);
    const ppm2uyvy_options chosen = options_given(options);
    if (const int error = check_frame(src, src_stride, layout, width, height, planes, strides, chosen)) {
        return error;
    }
    const ppm2uyvy::convert_options row_options{
        static_cast<ppm2uyvy::convert_matrix>(chosen.matrix),
        static_cast<ppm2uyvy::convert_chroma_edge>(chosen.chroma_edge),
        static_cast<ppm2uyvy::convert_format>(chosen.format),
        static_cast<ppm2uyvy::convert_rounding>(chosen.rounding),
        static_cast<ppm2uyvy::convert_alpha>(chosen.alpha)};
    // Nothing to convert: no row's address is even formed.
    if (width == 0 || height == 0) return PPM2UYVY_OK;
    const frame_rows frame{static_cast<const uint8_t*>(src), src_stride, kFrameLayouts[layout].second,
                           static_cast<size_t>(width), static_cast<size_t>(height), planes, strides, row_options};
    const size_t threads = threads_for(chosen.threads, frame);
    if (threads > 1) {
        convert_in_slices(frame, threads);
    } else {
        // One frame is one image: one state, rows top to bottom.
        ppm2uyvy::convert_state state{};
        convert_rows(frame, 0, frame.height, &state);
    }
    return PPM2UYVY_OK;
}

}  // namespace

extern "C" int ppm2uyvy_convert_frame(const void* src, ptrdiff_t src_stride, ppm2uyvy_layout layout, int width,
                                      int height, void* dst, ptrdiff_t dst_stride, const ppm2uyvy_options* options) {
    if (dst == nullptr) return PPM2UYVY_ERROR_NULL_BUFFER;
    // The planar formats need more than one destination.
    if (options != nullptr && known_format(options->format) &&
        ppm2uyvy::convert_plane_count(static_cast<ppm2uyvy::convert_format>(options->format)) > 1) {
        return PPM2UYVY_ERROR_UNKNOWN_OPTION;
    }
    void* const planes[] = {dst};
    const ptrdiff_t strides[] = {dst_stride};
    return convert_frame(src, src_stride, layout, width, height, planes, strides, options);
}

extern "C" int ppm2uyvy_convert_frame_planes(const void* src, ptrdiff_t src_stride, ppm2uyvy_layout layout,
                                             int width, int height, void* const planes[], const ptrdiff_t strides[],
                                             const ppm2uyvy_options* options) {
    return convert_frame(src, src_stride, layout, width, height, planes, strides, options);
}

extern "C" ptrdiff_t ppm2uyvy_row_bytes(int format, int width, int plane) {
    if (!known_format(format)) return PPM2UYVY_ERROR_UNKNOWN_OPTION;
    if (width < 0) return PPM2UYVY_ERROR_NEGATIVE_SIZE;
    if (width % 2 != 0) return PPM2UYVY_ERROR_ODD_WIDTH;
    if (plane < 0) return 0;
    const uint64_t bytes = plane_row_bytes(format, width, static_cast<size_t>(plane));
    if (bytes > PTRDIFF_MAX) return PPM2UYVY_ERROR_SIZE_OVERFLOW;
    return static_cast<ptrdiff_t>(bytes);
}

extern "C" const char* ppm2uyvy_strerror(int code) {
    // Compared, not negated: -INT_MIN overflows.
    constexpr int kCodes = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);
    if (code > 0 || code <= -kCodes) return "unknown error code";
    return kMessages[-code];
}

extern "C" const char* ppm2uyvy_format_name(int index, int* format, int* bits) {
    if (index < 0 || static_cast<size_t>(index) >= ppm2uyvy::convert_format_name_count) return nullptr;
    const ppm2uyvy::convert_format_name& named = ppm2uyvy::convert_format_names[index];
    if (format != nullptr) *format = static_cast<int>(named.format);
    if (bits != nullptr) *bits = ppm2uyvy::convert_ten_bit(named.format) ? 10 : 8;
    return named.name;
}

extern "C" const char* ppm2uyvy_version(void) { return PPM2UYVY_VERSION; }
