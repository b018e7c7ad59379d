// Reads the PPM family (P1 to P6) and PAM (P7), image after image, from the
// bytes that input.cc provides. Every number goes through one bounded digit loop, every
// byte read is checked against what is available, and every failure names
// the input and what was wrong with it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv.h"
#include "kv_hooks.h"
#include "kv_internal.h"

using ppm2uyvy::rgb_pixel;

namespace {

// The format code handed back to kv_read_row: the digit of the magic number.
enum format_code : int {
    kPlainBitmap = 1,
    kPlainGrey = 2,
    kPlainColour = 3,
    kRawBitmap = 4,
    kRawGrey = 5,
    kRawColour = 6,
    kPam = 7,
};

kv_odd_width odd_width = kv_odd_width::refuse;

kv_input* open_input(int fd, const char* name) {
    auto* input = static_cast<kv_input*>(kv_alloc_row(1, sizeof(kv_input)));
    std::memset(input, 0, sizeof *input);
    input->header_label = "";
    kv_printable(name, input->name);
    open_bytes(input, fd);
    return input;
}

// The next byte without consuming it, or -1 at end of input.
int peek(kv_input* input) { return ensure(input, 1) ? input->buffer[input->position] : -1; }

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Skips whitespace and comments, which run from '#' to the end of the line.
void skip_separators(kv_input* input) {
    bool in_comment = false;
    for (int c = peek(input); c != -1; c = peek(input)) {
        if (c == '#') {
            in_comment = true;
        } else if (c == '\n' || c == '\r') {
            in_comment = false;
        } else if (!in_comment && !is_space(c)) {
            return;
        }
        ++input->position;
    }
}

// A number is missing at the end of input, malformed where it does not start
// with a digit, and unterminated where its digits run into something other
// than a separator.
enum class number_status { ok, missing, malformed, unterminated, too_large };

// The one digit loop: skips separators, then reads a decimal number that
// must end at a separator or the end of input. The value saturates at
// UINT32_MAX, so no number can overflow, and a number over `limit` is still
// read whole, so that its message can give it.
number_status read_number(kv_input* input, uint32_t limit, uint32_t* value) {
    skip_separators(input);
    int c = peek(input);
    if (c == -1) return number_status::missing;
    if (!is_digit(c)) return number_status::malformed;
    uint64_t number = 0;
    for (; is_digit(c); c = peek(input)) {
        number = std::min<uint64_t>(number * 10 + static_cast<uint32_t>(c - '0'), UINT32_MAX);
        ++input->position;
    }
    *value = static_cast<uint32_t>(number);
    if (number > limit) return number_status::too_large;
    if (c != -1 && c != '#' && !is_space(c)) return number_status::unterminated;
    return number_status::ok;
}

// Whether a header field is the last before a raw raster, whose first byte
// may follow its digits directly when the separator is missing.
enum class field_position { inside, ends_raw_header };

// A header field from `minimum` to `limit`.
uint32_t read_header_number(kv_input* input, const char* field, uint32_t minimum, uint32_t limit,
                            field_position position = field_position::inside) {
    uint32_t value = 0;
    switch (read_number(input, limit, &value)) {
        case number_status::ok:
            if (value < minimum) {
                fail(input, "%s in header is %u (it must be %u to %u)", field, value, minimum, limit);
            }
            return value;
        case number_status::missing:
            fail(input, "unexpected end of file in header, before the %s", field);
        case number_status::unterminated:
            if (position == field_position::ends_raw_header) {
                fail(input, "no whitespace between header and image data");
            }
            [[fallthrough]];
        case number_status::malformed:
            fail(input, "bad %s in header: expected a decimal number", field);
        case number_status::too_large:
            break;
    }
    fail(input, "%s in header is too large (over %u)", field, limit);
}

void store(rgb_pixel* pixel, uint32_t red, uint32_t green, uint32_t blue) {
    pixel->red = red;
    pixel->green = green;
    pixel->blue = blue;
}

[[noreturn]] void fail_sample_above_max(const kv_input* input, uint32_t sample, size_t column) {
    fail(input, "sample %u%s is above the maximum value %u (%srow %d, column %zu)", sample,
         sample == UINT32_MAX ? " or more" : "", input->max_value, input->row_label, input->row,
         column);
}

// Raw samples are one byte, or two (most significant first) above 255. A
// pixel is `depth` samples: grey or red, green, blue, and perhaps alpha
// (depth 2 or 4), delivered if asked for.
template <int depth, int sample_bytes>
void decode_raw(const unsigned char* bytes, rgb_pixel* pixels, uint32_t* alpha, size_t count) {
    const auto sample = [](const unsigned char* at) -> uint32_t {
        return sample_bytes == 1 ? at[0] : (static_cast<uint32_t>(at[0]) << 8 | at[1]);
    };
    for (size_t i = 0; i < count; ++i, bytes += depth * sample_bytes) {
        if (depth >= 3) {
            store(&pixels[i], sample(bytes), sample(bytes + sample_bytes),
                  sample(bytes + 2 * sample_bytes));
        } else {
            const uint32_t grey = sample(bytes);
            store(&pixels[i], grey, grey, grey);
        }
        if (depth % 2 == 0 && alpha != nullptr) alpha[i] = sample(bytes + (depth - 1) * sample_bytes);
    }
}

template <int depth>
void decode_raw(const unsigned char* bytes, size_t sample_bytes, rgb_pixel* pixels, uint32_t* alpha,
                size_t count) {
    if (sample_bytes == 1) decode_raw<depth, 1>(bytes, pixels, alpha, count);
    else decode_raw<depth, 2>(bytes, pixels, alpha, count);
}

// Every raw sample of `count` pixels, alpha included, against the maximum
// value. `first_column` counts from 0; messages count columns from 1.
void check_raw_samples(const kv_input* input, const unsigned char* bytes, size_t sample_bytes,
                       size_t count, size_t first_column) {
    const size_t depth = static_cast<size_t>(input->depth);
    for (size_t i = 0; i < count * depth; ++i, bytes += sample_bytes) {
        const uint32_t sample = sample_bytes == 1 ? bytes[0] : (static_cast<uint32_t>(bytes[0]) << 8 | bytes[1]);
        if (sample > input->max_value) fail_sample_above_max(input, sample, first_column + i / depth + 1);
    }
}

// Reads `count` pixels of the row, from column `first_column`, into
// `pixels`, and their alpha into `alpha` if it is not null (the depth 2 and
// 4 formats have it; the caller fills it in for the others). Decodes
// straight from the buffer in runs of whole pixels; only a pixel that
// straddles two reads waits for the refill.
void read_raw_pixels(kv_input* input, rgb_pixel* pixels, uint32_t* alpha, size_t count, size_t first_column) {
    const size_t sample_bytes = input->max_value > 255 ? 2 : 1;
    const size_t pixel_bytes = sample_bytes * static_cast<size_t>(input->depth);
    // Every one-byte sample fits 255 and every two-byte sample 65535.
    const bool needs_check = input->max_value != 255 && input->max_value != 65535;
    for (size_t done = 0; done < count;) {
        if (!ensure(input, pixel_bytes)) fail_truncated(input);
        const size_t run = std::min(count - done, available(input) / pixel_bytes);
        const unsigned char* bytes = input->buffer + input->position;
        if (needs_check) check_raw_samples(input, bytes, sample_bytes, run, first_column + done);
        uint32_t* run_alpha = alpha != nullptr ? alpha + done : nullptr;
        switch (input->depth) {
            case 1:
                decode_raw<1>(bytes, sample_bytes, pixels + done, run_alpha, run);
                break;
            case 2:
                decode_raw<2>(bytes, sample_bytes, pixels + done, run_alpha, run);
                break;
            case 3:
                decode_raw<3>(bytes, sample_bytes, pixels + done, run_alpha, run);
                break;
            default:
                decode_raw<4>(bytes, sample_bytes, pixels + done, run_alpha, run);
        }
        input->position += run * pixel_bytes;
        done += run;
    }
}

void read_plain_pixels(kv_input* input, rgb_pixel* pixels, size_t count, size_t first_column) {
    const int channels = input->depth;
    for (size_t i = 0; i < count; ++i) {
        const size_t column = first_column + i + 1;
        uint32_t samples[3] = {0, 0, 0};
        for (int channel = 0; channel < channels; ++channel) {
            switch (read_number(input, input->max_value, &samples[channel])) {
                case number_status::ok:
                    break;
                case number_status::missing:
                    fail_truncated(input);
                case number_status::malformed:
                case number_status::unterminated:
                    fail(input, "expected a decimal sample (%srow %d, column %zu)",
                         input->row_label, input->row, column);
                case number_status::too_large:
                    fail_sample_above_max(input, samples[channel], column);
            }
        }
        if (channels == 3) store(&pixels[i], samples[0], samples[1], samples[2]);
        else store(&pixels[i], samples[0], samples[0], samples[0]);
    }
}

// Plain bitmaps have one '0' (white) or '1' (black) per pixel, with or
// without whitespace between them.
void read_plain_bitmap_pixels(kv_input* input, rgb_pixel* pixels, size_t count,
                              size_t first_column) {
    for (size_t i = 0; i < count; ++i) {
        skip_separators(input);
        const int c = peek(input);
        if (c == -1) fail_truncated(input);
        if (c != '0' && c != '1') {
            fail(input, "expected 0 or 1 (%srow %d, column %zu)", input->row_label, input->row,
                 first_column + i + 1);
        }
        ++input->position;
        const uint32_t white = c == '0';
        store(&pixels[i], white, white, white);
    }
}

// Raw bitmaps pack 8 pixels a byte, most significant bit first, each row
// padded to whole bytes; a set bit is black. Of the row's `stored` pixels
// the first `kept` are delivered.
void read_raw_bitmap_row(kv_input* input, rgb_pixel* row, size_t stored, size_t kept) {
    for (size_t done = 0; done < stored; done += 8) {
        if (!ensure(input, 1)) fail_truncated(input);
        const unsigned bits = input->buffer[input->position++];
        for (size_t bit = 0; bit < 8 && done + bit < kept; ++bit) {
            const uint32_t white = (bits >> (7 - bit) & 1) ^ 1;
            store(&row[done + bit], white, white, white);
        }
    }
}

// Whether the current image's pixels carry alpha: a PAM of depth 2 or 4.
bool has_alpha(const kv_input* input) { return input->format == kPam && input->depth % 2 == 0; }

// Reads one row of the current image as stored, delivering its first `kept`
// pixels into `row`, and their alpha into `alpha` if it is not null (the
// maximum value for an image without alpha); the rest are read and
// checked, then dropped.
void read_stored_row(kv_input* input, rgb_pixel* row, uint32_t* alpha, size_t kept) {
    read_rows_here(input);
    ++input->row;
    const size_t stored = static_cast<size_t>(input->stored_columns);
    if (input->format == kRawBitmap) {
        read_raw_bitmap_row(input, row, stored, kept);
    } else if (input->format >= kRawBitmap) {
        read_raw_pixels(input, row, alpha, kept, 0);
        rgb_pixel dropped;
        for (size_t column = kept; column < stored; ++column) read_raw_pixels(input, &dropped, nullptr, 1, column);
    } else {
        const auto read_pixels = input->format == kPlainBitmap ? read_plain_bitmap_pixels : read_plain_pixels;
        read_pixels(input, row, kept, 0);
        rgb_pixel dropped;
        for (size_t column = kept; column < stored; ++column) read_pixels(input, &dropped, 1, column);
    }
    if (alpha != nullptr && !has_alpha(input)) std::fill(alpha, alpha + kept, input->max_value);
}

// Room for a row of `bytes` assembled for kv_read_row_bytes.
unsigned char* scratch_row(kv_input* input, size_t bytes) {
    if (input->scratch == nullptr || input->scratch_size < bytes) {
        auto* larger = static_cast<unsigned char*>(kv_alloc_row(bytes, 1));
        std::free(input->scratch);
        input->scratch = larger;
        input->scratch_size = bytes;
    }
    return input->scratch;
}

bool starts_image(const unsigned char* bytes) {
    return bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7';
}

// PAM's kinds of tuple that can be read, and their depths.
struct tuple_type {
    const char* name;
    int depth;
    bool bitmap;  // 0 black, 1 white: MAXVAL 1 only
};
constexpr tuple_type kTupleTypes[] = {
    {"GRAYSCALE", 1, false},    {"GRAYSCALE_ALPHA", 2, false},    {"RGB", 3, false},
    {"RGB_ALPHA", 4, false},    {"BLACKANDWHITE", 1, true},       {"BLACKANDWHITE_ALPHA", 2, true},
};

// Skips spaces and tabs, within a line.
void skip_blanks(kv_input* input) {
    for (int c = peek(input); c == ' ' || c == '\t'; c = peek(input)) ++input->position;
}

// Reads up to the next whitespace (or the end of the line, for a whole
// line) into `word`, keeping at most its first `word_size` - 1 bytes.
void read_word(kv_input* input, char* word, size_t word_size, bool whole_line) {
    size_t length = 0;
    for (int c = peek(input); c != -1 && c != '\n' && (whole_line || !is_space(c)); c = peek(input)) {
        if (length + 1 < word_size) word[length++] = static_cast<char>(c);
        ++input->position;
    }
    while (whole_line && length > 0 && is_space(word[length - 1])) --length;
    word[length] = '\0';
}

[[noreturn]] void fail_pam_word(const kv_input* input, const char* what, const char* word) {
    char printable[kv_printable_size];
    kv_printable(word, printable);
    fail(input, "%s '%s' in PAM header", what, printable);
}

// A PAM header after its magic number: lines of a keyword and a value, in
// any order, and comments, up to ENDHDR and its newline. Sets the image's
// depth and maximum value; returns its width.
int read_pam_header(kv_input* input) {
    struct field {
        const char* keyword;
        uint32_t minimum, limit;
        bool seen;
        uint32_t value;
    };
    field fields[] = {{"WIDTH", 0, INT_MAX, false, 0},
                      {"HEIGHT", 0, INT_MAX, false, 0},
                      {"DEPTH", 0, INT_MAX, false, 0},
                      {"MAXVAL", 1, 65535, false, 0}};
    char tuple_type_name[40] = "";
    bool has_tuple_type = false;
    for (;;) {
        skip_separators(input);
        if (peek(input) == -1) fail(input, "unexpected end of file in header, before ENDHDR");
        char keyword[24];
        read_word(input, keyword, sizeof keyword, false);
        if (std::strcmp(keyword, "ENDHDR") == 0) break;
        if (std::strcmp(keyword, "TUPLTYPE") == 0) {
            if (has_tuple_type) fail(input, "TUPLTYPE appears twice in PAM header");
            skip_blanks(input);
            read_word(input, tuple_type_name, sizeof tuple_type_name, true);
            has_tuple_type = true;
            continue;
        }
        field* found = nullptr;
        for (field& f : fields) {
            if (std::strcmp(keyword, f.keyword) == 0) found = &f;
        }
        if (found == nullptr) {
            // A keyword the input ends inside is a header cut short.
            if (peek(input) == -1) fail(input, "unexpected end of file in header, before ENDHDR");
            fail_pam_word(input, "unknown keyword", keyword);
        }
        if (found->seen) fail(input, "%s appears twice in PAM header", found->keyword);
        found->value = read_header_number(input, found->keyword, found->minimum, found->limit);
        found->seen = true;
    }
    // ENDHDR ends its line, and the raster follows that newline.
    skip_blanks(input);
    const int end = peek(input);
    if (end == -1) fail(input, "unexpected end of file at the end of the header");
    if (end != '\n') fail(input, "no newline after ENDHDR in PAM header");
    ++input->position;

    for (const field& f : fields) {
        if (!f.seen) fail(input, "no %s in PAM header", f.keyword);
    }
    const uint32_t depth = fields[2].value;
    if (has_tuple_type) {
        const tuple_type* type = nullptr;
        for (const tuple_type& t : kTupleTypes) {
            if (std::strcmp(t.name, tuple_type_name) == 0) type = &t;
        }
        if (type == nullptr) fail_pam_word(input, "unknown TUPLTYPE", tuple_type_name);
        if (depth != static_cast<uint32_t>(type->depth)) {
            fail(input, "DEPTH %u does not match TUPLTYPE %s (which has %d)", depth, type->name,
                 type->depth);
        }
        // A bitmap's 1 is white: read with any other maximum, it would be
        // near black.
        if (type->bitmap && fields[3].value != 1) {
            fail(input, "MAXVAL %u does not match TUPLTYPE %s (which has 1)", fields[3].value, type->name);
        }
    } else if (depth < 1 || depth > 4) {
        fail(input, "DEPTH %u with no TUPLTYPE: only 1 to 4 (grey or RGB, with or without alpha) can be read",
             depth);
    }
    input->depth = static_cast<int>(depth);
    input->max_value = fields[3].value;
    input->rows = static_cast<int>(fields[1].value);
    return static_cast<int>(fields[0].value);
}

// A PNM header (P1 to P6) after its magic number. Sets the image's depth
// and maximum value; returns its width.
int read_pnm_header(kv_input* input) {
    const bool bitmap = input->format == kPlainBitmap || input->format == kRawBitmap;
    // The last field of a raw header (a bitmap has no maximum value) is
    // followed by the raster.
    const field_position last =
        input->format >= kRawBitmap ? field_position::ends_raw_header : field_position::inside;
    const int stored_columns = static_cast<int>(read_header_number(input, "width", 0, INT_MAX));
    input->rows = static_cast<int>(
        read_header_number(input, "height", 0, INT_MAX, bitmap ? last : field_position::inside));
    input->max_value = bitmap ? 1 : read_header_number(input, "maximum sample value", 1, 65535, last);
    input->depth = input->format == kPlainColour || input->format == kRawColour ? 3 : 1;

    // In raw formats exactly one whitespace byte separates header and raster.
    if (input->format >= kRawBitmap) {
        const int c = peek(input);
        if (c == -1) fail(input, "unexpected end of file at the end of the header");
        if (!is_space(c)) fail(input, "no whitespace between header and image data");
        ++input->position;
    }
    return stored_columns;
}

}  // namespace

