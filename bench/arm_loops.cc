// The row loops that bench/arm_estimate.sh measures with llvm-mca, each in a
// function of its own so that its loop is the only one there: the scalar
// reference's pair loop for each shape, and the NEON kernels, instantiated
// here from their sources. Cross-compiled for aarch64 and never run.
#include "../convert/row_neon.cc"
#include "../convert/row_scalar.cc"

namespace ppm2uyvy {

// Big-endian 16-bit RGB, as a 16-bit file's rows arrive, on the 0..`scale`
// scale: the scalar load with its sample kind fixed, as each kernel's loop
// has it. (The reference's own layout rows choose the kind inside the loop,
// and the model would count every choice's code as run.)
template <uint32_t scale>
struct rgb48be_row {
    const uint8_t* bytes;
};
template <uint32_t scale>
rgb_pixel pixel_at(rgb48be_row<scale> row, size_t i) {
    const uint8_t* p = row.bytes + 6 * i;
    return {load_sample(p, sample_kind::big_word, 0, scale), load_sample(p, sample_kind::big_word, 2, scale),
            load_sample(p, sample_kind::big_word, 4, scale)};
}

extern "C" {

void scalar_rgb24_to_uyvy(convert_state* state, const uint8_t* pixels, size_t columns, uint8_t* out,
                          const row_setup& setup) {
    convert_pairs(state, byte_row<3>{pixels, 0, 1, 2, 0}, columns, byte_sink{out, {0, 1, 2, 3}}, setup);
}

void scalar_bgra_to_uyvy(convert_state* state, const uint8_t* pixels, size_t columns, uint8_t* out,
                         const row_setup& setup) {
    convert_pairs(state, byte_row<4>{pixels, 2, 1, 0, 0}, columns, byte_sink{out, {0, 1, 2, 3}}, setup);
}

void scalar_grey8_to_uyvy(convert_state* state, const uint8_t* pixels, size_t columns, uint8_t* out,
                          const row_setup& setup) {
    convert_pairs(state, grey_row{pixels, 0}, columns, byte_sink{out, {0, 1, 2, 3}}, setup);
}

void scalar_rgb48_to_uyvy(convert_state* state, const uint8_t* pixels, size_t columns, uint8_t* out,
                          const row_setup& setup) {
    convert_pairs(state, rgb48be_row<255>{pixels}, columns, byte_sink{out, {0, 1, 2, 3}}, setup);
}

void scalar_rgb48_to_v210(convert_state* state, const uint8_t* pixels, size_t columns, uint8_t* out,
                          const row_setup& setup) {
    convert_pairs(state, rgb48be_row<16320>{pixels}, columns, v210_sink{out}, setup);
}

void neon_rgb24_to_uyvy(convert_state* state, const uint8_t* pixels, size_t columns, uint8_t* out,
                        const row_setup& setup) {
    convert_colour_steps<3, 0, false, false, format_shape::packed>(state, pixels, columns, convert_planes{{out}},
                                                                   setup);
}

void neon_bgra_to_uyvy(convert_state* state, const uint8_t* pixels, size_t columns, uint8_t* out,
                       const row_setup& setup) {
    convert_colour_steps<4, 0, false, false, format_shape::packed>(state, pixels, columns, convert_planes{{out}},
                                                                   setup);
}

void neon_grey8_to_uyvy(convert_state* state, const uint8_t* grey, size_t columns, uint8_t* out,
                        const row_setup& setup) {
    convert_grey_steps<false, format_shape::packed>(state, grey, columns, convert_planes{{out}}, setup);
}

void neon_rgb48_to_uyvy(convert_state* state, const uint8_t* pixels, size_t columns, uint8_t* out,
                        const row_setup& setup) {
    convert_colour_steps<6, 3, true, false, format_shape::packed>(state, pixels, columns, convert_planes{{out}}, setup);
}

void neon_rgb48_to_v210(convert_state* state, const uint8_t* pixels, size_t columns, uint8_t* out,
                        const row_setup& setup) {
    convert_ten_bit_steps<6, 3, true, false, format_shape::v210>(state, pixels, columns, convert_planes{{out}}, setup);
}

}  // extern "C"

}  // namespace ppm2uyvy
