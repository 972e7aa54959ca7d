// The summary PDF: a US-Letter page of text that stands in for the page
// rendering where none exists.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/pdf.hpp"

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

// The summary PDF of a document none of whose pages could be rebuilt: the
// same first page, but `text` broken into lines that keep the 72-point
// margin on the right too (after a word, or inside a word longer than a
// line), each 16 points below the one before, and written escaped, so
// parentheses stay as they are; a character WinAnsi Helvetica cannot show
// becomes a space. The notes pages that pdf::render ends a layout PDF with
// follow it, made from `notes` (its title, unplaced and undrawn lists),
// opening with `notes_opening` where a layout PDF's notes say what its pages
// show, and without their lines on what those pages do not reconstruct
// (pdf::notes_page_contents). The file keeps the one-page summary's
// form, with the notes pages as objects 6 on (a content stream, then its
// page). The callers' text takes a few lines; nothing moves text that would
// pass the page's foot to a further page. Pure; cannot fail.
[[nodiscard]] std::vector<std::uint8_t> summary_pdf(std::string_view text, const pdf::LayoutRender& notes,
                                                    std::string_view notes_opening);

}  // namespace korvane
