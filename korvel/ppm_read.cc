// Reads the PPM family (P1 to P6) from one buffered byte stream. Every number
// goes through one bounded digit loop, every byte read is checked against
// the buffer, and every failure names the input and what was wrong with it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv.h"
#include "kv_hooks.h"

namespace {

constexpr size_t kBufferSize = 64 * 1024;

// The format code handed back to kv_read_row: the digit of the magic number.
enum format_code : int {
    kPlainBitmap = 1,
    kPlainGrey = 2,
    kPlainColour = 3,
    kRawBitmap = 4,
    kRawGrey = 5,
    kRawColour = 6,
};

}  // namespace

struct kv_input {
    int fd;
    const char* name;  // for messages
    bool at_end;       // read() has reported end of input
    size_t position;   // next unread byte in buffer
    size_t end;        // one past the last byte read into buffer
    int rows;          // from the header, for messages
    int rows_read;
    unsigned char buffer[kBufferSize];
};

namespace {

[[noreturn]] __attribute__((format(printf, 2, 3))) void fail(const kv_input* input,
                                                             const char* format, ...) {
    char message[256];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    kv_error("%s: %s", input->name, message);
}

[[noreturn]] void fail_truncated(const kv_input* input) {
    fail(input, "unexpected end of file in row %d of %d", input->rows_read + 1, input->rows);
}

kv_input* open_input(int fd, const char* name) {
    auto* input = static_cast<kv_input*>(kv_alloc_row(1, sizeof(kv_input)));
    input->fd = fd;
    input->name = name;
    input->at_end = false;
    input->position = 0;
    input->end = 0;
    input->rows = 0;
    input->rows_read = 0;
    return input;
}

size_t available(const kv_input* input) { return input->end - input->position; }

// Appends more input behind the unread bytes, which move to the front of the
// buffer. Returns false at end of input. Callers ask for at most a pixel's
// worth of bytes, so there is always room.
bool refill(kv_input* input) {
    if (input->at_end) return false;
    const size_t unread = available(input);
    std::memmove(input->buffer, input->buffer + input->position, unread);
    input->position = 0;
    input->end = unread;
    for (;;) {
        const ssize_t got = read(input->fd, input->buffer + input->end, kBufferSize - input->end);
        if (got > 0) {
            input->end += static_cast<size_t>(got);
            return true;
        }
        if (got == 0) {
            input->at_end = true;
            return false;
        }
        if (errno != EINTR) fail(input, "read error: %s", std::strerror(errno));
    }
}

// Makes at least `count` unread bytes available; false if the input ends first.
bool ensure(kv_input* input, size_t count) {
    while (available(input) < count) {
        if (!refill(input)) return false;
    }
    return true;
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

enum class number_status { ok, missing, malformed, too_large };

// The one digit loop: skips separators, then reads a decimal number that
// must end at a separator or the end of input. It stops as soon as the value
// passes `limit`, so no number can overflow or make it read on.
number_status read_number(kv_input* input, uint32_t limit, uint32_t* value) {
    skip_separators(input);
    int c = peek(input);
    if (c == -1) return number_status::missing;
    if (!is_digit(c)) return number_status::malformed;
    uint64_t number = 0;
    for (; is_digit(c); c = peek(input)) {
        number = number * 10 + static_cast<uint32_t>(c - '0');
        if (number > limit) return number_status::too_large;
        ++input->position;
    }
    if (c != -1 && c != '#' && !is_space(c)) return number_status::malformed;
    *value = static_cast<uint32_t>(number);
    return number_status::ok;
}

uint32_t read_header_number(kv_input* input, const char* field, uint32_t limit) {
    uint32_t value = 0;
    switch (read_number(input, limit, &value)) {
        case number_status::ok:
            return value;
        case number_status::missing:
            fail(input, "unexpected end of file in header, before the %s", field);
        case number_status::malformed:
            fail(input, "bad %s in header: expected a decimal number", field);
        case number_status::too_large:
            break;
    }
    fail(input, "%s in header is too large (over %u)", field, limit);
}

int channels_of(int format) {
    return format == kPlainColour || format == kRawColour ? 3 : 1;
}

void store(rgb_pixel* pixel, uint32_t red, uint32_t green, uint32_t blue) {
    pixel->red = red;
    pixel->green = green;
    pixel->blue = blue;
}

// Raw samples are one byte, or two (most significant first) above 255.
template <int channels, int sample_bytes>
void decode_raw(const unsigned char* bytes, rgb_pixel* pixels, size_t count) {
    const auto sample = [](const unsigned char* at) -> uint32_t {
        return sample_bytes == 1 ? at[0] : (static_cast<uint32_t>(at[0]) << 8 | at[1]);
    };
    for (size_t i = 0; i < count; ++i, bytes += channels * sample_bytes) {
        if (channels == 3) {
            store(&pixels[i], sample(bytes), sample(bytes + sample_bytes),
                  sample(bytes + 2 * sample_bytes));
        } else {
            const uint32_t grey = sample(bytes);
            store(&pixels[i], grey, grey, grey);
        }
    }
}

// 8-bit colour, the common case, is every byte widened into a 32-bit sample
// of the row: a loop the compiler vectorises, here cloned for wider vector
// units and picked by the loader from what the CPU supports.
#if defined(__x86_64__)
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
void widen_bytes(const unsigned char* bytes, uint32_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) samples[i] = bytes[i];
}

void check_samples(const kv_input* input, const rgb_pixel* pixels, size_t first, size_t count,
                   uint32_t max_value) {
    for (size_t i = first; i < first + count; ++i) {
        const uint32_t largest = std::max({pixels[i].red, pixels[i].green, pixels[i].blue});
        if (largest > max_value) {
            fail(input, "sample %u is above the maximum value %u (row %d, column %zu)", largest,
                 max_value, input->rows_read + 1, i + 1);
        }
    }
}

// Decodes straight from the buffer in runs of whole pixels; only a pixel
// that straddles two reads waits for the refill.
void read_raw_row(kv_input* input, rgb_pixel* row, size_t columns, uint32_t max_value,
                  int channels) {
    const size_t sample_bytes = max_value > 255 ? 2 : 1;
    const size_t pixel_bytes = sample_bytes * static_cast<size_t>(channels);
    // Every one-byte sample fits 255 and every two-byte sample 65535.
    const bool needs_check = max_value != 255 && max_value != 65535;
    for (size_t done = 0; done < columns;) {
        if (!ensure(input, pixel_bytes)) fail_truncated(input);
        const size_t run = std::min(columns - done, available(input) / pixel_bytes);
        const unsigned char* bytes = input->buffer + input->position;
        if (channels == 3) {
            static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));
            if (sample_bytes == 1) widen_bytes(bytes, &row[done].red, 3 * run);
            else decode_raw<3, 2>(bytes, row + done, run);
        } else {
            if (sample_bytes == 1) decode_raw<1, 1>(bytes, row + done, run);
            else decode_raw<1, 2>(bytes, row + done, run);
        }
        if (needs_check) check_samples(input, row, done, run, max_value);
        input->position += run * pixel_bytes;
        done += run;
    }
}

