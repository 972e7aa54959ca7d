// The text exports of a recovered Publisher document (RTF, the DOCX body and
// plain text) and their small text helpers.
//
// The exports carry the text flow, not the page layout. Story text arrives as
// UTF-16 code units; every length and slice here counts those units, and
// unpaired surrogates come out as U+FFFD. Nothing here can fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/docx.hpp"
#include "formats/pdf.hpp"
#include "reader/mspub/document.hpp"

namespace korvane {

// `text` without control characters: keeps TAB and everything from U+0020
// up except U+007F-U+009F; drops NUL, the other C0 controls (CR, LF, VT and
// FF among them), DEL and the C1 controls.
[[nodiscard]] std::u16string strip_controls(std::u16string_view text);

// The paragraphs of a story text, as UTF-8: CR LF counts as one break; CR,
// LF and VT each end a paragraph; each paragraph is passed through
// strip_controls; empty paragraphs at the end are dropped (those between
// others stay). An empty text gives no paragraph.
[[nodiscard]] std::vector<std::string> story_paragraphs(std::u16string_view text);

// "{Story|story} {i} of {n} (id 0x{ID})": how the RTF and DOCX headings and
// the PDF's notes name story `index` (from 0) of `count`; the id part only
// for a story that has an id. `word` is "Story" or "story".
[[nodiscard]] std::string story_title(std::string_view word, std::size_t index, std::size_t count,
                                      const mspub::Story& story);

// The number of characters (Unicode scalar values) of a story text; an
// unpaired surrogate counts as one character (it is shown as U+FFFD).
[[nodiscard]] std::size_t character_count(std::u16string_view text);

// A length in EMU as millimetres: the 32 bits taken as unsigned, divided by
// 36,000; a whole number is written as an integer ("210"), any other with
// three decimals less trailing zeros ("215.9", "297.011").
[[nodiscard]] std::string emu_to_mm_text(std::int32_t emu);

// The document's page size when both sides are known and plausible: each
// from 1 to 14,400 points (limits::layout_min_page_side_emu to
// layout_max_page_side_emu). A side outside that, zero or negative among them
// (the reader keeps the stored bits as signed), makes the size unknown, so no
// nonsense size reaches the user: the PDF pages are A4, and the notes and the
// plain text give no page size.
struct PageSizeEmu {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
[[nodiscard]] std::optional<PageSizeEmu> known_page_size(const mspub::PubDocument& document);

// The layout directory's page structures in the groups the notes and the
// plain text report: master pages, non-master pages carrying shapes, and the
// further ones (chunks minus the two groups, each subtraction stopping at 0).
struct PageCensus {
    std::size_t chunks = 0;
    std::size_t masters = 0;
    std::size_t carrying = 0;
    std::size_t further = 0;
};
[[nodiscard]] PageCensus page_census(const mspub::PubDocument& document, std::size_t chunk_count);

// One piece of a story cut along its runs: `run` is the run whose formatting
// applies, or null for the unformatted tail that no run covers.
struct StorySlice {
    std::u16string text;
    const mspub::CharRun* run = nullptr;
};

// Cuts a styled story into its runs, one after another from the first unit
// (runs carry no start position); a run reaching past the end is cut there,
// and units left after the last run form the tail slice.
[[nodiscard]] std::vector<StorySlice> slice_runs(const mspub::Story& story);

// The title of the RTF and DOCX exports and of the DOCX package:
// "Recovered text — {label}".
[[nodiscard]] std::string recovered_text_title(std::string_view format_label);

// The whole RTF file: the font table (Helvetica as font 0, then the document's
// fonts), the colour table when a run has a colour, the title "Recovered text
// — {label}", then each story under its heading with its runs' styling and
// alignment, or as plain paragraphs when it has no runs. A styled story's
// text breaks where its plain text does: CR ends a paragraph (\par), VT and
// LF break the line (\line), CR LF being one paragraph break. Each run is its own
// group, and \pard\plain opens every heading, every unstyled story and
// every paragraph of a styled story's unformatted tail (tail text that ends
// a run's paragraph keeps that paragraph's alignment), so no formatting
// reaches text it was not read for.
[[nodiscard]] std::string build_rtf(const mspub::PubDocument& document, std::string_view format_label);

// The body of the DOCX: the title heading, the introduction, then per story a
// page break, its heading and its paragraphs (styled when it has runs: CR
// ends a paragraph, and VT and LF are line breaks inside a run, CR LF being
// one paragraph break).
[[nodiscard]] std::vector<docx::Block> build_docx_blocks(const mspub::PubDocument& document,
                                                         std::string_view format_label);

// The plain-text export: a short account of the layout directory, the page
// size and the fonts, then every story's paragraphs.
[[nodiscard]] std::string native_to_text(const mspub::PubDocument& document, std::string_view format_label,
                                         const std::optional<pdf::LayoutRender>& layout);

// `text` (UTF-8) as RTF body text: backslash and braces escaped with a
// backslash; each character from U+0080 up written as one "\u{n}?" per UTF-16
// code unit, n the unit as a signed 16-bit number (U+00E9 gives \u233?,
// U+FFFD gives \u-3?); all other ASCII, control characters included, copied.
// An invalid UTF-8 sequence is written as U+FFFD. Cannot fail.
[[nodiscard]] std::string escape_rtf(std::string_view text);

}  // namespace korvane
