// Chooses the row functions once, from what the CPU supports, unless a
// caller names a path; resolves each call's options and layout into the
// data the row functions take.
#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "convert_internal.h"

namespace ppm2uyvy {

namespace {

// Every path built in, the slowest first.
constexpr const convert_path* kBuiltPaths[] = {
    &kScalarPath,
#if defined(__x86_64__)
    &kAvx2Path,
    &kAvx512Path,
#elif defined(__aarch64__)
    &kNeonPath,
#endif
};

// Holds copies, not pointers to the built paths, so that detect_paths can fill their empty
// entries. Only the first `count` entries are set, still in the order of slowest first.
struct path_table {
    convert_path paths[std::size(kBuiltPaths)];
    size_t count;
};

// A path's empty entries taken from the path below it.
template <typename entry>
void fill(entry* mine, entry below) {
    if (*mine == nullptr) *mine = below;
}

// The calls inside go to the template above, one function pointer at a time. A kernel added to
// format_kernels needs its line here, or it stays null on a path that has none of its own.
void fill(format_kernels* mine, const format_kernels& below) {
    fill(&mine->row, below.row);
    fill(&mine->rgb24_row, below.rgb24_row);
    fill(&mine->rgb32_row, below.rgb32_row);
    fill(&mine->grey8_row, below.grey8_row);
    fill(&mine->wide_row, below.wide_row);
}

// For the four kernel groups the overload above is preferred to the template, so a path may lack
// single kernels within a group and not just whole groups.
void fill(convert_path* mine, const convert_path& below) {
    fill(&mine->packed, below.packed);
    fill(&mine->planes, below.planes);
    fill(&mine->v210, below.v210);
    fill(&mine->ten_bit_planes, below.ten_bit_planes);
    fill(&mine->shape_bytes, below.shape_bytes);
    fill(&mine->sum_bytes, below.sum_bytes);
    fill(&mine->sum_words, below.sum_words);
}

// The paths this CPU runs, each filled from the one below; and the one in
// use to begin with: the path PPM2UYVY_SIMD names, where this CPU runs it,
// else the fastest.
path_table table;
// Starts as chosen, so an unset or empty PPM2UYVY_SIMD counts as honoured; only a refused name
// changes it.
convert_path_choice environment_choice = convert_path_chosen;
// Points into `table` and is null until detect_paths has run, so callers go through paths() before
// reading it.
const convert_path* default_path = nullptr;

// Searches only the paths kept for this CPU, ignoring case. The pointer stays good for the
// program's life, as entries never move or change after detection.
const convert_path* named(const char* name) {
    for (size_t i = 0; i < table.count; ++i) {
        if (strcasecmp(table.paths[i].name, name) == 0) return &table.paths[i];
    }
    return nullptr;
}

// Every path's name, built here or not, for telling a name this machine
// cannot run from one that names nothing.
constexpr const char* kPathNames[] = {"scalar", "avx2", "avx512", "neon"};

// Why a name that no path this CPU runs has cannot be chosen.
convert_path_choice refusal_of(const char* name) {
    // Reached only after named() has failed, so a match here means the path exists but was not
    // built in or cannot run on this CPU.
    for (const char* known : kPathNames) {
        if (strcasecmp(known, name) == 0) return convert_path_unsupported;
    }
    return convert_path_unknown;
}

void detect_paths() {
    for (const convert_path* path : kBuiltPaths) {
        // A path left out is also skipped as a source of entries: the next one is filled from the
        // last path kept.
        if (!path->runs_here()) continue;
        convert_path& added = table.paths[table.count] = *path;
        // One step down is enough because the path below is already filled: an entry empty in both
        // avx512 and avx2 arrives here as the scalar one that avx2 took.
        if (table.count > 0) fill(&added, table.paths[table.count - 1]);
        ++table.count;
    }
    // The last path kept is the fastest, given the order of kBuiltPaths. This relies on at least
    // one path running here, as scalar does everywhere; with a count of 0 the index would wrap.
    default_path = &table.paths[table.count - 1];
    const char* forced = std::getenv("PPM2UYVY_SIMD");
    if (forced == nullptr || *forced == '\0') return;
    if (const convert_path* path = named(forced)) {
        default_path = path;
    } else {
        // default_path keeps the fastest path; the refusal is only recorded, for
        // convert_path_from_environment to report.
        environment_choice = refusal_of(forced);
    }
}

// Detected once, on first use (so callers from other static initialisers
// are safe), with pthread_once rather than a function-local static, whose
// guard would need the C++ runtime in a C program's link.
pthread_once_t detected = PTHREAD_ONCE_INIT;

const path_table& paths() {
    // Returns only once detection is complete, even when another thread is doing it. Nothing
    // writes the table afterwards, so it is then read without a lock.
    pthread_once(&detected, detect_paths);
    return table;
}

// The path the row functions use: the default, unless convert_use_path
// named another. Frames may be converted from many threads at once.
std::atomic<const convert_path*> path_in_use{nullptr};

const convert_path& active() {
    // Loaded once per call, so a row is converted on one path even if convert_use_path runs
    // meanwhile. A non-null pointer skips paths(), and the acquire, paired with the release in
    // convert_use_path, is what makes the table's contents visible.
    const convert_path* path = path_in_use.load(std::memory_order_acquire);
    if (path != nullptr) return *path;
    paths();
    return *default_path;
}

// v210 rows end in zeros after their last group, to a multiple of 128
// bytes.
void pad_row(convert_format format, size_t columns, const convert_planes& output) {
    if (format != convert_format::v210) return;
    // The groups must never take more than the row's bytes, or the unsigned subtraction below
    // would wrap. A piece of 48 pixels fills its 128 bytes exactly and gets no zeros, which is why
    // v210 rows can be converted in such pieces.
    const size_t groups = v210_group_bytes(columns);
    std::memset(output.plane[0] + groups, 0, convert_row_bytes(convert_format::v210, columns) - groups);
}

}  // namespace

// The header's extern declaration gives this array external linkage, which constexpr alone would
// not. Other files index it, so the count there must match the entries here.
constexpr convert_format_name convert_format_names[convert_format_name_count] = {
    {"uyvy", convert_format::uyvy},           {"yuyv", convert_format::yuyv},
    {"yuy2", convert_format::yuyv},           {"yvyu", convert_format::yvyu},
    {"vyuy", convert_format::vyuy},           {"v210", convert_format::v210},
    {"yuv422p", convert_format::yuv422p},     {"yuv422p10", convert_format::yuv422p10},
    {"nv16", convert_format::nv16},           {"p210", convert_format::p210},
    {"uyva", convert_format::uyva},           {"yuva422p", convert_format::yuva422p},
    {"yuva422p10", convert_format::yuva422p10},
};

// Every format goes by its own name, listed in the formats' order.
static_assert([] {
    // `next` is the format whose own name is awaited. An alias does not advance it: at "yuy2" it
    // is already 2 while yuyv is 1. A format missing or out of order leaves it short of the count.
    size_t next = 0;
    for (const convert_format_name& named : convert_format_names) {
        if (static_cast<size_t>(named.format) == next) ++next;
    }
    return next == convert_format_count;
}());

size_t convert_row_bytes(convert_format format, size_t columns, size_t plane) {
    const format_info& info = info_of(format);
    // Tested before group_bytes is indexed, and it makes a plane the format lacks zero bytes long.
    if (plane >= info.planes) return 0;
    // Rounds up to whole blocks of 48 pixels in 128 bytes: 1280 columns give 1327 / 48 = 27
    // blocks, so 3456 bytes.
    if (format == convert_format::v210) return (columns + 47) / 48 * 128;
    // Dividing first drops an incomplete group at the end of the row.
    return columns / info.group_pixels * info.group_bytes[plane];
}

size_t convert_plane_count(convert_format format) { return info_of(format).planes; }

bool convert_ten_bit(convert_format format) { return ten_bit(info_of(format)); }

bool convert_has_alpha_plane(convert_format format) { return has_alpha_plane(info_of(format)); }

std::span<const convert_path> convert_paths() { return {paths().paths, paths().count}; }

const char* convert_path_in_use() { return active().name; }

convert_path_choice convert_path_from_environment() {
    // Without this a call made before any conversion would report the initial value, not what the
    // variable led to.
    paths();
    return environment_choice;
}

convert_path_choice convert_use_path(const char* name) {
    // Detection must come first, as named() finds nothing in an empty table.
    paths();
    const convert_path* path = named(name);
    // path_in_use is left alone, so a refused name keeps the path used until now.
    if (path == nullptr) return refusal_of(name);
    path_in_use.store(path, std::memory_order_release);
    return convert_path_chosen;
}

// Bit depth and plane count decide the group: v210 is the one 10-bit format with a single plane.
// uyva counts as planar, since its alpha is a second plane, although its colour is packed.
const format_kernels& kernels_for(const convert_path& path, convert_format format) {
    const format_info& info = info_of(format);
    if (ten_bit(info)) return info.planes > 1 ? path.ten_bit_planes : path.v210;
    return info.planes > 1 ? path.planes : path.packed;
}

convert_row_function row_function(const convert_path& path, convert_format format) {
    return kernels_for(path, format).row;
}

convert_bytes_function bytes_row_function(const convert_path& path, const row_setup& setup) {
    const format_kernels& kernels = kernels_for(path, setup.format);
    const layout_info& layout = info_of(setup.layout);
    // Asked before the pixel's size, which alone would mislead: an x2rgb10 pixel takes four bytes,
    // as an rgba one does.
    if (layout.kind != sample_kind::byte) return kernels.wide_row;
    // Byte order plays no part in the choice: rgb24 and bgr24 share a kernel, which is handed the
    // setup to tell them apart.
    switch (layout.bytes_per_pixel) {
        case 3:
            return kernels.rgb24_row;
        case 4:
            return kernels.rgb32_row;
        default:
            return kernels.grey8_row;
    }
}

void convert_bytes_on(const convert_path& path, convert_state* state, const uint8_t* pixels, size_t columns,
                      const convert_planes& output, const row_setup& setup) {
    // The plain kernels below take no account of alpha, so rows that need it leave here, with the
    // path passed on.
    if (needs_alpha(setup)) return convert_alpha_bytes_row(path, state, pixels, columns, output, setup);
    bytes_row_function(path, setup)(state, pixels, columns, output, setup);
}

void convert_scaled_on(const convert_path& path, convert_state* state, const rgb_pixel* input, size_t columns,
                       const convert_planes& output, const row_setup& setup) {
    if (needs_alpha(setup)) {
        // The input is already on the format's scale, so naming that scale's top as the maximum
        // leaves samples unchanged: 100 of 255 gives (100 * 255 + 127) / 255 = 100. The first null
        // means no alpha, so opaque pixels; the second, no lookup table.
        const uint32_t scale = info_of(setup.format).precision.sample_max;
        return convert_samples_on(path, state, input, nullptr, scale, nullptr, columns, output, setup);
    }
    row_function(path, setup.format)(state, input, columns, output, setup);
}

void convert_samples_row(convert_state* state, const rgb_pixel* input, const uint32_t* alpha, uint32_t max_value,
                         size_t columns, const convert_planes& output, convert_options options) {
    // The samples come already unpacked; rgb24 is passed because make_row_setup takes a layout.
    const row_setup setup = make_row_setup(options, convert_layout::rgb24);
    convert_samples_on(active(), state, input, alpha, max_value, nullptr, columns, output, setup);
    pad_row(options.format, columns, output);
}

void convert_make_scale(convert_scale* scale, uint32_t max_value, convert_format format) {
    scale->max_value = max_value;
    scale->scale = info_of(format).precision.sample_max;
    // Keeps the loop inside the table's 65536 entries. max_value itself must be at least 1, as it
    // is the divisor.
    const uint32_t last = std::min<uint32_t>(max_value, 0xFFFF);
    for (uint32_t value = 0; value <= last; ++value) {
        // For a maximum of 1023 and a scale of 255, the value 512 becomes (130560 + 511) / 1023 =
        // 128. Even the 10-bit scale's top, 16320, fits 16 bits.
        scale->sample[value] = static_cast<uint16_t>(rescale(value, max_value, scale->scale));
    }
    // Leaves no entry unset above the maximum; with a maximum of 65535 the range is empty.
    std::fill(scale->sample + last + 1, std::end(scale->sample), uint16_t{0});
}

void convert_samples_row(convert_state* state, const rgb_pixel* input, const uint32_t* alpha,
                         const convert_scale& scale, size_t columns, const convert_planes& output,
                         convert_options options) {
    const row_setup setup = make_row_setup(options, convert_layout::rgb24);
    // A scale made for another format's scale divides instead.
    const bool fits = scale.scale == info_of(options.format).precision.sample_max;
    convert_samples_on(active(), state, input, alpha, scale.max_value, fits ? scale.sample : nullptr, columns,
                       output, setup);
    pad_row(options.format, columns, output);
}

void convert_row(convert_state* state, const rgb_pixel* input, size_t columns,
                 const convert_planes& output, convert_options options) {
    convert_scaled_on(active(), state, input, columns, output, make_row_setup(options, convert_layout::rgb24));
    pad_row(options.format, columns, output);
}

void convert_pixels_row(convert_state* state, const uint8_t* pixels, convert_layout layout,
                        size_t columns, const convert_planes& output, convert_options options) {
    // The setup is rebuilt for each row and nothing shared is written, so threads may convert rows
    // at once if each has its own state and output.
    convert_bytes_on(active(), state, pixels, columns, output, make_row_setup(options, layout));
    pad_row(options.format, columns, output);
}

bool convert_shape_pixels(const uint8_t* pixels, convert_layout layout, size_t count, uint8_t* out) {
    // On false `out` is untouched, so the caller must go on with `pixels`.
    if (info_of(layout).alpha == kOpaque) return false;
    shape_pixels_on(active(), pixels, layout, count, out);
    return true;
}

void convert_sum_rows(convert_sums* sums, const uint8_t* pixels, convert_layout layout, size_t columns,
                      size_t rows, convert_options options) {
    // Takes its setup from the same options and layout as convert_pixels_row, so the sums match
    // the rows converted later.
    convert_sum_rows_on(active(), sums, pixels, columns, rows, make_row_setup(options, layout));
}

void convert_row(convert_state* state, const rgb_pixel* input, size_t columns, uint8_t* output,
                 convert_options options) {
    // Only the first plane is set and the other three are null, so options.format must have a
    // single plane.
    convert_row(state, input, columns, convert_planes{{output}}, options);
}

void convert_row(convert_state* state, const rgb_pixel* input, size_t columns, uint8_t* output) {
    convert_row(state, input, columns, output, convert_options{});
}

void convert_pixels_row(convert_state* state, const uint8_t* pixels, convert_layout layout,
                        size_t columns, uint8_t* output, convert_options options) {
    // The same single-plane limit holds here.
    convert_pixels_row(state, pixels, layout, columns, convert_planes{{output}}, options);
}

void convert_rgb24_row(convert_state* state, const uint8_t* rgb, size_t columns,
                       uint8_t* output) {
    convert_pixels_row(state, rgb, convert_layout::rgb24, columns, output, convert_options{});
}

void convert_grey8_row(convert_state* state, const uint8_t* grey, size_t columns,
                       uint8_t* output) {
    convert_pixels_row(state, grey, convert_layout::grey8, columns, output, convert_options{});
}

}  // namespace ppm2uyvy