// Raw bitmaps pack 8 pixels a byte, most significant bit first, each row
// padded to whole bytes; a set bit is black.
void read_raw_bitmap_row(kv_input* input, rgb_pixel* row, size_t columns) {
    for (size_t done = 0; done < columns;) {
        if (!ensure(input, 1)) fail_truncated(input);
        const unsigned bits = input->buffer[input->position++];
        for (int bit = 7; bit >= 0 && done < columns; --bit, ++done) {
            const uint32_t white = (bits >> bit & 1) ^ 1;
            store(&row[done], white, white, white);
        }
    }
}

void read_plain_row(kv_input* input, rgb_pixel* row, size_t columns, uint32_t max_value,
                    int channels) {
    for (size_t column = 0; column < columns; ++column) {
        uint32_t samples[3] = {0, 0, 0};
        for (int channel = 0; channel < channels; ++channel) {
            switch (read_number(input, max_value, &samples[channel])) {
                case number_status::ok:
                    break;
                case number_status::missing:
                    fail_truncated(input);
                case number_status::malformed:
                    fail(input, "expected a decimal sample (row %d, column %zu)",
                         input->rows_read + 1, column + 1);
                case number_status::too_large:
                    fail(input, "sample is above the maximum value %u (row %d, column %zu)",
                         max_value, input->rows_read + 1, column + 1);
            }
        }
        if (channels == 3) store(&row[column], samples[0], samples[1], samples[2]);
        else store(&row[column], samples[0], samples[0], samples[0]);
    }
}

