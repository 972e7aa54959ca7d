// UTF-8 and UTF-16 conversions and the Unicode white-space test, shared by
// every reader and writer of the engine.
//
// Lossy in one direction only: an unpaired UTF-16 surrogate becomes U+FFFD.
// UTF-8 input is decoded by `next_utf8`, which reports each invalid sequence
// so that each writer can apply its own policy (a space in PDF text, U+FFFD
// in DOCX text).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::utf {

inline constexpr char32_t replacement_char = 0xFFFD;

// True for every code point with the Unicode White_Space property:
// U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_white_space(char32_t c) noexcept;

// Appends the UTF-8 form of `c` (a scalar value; surrogates and values past
// U+10FFFF are written as U+FFFD).
void append_utf8(std::string& out, char32_t c);

// UTF-16 code units to UTF-8; each unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view units);

// The units with each unpaired surrogate replaced by U+FFFD, one unit for
// one, so that lengths counted in UTF-16 units stay valid.
[[nodiscard]] std::u16string sanitize_utf16(std::u16string units);

// Little-endian UTF-16 bytes to code units; an odd trailing byte is dropped.
[[nodiscard]] std::u16string utf16le_units(std::span<const std::uint8_t> bytes);

// Little-endian UTF-16 bytes straight to UTF-8 (unpaired surrogates become
// U+FFFD, an odd trailing byte is dropped).
[[nodiscard]] std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);

// UTF-8 to UTF-16 code units; invalid sequences become U+FFFD.
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view text);

// One step of UTF-8 decoding at `pos`. On a valid sequence returns the code
// point and advances `pos` past it; on an invalid one (bad lead byte, bad or
// missing continuation, overlong form, surrogate, past U+10FFFF) returns
// nullopt and advances `pos` by the maximal invalid prefix (at least one
// byte), as the Unicode standard's "substitution of maximal subparts" does.
[[nodiscard]] std::optional<char32_t> next_utf8(std::string_view text, std::size_t& pos) noexcept;

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string sanitize_utf8(std::string_view text);

// True when the whole text is valid UTF-8 (an empty text is).
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// The start of the character that byte `pos` of `text` belongs to: `pos`
// stepped back over UTF-8 continuation bytes (10xxxxxx), never below 0.
[[nodiscard]] constexpr std::size_t char_start(std::string_view text, std::size_t pos) noexcept {
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

// True when every code point of the UTF-16 text is white space (an empty text
// is all white space). Unpaired surrogates are not white space.
[[nodiscard]] bool is_all_white_space(std::u16string_view units) noexcept;

}  // namespace korvane::utf
