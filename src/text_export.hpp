// The text exports and their small text helpers.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// `text` (UTF-8) as RTF body text: backslash and braces escaped with a
// backslash; each character from U+0080 up written as one "\u{n}?" per UTF-16
// code unit, n the unit as a signed 16-bit number (U+00E9 gives \u233?,
// U+FFFD gives \u-3?); all other ASCII, control characters included, copied.
// An invalid UTF-8 sequence is written as U+FFFD. Cannot fail.
[[nodiscard]] std::string escape_rtf(std::string_view text);

}  // namespace korvane