// Plain bitmaps have one '0' (white) or '1' (black) per pixel, with or
// without whitespace between them.
void read_plain_bitmap_row(kv_input* input, rgb_pixel* row, size_t columns) {
    for (size_t column = 0; column < columns; ++column) {
        skip_separators(input);
        const int c = peek(input);
        if (c == -1) fail_truncated(input);
        if (c != '0' && c != '1') {
            fail(input, "expected 0 or 1 (row %d, column %zu)", input->rows_read + 1, column + 1);
        }
        ++input->position;
        const uint32_t white = c == '0';
        store(&row[column], white, white, white);
    }
}

}  // namespace

kv_input* kv_standard_input() { return open_input(STDIN_FILENO, "standard input"); }

kv_input* kv_open_descriptor(int fd, const char* name) { return open_input(fd, name); }

kv_input* kv_open_read(const char* name) {
    if (std::strcmp(name, "-") == 0) return kv_standard_input();
    int fd;
    do {
        fd = open(name, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) kv_error("%s: %s", name, std::strerror(errno));
    return open_input(fd, name);
}

void kv_read_header(kv_input* input, int* columns, int* rows, uint32_t* max_value, int* format) {
    if (!ensure(input, 2)) fail(input, "empty or too short to be an image");
    const unsigned char* magic = input->buffer + input->position;
    if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') {
        fail(input, "not a PPM, PGM or PBM image (no magic number P1 to P6)");
    }
    *format = magic[1] - '0';
    input->position += 2;

    *columns = static_cast<int>(read_header_number(input, "width", INT_MAX));
    *rows = static_cast<int>(read_header_number(input, "height", INT_MAX));
    const bool bitmap = *format == kPlainBitmap || *format == kRawBitmap;
    *max_value = bitmap ? 1 : read_header_number(input, "maximum sample value", 65535);
    if (*max_value == 0) fail(input, "maximum sample value in header is 0 (it must be 1 to 65535)");

    // In raw formats exactly one whitespace byte separates header and raster.
    if (*format >= kRawBitmap) {
        const int c = peek(input);
        if (c == -1) fail(input, "unexpected end of file at the end of the header");
        if (!is_space(c)) fail(input, "no whitespace between header and image data");
        ++input->position;
    }
    input->rows = *rows;
}

void kv_read_row(kv_input* input, rgb_pixel* row, int columns, uint32_t max_value, int format) {
    const size_t width = static_cast<size_t>(columns);
    switch (format) {
        case kPlainBitmap:
            read_plain_bitmap_row(input, row, width);
            break;
        case kPlainGrey:
        case kPlainColour:
            read_plain_row(input, row, width, max_value, channels_of(format));
            break;
        case kRawBitmap:
            read_raw_bitmap_row(input, row, width);
            break;
        case kRawGrey:
        case kRawColour:
            read_raw_row(input, row, width, max_value, channels_of(format));
            break;
        default:
            fail(input, "unknown format code %d", format);
    }
    ++input->rows_read;
}

void kv_close(kv_input* input) {
    close(input->fd);
    std::free(input);
}
