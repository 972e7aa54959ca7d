// A one-page PDF 1.4 that shows a single line of text: the stand-in for a
// page rendering where none exists.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvane {

// The complete PDF file: one US-Letter page (612 x 792 points) with `text`
// drawn once in 12-point Helvetica, baseline 72 points from the left and 720
// from the bottom, neither wrapped nor clipped. Printable ASCII (U+0020-U+007E)
// is kept, each parenthesis becoming a space, so no text can unbalance the
// string; the other characters WinAnsiEncoding holds (Latin-1, the euro
// sign, curly quotes, dashes, ...) are written as octal escapes ("\226" for
// U+2013), so the file stays printable ASCII; every other character and each
// invalid UTF-8 sequence is dropped. Pure; cannot fail.
[[nodiscard]] std::vector<std::uint8_t> summary_pdf(std::string_view text);

}  // namespace korvane
