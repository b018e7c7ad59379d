// The reference row converters: every other row function must match them.
// Both are one loop over pairs: of 32-bit pixels, or of pixels in any
// layout, to either output precision.
#include <array>

#include "convert_internal.h"

namespace ppm2uyvy {

namespace {

// Pixel `i` of a row in each shape, on the output's scale.
rgb_pixel pixel_at(const rgb_pixel* row, size_t i) { return row[i]; }

// 8-bit samples, moved up by 6 bits (times 64) for the 0..16320 scale.
template <size_t bytes_per_pixel>
struct byte_row {
    const uint8_t* bytes;
    uint8_t red, green, blue;
    uint32_t shift;
};
template <size_t bytes_per_pixel>
rgb_pixel pixel_at(byte_row<bytes_per_pixel> row, size_t i) {
    const uint8_t* p = row.bytes + bytes_per_pixel * i;
    return {uint32_t{p[row.red]} << row.shift, uint32_t{p[row.green]} << row.shift,
            uint32_t{p[row.blue]} << row.shift};
}

// Any layout, each sample rescaled as it is read.
struct layout_row {
    const uint8_t* bytes;
    layout_info info;
    uint32_t scale;
};
rgb_pixel pixel_at(const layout_row& row, size_t i) {
    return layout_pixel(row.bytes, row.info, i, row.scale);
}

// A grey pixel is red = green = blue, so its weighted sum is the sample
// times the weights' sum (the same in wrapping arithmetic).
struct grey_row {
    const uint8_t* samples;
    uint32_t shift;
};
struct grey_pixel {
    uint32_t sample;
};
grey_pixel pixel_at(grey_row row, size_t i) { return {uint32_t{row.samples[i]} << row.shift}; }
uint32_t weigh(grey_pixel p, const weight_set& w) { return p.sample * static_cast<uint32_t>(sum(w)); }
void begin_row(convert_state* state, const row_setup& setup, grey_pixel first) {
    begin_row(state, setup, rgb_pixel{first.sample, first.sample, first.sample});
}

// Where the samples of each pair go: four bytes in the format's order, or
// v210 words, three samples to a word and four words to three pairs.
struct byte_sink {
    uint8_t* out;
    std::array<uint8_t, 4> place;  // of Cb, Y0, Cr, Y1 within the pair's bytes

    void put(size_t pair, const std::array<uint32_t, 4>& samples) {
        for (size_t k = 0; k < samples.size(); ++k) out[4 * pair + place[k]] = static_cast<uint8_t>(samples[k]);
    }
    void finish(size_t) {}
};

struct v210_sink {
    uint8_t* out;
    std::array<uint32_t, 12> group{};  // Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Cb2 Y4 Cr2 Y5

    void put(size_t pair, const std::array<uint32_t, 4>& samples) {
        for (size_t k = 0; k < samples.size(); ++k) group[4 * (pair % 3) + k] = samples[k];
        if (pair % 3 == 2) pack(pair / 3);
    }
    // A last group of one or two pairs has zeros for the pixels past them.
    void finish(size_t pairs) {
        if (pairs % 3 == 0) return;
        for (size_t k = 4 * (pairs % 3); k < group.size(); ++k) group[k] = 0;
        pack(pairs / 3);
    }
    void pack(size_t index) {
        uint8_t* words = out + 16 * index;
        for (size_t w = 0; w < 4; ++w) {
            const uint32_t word = group[3 * w] | group[3 * w + 1] << 10 | group[3 * w + 2] << 20;
            for (size_t b = 0; b < 4; ++b) words[4 * w + b] = static_cast<uint8_t>(word >> 8 * b);
        }
    }
};

// The planar formats: each pair's two Y samples to the Y plane, its Cb and
// Cr to theirs (or side by side in one plane), a byte each at 8 bits, a
// little-endian word each at 10, shifted up as the format says.
struct plane_sink {
    uint8_t* luma;
    uint8_t* cb;
    uint8_t* cr;
    size_t chroma_step;  // samples from one pair's Cb (or Cr) to the next's
    size_t cr_first;     // Cr's first sample in its plane: 1 after Cb in pairs
    size_t sample_bytes;
    uint32_t shift;

