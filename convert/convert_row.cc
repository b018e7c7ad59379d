#include "convert.h"

namespace {

// Weights in units of 2^-16 for samples on a 0..255 scale.
//
// Luma is BT.601 at studio range (16..235 spans 219 steps), so each weight is
// 219/255 of the BT.601 coefficient, times 65536, rounded:
//   0.299 * 219/255 * 65536 = 16828.9 -> 16829
//   0.587 * 219/255 * 65536 = 33038.6 -> 33039
//   0.114 * 219/255 * 65536 =  6416.4 ->  6416
// They sum to 56284, so white (255) lands on 235 + 36/65536: that small
// excess is what the fraction feedback accumulates over long white runs.
constexpr uint32_t kLumaRed = 16829;
constexpr uint32_t kLumaGreen = 33039;
constexpr uint32_t kLumaBlue = 6416;

// Chroma is filtered 1/4, 1/2, 1/4 over (previous pixel, first, second pixel
// of the pair). The weights are near half and a quarter of BT.601's 8-bit Cb
// and Cr (224/255 of -0.1687, -0.3313, +0.5 for Cb and of +0.5, -0.4187,
// -0.0813 for Cr), i.e. near -4857, -9535, +14392 and +14392, -12052, -2341
// for the half weights. They are not derived: these exact integers define the
// output format. Each set sums to zero, so grey carries no colour difference.
constexpr uint32_t kCbHalfRed = static_cast<uint32_t>(-4853);
constexpr uint32_t kCbHalfGreen = static_cast<uint32_t>(-9530);
constexpr uint32_t kCbHalfBlue = 14383;
constexpr uint32_t kCbQuarterRed = static_cast<uint32_t>(-2426);
constexpr uint32_t kCbQuarterGreen = static_cast<uint32_t>(-4765);
constexpr uint32_t kCbQuarterBlue = 7191;
constexpr uint32_t kCrHalfRed = 14386;
constexpr uint32_t kCrHalfGreen = static_cast<uint32_t>(-12046);
constexpr uint32_t kCrHalfBlue = static_cast<uint32_t>(-2340);
constexpr uint32_t kCrQuarterRed = 7193;
constexpr uint32_t kCrQuarterGreen = static_cast<uint32_t>(-6023);
constexpr uint32_t kCrQuarterBlue = static_cast<uint32_t>(-1170);

// Luma sits on 16, chroma on 128.
constexpr uint8_t kLumaOffset = 16;
constexpr uint8_t kChromaOffset = 128;

// All arithmetic is 32-bit and wraps, hence unsigned. A sum's low 16 bits are
// the fraction its output byte drops; bits 16..23 are that byte.
uint32_t carry(uint32_t sum) { return sum & 0xFFFF; }
uint8_t output_byte(uint32_t sum, uint8_t offset) {
    return static_cast<uint8_t>((sum >> 16) + offset);
}

uint32_t weigh(const rgb_pixel& p, uint32_t red, uint32_t green, uint32_t blue) {
    return red * p.red + green * p.green + blue * p.blue;
}

}  // namespace

void convert_row(convert_state* state, const rgb_pixel* input, size_t columns,
                 uint8_t* output) {
    uint32_t last_luma = state->last_luma;
    uint32_t cb_sum = state->cb_sum;
    uint32_t cr_sum = state->cr_sum;
    uint32_t cb_tail = static_cast<uint32_t>(state->cb_tail);
    uint32_t cr_tail = static_cast<uint32_t>(state->cr_tail);

    for (size_t pair = 0; pair < columns / 2; ++pair) {
        const rgb_pixel& first = input[2 * pair];
        const rgb_pixel& second = input[2 * pair + 1];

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