void kv_set_odd_width(kv_odd_width handling) { odd_width = handling; }

kv_input* kv_standard_input() {
    // Nobody types an image: waiting for one would only look like a hang.
    if (isatty(STDIN_FILENO)) {
        kv_error("standard input is a terminal; give an image as 'ppm2uyvy FILE' or 'ppm2uyvy < FILE'");
    }
    return open_input(STDIN_FILENO, "standard input");
}

kv_input* kv_open_descriptor(int fd, const char* name) { return open_input(fd, name); }

kv_input* kv_open_read(const char* name) {
    if (std::strcmp(name, "-") == 0) return kv_standard_input();
    int fd;
    do {
        fd = open(name, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        char printable[kv_printable_size];
        kv_printable(name, printable);
        kv_error("%s: %s", printable, std::strerror(errno));
    }
    return open_input(fd, name);
}

void kv_read_header(kv_input* input, int* columns, int* rows, uint32_t* max_value, int* format) {
    ++input->image;
    if (input->image > 1) {
        std::snprintf(input->header_label_text, sizeof input->header_label_text, "image %d: ",
                      input->image);
        std::snprintf(input->row_label, sizeof input->row_label, "image %d, ", input->image);
        input->header_label = input->header_label_text;
    }

    if (!ensure(input, 2)) {
        if (available(input) == 1 && input->buffer[input->position] == 'P') {
            fail(input, "unexpected end of file in header, inside the magic number");
        }
        fail(input, "empty or too short to be an image");
    }
    if (!starts_image(input->buffer + input->position)) {
        fail(input, "not a PPM, PGM, PBM or PAM image (no magic number P1 to P7)");
    }
    input->format = input->buffer[input->position + 1] - '0';
    input->position += 2;

    const int stored_columns = input->format == kPam ? read_pam_header(input) : read_pnm_header(input);

    // The output has no framing, so a stream's images must share one size.
    if (input->image == 1) {
        input->first_columns = stored_columns;
        input->first_rows = input->rows;
    } else if (stored_columns != input->first_columns || input->rows != input->first_rows) {
        fail(input, "size %dx%d differs from image 1's %dx%d (every image of a stream must have the same size)",
             stored_columns, input->rows, input->first_columns, input->first_rows);
    }

    input->stored_columns = stored_columns;
    *columns = stored_columns;
    if (stored_columns % 2 != 0 && odd_width != kv_odd_width::refuse) {
        if (odd_width == kv_odd_width::crop) {
            *columns = stored_columns - 1;
        } else if (stored_columns == INT_MAX) {
            fail(input, "width %d is too large to pad to an even width", stored_columns);
        } else {
            *columns = stored_columns + 1;
        }
    }
    input->row = 0;
    input->header_label = "";

    *rows = input->rows;
    *max_value = input->max_value;
    *format = input->format;
}

void kv_read_alpha_row(kv_input* input, rgb_pixel* row, uint32_t* alpha, int columns) {
    const size_t stored = static_cast<size_t>(input->stored_columns);
    const size_t delivered = static_cast<size_t>(columns);
    read_stored_row(input, row, alpha, std::min(stored, delivered));
    // --odd=pad: the extra pixel repeats the row's last.
    if (delivered > stored && stored > 0) {
        row[stored] = row[stored - 1];
        if (alpha != nullptr) alpha[stored] = alpha[stored - 1];
    }
}

void kv_read_row(kv_input* input, rgb_pixel* row, int columns, uint32_t, int) {
    // The reader keeps the header's format and maximum value itself: they
    // are in every message, and kv_next_image reads rows without a caller.
    kv_read_alpha_row(input, row, nullptr, columns);
}

bool kv_row_bytes_layout(const kv_input* input, ppm2uyvy::convert_layout* layout) {
    using ppm2uyvy::convert_layout;
    const bool raw = input->format == kRawGrey || input->format == kRawColour || input->format == kPam;
    if (!raw || (input->max_value != 255 && input->max_value != 65535)) return false;
    const bool wide = input->max_value == 65535;
    switch (input->depth) {
        case 1:
            *layout = wide ? convert_layout::grey16be : convert_layout::grey8;
            return true;
        case 3:
            *layout = wide ? convert_layout::rgb48be : convert_layout::rgb24;
            return true;
        case 4:
            *layout = wide ? convert_layout::rgba64be : convert_layout::rgba;
            return true;
        default:
            return false;
    }
}

const uint8_t* kv_read_row_bytes(kv_input* input, int columns) {
    read_rows_here(input);
    ++input->row;
    const size_t channels = static_cast<size_t>(input->depth);
    const size_t sample_bytes = input->max_value > 255 ? 2 : 1;
    const size_t pixel_bytes = channels * sample_bytes;
    const size_t stored = static_cast<size_t>(input->stored_columns);
    const size_t delivered = static_cast<size_t>(columns);

    // Rows are used where they lie when the buffer holds several: making
    // room for a whole row moves the part of it already read to the front
    // of the buffer, which costs little only for short rows.
    if (delivered <= stored && stored * pixel_bytes <= input->largest_request) {
        if (!ensure(input, stored * pixel_bytes)) fail_truncated(input);
        const unsigned char* row = input->buffer + input->position;
        input->position += stored * pixel_bytes;
        return row;
    }

    // Otherwise the row is read straight into a row of the library's.
    unsigned char* row =
        scratch_row(input, std::max<size_t>(std::max(stored, delivered) * pixel_bytes, 1));
    if (read_directly(input, row, stored * pixel_bytes) < stored * pixel_bytes) {
        fail_truncated(input);
    }
    // --odd=pad: the extra pixel repeats the row's last.
    if (delivered > stored && stored > 0) {
        std::memcpy(row + stored * pixel_bytes, row + (stored - 1) * pixel_bytes, pixel_bytes);
    }
    return row;
}

bool kv_rows_for_threads(kv_input* input, int columns, kv_file_rows* rows) {
    ppm2uyvy::convert_layout layout{};
    if (input->row != 0 || columns != input->stored_columns || !kv_row_bytes_layout(input, &layout)) {
        return false;
    }
    // A pipe: read in order, from what the buffer holds on.
    const long long offset = input->regular_file ? unread_offset(input) : 0;
    const size_t sample_bytes = input->max_value > 255 ? 2 : 1;
    const size_t pixel_bytes = static_cast<size_t>(input->depth) * sample_bytes;
    size_t row_bytes = 0;
    size_t image_bytes = 0;
    if (offset < 0 || __builtin_mul_overflow(pixel_bytes, static_cast<size_t>(columns), &row_bytes) ||
        __builtin_mul_overflow(row_bytes, static_cast<size_t>(input->rows), &image_bytes) ||
        image_bytes > static_cast<size_t>(LLONG_MAX - offset) || row_bytes == 0) {
        return false;
    }
    input->rows_at = offset;
    input->stored_row_bytes = row_bytes;
    input->read_error = 0;
    *rows = {input->fd, offset, row_bytes, static_cast<size_t>(input->rows), input->regular_file ? nullptr : input};
    return true;
}

void kv_rows_done(kv_input* input, size_t rows) {
    input->row = static_cast<int>(rows);
    if (input->regular_file) {
        return read_from(input, input->rows_at + static_cast<long long>(rows * input->stored_row_bytes));
    }
    // From a pipe, reading goes on where the rows' reads stopped: at the end
    // of input, the next row is missing, as one thread would find it.
    if (input->read_error != 0) fail(input, "read error: %s", std::strerror(input->read_error));
}

bool kv_next_image(kv_input* input) {
    // Rows the driver had no use for (an image cropped to no columns) still
    // have to be read to reach what follows them.
    if (input->stored_columns > 0) {
        while (input->row < input->rows) read_stored_row(input, nullptr, nullptr, 0);
    }
    for (int c = peek(input); is_space(c); c = peek(input)) ++input->position;
    if (peek(input) == -1) return false;
    if (ensure(input, 2) ? starts_image(input->buffer + input->position)
                         : input->buffer[input->position] == 'P') {
        // An image follows, or a lone 'P' at the end: a header that the
        // input cuts short, which kv_read_header reports as such.
        return true;
    }
    fail(input, "unexpected data after image %d (not a PPM, PGM, PBM or PAM header)", input->image);
}

void kv_close(kv_input* input) {
    close_bytes(input);
    std::free(input->scratch);
    std::free(input);
}