    void store(uint8_t* plane, size_t index, uint32_t sample) const {
        const uint32_t value = sample << shift;
        plane[sample_bytes * index] = static_cast<uint8_t>(value);
        if (sample_bytes == 2) plane[2 * index + 1] = static_cast<uint8_t>(value >> 8);
    }
    void put(size_t pair, const std::array<uint32_t, 4>& samples) {
        store(cb, chroma_step * pair, samples[0]);
        store(luma, 2 * pair, samples[1]);
        store(cr, chroma_step * pair + cr_first, samples[2]);
        store(luma, 2 * pair + 1, samples[3]);
    }
    void finish(size_t) {}
};

template <typename row_type, typename sink_type>
void convert_pairs(convert_state* state, row_type input, size_t columns, sink_type sink,
                   const row_setup& setup) {
    if (columns >= 2) begin_row(state, setup, pixel_at(input, 0));
    // A copy, which the output's stores cannot alias.
    const matrix_weights w = *setup.weights;
    const output_precision p = precision_of(setup);
    // What each sum hands on to the next of its component: its fraction
    // (the bits below its output sample), or with nearest rounding nothing
    // but the half unit that makes the next sum round to nearest.
    const bool nearest = setup.rounding == convert_rounding::nearest;
    const uint32_t kept = nearest ? 0 : (1u << p.fraction_bits) - 1;
    const uint32_t half = nearest ? 1u << (p.fraction_bits - 1) : 0;
    const auto carry = [=](uint32_t sum) { return (sum & kept) + half; };
    const auto sample = [=](uint32_t sum, uint32_t offset) {
        return ((sum >> p.fraction_bits) + offset) & p.code_mask;
    };
    uint32_t last_luma = state->last_luma;
    uint32_t cb_sum = state->cb_sum;
    uint32_t cr_sum = state->cr_sum;
    uint32_t cb_tail = static_cast<uint32_t>(state->cb_tail);
    uint32_t cr_tail = static_cast<uint32_t>(state->cr_tail);

    const size_t pairs = columns / 2;
    for (size_t pair = 0; pair < pairs; ++pair) {
        const auto first = pixel_at(input, 2 * pair);
        const auto second = pixel_at(input, 2 * pair + 1);

        const uint32_t luma0 = weigh(first, w.luma) + carry(last_luma);
        const uint32_t luma1 = weigh(second, w.luma) + carry(luma0);
        const uint32_t cb1 = weigh(second, w.cb_quarter);
        const uint32_t cr1 = weigh(second, w.cr_quarter);
        cb_sum = cb_tail + weigh(first, w.cb_half) + cb1 + carry(cb_sum);
        cr_sum = cr_tail + weigh(first, w.cr_half) + cr1 + carry(cr_sum);

        sink.put(pair, {sample(cb_sum, p.chroma_offset), sample(luma0, p.luma_offset),
                        sample(cr_sum, p.chroma_offset), sample(luma1, p.luma_offset)});

        last_luma = luma1;
        cb_tail = cb1;
        cr_tail = cr1;
    }
    sink.finish(pairs);

    state->last_luma = last_luma;
    state->cb_sum = cb_sum;
    state->cr_sum = cr_sum;
    state->cb_tail = static_cast<int32_t>(cb_tail);
    state->cr_tail = static_cast<int32_t>(cr_tail);
}

// The format's sink over its planes.
template <typename row_type>
void convert_to_format(convert_state* state, row_type input, size_t columns, const convert_planes& output,
                       const row_setup& setup) {
    const format_info& format = info_of(setup.format);
    const size_t sample_bytes = ten_bit(format) ? 2 : 1;
    switch (format.shape) {
        case format_shape::v210:
            convert_pairs(state, input, columns, v210_sink{output.plane[0]}, setup);
            return;
        case format_shape::planes:
        case format_shape::pairs: {
            // In one plane of pairs, Cr is the sample after each Cb.
            const bool pairs = format.shape == format_shape::pairs;
            convert_pairs(state, input, columns,
                          plane_sink{output.plane[0], output.plane[1], output.plane[pairs ? 1 : 2], pairs ? 2u : 1u,
                                     pairs ? 1u : 0u, sample_bytes, format.sample_shift},
                          setup);
            return;
        }
        case format_shape::packed:
            break;
    }
    byte_sink sink{output.plane[0], {}};
    for (uint8_t k = 0; k < 4; ++k) sink.place[order_pattern(setup)[k]] = k;
    convert_pairs(state, input, columns, sink, setup);
}

}  // namespace

void convert_row_scalar(convert_state* state, const rgb_pixel* input, size_t columns,
                        const convert_planes& output, const row_setup& setup) {
    convert_to_format(state, input, columns, output, setup);
}

void convert_bytes_row_scalar(convert_state* state, const uint8_t* pixels, size_t columns,
                              const convert_planes& output, const row_setup& setup) {
    const layout_info& layout = info_of(setup.layout);
    const output_precision& precision = precision_of(setup);
    // 8-bit samples reach 16320 as v * 64.
    static_assert(kTenBit.sample_max == 255 << 6);
    const uint32_t shift = precision.sample_max == 255 ? 0 : 6;
    if (layout.kind != sample_kind::byte) {
        convert_to_format(state, layout_row{pixels, layout, precision.sample_max}, columns, output,
                          setup);
    } else if (layout.bytes_per_pixel == 1) {
        convert_to_format(state, grey_row{pixels, shift}, columns, output, setup);
    } else if (layout.bytes_per_pixel == 3) {
        convert_to_format(state, byte_row<3>{pixels, layout.red, layout.green, layout.blue, shift},
                          columns, output, setup);
    } else {
        convert_to_format(state, byte_row<4>{pixels, layout.red, layout.green, layout.blue, shift},
                          columns, output, setup);
    }
}

namespace {

// The reference's shaping is the plain division; the paths' shift form is
// held to it by the tests.
void shape_bytes_scalar(const uint8_t* pixels, size_t alpha_place, size_t count, uint8_t* out) {
    for (size_t i = 0; i < 4 * count; ++i) {
        const uint32_t alpha = pixels[i / 4 * 4 + alpha_place];
        out[i] = i % 4 == alpha_place ? static_cast<uint8_t>(alpha)
                                      : static_cast<uint8_t>((pixels[i] * alpha + 127) / 255);
    }
}

void sum_bytes_scalar(const uint8_t* bytes, size_t blocks, uint16_t* lanes) { sum_byte_blocks(bytes, blocks, lanes); }

void sum_words_scalar(const uint8_t* words, size_t blocks, sample_kind kind, uint32_t scale, uint32_t* lanes) {
    sum_word_blocks(words, blocks, kind, scale, lanes);
}

}  // namespace

// Every entry: the path every other falls through to.
extern const convert_path kScalarPath = {
    .name = "scalar",
    .runs_here = [] { return true; },
    .packed = {convert_row_scalar, convert_bytes_row_scalar, convert_bytes_row_scalar, convert_bytes_row_scalar,
               convert_bytes_row_scalar},
    .planes = {convert_row_scalar, convert_bytes_row_scalar, convert_bytes_row_scalar, convert_bytes_row_scalar,
               convert_bytes_row_scalar},
    .v210 = {convert_row_scalar, convert_bytes_row_scalar, convert_bytes_row_scalar, convert_bytes_row_scalar,
             convert_bytes_row_scalar},
    .ten_bit_planes = {convert_row_scalar, convert_bytes_row_scalar, convert_bytes_row_scalar,
                       convert_bytes_row_scalar, convert_bytes_row_scalar},
    .shape_bytes = shape_bytes_scalar,
    .sum_bytes = sum_bytes_scalar,
    .sum_words = sum_words_scalar,
};

}  // namespace ppm2uyvy
