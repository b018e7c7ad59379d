// The image layer's pieces that no input to the program reaches alone: how
// names are shown in messages, and the block that I/O buffers share.
#include <gtest/gtest.h>

#include <string>

#include "kv.h"
#include "kv_internal.h"

namespace {

std::string shown(const std::string& name) {
    char out[kv_printable_size];
    kv_printable(name.c_str(), out);
    return out;
}

// Well-formed UTF-8 letters stay; control characters (C0, DEL, C1) and
// bytes that are not UTF-8 are escaped byte by byte, at the edges of each
// range.
TEST(PrintableName, EscapesControlsAndBytesThatAreNotUtf8) {
    const struct {
        const char* name;
        std::string bytes, expected;
    } cases[] = {
        {"ascii", "plain-name_1.ppm", "plain-name_1.ppm"},
        {"c0", "\x01\x1f x", "\\x01\\x1f x"},
        {"newline tab return", "\n\t\r", "\\n\\t\\r"},
        {"del", "a\x7f", "a\\x7f"},
        {"first and last c1", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
        {"first letter past c1", "\xc2\xa0", "\xc2\xa0"},
        {"two bytes", "\xc4\x89", "\xc4\x89"},
        {"three bytes", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"last before surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"last surrogate", "\xed\xbf\xbf", "\\xed\\xbf\\xbf"},
        {"first past surrogates", "\xee\x80\x80", "\xee\x80\x80"},
        {"four bytes", "\xf0\x9f\x8e\x9e", "\xf0\x9f\x8e\x9e"},
        {"last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"past the last code point", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"overlong two bytes", "\xc1\xbf", "\\xc1\\xbf"},
        {"overlong three bytes", "\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},
        {"shortest three bytes", "\xe0\xa0\x80", "\xe0\xa0\x80"},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
        {"shortest four bytes", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
        {"lead bytes past f4", "\xf5\x80\xf8\xff", "\\xf5\\x80\\xf8\\xff"},
        {"stray continuation", "a\x80z", "a\\x80z"},
        {"cut short by the end", "x\xe2\x82", "x\\xe2\\x82"},
        {"cut short by a letter", "\xe2\x82z", "\\xe2\\x82z"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.bytes), c.expected) << c.name;
}

// I/O buffers are pieces of one shared block, handed out from its front,
// and from the front again once every piece is back.
TEST(Buffers, SharedBlockIsReusedOnceEveryPieceIsBack) {
    void* first = kv_alloc_buffer(1000);
    void* second = kv_alloc_buffer(1000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
    EXPECT_EQ(static_cast<char*>(second) - static_cast<char*>(first), 1024);
    kv_free_buffer(first, 1000);
    void* third = kv_alloc_buffer(64);
    EXPECT_EQ(static_cast<char*>(third) - static_cast<char*>(first), 2048) << "reused before every piece was back";
    kv_free_buffer(second, 1000);
    kv_free_buffer(third, 64);
    void* again = kv_alloc_buffer(4096);
    EXPECT_EQ(again, first);
    static_cast<char*>(again)[4095] = 1;  // the block is still there
    kv_free_buffer(again, 4096);
}

}  // namespace
