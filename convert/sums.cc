// Sums over rows from which the state that converting them leaves follows,
// so that slices of an image convert at once, each from the state the rows
// above it leave.
//
// With carry rounding each sum hands on only its fraction, the low F bits
// (16, or 20 at 10 bits): luma0 = Y(p0) + (last & mask), so modulo 2^F the
// last luma sum is the one before the rows plus the luma term of every
// pixel. A pair's Cb sum is the tail (the quarter term of the pixel on its
// left), its first pixel's half term, its second's quarter term and the
// last Cb sum's fraction; so modulo 2^F the last Cb sum grows by every
// pair's terms and tails. The tails are the quarter terms of every odd
// pixel but the last one, and the one handed in (carry edge) or, with the
// repeat edge, each row's first pixel in place of the pixel before the row.
// Every term is linear in R, G and B, so sums by colour and by place in the
// pair (with each row's first and last pixel) give them all, and the
// wrapping 32-bit arithmetic the converters use keeps them exact modulo
// 2^F. With nearest rounding no fraction is handed on: only the tail is,
// which the last pixel gives.
#include <algorithm>

#include "convert_internal.h"

namespace ppm2uyvy {

namespace {

void add(rgb_pixel& to, const rgb_pixel& pixel) {
    to.red += pixel.red;
    to.green += pixel.green;
    to.blue += pixel.blue;
}

// Adds `count` bytes of pixels of a byte layout, from the start of a pair
// and whole pairs, to the sums by place, each times `factor` (64 for the
// 0..16320 scale).
void add_bytes(const convert_path& path, const uint8_t* bytes, size_t count, const layout_info& layout,
               uint32_t factor, convert_sums* sums) {
    // kSumLanes holds whole pairs, so a lane (and a byte past the last
    // whole block, by its index) keeps one sample of one place.
    uint16_t lanes[kSumLanes] = {};
    const size_t blocks = count / kSumLanes;
    path.sum_bytes(bytes, blocks, lanes);
    uint32_t places[kSumLanes];
    for (size_t j = 0; j < kSumLanes; ++j) places[j] = lanes[j];
    for (size_t i = blocks * kSumLanes; i < count; ++i) places[i % kSumLanes] += bytes[i];
    const size_t pixel_bytes = layout.bytes_per_pixel;
    for (size_t j = 0; j < kSumLanes; ++j) {
        rgb_pixel& to = j / pixel_bytes % 2 == 0 ? sums->even : sums->odd;
        const size_t at = j % pixel_bytes;
        const uint32_t value = places[j] * factor;
        // A grey byte is all three.
        if (at == layout.red) to.red += value;
        if (at == layout.green) to.green += value;
        if (at == layout.blue) to.blue += value;
    }
}

// One row's pixels of a layout that is not bytes, to the sums by place.
void add_row(const convert_path& path, const uint8_t* row, size_t pixels, const layout_info& layout,
             uint32_t scale, convert_sums* sums) {
    if (scale != 255) {
        // 16-bit and 10-bit samples on the 0..16320 scale: one at a time.
        for (size_t i = 0; i < pixels; ++i) add(i % 2 == 0 ? sums->even : sums->odd, layout_pixel(row, layout, i, scale));
        return;
    }
    // Rescaled to 8 bits as the 8-bit formats' kernels take them, a piece
    // of whole blocks on the stack at a time.
    const bool colour = layout.red != layout.green;
    const layout_info& narrowed = info_of(colour ? convert_layout::rgb24 : convert_layout::grey8);
    constexpr size_t kPiece = 16 * kSumLanes;  // pixels: whole blocks in either
    uint8_t bytes[3 * kPiece];
    for (size_t done = 0; done < pixels; done += kPiece) {
        const size_t piece = std::min(kPiece, pixels - done);
        path.narrow_samples(row + layout.bytes_per_pixel * done, layout, piece, bytes);
        add_bytes(path, bytes, narrowed.bytes_per_pixel * piece, narrowed, 1, sums);
    }
}

}  // namespace

void convert_sum_rows_on(const convert_path& path, convert_sums* sums, const uint8_t* pixels, size_t columns,
                         size_t rows, const row_setup& setup) {
    // A trailing odd pixel is no part of the output.
    const size_t paired = columns / 2 * 2;
    if (paired == 0 || rows == 0) return;
    const layout_info& layout = info_of(setup.layout);
    const uint32_t scale = precision_of(setup).sample_max;
    const size_t row_bytes = layout.bytes_per_pixel * columns;
    for (size_t row = 0; row < rows; ++row) {
        const uint8_t* at = pixels + row * row_bytes;
        add(sums->firsts, layout_pixel(at, layout, 0, scale));
        add(sums->lasts, layout_pixel(at, layout, paired - 1, scale));
    }
    sums->last = layout_pixel(pixels + (rows - 1) * row_bytes, layout, paired - 1, scale);
    sums->rows += rows;
    // Nearest rounding hands on no fractions.
    if (setup.rounding == convert_rounding::nearest) return;
    if (layout.kind == sample_kind::byte && paired == columns) {
        // Even rows of bytes lie end to end as whole pairs.
        return add_bytes(path, pixels, rows * row_bytes, layout, scale / 255, sums);
    }
    for (size_t row = 0; row < rows; ++row) {
        const uint8_t* at = pixels + row * row_bytes;
        if (layout.kind == sample_kind::byte) {
            add_bytes(path, at, layout.bytes_per_pixel * paired, layout, scale / 255, sums);
        } else {
            add_row(path, at, paired, layout, scale, sums);
        }
    }
}

void convert_advance(convert_state* state, const convert_sums& sums, convert_options options) {
    if (sums.rows == 0) return;
    const matrix_weights& w = kMatrices[static_cast<size_t>(options.matrix)];
    const bool repeat = options.chroma_edge == convert_chroma_edge::repeat;
    state->last_luma += weigh(sums.even, w.luma) + weigh(sums.odd, w.luma);
    const auto chroma = [&](uint32_t* sum, int32_t* tail, const weight_set& half, const weight_set& quarter) {
        // The left neighbours' quarter terms that the rows' pairs took.
        const uint32_t tails = weigh(sums.odd, quarter) +
                               (repeat ? weigh(sums.firsts, quarter) - weigh(sums.lasts, quarter)
                                       : static_cast<uint32_t>(*tail) - weigh(sums.last, quarter));
        *sum += tails + weigh(sums.even, half) + weigh(sums.odd, quarter);
        *tail = static_cast<int32_t>(weigh(sums.last, quarter));
    };
    chroma(&state->cb_sum, &state->cb_tail, w.cb_half, w.cb_quarter);
    chroma(&state->cr_sum, &state->cr_tail, w.cr_half, w.cr_quarter);
}

}  // namespace ppm2uyvy
