// The shared helpers: result type, bounded reader, UTF conversions.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/byte_reader.hpp"
#include "common/hex.hpp"
#include "common/result.hpp"
#include "common/utf.hpp"

namespace korvane {
namespace {

// Odd inputs, negative ones included since their remainder is -1, give the error "odd"; even
// inputs give n / 2, so 4 gives 2.
Result<int, std::string> half(int n) {
    if (n % 2 != 0) return fail(std::string("odd"));
    return n / 2;
}

// With the same type on both sides, a bare string is taken as the value and only the fail(...)
// wrapper marks an error.
TEST(Result, CarriesValueOrErrorEvenWhenTypesMatch) {
    Result<std::string, std::string> a = std::string("value");
    Result<std::string, std::string> b = fail(std::string("error"));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value(), "value");
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), "error");
    EXPECT_EQ(half(4).value(), 2);
    EXPECT_EQ(half(3).error(), "odd");
}

// Reads are little-endian: u16 takes 01 02 as 0x0201 and u32 takes 03..06 as 0x06050403, leaving
// one byte at position 6. The second u16 needs two bytes, so it is refused and the position stays
// 6. Seeking to 7, the very end, is allowed; seeking to 8 is not.
TEST(ByteReader, RefusesReadsPastTheEndWithoutMoving) {
    const std::array<std::uint8_t, 7> data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    ByteReader r(data);
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_EQ(r.u32(), 0x06050403u);
    EXPECT_FALSE(r.u16().has_value());
    EXPECT_EQ(r.pos(), 6u);
    EXPECT_EQ(r.u8(), 0x07);
    EXPECT_TRUE(r.at_end());
    EXPECT_FALSE(r.seek(8));
    EXPECT_TRUE(r.seek(7));
}

// Offsets near UINT64_MAX would wrap to small numbers if added to a length, so all of them must be
// refused. A zero-length slice at the end gives an empty span.
TEST(ByteReader, RandomAccessChecksHugeOffsetsWithoutWrapping) {
    const std::array<std::uint8_t, 4> data{0xFF, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(read_i32_le(data, 0), 0x7FFFFFFF);
    EXPECT_FALSE(read_u32_le(data, 1).has_value());
    EXPECT_FALSE(read_u16_le(data, UINT64_MAX).has_value());
    EXPECT_FALSE(slice(data, 2, UINT64_MAX - 1).has_value());
    EXPECT_FALSE(slice(data, UINT64_MAX, 2).has_value());
    EXPECT_EQ(slice(data, 4, 0)->size(), 0u);
}

// Each unpaired surrogate becomes U+FFFD (EF BF BD), and the unit after it is still decoded.
TEST(Utf, Utf16UnpairedSurrogatesBecomeReplacement) {
    struct Case { const char* name; std::u16string in; std::string out; };
    const Case cases[] = {
        {"ascii", u"abc", "abc"},
        {"bmp", u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
        {"pair", std::u16string{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
        {"lone high", std::u16string{0xD83D, 'a'}, "\xef\xbf\xbd" "a"},
        {"lone low", std::u16string{0xDE00}, "\xef\xbf\xbd"},
        {"high at end", std::u16string{'x', 0xD800}, "x\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf::utf16_to_utf8(c.in), c.out);
    }
}

// A truncated but valid prefix (E4 B8) gives one replacement. Bytes that can never start a valid
// sequence (overlong C0, surrogate ED A0, past U+10FFFF) give one each.
TEST(Utf, Utf8DecodingReplacesMaximalInvalidSubparts) {
    struct Case { const char* name; std::string in; std::string out; };
    const Case cases[] = {
        {"valid", "a\xc3\xa9", "a\xc3\xa9"},
        {"lone continuation", "\x80" "a", "\xef\xbf\xbd" "a"},
        {"truncated three-byte", "\xe4\xb8" "a", "\xef\xbf\xbd" "a"},
        {"overlong", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"past max", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf::sanitize_utf8(c.in), c.out);
        // Input counts as valid exactly when sanitizing leaves it unchanged.
        EXPECT_EQ(utf::is_valid_utf8(c.in), c.in == c.out);
    }
    EXPECT_EQ(utf::utf8_to_utf16("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
}

TEST(Utf, WhiteSpaceIsTheFullUnicodeProperty) {
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(utf::is_white_space(c)) << static_cast<unsigned>(c);
    for (char32_t c : {0x08, 0x0E, 0x1F, 0x41, 0x84, 0x200B, 0xFEFF, 0x180E})
        EXPECT_FALSE(utf::is_white_space(c)) << static_cast<unsigned>(c);
    // An empty string counts as all white space, while a lone surrogate does not.
    EXPECT_TRUE(utf::is_all_white_space(u""));
    EXPECT_TRUE(utf::is_all_white_space(u" \u3000\r\n"));
    EXPECT_FALSE(utf::is_all_white_space(std::u16string{0xD800}));
    EXPECT_FALSE(utf::is_all_white_space(u" x "));
}

// Each bad unit becomes one U+FFFD, so all seven units remain and the valid pair is kept.
TEST(Utf, Utf16SanitizingKeepsTheUnitCount) {
    const std::u16string in{u'a', 0xD800, u'b', 0xDC00, 0xD83D, 0xDE00, 0xDBFF};
    const std::u16string out{u'a', 0xFFFD, u'b', 0xFFFD, 0xD83D, 0xDE00, 0xFFFD};
    EXPECT_EQ(utf::sanitize_utf16(in), out);
}

// The width only pads with leading zeros and never cuts digits, so 0xABC at width 2 stays three
// digits.
TEST(Hex, UpperCaseWithPadding) {
    EXPECT_EQ(hex_upper(0), "0");
    EXPECT_EQ(hex_upper(0x2A), "2A");
    EXPECT_EQ(hex_upper(0xF, 2), "0F");
    EXPECT_EQ(hex_upper(0xABC, 2), "ABC");
    EXPECT_EQ(hex_upper(UINT64_MAX), "FFFFFFFFFFFFFFFF");
}

}  // namespace
}  // namespace korvane
