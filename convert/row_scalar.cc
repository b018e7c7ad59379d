// The reference row converters: every other row function must match them.
// All three are one loop over pairs, reading their pixels in three layouts.
#include "convert_internal.h"

namespace ppm2uyvy {

namespace {

// All arithmetic is 32-bit and wraps, hence unsigned. A sum's low 16 bits are
// the fraction its output byte drops; bits 16..23 are that byte.
uint32_t carry(uint32_t sum) { return sum & 0xFFFF; }
uint8_t output_byte(uint32_t sum, int32_t offset) {
    return static_cast<uint8_t>((sum >> 16) + static_cast<uint32_t>(offset));
}

uint32_t weigh(const rgb_pixel& p, int32_t red, int32_t green, int32_t blue) {
    return static_cast<uint32_t>(red) * p.red + static_cast<uint32_t>(green) * p.green +
           static_cast<uint32_t>(blue) * p.blue;
}

// Pixel `i` of a row in each layout.
rgb_pixel pixel_at(const rgb_pixel* row, size_t i) { return row[i]; }
rgb_pixel pixel_at(const uint8_t* rgb, size_t i) {
    return {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
}
struct grey_row {
    const uint8_t* samples;
};
rgb_pixel pixel_at(grey_row grey, size_t i) {
    return {grey.samples[i], grey.samples[i], grey.samples[i]};
}

template <typename row_type>
void convert_pairs(convert_state* state, row_type input, size_t columns, uint8_t* output) {
    uint32_t last_luma = state->last_luma;
    uint32_t cb_sum = state->cb_sum;
    uint32_t cr_sum = state->cr_sum;
    uint32_t cb_tail = static_cast<uint32_t>(state->cb_tail);
    uint32_t cr_tail = static_cast<uint32_t>(state->cr_tail);

    for (size_t pair = 0; pair < columns / 2; ++pair) {
        const rgb_pixel first = pixel_at(input, 2 * pair);
        const rgb_pixel second = pixel_at(input, 2 * pair + 1);

        const uint32_t luma0 = weigh(first, kLumaRed, kLumaGreen, kLumaBlue) + carry(last_luma);
        const uint32_t luma1 = weigh(second, kLumaRed, kLumaGreen, kLumaBlue) + carry(luma0);
        const uint32_t cb1 = weigh(second, kCbQuarterRed, kCbQuarterGreen, kCbQuarterBlue);
        const uint32_t cr1 = weigh(second, kCrQuarterRed, kCrQuarterGreen, kCrQuarterBlue);
        cb_sum = cb_tail + weigh(first, kCbHalfRed, kCbHalfGreen, kCbHalfBlue) + cb1 + carry(cb_sum);
        cr_sum = cr_tail + weigh(first, kCrHalfRed, kCrHalfGreen, kCrHalfBlue) + cr1 + carry(cr_sum);

        uint8_t* out = output + 4 * pair;
        out[0] = output_byte(cb_sum, kChromaOffset);
        out[1] = output_byte(luma0, kLumaOffset);
        out[2] = output_byte(cr_sum, kChromaOffset);
        out[3] = output_byte(luma1, kLumaOffset);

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
                        uint8_t* output) {
    convert_pairs(state, input, columns, output);
}

void convert_rgb24_row_scalar(convert_state* state, const uint8_t* rgb, size_t columns,
                              uint8_t* output) {
    convert_pairs(state, rgb, columns, output);
}

void convert_grey8_row_scalar(convert_state* state, const uint8_t* grey, size_t columns,
                              uint8_t* output) {
    convert_pairs(state, grey_row{grey}, columns, output);
}

}  // namespace ppm2uyvy
