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
// The file itself is printable ASCII apart from the header's marker bytes and
// the picture data: text reaches WinAnsi through octal escapes.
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
    // Already broken into lines by the caller (next_text_frame_line), drawn
    // as they are: at most text_frame_line_capacity of them.
    std::vector<std::string> lines;
    friend bool operator==(const TextFrame&, const TextFrame&) = default;
};
struct Picture {
    std::optional<std::size_t> image;  // index into LayoutRender::images; absent: outline only
    friend bool operator==(const Picture&, const Picture&) = default;
};
struct TableRegion {
    friend bool operator==(const TableRegion&, const TableRegion&) = default;
};
// The label is drawn in 9 pt grey, broken to the frame's width like a text
// frame's lines, centred on its half height (labelled_frame_lines), where
// labels_shown says so; otherwise the frame shows its outline only.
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
    // How many entries of `undrawn` name a picture no file holds (a record
    // that could not be decoded): the heading over the list claims a saved
    // file only for the others.
    std::size_t unsaved_undrawn_pictures = 0;
    std::vector<PdfImage> images;      // image i is the page resource /Im<i>

    // Bookkeeping of the page layout, read by the recovery notes and the text
    // exports. `render` ignores every field below.
    std::vector<PictureKindCount> drawn_picture_kinds;  // first-seen order
    // Picture frames drawn as an empty outline because the picture they show
    // is not drawn (its line in `undrawn` says why); frames showing one
    // picture are each counted.
    std::size_t empty_picture_frames = 0;
    std::size_t orphan_pictures = 0;
    std::size_t fill_pictures = 0;
    std::size_t off_page_frames = 0;
    std::size_t empty_page_structures = 0;
    // Labelled frames whose label is drawn, or shared with an earlier frame
    // on the same rectangle (LabelShown::Drawn and Shared).
    std::size_t captioned_frames = 0;
    std::size_t shared_captions = 0;      // of those, the frames that share one (LabelShown::Shared)
    // Labelled frames drawn as an outline only (LabelShown::OutlineOnly and
    // Unchecked), and of those, the ones whose label was not checked.
    std::size_t uncaptioned_frames = 0;
    std::size_t unchecked_captions = 0;
    std::size_t overflowing_stories = 0;  // stories whose frames could not show all their lines

    friend bool operator==(const LayoutRender&, const LayoutRender&) = default;
};

// The complete PDF file for `layout`. Cannot fail.
//
// Object numbers: 1 catalog, 2 pages tree, 3 the font, then per picture its
// soft mask (when it has one) and its image, then per page its content stream
// and page object, then per notes page its content stream and page object.
// Each page's resources name only the pictures that page draws.
//
// The first notes page is 612 x 792 points: a title, the fixed lines, then
// the unplaced and the undrawn lists and a closing line. The undrawn list's
// heading says each picture is saved beside the PDF as a file, or, by
// unsaved_undrawn_pictures, how many are, or that none is. Every entry of both
// lists is shown: no entry is written below the 60 pt line, and what does not
// fit continues on further notes pages of the same size titled "Korvane -
// recovery notes (continued)"; a list's heading always has its first entry
// under it, and no line falls below 18 pt. A notes-page line wider than the
// page's text width (504 pt, measured with Helvetica's widths) wraps after a
// word, or inside a word longer than a whole line; its continuation lines are
// indented.
//
// Input the writer does not trust: a picture item whose index names no
// picture is drawn as an outline only; a non-finite number is written as
// 0.00; text is reduced to what WinAnsi Helvetica can show (each invalid
// UTF-8 sequence, each control and each character outside WinAnsiEncoding
// becomes one space).
[[nodiscard]] std::vector<std::uint8_t> render(const LayoutRender& layout);

// The content streams of the notes pages that `render` ends its file with
// for `layout`, in order: each draws one 612 x 792 page with Helvetica as
// the resource /F1 and names no picture. Only the title and the unplaced and
// undrawn lists of `layout` count. Cannot fail.
[[nodiscard]] std::vector<std::string> notes_page_contents(const LayoutRender& layout);

// The same notes pages for a PDF that holds none of the document's pages
// (the summary PDF): `opening`, one line wrapped like every notes line,
// stands in place of the two lines that say what the layout pages show, and
// the lines on what the layout pages do not reconstruct are left out, as
// there are none. Cannot fail.
[[nodiscard]] std::vector<std::string> notes_page_contents(const LayoutRender& layout, std::string_view opening);

// How many lines a text frame `height` points high shows: the whole part of
// height / 12, the line step (none below 12 pt, for a negative height or for
// one that is not a number). `render` draws at most this many lines of a
// frame, and the page layout hands linked frames their lines by it.
[[nodiscard]] std::size_t text_frame_line_capacity(double height) noexcept;

// How wide a line of a text frame `frame_width` points wide may be: the
// frame's width less the 2 pt inset on each side (negative for a frame
// narrower than 4 pt).
[[nodiscard]] double text_frame_line_width(double frame_width) noexcept;

