// The DOCX export: a minimal WordprocessingML document (ECMA-376, transitional)
// in a ZIP package of five stored parts: content types, package relationships,
// core properties, document relationships and the document. There is no
// styles part, so all formatting is direct formatting on runs and paragraphs.
//
// The writer is pure: no file, clock or random source; equal arguments give
// identical bytes (every entry carries the date 1 January 1980, 00:00).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "formats/zip.hpp"

namespace korvane::docx {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One run of uniformly formatted text.
struct Run {
    std::string text;  // a line feed in it is a line break (<w:br/>)
    std::optional<std::string> font;  // written as the ASCII and the high-ANSI font
    std::optional<float> size;        // points
    std::optional<Rgb> colour;
    bool bold = false;
    bool italic = false;
    bool underline = false;  // single underline
    friend bool operator==(const Run&, const Run&) = default;
};

// Paragraph alignment: 0 left, 1 center, 2 right, 3 both (justified); 4 (and
// any larger value) means none, and no paragraph properties are written.
inline constexpr std::uint8_t alignment_none = 4;

struct Heading {
    std::string text;  // one paragraph holding one bold run
    friend bool operator==(const Heading&, const Heading&) = default;
};
struct Paragraph {
    std::string text;  // one paragraph holding one plain run
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};
struct PageBreak {
    friend bool operator==(const PageBreak&, const PageBreak&) = default;
};
struct StyledParagraph {
    std::vector<Run> runs;
    std::uint8_t alignment = alignment_none;
    friend bool operator==(const StyledParagraph&, const StyledParagraph&) = default;
};
using Block = std::variant<Heading, Paragraph, PageBreak, StyledParagraph>;

// The only failure: a part or the package would pass the 32-bit fields of a
// ZIP without ZIP64 (beyond 4 GiB); see zip::error_text for the message.
using DocxError = zip::ZipError;

// The whole ".docx" file for `title` (the core properties' dc:title) and the
// body `blocks`, in order.
//
// Text is taken as UTF-8; each invalid sequence becomes U+FFFD. Characters
// XML 1.0 cannot carry (controls other than TAB, LF and CR, U+FFFE, U+FFFF)
// are dropped. A size that is not a number, that rounds to no half-point, or
// that is larger than a word processor accepts writes no size.
[[nodiscard]] Result<std::vector<std::uint8_t>, DocxError> build_docx(std::string_view title,
                                                                      const std::vector<Block>& blocks);

namespace detail {

// XML escaping of caller text, as above: & < > " ' become entities.
[[nodiscard]] std::string escape_xml(std::string_view text);

// The XML of a one-run paragraph ("<w:p/>" for an empty text).
[[nodiscard]] std::string paragraph_xml(std::string_view text, bool bold);

// The XML of one styled run.
[[nodiscard]] std::string run_xml(const Run& run);

// The document part (word/document.xml) for the blocks.
[[nodiscard]] std::string document_xml(const std::vector<Block>& blocks);

}  // namespace detail

}  // namespace korvane::docx
