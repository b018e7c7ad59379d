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
#include "convert_internal.h"

namespace ppm2uyvy {

namespace {

// Adds lane totals, lane j being sample j % kSumLanes of a run of whole
// pairs (kSumLanes samples hold whole pairs of every layout), to the sums
// by place, each times `factor` (64 for bytes on the 0..16320 scale).
void add_lanes(const uint32_t (&lanes)[kSumLanes], const layout_info& layout, size_t sample_bytes, uint32_t factor,
               convert_sums* sums) {
    const size_t pixel_samples = layout.bytes_per_pixel / sample_bytes;
    for (size_t j = 0; j < kSumLanes; ++j) {
        rgb_pixel& to = j / pixel_samples % 2 == 0 ? sums->even : sums->odd;
        const size_t at = j % pixel_samples * sample_bytes;
        const uint32_t value = lanes[j] * factor;
        // A grey sample is all three.
        if (at == layout.red) to.red += value;
        if (at == layout.green) to.green += value;
        if (at == layout.blue) to.blue += value;
    }
}

// Adds `count` samples of a byte or 16-bit layout, from the start of a pair
// and whole pairs, on the 0..`scale` scale.
void add_samples(const convert_path& path, const uint8_t* samples, size_t count, const layout_info& layout,
                 uint32_t scale, convert_sums* sums) {
    const size_t blocks = count / kSumLanes;
    uint32_t lanes[kSumLanes] = {};
    if (layout.kind == sample_kind::byte) {
        uint16_t narrow[kSumLanes] = {};
        path.sum_bytes(samples, blocks, narrow);
        for (size_t j = 0; j < kSumLanes; ++j) lanes[j] = narrow[j];
        for (size_t i = blocks * kSumLanes; i < count; ++i) lanes[i % kSumLanes] += samples[i];
        return add_lanes(lanes, layout, 1, scale / 255, sums);
    }
    path.sum_words(samples, blocks, layout.kind, scale, lanes);
    for (size_t i = blocks * kSumLanes; i < count; ++i) {
        const uint32_t value = layout.kind == sample_kind::big_word ? word_at<true>(samples + 2 * i)
                                                                    : word_at<false>(samples + 2 * i);
        lanes[i % kSumLanes] += rescale(value, 65535, scale);
    }
    add_lanes(lanes, layout, 2, 1, sums);
}

// Sums rows of pixels laid out as `layout` says, on the 0..`scale` scale.
void sum_rows(const convert_path& path, convert_sums* sums, const uint8_t* pixels, size_t columns, size_t rows,
              const layout_info& layout, uint32_t scale, convert_rounding rounding) {
    // A trailing odd pixel is no part of the output.
    const size_t paired = columns / 2 * 2;
    if (paired == 0 || rows == 0) return;
    const size_t row_bytes = layout.bytes_per_pixel * columns;
    for (size_t row = 0; row < rows; ++row) {
        const uint8_t* at = pixels + row * row_bytes;
        add_pixel(sums->firsts, layout_pixel(at, layout, 0, scale));
        add_pixel(sums->lasts, layout_pixel(at, layout, paired - 1, scale));
    }
    sums->last = layout_pixel(pixels + (rows - 1) * row_bytes, layout, paired - 1, scale);
    sums->rows += rows;
    // Nearest rounding hands on no fractions.
    if (rounding == convert_rounding::nearest) return;
    if (layout.kind == sample_kind::packed10) {
        // Three samples to a word: one pixel at a time.
        for (size_t row = 0; row < rows; ++row) {
            for (size_t i = 0; i < paired; ++i) {
                add_pixel(i % 2 == 0 ? sums->even : sums->odd, layout_pixel(pixels + row * row_bytes, layout, i, scale));
            }
        }
        return;
    }
    const size_t sample_bytes = layout.kind == sample_kind::byte ? 1 : 2;
    if (paired == columns) {
        // Even rows lie end to end as whole pairs.
        return add_samples(path, pixels, rows * row_bytes / sample_bytes, layout, scale, sums);
    }
    for (size_t row = 0; row < rows; ++row) {
        add_samples(path, pixels + row * row_bytes, paired * layout.bytes_per_pixel / sample_bytes, layout, scale, sums);
    }
}

}  // namespace

void convert_sum_rows_on(const convert_path& path, convert_sums* sums, const uint8_t* pixels, size_t columns,
                         size_t rows, const row_setup& setup) {
    const layout_info& layout = info_of(setup.layout);
    const uint32_t scale = precision_of(setup).sample_max;
    // A key's pixels are the grey image of alpha: where the layout has it,
    // its alpha read as all three samples (as it lies, so whole rows sum at
    // once), else white. A shaped fill's are made a piece at a time.
    if (setup.alpha == convert_alpha::key && layout.alpha != kOpaque) {
        layout_info alpha_as_grey = layout;
        alpha_as_grey.red = alpha_as_grey.green = alpha_as_grey.blue = layout.alpha;
        return sum_rows(path, sums, pixels, columns, rows, alpha_as_grey, scale, setup.rounding);
    }
    if (made_from_alpha(setup)) return convert_sum_made_rows(path, sums, pixels, columns, rows, setup);
    sum_rows(path, sums, pixels, columns, rows, layout, scale, setup.rounding);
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
