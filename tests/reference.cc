#include "reference.h"

#include <cstring>

namespace reference {

// From a matrix's Kr and Kb (Kg = 1 - Kr - Kb), at studio levels (219 luma
// steps and 224 chroma steps for 255), times 65536:
//   luma      (Kr, Kg, Kb) * 219/255
//   Cb half   (-Kr / (1 - Kb), -Kg / (1 - Kb), 1) * 224/255 / 4
//   Cr half   (1, -Kg / (1 - Kr), -Kb / (1 - Kr)) * 224/255 / 4
//   quarters  the same / 8
// each set rounded down and then topped up, by largest remainders, to its
// total: luma 56284 (219/255 * 65536 = 56283.86), chroma 0. BT.601 is the
// exception: its luma is so derived, its chroma are the integers the
// output was first defined with, near the derivation but not on it.
const weights kWeights[3] = {
    // BT.601, Kr 0.299, Kb 0.114.
    //   luma  16828.87, 33038.63, 6416.36
    //   Cb/2  -4856.97, -9535.25, 14392.22   (kept: -4853, -9530, 14383)
    //   Cb/4  -2428.48, -4767.63, 7196.11    (kept: -2426, -4765, 7191)
    //   Cr/2  14392.22, -12051.69, -2340.53  (kept: 14386, -12046, -2340)
    //   Cr/4  7196.11, -6025.84, -1170.27    (kept: 7193, -6023, -1170)
    {{16829, 33039, 6416},
     {-4853, -9530, 14383},
     {-2426, -4765, 7191},
     {14386, -12046, -2340},
     {7193, -6023, -1170}},
    // BT.709, Kr 0.2126, Kb 0.0722.
    //   luma  11965.95, 40254.22, 4063.69
    //   Cb/2  -3297.89, -11094.33, 14392.22
    //   Cb/4  -1648.95, -5547.16, 7196.11
    //   Cr/2  14392.22, -13072.54, -1319.68
    //   Cr/4  7196.11, -6536.27, -659.84
    {{11966, 40254, 4064},
     {-3298, -11094, 14392},
     {-1649, -5547, 7196},
     {14392, -13072, -1320},
     {7196, -6536, -660}},
    // BT.2020 (non-constant luminance), Kr 0.2627, Kb 0.0593.
    //   luma  14785.77, 38160.46, 3337.63
    //   Cb/2  -4019.17, -10373.05, 14392.22
    //   Cb/4  -2009.59, -5186.52, 7196.11
    //   Cr/2  14392.22, -13234.67, -1157.55
    //   Cr/4  7196.11, -6617.34, -578.77
    {{14786, 38160, 3338},
     {-4019, -10373, 14392},
     {-2010, -5186, 7196},
     {14392, -13235, -1157},
     {7196, -6617, -579}},
};

namespace {

// A weighted sum in 32-bit arithmetic that wraps.
uint32_t weigh(const int32_t (&w)[3], const pixel& p) {
    return static_cast<uint32_t>(w[0]) * p.red + static_cast<uint32_t>(w[1]) * p.green +
           static_cast<uint32_t>(w[2]) * p.blue;
}

// An output sample of 8 or 10 bits is the bits of its sum above the low 16
// or 20, plus its offset, modulo 256 or 1024. With carry rounding the low
// bits go into the next sum of the component; with nearest rounding, each
// sum gets half a unit of the output instead.
struct precision {
    uint32_t unit;  // 2^16 or 2^20
    uint32_t codes;
    uint32_t luma_offset, chroma_offset;
};
bool ten_bit(int format) {
    return format == v210 || format == yuv422p10 || format == p210 || format == yuva422p10;
}

// The format of an alpha format's colour planes.
int colour_format(int format) {
    switch (format) {
        case uyva:
            return uyvy;
        case yuva422p:
            return yuv422p;
        case yuva422p10:
            return yuv422p10;
        default:
            return format;
    }
}
bool has_alpha_plane(int format) { return colour_format(format) != format; }

precision precision_of(int format) {
    if (ten_bit(format)) return {1u << 20, 1024, 64, 512};
    return {1u << 16, 256, 16, 128};
}

// A planar row from its pairs' samples Cb Y0 Cr Y1: the Y plane's row, then
// Cb's and Cr's, or the one of Cb Cr pairs; bytes, or 16-bit little-endian
// words (p210's values shifted up 6 bits).
bytes lay_out_planes(int format, const std::vector<uint32_t>& samples) {
    std::vector<uint32_t> luma, cb, cr, pairs;
    for (size_t i = 0; i + 3 < samples.size(); i += 4) {
        cb.push_back(samples[i]);
        luma.push_back(samples[i + 1]);
        cr.push_back(samples[i + 2]);
        luma.push_back(samples[i + 3]);
        pairs.insert(pairs.end(), {samples[i], samples[i + 2]});
    }
    std::vector<uint32_t> all = luma;
    if (format == yuv422p || format == yuv422p10) {
        all.insert(all.end(), cb.begin(), cb.end());
        all.insert(all.end(), cr.begin(), cr.end());
    } else {
        all.insert(all.end(), pairs.begin(), pairs.end());
    }
    bytes out;
    for (uint32_t value : all) {
        if (format == yuv422p || format == nv16) {
            out.push_back(static_cast<uint8_t>(value));
        } else {
            const uint32_t word = format == p210 ? value * 64 : value;
            out.push_back(static_cast<uint8_t>(word % 256));
            out.push_back(static_cast<uint8_t>(word / 256));
        }
    }
    return out;
}

// v210's word k of a group of 6 pixels holds samples 3k, 3k+1 and 3k+2 of
// Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Cb2 Y4 Cr2 Y5 in bits 0-9, 10-19 and 20-29.
bytes pack_v210(const std::vector<uint32_t>& samples, size_t width) {
    bytes out(row_bytes(v210, width), 0);
    for (size_t group = 0; group * 12 < samples.size(); ++group) {
        uint32_t s[12] = {};  // zero past the row's pixels
        for (size_t k = 0; k < 12 && group * 12 + k < samples.size(); ++k) s[k] = samples[group * 12 + k];
        const uint32_t cb0 = s[0], y0 = s[1], cr0 = s[2], y1 = s[3], cb1 = s[4], y2 = s[5];
        const uint32_t cr1 = s[6], y3 = s[7], cb2 = s[8], y4 = s[9], cr2 = s[10], y5 = s[11];
        const uint32_t words[4] = {cb0 | y0 << 10 | cr0 << 20, y1 | cb1 << 10 | y2 << 20,
                                   cr1 | y3 << 10 | cb2 << 20, y4 | cr2 << 10 | y5 << 20};
        for (size_t w = 0; w < 4; ++w) {
            for (size_t b = 0; b < 4; ++b) out[16 * group + 4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        }
    }
    return out;
}

}  // namespace

uint32_t scale_of(int format) { return ten_bit(format) ? 16320 : 255; }

size_t plane_count(int format) {
    if (has_alpha_plane(format)) return plane_count(colour_format(format)) + 1;
    if (format == yuv422p || format == yuv422p10) return 3;
    if (format == nv16 || format == p210) return 2;
    return 1;
}

size_t plane_row_bytes(int format, size_t width, size_t plane) {
    const size_t sample_bytes = format == yuv422p10 || format == p210 ? 2 : 1;
    if (plane >= plane_count(format)) return 0;
    if (has_alpha_plane(format)) {
        if (plane + 1 == plane_count(format)) return width * (ten_bit(format) ? 2 : 1);
        return plane_row_bytes(colour_format(format), width, plane);
    }
    if (format == v210) return (width + 47) / 48 * 128;
    if (plane_count(format) == 1) return 2 * width;
    // Chroma planes of yuv422p(10) are half as wide as Y; nv16's pairs as wide.
    if (plane > 0 && plane_count(format) == 3) return width / 2 * sample_bytes;
    return width * sample_bytes;
}

size_t row_bytes(int format, size_t width) {
    size_t total = 0;
    for (size_t plane = 0; plane < plane_count(format); ++plane) total += plane_row_bytes(format, width, plane);
    return total;
}

namespace {

// The colour planes' row, of the options' format (or an alpha format's
// colour format).
bytes colour_row(state& s, const std::vector<pixel>& row, options chosen) {
    chosen.format = colour_format(chosen.format);
    const weights& w = kWeights[chosen.matrix];
    const precision p = precision_of(chosen.format);
    const auto fraction = [&](uint32_t sum) {
        return chosen.rounding == round_nearest ? p.unit / 2 : sum % p.unit;
    };
    const auto sample = [&](uint32_t sum, uint32_t offset) { return (sum / p.unit + offset) % p.codes; };
    bytes out;
    std::vector<uint32_t> samples;  // v210's, in the order Cb Y0 Cr Y1
    const size_t pairs = row.size() / 2;
    // The repeat edge makes a row's first pixel the left neighbour of its
    // first pair.
    if (chosen.edge == repeat && pairs > 0) {
        s.cb_tail = static_cast<int32_t>(weigh(w.cb_quarter, row[0]));
        s.cr_tail = static_cast<int32_t>(weigh(w.cr_quarter, row[0]));
    }
    for (size_t k = 0; k < pairs; ++k) {
        const pixel& first = row[2 * k];
        const pixel& second = row[2 * k + 1];
        const uint32_t y0 = weigh(w.luma, first) + fraction(s.last_luma);
        const uint32_t y1 = weigh(w.luma, second) + fraction(y0);
        const uint32_t cb_second = weigh(w.cb_quarter, second);
        const uint32_t cr_second = weigh(w.cr_quarter, second);
        const uint32_t cb = static_cast<uint32_t>(s.cb_tail) + weigh(w.cb_half, first) + cb_second +
                            fraction(s.cb_sum);
        const uint32_t cr = static_cast<uint32_t>(s.cr_tail) + weigh(w.cr_half, first) + cr_second +
                            fraction(s.cr_sum);

        const uint32_t u = sample(cb, p.chroma_offset), v = sample(cr, p.chroma_offset);
        const uint32_t luma0 = sample(y0, p.luma_offset), luma1 = sample(y1, p.luma_offset);
        const auto b = [](uint32_t x) { return static_cast<uint8_t>(x); };
        switch (chosen.format) {
            case uyvy:
                out.insert(out.end(), {b(u), b(luma0), b(v), b(luma1)});
                break;
            case yuyv:
                out.insert(out.end(), {b(luma0), b(u), b(luma1), b(v)});
                break;
            case yvyu:
                out.insert(out.end(), {b(luma0), b(v), b(luma1), b(u)});
                break;
            case vyuy:
                out.insert(out.end(), {b(v), b(luma0), b(u), b(luma1)});
                break;
            default:  // v210 and the planar formats
                samples.insert(samples.end(), {u, luma0, v, luma1});
                break;
        }

        s.last_luma = y1;
        s.cb_sum = cb;
        s.cr_sum = cr;
        s.cb_tail = static_cast<int32_t>(cb_second);
        s.cr_tail = static_cast<int32_t>(cr_second);
    }
    if (chosen.format == v210) return pack_v210(samples, 2 * pairs);
    if (plane_count(chosen.format) > 1) return lay_out_planes(chosen.format, samples);
    return out;
}

}  // namespace

bytes convert_row(state& s, const std::vector<alpha_pixel>& row, uint32_t max, options chosen) {
    const uint32_t scale = scale_of(chosen.format);
    std::vector<pixel> colour;
    for (const alpha_pixel& p : row) {
        const auto shape = [&](uint32_t c) {
            return chosen.alpha == alpha_shaped ? static_cast<uint32_t>((uint64_t{c} * p.alpha + max / 2) / max) : c;
        };
        if (chosen.alpha == alpha_key) {
            const uint32_t level = rescale(p.alpha, max, scale);
            colour.push_back({level, level, level});
        } else {
            colour.push_back({rescale(shape(p.red), max, scale), rescale(shape(p.green), max, scale),
                              rescale(shape(p.blue), max, scale)});
        }
    }
    bytes out = colour_row(s, colour, chosen);
    if (!has_alpha_plane(chosen.format)) return out;
    for (size_t i = 0; i < row.size() / 2 * 2; ++i) {
        if (ten_bit(chosen.format)) {
            const uint32_t value = rescale(row[i].alpha, max, 1023);
            out.insert(out.end(), {static_cast<uint8_t>(value % 256), static_cast<uint8_t>(value / 256)});
        } else {
            out.push_back(static_cast<uint8_t>(rescale(row[i].alpha, max, 255)));
        }
    }
    return out;
}

bytes convert_row(state& s, const std::vector<pixel>& row, options chosen) {
    // Samples already on the format's scale, which rescaling leaves alone;
    // opaque. (Samples above the scale, which wrap, stay as they are.)
    if (chosen.alpha == alpha_fill && !has_alpha_plane(chosen.format)) return colour_row(s, row, chosen);
    const uint32_t scale = scale_of(chosen.format);
    std::vector<alpha_pixel> with_alpha;
    for (const pixel& p : row) with_alpha.push_back({p.red, p.green, p.blue, scale});
    return convert_row(s, with_alpha, scale, chosen);
}

namespace {

// An image's rows converted in order, each plane gathered whole.
template <typename row_type, typename convert_type>
bytes convert_rows(const std::vector<row_type>& rows, options chosen, convert_type convert) {
    state s{};
    std::vector<bytes> planes(plane_count(chosen.format));
    for (const row_type& row : rows) {
        const bytes converted = convert(s, row);
        size_t at = 0;
        for (size_t p = 0; p < planes.size(); ++p) {
            const size_t length = plane_row_bytes(chosen.format, row.size() / 2 * 2, p);
            planes[p].insert(planes[p].end(), converted.begin() + static_cast<ptrdiff_t>(at),
                             converted.begin() + static_cast<ptrdiff_t>(at + length));
            at += length;
        }
    }
    bytes out;
    for (const bytes& plane : planes) out.insert(out.end(), plane.begin(), plane.end());
    return out;
}

}  // namespace

bytes convert_image(const std::vector<std::vector<pixel>>& rows, options chosen) {
    return convert_rows(rows, chosen, [&](state& s, const std::vector<pixel>& row) { return convert_row(s, row, chosen); });
}

bytes convert_image(const std::vector<std::vector<alpha_pixel>>& rows, uint32_t max, options chosen) {
    return convert_rows(rows, chosen,
                        [&](state& s, const std::vector<alpha_pixel>& row) { return convert_row(s, row, max, chosen); });
}

uint32_t rescale(uint32_t value, uint32_t max, uint32_t scale) {
    return static_cast<uint32_t>((uint64_t{value} * scale + max / 2) / max);
}

size_t bytes_per_pixel(int layout) {
    switch (layout) {
        case rgb24:
        case bgr24:
            return 3;
        case grey8:
            return 1;
        case rgb48:
            return 6;
        case grey16:
            return 2;
        case rgba64:
        case argb64:
            return 8;
        default:
            return 4;
    }
}

std::vector<pixel> pixels_of(int layout, const uint8_t* samples, size_t count, uint32_t scale) {
    const auto narrow = [&](uint8_t value) { return rescale(value, 255, scale); };
    // 16-bit samples lie in this machine's byte order.
    const auto wide = [&](const uint8_t* at) {
        uint16_t value;
        std::memcpy(&value, at, sizeof value);
        return rescale(value, 65535, scale);
    };
    // x2rgb10: a little-endian word, B in bits 0-9, G in 10-19, R in 20-29.
    const auto field = [&](const uint8_t* at, int shift) {
        const uint32_t word = at[0] + (at[1] << 8) + (at[2] << 16) + (uint32_t{at[3]} << 24);
        return rescale((word >> shift) % 1024, 1023, scale);
    };
    std::vector<pixel> pixels;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* b = samples + i * bytes_per_pixel(layout);
        switch (layout) {
            case rgb24:  // R G B
            case rgba:   // R G B A
            case rgbx:   // R G B x
                pixels.push_back({narrow(b[0]), narrow(b[1]), narrow(b[2])});
                break;
            case bgr24:  // B G R
            case bgra:   // B G R A
            case bgrx:   // B G R x
                pixels.push_back({narrow(b[2]), narrow(b[1]), narrow(b[0])});
                break;
            case argb:  // A R G B
            case xrgb:  // x R G B
                pixels.push_back({narrow(b[1]), narrow(b[2]), narrow(b[3])});
                break;
            case abgr:  // A B G R
            case xbgr:  // x B G R
                pixels.push_back({narrow(b[3]), narrow(b[2]), narrow(b[1])});
                break;
            case grey8:
                pixels.push_back({narrow(b[0]), narrow(b[0]), narrow(b[0])});
                break;
            case rgb48:   // R G B, two bytes each
            case rgba64:  // R G B A, two bytes each
                pixels.push_back({wide(b), wide(b + 2), wide(b + 4)});
                break;
            case argb64:  // A R G B, two bytes each
                pixels.push_back({wide(b + 2), wide(b + 4), wide(b + 6)});
                break;
            case grey16:
                pixels.push_back({wide(b), wide(b), wide(b)});
                break;
            case x2rgb10:
                pixels.push_back({field(b, 20), field(b, 10), field(b, 0)});
                break;
        }
    }
    return pixels;
}

uint32_t max_of(int layout) {
    switch (layout) {
        case rgb48:
        case grey16:
        case rgba64:
        case argb64:
            return 65535;
        case x2rgb10:
            return 1023;
        default:
            return 255;
    }
}

std::vector<alpha_pixel> alpha_pixels_of(int layout, const uint8_t* samples, size_t count) {
    const uint32_t max = max_of(layout);
    // The samples as stored: pixels_of on the layout's own scale.
    const std::vector<pixel> colour = pixels_of(layout, samples, count, max);
    std::vector<alpha_pixel> pixels;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* b = samples + i * bytes_per_pixel(layout);
        uint16_t word;
        uint32_t alpha = max;
        switch (layout) {
            case rgba:  // R G B A
            case bgra:  // B G R A
                alpha = b[3];
                break;
            case argb:  // A R G B
            case abgr:  // A B G R
                alpha = b[0];
                break;
            case rgba64:  // R G B A, two bytes each
                std::memcpy(&word, b + 6, sizeof word);
                alpha = word;
                break;
            case argb64:  // A R G B
                std::memcpy(&word, b, sizeof word);
                alpha = word;
                break;
        }
        pixels.push_back({colour[i].red, colour[i].green, colour[i].blue, alpha});
    }
    return pixels;
}

}  // namespace reference
