// Rows that need alpha (a shaped fill, a key, or a format with an alpha
// plane), and rows of 32-bit samples of any maximum value. Each row is made
// a piece at a time on the stack (rescaled or premultiplied pixels, or the
// grey image of alpha), which a path's row functions then convert as any
// other pixels; the alpha plane is written beside them.
#include <algorithm>
#include <cstring>

#include "convert_internal.h"

namespace ppm2uyvy {

namespace {

// Pieces of whole v210 groups (48 pixels fill a group of 128 bytes), so
// that each piece starts where the one before ended in every format.
constexpr size_t kPiece = 384;
static_assert(kPiece % 48 == 0);

// Each colour sample c of a pixel with alpha a of maximum M, premultiplied.
constexpr uint32_t shaped(uint32_t c, uint32_t a, uint32_t max) { return (c * a + max / 2) / max; }

// The sample at `at` of a layout of 8-bit or 16-bit samples (in this
// machine's byte order or most significant byte first), a 16-bit one put
// there, and the samples' maximum.
template <sample_kind kind>
inline uint32_t sample_at(const uint8_t* at) {
    if constexpr (kind == sample_kind::byte) return at[0];
    return word_at<kind == sample_kind::big_word>(at);
}
template <sample_kind kind>
inline void put_sample(uint8_t* at, uint32_t value) {
    static_assert(kind != sample_kind::byte, "8-bit pixels are shaped by the paths");
    if constexpr (kind == sample_kind::big_word) {
        at[0] = static_cast<uint8_t>(value >> 8);
        at[1] = static_cast<uint8_t>(value);
    } else {
        const auto word = static_cast<uint16_t>(value);
        __builtin_memcpy(at, &word, sizeof word);
    }
}
template <sample_kind kind>
constexpr uint32_t kind_max = kind == sample_kind::byte ? 255 : 65535;

// The layouts with alpha: four samples a pixel, alpha first or last. Their
// loops are instantiated for each, so that every division is by a constant
// (a multiplication) and the samples' places are known.
template <sample_kind sample_kind_, size_t alpha_place>
struct alpha_layout {
    static constexpr sample_kind kind = sample_kind_;
    static constexpr uint32_t max = kind_max<kind>;
    static constexpr size_t sample_bytes = kind == sample_kind::byte ? 1 : 2;
    static constexpr size_t pixel_bytes = 4 * sample_bytes;
    static constexpr size_t alpha_offset = alpha_place * sample_bytes;
    static uint32_t alpha(const uint8_t* pixels, size_t i) {
        return sample_at<kind>(pixels + pixel_bytes * i + alpha_offset);
    }
};

// Calls `body` with the alpha_layout of a layout with alpha.
template <typename body_type>
void with_alpha_layout(const layout_info& layout, body_type body) {
    const bool first = layout.alpha == 0;
    switch (layout.kind) {
        case sample_kind::byte:
            return first ? body(alpha_layout<sample_kind::byte, 0>{}) : body(alpha_layout<sample_kind::byte, 3>{});
        case sample_kind::word:
            return first ? body(alpha_layout<sample_kind::word, 0>{}) : body(alpha_layout<sample_kind::word, 3>{});
        default:
            return first ? body(alpha_layout<sample_kind::big_word, 0>{})
                         : body(alpha_layout<sample_kind::big_word, 3>{});
    }
}

// shaped(c, a, 65535) without a division, as shape_bytes does bytes:
// x = c * a + 32768, then (x + (x >> 16)) >> 16, equal for every c and a
// of 16 bits (the tests hold it to the reference's division). Neither sum
// reaches 2^32.
inline uint32_t shaped_word(uint32_t c, uint32_t a) {
    const uint32_t x = c * a + 32768;
    return (x + (x >> 16)) >> 16;
}

// A piece of a layout with alpha, premultiplied, in the same layout: every
// sample but alpha times alpha over the maximum; 8-bit pixels by the path's
// own loop.
void shape_piece(const convert_path& path, const uint8_t* pixels, const layout_info& layout, size_t count,
                 uint8_t* out) {
    if (layout.kind == sample_kind::byte) return path.shape_bytes(pixels, layout.alpha, count, out);
    with_alpha_layout(layout, [&](auto shape) {
        using pixel = decltype(shape);
        // 16-bit pixels; the 8-bit ones went to the path above.
        if constexpr (pixel::kind != sample_kind::byte) {
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* in = pixels + pixel::pixel_bytes * i;
                uint8_t* to = out + pixel::pixel_bytes * i;
                const uint32_t a = pixel::alpha(pixels, i);
                for (size_t k = 0; k < 4; ++k) {
                    const uint32_t c = sample_at<pixel::kind>(in + k * pixel::sample_bytes);
                    put_sample<pixel::kind>(to + k * pixel::sample_bytes, shaped_word(c, a));
                }
                put_sample<pixel::kind>(to + pixel::alpha_offset, a);
            }
        }
    });
}

// The grey image of a piece's alpha, in the grey layout of the same
// maximum value: 8-bit or 16-bit (in the layout's byte order). A layout
// without alpha is opaque: white, which grey8 says at any maximum value.
convert_layout key_piece(const uint8_t* pixels, const layout_info& layout, size_t count, uint8_t* out) {
    if (layout.alpha == kOpaque) {
        std::memset(out, 0xFF, count);
        return convert_layout::grey8;
    }
    if (layout.kind == sample_kind::byte) {
        // The alpha's place a constant, and the rows apart, so that the
        // loop vectorises (as shuffles of whole vectors).
        with_alpha_layout(layout, [&](auto shape) {
            using pixel = decltype(shape);
            const uint8_t* __restrict from = pixels + pixel::alpha_offset;
            uint8_t* __restrict to = out;
            const size_t n = count;  // a local, which no store can change
            for (size_t i = 0; i < n; ++i) to[i] = from[4 * i];
        });
        return convert_layout::grey8;
    }
    for (size_t i = 0; i < count; ++i) std::memcpy(out + 2 * i, pixels + layout.bytes_per_pixel * i + layout.alpha, 2);
    return layout.kind == sample_kind::big_word ? convert_layout::grey16be : convert_layout::grey16;
}

// Alpha of maximum M at full range in the alpha plane: (a * 255 + M / 2) / M
// in a byte, or (a * 1023 + M / 2) / M in a little-endian word. Inlined,
// with M a constant where the layout fixes it.
template <typename alpha_of>
inline __attribute__((always_inline)) void put_alpha(uint8_t* plane, size_t count, uint32_t max,
                                                     bool ten_bit_plane, alpha_of alpha) {
    for (size_t i = 0; i < count; ++i) {
        if (!ten_bit_plane) {
            plane[i] = static_cast<uint8_t>(rescale(alpha(i), max, 255));
            continue;
        }
        const uint32_t value = rescale(alpha(i), max, 1023);
        plane[2 * i] = static_cast<uint8_t>(value);
        plane[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
}

// The alpha plane of a piece of a layout.
void alpha_plane_piece(const uint8_t* pixels, const layout_info& layout, size_t count, bool ten_bit_plane,
                       uint8_t* plane) {
    if (layout.alpha == kOpaque) {
        return put_alpha(plane, count, 255, ten_bit_plane, [](size_t) { return 255u; });
    }
    with_alpha_layout(layout, [&](auto shape) {
        using pixel = decltype(shape);
        put_alpha(plane, count, pixel::max, ten_bit_plane, [&](size_t i) { return pixel::alpha(pixels, i); });
    });
}

// The setup of the colour planes' row functions, and where the alpha plane
// of a piece from pixel `done` starts (null for a format without one).
row_setup colour_setup(const row_setup& setup) {
    row_setup colour = setup;
    colour.format = info_of(setup.format).colour;
    return colour;
}

uint8_t* alpha_plane(const convert_planes& output, convert_format format, size_t done) {
    const format_info& info = info_of(format);
    if (!has_alpha_plane(info)) return nullptr;
    return skip_pixels(output, format, done).plane[info.planes - 1];
}

}  // namespace

bool needs_alpha(const row_setup& setup) {
    return setup.alpha != convert_alpha::fill || has_alpha_plane(info_of(setup.format));
}

void shape_pixels_on(const convert_path& path, const uint8_t* pixels, convert_layout layout, size_t count,
                     uint8_t* out) {
    shape_piece(path, pixels, info_of(layout), count, out);
}

bool made_from_alpha(const row_setup& setup) {
    return setup.alpha == convert_alpha::key ||
           (setup.alpha == convert_alpha::shaped && info_of(setup.layout).alpha != kOpaque);
}

// Each row's pieces are made as convert_alpha_bytes_row makes them and
// summed as rows of their own, which gives their pairs' sums; the row's
// first and last pixels are its first piece's first and its last piece's
// last.
void convert_sum_made_rows(const convert_path& path, convert_sums* sums, const uint8_t* pixels, size_t columns,
                           size_t rows, const row_setup& setup) {
    const layout_info& layout = info_of(setup.layout);
    alignas(64) uint8_t scratch[8 * kPiece];
    const size_t pairs_end = columns / 2 * 2;
    for (size_t row = 0; row < rows && pairs_end > 0; ++row) {
        const uint8_t* row_pixels = pixels + row * layout.bytes_per_pixel * columns;
        for (size_t done = 0; done < pairs_end; done += kPiece) {
            const size_t piece = std::min(pairs_end - done, kPiece);
            const uint8_t* at = row_pixels + layout.bytes_per_pixel * done;
            row_setup made = setup;
            made.alpha = convert_alpha::fill;
            if (setup.alpha == convert_alpha::key) {
                made.layout = key_piece(at, layout, piece, scratch);
            } else {
                shape_piece(path, at, layout, piece, scratch);
            }
            convert_sums piece_sums{};
            convert_sum_rows_on(path, &piece_sums, scratch, piece, 1, made);
            add_pixel(sums->even, piece_sums.even);
            add_pixel(sums->odd, piece_sums.odd);
            if (done == 0) add_pixel(sums->firsts, piece_sums.firsts);
            if (done + piece == pairs_end) {
                add_pixel(sums->lasts, piece_sums.lasts);
                sums->last = piece_sums.last;
            }
        }
        ++sums->rows;
    }
}

void convert_alpha_bytes_row(const convert_path& path, convert_state* state, const uint8_t* pixels,
                             size_t columns, const convert_planes& output, const row_setup& setup) {
    const layout_info& layout = info_of(setup.layout);
    const bool ten_bit_plane = ten_bit(info_of(setup.format));
    row_setup piece_setup = colour_setup(setup);
    alignas(64) uint8_t scratch[8 * kPiece];
    const size_t pairs_end = columns / 2 * 2;
    for (size_t done = 0; done < pairs_end; done += kPiece) {
        const size_t piece = std::min(pairs_end - done, kPiece);
        const uint8_t* at = pixels + layout.bytes_per_pixel * done;
        const uint8_t* source = at;
        piece_setup.layout = setup.layout;
        if (setup.alpha == convert_alpha::key) {
            piece_setup.layout = key_piece(at, layout, piece, scratch);
            source = scratch;
        } else if (setup.alpha == convert_alpha::shaped && layout.alpha != kOpaque) {
            shape_piece(path, at, layout, piece, scratch);
            source = scratch;
        }
        bytes_row_function(path, piece_setup)(state, source, piece, skip_pixels(output, setup.format, done),
                                              piece_setup);
        piece_setup.edge = convert_chroma_edge::carry;
        if (uint8_t* plane = alpha_plane(output, setup.format, done)) {
            alpha_plane_piece(at, layout, piece, ten_bit_plane, plane);
        }
    }
}

void convert_samples_on(const convert_path& path, convert_state* state, const rgb_pixel* pixels,
                        const uint32_t* alpha, uint32_t max_value, const uint16_t* table, size_t columns,
                        const convert_planes& output, const row_setup& setup) {
    const format_info& format = info_of(setup.format);
    const uint32_t scale = format.precision.sample_max;
    row_setup piece_setup = colour_setup(setup);
    const convert_row_function row = row_function(path, piece_setup.format);
    // Samples already on the scale are taken as they are, and opaque ones
    // are not shaped (which leaves every sample as it is), so that
    // convert_row's samples beyond the scale wrap exactly as they would there.
    const bool rescaled = max_value != scale;
    const bool shape = setup.alpha == convert_alpha::shaped && alpha != nullptr;
    const bool key = setup.alpha == convert_alpha::key;
    // Nothing to do to the samples: the row as it is.
    if (!rescaled && !shape && !key && !has_alpha_plane(format)) {
        return row(state, pixels, columns, output, piece_setup);
    }
    const size_t pairs_end = columns / 2 * 2;
    const auto alpha_of = [&](size_t i) { return alpha != nullptr ? alpha[i] : max_value; };
    // The pieces, each rescaled (and shaped or keyed) on the stack; one loop
    // for each way of rescaling, so that none is chosen sample by sample.
    const auto convert_pieces = [&](auto to_scale) {
        rgb_pixel scaled[kPiece];
        for (size_t done = 0; done < pairs_end; done += kPiece) {
            const size_t piece = std::min(pairs_end - done, kPiece);
            for (size_t i = 0; i < piece; ++i) {
                const rgb_pixel& p = pixels[done + i];
                if (key) {
                    const uint32_t a = to_scale(alpha_of(done + i));
                    scaled[i] = {a, a, a};
                } else if (shape) {
                    const uint32_t a = alpha[done + i];
                    scaled[i] = {to_scale(shaped(p.red, a, max_value)), to_scale(shaped(p.green, a, max_value)),
                                 to_scale(shaped(p.blue, a, max_value))};
                } else {
                    scaled[i] = {to_scale(p.red), to_scale(p.green), to_scale(p.blue)};
                }
            }
            row(state, scaled, piece, skip_pixels(output, setup.format, done), piece_setup);
            piece_setup.edge = convert_chroma_edge::carry;
            if (uint8_t* plane = alpha_plane(output, setup.format, done)) {
                put_alpha(plane, piece, max_value, ten_bit(format), [&](size_t i) { return alpha_of(done + i); });
            }
        }
    };
    if (!rescaled) {
        convert_pieces([](uint32_t value) { return value; });
    } else if (table != nullptr) {
        // Every 16-bit value has an entry (those above the maximum value,
        // which no valid sample reaches, are 0).
        convert_pieces([&](uint32_t value) { return uint32_t{table[value & 0xFFFF]}; });
    } else {
        convert_pieces([&](uint32_t value) { return rescale(value, max_value, scale); });
    }
}

}  // namespace ppm2uyvy
