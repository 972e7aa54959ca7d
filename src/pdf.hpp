// The positioned PDF export of a recovered Publisher document.
//
// `render` redraws every recovered page at its real size: frame outlines, the
// text lines of text frames, markers for table regions and labelled frames,
// the embedded pictures and an optional small note; then one or more notes
// pages explain what the render shows and list what has no place on a page.
//
// The output is a PDF 1.4 file written from scratch: one standard font
// (Helvetica, WinAnsiEncoding, referenced and never embedded), uncompressed
// content streams, picture data copied exactly as the caller prepared it.
// The writer is pure: no file, clock, locale or random source; equal layouts
// give identical bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane::pdf {

// How the bytes of a picture (or of its soft mask) are encoded.
enum class FilterKind : std::uint8_t {
    Dct = 0,       // JPEG data passed through unchanged
    FlatePng = 1,  // zlib stream of rows carrying PNG row-filter bytes
    Flate = 2,     // plain zlib stream of raw samples
};

// One picture ready to embed.
struct PdfImage {
    std::vector<std::uint8_t> data;                  // encoded as `filter` says
    std::optional<std::vector<std::uint8_t>> alpha;  // soft mask, 8-bit grey per pixel, encoded as `alpha_filter` says
    std::uint32_t width = 0;                         // pixels per row
    std::uint32_t height = 0;                        // rows
    bool gray = false;                               // true: DeviceGray, false: DeviceRGB
    FilterKind filter = FilterKind::Flate;
    FilterKind alpha_filter = FilterKind::Flate;     // unused without `alpha`
    std::uint8_t bits = 8;                           // bits per colour component of `data`

    friend bool operator==(const PdfImage&, const PdfImage&) = default;
};

// The item kinds, in tag order (the variant index is the tag).
struct TextFrame {
    std::vector<std::string> lines;  // already broken into lines by the caller
    friend bool operator==(const TextFrame&, const TextFrame&) = default;
};
struct Picture {
    std::optional<std::size_t> image;  // index into LayoutRender::images; absent: outline only
    friend bool operator==(const Picture&, const Picture&) = default;
};
struct TableRegion {
    friend bool operator==(const TableRegion&, const TableRegion&) = default;
};
struct LabelledFrame {
    std::string label;
    friend bool operator==(const LabelledFrame&, const LabelledFrame&) = default;
};
using ItemKind = std::variant<TextFrame, Picture, TableRegion, LabelledFrame>;

// One frame. Lengths are PDF points with the origin at the page's top-left
// corner and y growing downwards: `y` is the distance from the page's top edge
// to the frame's top edge.
struct Item {
    ItemKind kind;
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    friend bool operator==(const Item&, const Item&) = default;
};

struct Page {
    std::vector<Item> items;          // drawn in order: later items paint over earlier ones
    std::optional<std::string> note;  // printed small at the bottom-left; may hold several lines
    double width = 0;                 // points
    double height = 0;                // points
    friend bool operator==(const Page&, const Page&) = default;
};

// How many embedded pictures have one picture kind label.
struct PictureKindCount {
    std::string label;
    std::size_t count = 0;
    friend bool operator==(const PictureKindCount&, const PictureKindCount&) = default;
};

struct LayoutRender {
    std::string title;                 // "Document: {}" on the notes page
    std::vector<Page> pages;           // in page order
    std::vector<std::string> unplaced; // recovered content with no place on a page
    std::vector<std::string> undrawn;  // pictures found but not drawn
    std::vector<PdfImage> images;      // image i is the page resource /Im<i>

    // Bookkeeping of the page layout, read by the recovery notes and the text
    // exports. `render` ignores every field below.
    std::vector<PictureKindCount> drawn_picture_kinds;  // first-seen order
    std::size_t undrawn_framed_pictures = 0;
    std::size_t orphan_pictures = 0;
    std::size_t fill_pictures = 0;
    std::size_t off_page_frames = 0;
    std::size_t empty_page_structures = 0;
    std::size_t captioned_frames = 0;

    friend bool operator==(const LayoutRender&, const LayoutRender&) = default;
};

// The complete PDF file for `layout`. Cannot fail.
//
// Object numbers: 1 catalog, 2 pages tree, 3 the font, then per picture its
// soft mask (when it has one) and its image, then per page its content stream
// and page object, then per notes page its content stream and page object.
//
// The first notes page is 612 x 792 points: a title, the fixed lines, then
// the unplaced and the undrawn lists and a closing line. A list shows at most
// 40 entries and none below the 60 pt line; a list cut either way ends with
// "  ... (more listed in the JSON report)" (the full lists are in the recovery
// report). A list whose heading and first entry no longer fit, and any line
// that would fall below 18 pt, continue on a further notes page of the same
// size titled "Korvane - recovery notes (continued)".
//
// Input the writer does not trust: a picture item whose index names no
// picture is drawn as an outline only; a non-finite number is written as
// 0.00; text is reduced to printable ASCII (each invalid UTF-8 sequence, each
// control and each non-ASCII character becomes one space).
[[nodiscard]] std::vector<std::uint8_t> render(const LayoutRender& layout);

namespace detail {

// A number written with exactly two decimals and no exponent ("612.00",
// "-0.00" for negative zero); NaN and the infinities are written "0.00".
[[nodiscard]] std::string fixed2(double value);

// The text made safe for a PDF literal string in WinAnsi Helvetica: ( ) and
// backslash get a backslash; every character outside U+0020-U+007E and every
// invalid UTF-8 sequence becomes one space.
[[nodiscard]] std::string escape_pdf_text(std::string_view text);

// The filter entries of an image dictionary.
[[nodiscard]] std::string image_filter_clause(FilterKind kind, std::uint8_t colours, std::uint8_t bits,
                                              std::uint32_t columns);

}  // namespace detail

}  // namespace korvane::pdf