// One line of a paragraph: its text is the paragraph's bytes from where it
// starts to `end`; the following line starts at `next`, past the spaces at
// the break (the paragraph's size when none follows).
struct LineSpan {
    std::size_t end = 0;
    std::size_t next = 0;
};

// The line of `paragraph` (UTF-8) that starts at byte `start`, broken for a
// text frame `frame_width` points wide with Helvetica's widths at 10 pt: it
// ends after the last word that fits text_frame_line_width, or inside a word
// wider than a whole line. Spaces (and each character the writer draws as a
// space) are the places to break. Leading spaces of a paragraph stay on its
// first line. Every line takes at least one character, so a frame narrower
// than a character still moves on; text_frame_line_fits tells whether the
// line can be drawn. An empty paragraph, or `start` at its end, gives an
// empty line with `end` and `next` equal to `start`.
[[nodiscard]] LineSpan next_text_frame_line(std::string_view paragraph, std::size_t start, double frame_width);

// True when `line`, drawn in a text frame `frame_width` points wide, ends
// within text_frame_line_width (exactly, in Helvetica's units). An empty
// line fits any frame at least 4 pt wide.
[[nodiscard]] bool text_frame_line_fits(std::string_view line, double frame_width);

// The lines of a labelled frame `width` x `height` points showing `label`:
// broken as text frame lines are (after a word, with a line break in the
// label taken as a space), in 9 pt, 12 pt apart. The label is whole or
// nothing: none when a word of it is wider than the frame's line width, or
// when its lines are more than text_frame_line_capacity gives the height.
[[nodiscard]] std::vector<std::string> labelled_frame_lines(std::string_view label, double width, double height);

// What `render` does with the label of an item.
enum class LabelShown : std::uint8_t {
    NotLabelled = 0,  // the item is not a labelled frame
    Drawn = 1,        // its lines are drawn
    Shared = 2,       // the same label, drawn for an earlier labelled frame on the same rectangle, stands for both
    OutlineOnly = 3,  // the outline alone
    Unchecked = 4,    // the outline alone: the checks ran out before this label's (labels_shown)
};

// For each page of `layout` and each of its items, what `render` does with
// the item's label. Labels never hide a word: a labelled frame's label is
// drawn only when labelled_frame_lines gives it lines and none of them would
// cross a line that a text frame of the page draws (whatever the order of
// the items) or a line of a label drawn before it on the page. Two lines
// cross when their boxes overlap: each runs from its first to its last
// character that is not a space, and from the lowest to the highest point of
// any Helvetica glyph at its size, at the position `render` writes. A
// labelled frame on exactly the rectangle of an earlier one whose label,
// the same as its own, is drawn shares that label instead. Every other
// labelled frame shows its outline alone; text frames are never moved or
// cut for a label. Past limits::pdf_max_label_line_checks comparisons of two
// lines in all, a label that would need another comparison shows the outline
// alone (Unchecked). `render` asks the same, and the page layout counts its
// captions by it. Cannot fail.
[[nodiscard]] std::vector<std::vector<LabelShown>> labels_shown(const LayoutRender& layout);

// The WinAnsiEncoding code of `c`: printable ASCII (U+0020-U+007E) and
// Latin-1 (U+00A0-U+00FF) keep their values, and the 27 Windows-1252
// additions (the euro sign, curly quotes, dashes, ...) take theirs from
// 0x80-0x9F. nullopt for every other character, controls included.
[[nodiscard]] std::optional<std::uint8_t> winansi_code(char32_t c) noexcept;

// `code` as an escape of a PDF literal string: a backslash and always three
// octal digits ("\351"), so a digit after it is never read as part of it.
void append_octal_escape(std::string& out, std::uint8_t code);

namespace detail {

// A number written with exactly two decimals and no exponent ("612.00",
// "-0.00" for negative zero); NaN and the infinities are written "0.00".
[[nodiscard]] std::string fixed2(double value);

// The text made safe for a PDF literal string in WinAnsi Helvetica, as
// printable ASCII: ( ) and backslash get a backslash; a character WinAnsi
// holds beyond ASCII becomes its code as a three-digit octal escape ("\351"
// for U+00E9); every other character (controls among them) and every invalid
// UTF-8 sequence becomes one space.
[[nodiscard]] std::string escape_pdf_text(std::string_view text);

// The width in points of `text` drawn in Helvetica at `font_size` points,
// each character as escape_pdf_text draws it.
[[nodiscard]] double text_width(std::string_view text, double font_size);

// `text` broken into lines no wider than `max_width` points in Helvetica at
// `font_size`: after a word where one fits, inside a word that is wider than
// a line alone. The spaces at a break are dropped; each line after the first
// starts with `indent`, counted in its width. Leading spaces of the text are
// kept; every line holds at least one character. An empty text is one empty
// line.
[[nodiscard]] std::vector<std::string> wrap_text(std::string_view text, double font_size, double max_width,
                                                 std::string_view indent);

// The filter entries of an image dictionary.
[[nodiscard]] std::string image_filter_clause(FilterKind kind, std::uint8_t colours, std::uint8_t bits,
                                              std::uint32_t columns);

}  // namespace detail

}  // namespace korvane::pdf
