// The reference row converters: every other row function must match them.
// Both are one loop over pairs: of 32-bit pixels, or of 8-bit ones in any
// layout.
#include <array>

#include "convert_internal.h"

namespace ppm2uyvy {

namespace {

// A sum's low 16 bits are the fraction its output byte drops; bits 16..23
// are that byte.
uint32_t carry(uint32_t sum) { return sum & 0xFFFF; }
uint8_t output_byte(uint32_t sum, int32_t offset) {
    return static_cast<uint8_t>((sum >> 16) + static_cast<uint32_t>(offset));
}

// Pixel `i` of a row in each shape.
rgb_pixel pixel_at(const rgb_pixel* row, size_t i) { return row[i]; }
template <size_t bytes_per_pixel>
struct byte_row {
    const uint8_t* bytes;
    uint8_t red, green, blue;
};
template <size_t bytes_per_pixel>
rgb_pixel pixel_at(byte_row<bytes_per_pixel> row, size_t i) {
    const uint8_t* p = row.bytes + bytes_per_pixel * i;
    return {p[row.red], p[row.green], p[row.blue]};
}

// A grey pixel is red = green = blue, so its weighted sum is the sample
// times the weights' sum (the same in wrapping arithmetic).
struct grey_row {
    const uint8_t* samples;
};
struct grey_pixel {
    uint32_t sample;
};
grey_pixel pixel_at(grey_row row, size_t i) { return {row.samples[i]}; }
uint32_t weigh(grey_pixel p, const weight_set& w) { return p.sample * static_cast<uint32_t>(sum(w)); }
void begin_row(convert_state* state, const row_setup& setup, grey_pixel first) {
    begin_row(state, setup, rgb_pixel{first.sample, first.sample, first.sample});
}

template <typename row_type>
void convert_pairs(convert_state* state, row_type input, size_t columns, uint8_t* output,
                   const row_setup& setup) {
    if (columns >= 2) begin_row(state, setup, pixel_at(input, 0));
    // Copies, which the output's byte stores cannot alias.
    const matrix_weights w = *setup.weights;
    // Where each of Cb, Y0, Cr, Y1 goes within its pair's four bytes.
    std::array<uint8_t, 4> place{};
    for (uint8_t k = 0; k < 4; ++k) place[order_pattern(setup)[k]] = k;
    uint32_t last_luma = state->last_luma;
    uint32_t cb_sum = state->cb_sum;
    uint32_t cr_sum = state->cr_sum;
    uint32_t cb_tail = static_cast<uint32_t>(state->cb_tail);
    uint32_t cr_tail = static_cast<uint32_t>(state->cr_tail);

    for (size_t pair = 0; pair < columns / 2; ++pair) {
        const auto first = pixel_at(input, 2 * pair);
        const auto second = pixel_at(input, 2 * pair + 1);

        const uint32_t luma0 = weigh(first, w.luma) + carry(last_luma);
        const uint32_t luma1 = weigh(second, w.luma) + carry(luma0);
        const uint32_t cb1 = weigh(second, w.cb_quarter);
        const uint32_t cr1 = weigh(second, w.cr_quarter);
        cb_sum = cb_tail + weigh(first, w.cb_half) + cb1 + carry(cb_sum);
        cr_sum = cr_tail + weigh(first, w.cr_half) + cr1 + carry(cr_sum);

        uint8_t* out = output + 4 * pair;
        out[place[0]] = output_byte(cb_sum, kChromaOffset);
        out[place[1]] = output_byte(luma0, kLumaOffset);
        out[place[2]] = output_byte(cr_sum, kChromaOffset);
        out[place[3]] = output_byte(luma1, kLumaOffset);

        last_luma = luma1;
        cb_tail = cb1;
        cr_tail = cr1;
    }

    state->last_luma = last_luma;
    state->cb_sum = cb_sum;
    state->cr_sum = cr_sum;
    state->cb_tail = static_cast<int32_t>(cb_tail);
    state->cr_tail = static_cast<int32_t>(cr_tail);
}

}  // namespace

void convert_row_scalar(convert_state* state, const rgb_pixel* input, size_t columns,
                        uint8_t* output, const row_setup& setup) {
    convert_pairs(state, input, columns, output, setup);
}

void convert_bytes_row_scalar(convert_state* state, const uint8_t* pixels, size_t columns,
                              uint8_t* output, const row_setup& setup) {
    const layout_info& layout = kLayouts[static_cast<size_t>(setup.layout)];
    if (layout.bytes_per_pixel == 1) {
        convert_pairs(state, grey_row{pixels}, columns, output, setup);
    } else if (layout.bytes_per_pixel == 3) {
        convert_pairs(state, byte_row<3>{pixels, layout.red, layout.green, layout.blue}, columns,
                      output, setup);
    } else {
        convert_pairs(state, byte_row<4>{pixels, layout.red, layout.green, layout.blue}, columns,
                      output, setup);
    }
}

}  // namespace ppm2uyvy
