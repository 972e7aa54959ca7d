#include "formats/pdf.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>

#include "common/limits.hpp"
#include "common/utf.hpp"

namespace korvane::pdf {

namespace {

// The first object numbers are fixed: the catalog and the pages tree are
// reserved before anything else, the one font comes next.
inline constexpr std::size_t catalog_object = 1;
inline constexpr std::size_t pages_object = 2;
inline constexpr std::size_t font_object = 3;

inline constexpr std::string_view header = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
inline constexpr std::string_view font_body =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
inline constexpr std::string_view table_region_text = "table region - structure not reconstructed";

// Text frames: 10 pt text on 12 pt lines, 2 pt in from the frame's left edge
// and ending at least 2 pt before its right edge.
inline constexpr double text_font_size = 10.0;
inline constexpr double text_line_step = 12.0;
inline constexpr double text_inset = 2.0;
// Captions of labelled frames: 9 pt text, on the text frames' 12 pt lines.
inline constexpr double caption_font_size = 9.0;
// Helvetica's font box (its Adobe font metrics), in units of the font size:
// no glyph, accented capitals and descenders included, reaches lower or
// higher than these from its baseline.
inline constexpr double helvetica_lowest = -0.225;
inline constexpr double helvetica_highest = 0.931;
// Positions are written with two decimals: lines this close in the numbers
// given may touch in the file.
inline constexpr double label_check_slack = 0.01;
// Lines of text are filed by the band of the page their box starts in; a
// band is higher than any line's box and the slack, so a box meets the boxes
// of its own band and the bands next to it only.
inline constexpr double label_check_band = 12.0;
static_assert((helvetica_highest - helvetica_lowest) * text_font_size + label_check_slack <= label_check_band);
static_assert(caption_font_size <= text_font_size);
// Page notes: 8 pt text on 10 pt lines, the last line on baseline 22.
inline constexpr double note_left = 18.0;
inline constexpr double note_last_baseline = 22.0;
inline constexpr double note_line_step = 10.0;

// The notes page (US Letter). Lines start at 712 and step down 14 pt, 54 pt
// in from the left edge, in 10 pt text; a line is no wider than the page less
// a 54 pt margin on each side, and its continuation lines are indented.
inline constexpr double notes_width = 612.0;
inline constexpr double notes_height = 792.0;
inline constexpr double notes_first_line = 712.0;
inline constexpr double notes_line_step = 14.0;
inline constexpr double notes_font_size = 10.0;
inline constexpr double notes_margin = 54.0;
inline constexpr double notes_text_width = notes_width - 2 * notes_margin;
inline constexpr std::string_view notes_wrap_indent = "    ";
// A list entry is written only where its last line stays at or above this
// line; otherwise it moves to a further notes page.
inline constexpr double notes_list_floor = 60.0;
// No line of a notes page is written below this baseline: what would fall
// lower continues on a further notes page. Only an entry longer than a whole
// page, and the closing lines, reach below the list floor.
inline constexpr double notes_bottom_margin = 18.0;
static_assert(notes_list_floor >= notes_bottom_margin);

inline constexpr std::string_view notes_title = "Korvane - recovery notes";
inline constexpr std::string_view notes_title_continued = "Korvane - recovery notes (continued)";
inline constexpr std::string_view notes_entry_marker = "  - ";
// The lines that open a layout PDF's notes: what its pages show. A PDF
// without layout pages opens its notes with its own line instead.
inline constexpr std::string_view notes_render_opening[] = {
    "This PDF shows the pages the way Korvane could rebuild them:",
    "text frames and images at their recovered positions on correctly-sized pages.",
};
// What the layout pages do not reconstruct, after the opening lines.
inline constexpr std::string_view notes_fixed_lines[] = {
    "",
    "Not reconstructed in this render (by design):",
    "  - WordArt, master-page artwork, colour schemes",
    "  - the visual layout of tables (their regions are shown, not their cells)",
    "  - shape fills and patterns (a picture used as a shape's pattern fill is listed, not drawn)",
    "  - print-fidelity typography (fonts/sizes approximate the flow)",
};
inline constexpr std::string_view notes_unplaced_heading =
    "Recovered but could not be placed on a page (listed, never dropped):";
inline constexpr std::string_view notes_undrawn_heading =
    "Pictures found but not drawn into this PDF (each is saved beside it as a file):";
inline constexpr std::string_view notes_undrawn_heading_none_saved =
    "Pictures found but not drawn into this PDF (none of them could be saved as a file):";
inline constexpr std::string_view notes_closing_line =
    "Your original .pub file is untouched. Full detail is in the JSON report.";

// WinAnsiEncoding (PDF 1.4, Appendix D): ASCII and Latin-1 keep their values;
// these are the characters Windows-1252 adds in 0x80-0x9F. The codes 0x81,
// 0x8D, 0x8F, 0x90 and 0x9D are unassigned.
struct WinAnsiExtra {
    char32_t character;
    std::uint8_t code;
};
inline constexpr WinAnsiExtra winansi_extras[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
    {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
    {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
    {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
};
inline constexpr std::uint8_t winansi_space = 0x20;

// Glyph widths of the standard Helvetica font (its Adobe font metrics) in
// thousandths of the font size, by WinAnsi code from 0x20. The unassigned
// codes, which the writer never produces, count as a space.
inline constexpr std::uint8_t helvetica_first_code = 0x20;
inline constexpr std::array<std::uint16_t, 224> helvetica_widths = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,        // 0x20
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,        // 0x30
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,       // 0x40
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,        // 0x50
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,        // 0x60
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 278,        // 0x70
    556, 278, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 278, 611, 278,     // 0x80
    278, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 278, 500, 667,      // 0x90
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,        // 0xA0
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,        // 0xB0
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,       // 0xC0
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,        // 0xD0
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,        // 0xE0
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,        // 0xF0
};
static_assert(helvetica_first_code + helvetica_widths.size() == 0x100);

void append_uint(std::string& out, std::uint64_t value) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

void append_num(std::string& out, double value) { out += detail::fixed2(value); }

// One object of the file: its body is `text`, or, for a stream object,
// `text`, the stream's bytes and `tail` (so picture data is copied once).
struct Object {
    std::string text;
    std::span<const std::uint8_t> stream;
    std::string tail;
};

Object stream_object(std::string dictionary_head, std::span<const std::uint8_t> data) {
    dictionary_head += " /Length ";
    append_uint(dictionary_head, data.size());
    dictionary_head += " >>\nstream\n";
    return Object{std::move(dictionary_head), data, "\nendstream"};
}

// The body of an uncompressed content stream; the line feed before
// "endstream" is not part of the stream's length.
Object content_stream_object(std::string content) {
    std::string head = "<< /Length ";
    append_uint(head, content.size());
    head += " >>\nstream\n";
    content += "\nendstream";
    return Object{std::move(head), {}, std::move(content)};
}

// "1 0 0 1 {x} {y} Tm ({text}) Tj\n"
void append_text_line(std::string& out, double x, double y, std::string_view text) {
    out += "1 0 0 1 ";
    append_num(out, x);
    out.push_back(' ');
    append_num(out, y);
    out += " Tm (";
    out += detail::escape_pdf_text(text);
    out += ") Tj\n";
}

void append_outline(std::string& out, const Item& item, double bottom) {
    append_num(out, item.x);
    out.push_back(' ');
    append_num(out, bottom);
    out.push_back(' ');
    append_num(out, item.w);
    out.push_back(' ');
    append_num(out, item.h);
    out += " re S\n";
}

// The note's lines: each ends at a line feed (a carriage return right before
// it is dropped); a break at the very end adds no empty line.
std::vector<std::string_view> note_lines(std::string_view note) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < note.size()) {
        std::size_t end = note.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(note.substr(start));
            break;
        }
        std::string_view line = note.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The index of the image `item` draws: a picture item's index when it names
// one of the `image_count` images. The page's drawing and its resources both
// ask this, so they always agree.
std::optional<std::size_t> drawn_image(const Item& item, std::size_t image_count) {
    const auto* picture = std::get_if<Picture>(&item.kind);
    if (picture && picture->image && *picture->image < image_count) return *picture->image;
    return std::nullopt;
}

// Where the lines of a text frame and of a label stand; page_content writes
// them there and labels_shown checks them there. y is in PDF points
// (upwards), `page_height` being the height of the item's page.

// The text frame's lines drawn: only whole lines inside the frame.
std::size_t text_lines_drawn(const TextFrame& text, const Item& item) {
    return std::min(text.lines.size(), text_frame_line_capacity(item.h));
}

// The baseline of a text frame's first line, one line step below its top;
// each next line is a step lower.
double first_text_baseline(const Item& item, double page_height) { return (page_height - item.y) - text_line_step; }

// The baseline of the first of a label's `count` lines (at least one): the
// lines centred on the frame's half height, a line step apart, so that one
// line sits on the half height itself.
double first_label_baseline(const Item& item, double page_height, std::size_t count) {
    const double bottom = (page_height - item.y) - item.h;
    return bottom + item.h * 0.5 + text_line_step * 0.5 * static_cast<double>(count - 1);
}

// The page's content; `labels` says for each item whether its label is
// drawn (labels_shown).
std::string page_content(const Page& page, std::size_t image_count, const std::vector<LabelShown>& labels) {
    // Every outline is stroked in 0.6 grey with a 0.5 pt line.
    std::string out = "0.6 0.6 0.6 RG\n0.5 w\n";
    for (std::size_t index = 0; index < page.items.size(); ++index) {
        const Item& item = page.items[index];
        // The caller measures y downwards from the top; PDF measures upwards
        // from the bottom.
        const double top = page.height - item.y;
        const double bottom = top - item.h;
        if (const auto image = drawn_image(item, image_count)) {
            // The unit square of the image stretched onto the frame.
            out += "q\n";
            append_num(out, item.w);
            out += " 0 0 ";
            append_num(out, item.h);
            out.push_back(' ');
            append_num(out, item.x);
            out.push_back(' ');
            append_num(out, bottom);
            out += " cm\n/Im";
            append_uint(out, *image);
            out += " Do\nQ\n";
            continue;
        }
        append_outline(out, item, bottom);
        if (const auto* text = std::get_if<TextFrame>(&item.kind)) {
            out += "0 0 0 rg\nBT\n/F1 10 Tf\n";
            const std::size_t shown = text_lines_drawn(*text, item);
            double baseline = first_text_baseline(item, page.height);
            for (std::size_t i = 0; i < shown; ++i) {
                append_text_line(out, item.x + text_inset, baseline, text->lines[i]);
                baseline -= text_line_step;
            }
            out += "ET\n";
        } else if (std::holds_alternative<TableRegion>(item.kind)) {
            out += "0.3 0.3 0.3 rg\nBT\n/F1 9 Tf\n";
            append_text_line(out, item.x + text_inset, bottom + item.h * 0.5, table_region_text);
            out += "ET\n";
        } else if (const auto* labelled = std::get_if<LabelledFrame>(&item.kind)) {
            // Too small for the whole label, or a line of it would cross a
            // word or another label: the outline alone.
            if (labels[index] != LabelShown::Drawn) continue;
            const std::vector<std::string> lines = labelled_frame_lines(labelled->label, item.w, item.h);
            out += "0.3 0.3 0.3 rg\nBT\n/F1 9 Tf\n";
            double baseline = first_label_baseline(item, page.height, lines.size());
            for (const std::string& line : lines) {
                append_text_line(out, item.x + text_inset, baseline, line);
                baseline -= text_line_step;
            }
            out += "ET\n";
        }
        // A picture without a (valid) index: the outline alone.
    }
    if (page.note) {
        out += "0.35 0.35 0.35 rg\nBT\n/F1 8 Tf\n";
        const std::vector<std::string_view> lines = note_lines(*page.note);
        // Written from the last line up, so the note always ends on baseline 22.
        double baseline = note_last_baseline;
        for (std::size_t i = lines.size(); i-- > 0;) {
            append_text_line(out, note_left, baseline, lines[i]);
            baseline += note_line_step;
        }
        out += "ET\n";
    }
    return out;
}

// The pictures a page draws: the distinct valid indices of its picture
// items, ascending.
std::vector<std::size_t> drawn_images(const Page& page, std::size_t image_count) {
    std::vector<std::size_t> drawn;
    for (const Item& item : page.items)
        if (const auto image = drawn_image(item, image_count)) drawn.push_back(*image);
    std::sort(drawn.begin(), drawn.end());
    drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
    return drawn;
}

// The page dictionary. Its resources name the font and each picture of
// `drawn` (indices into `image_objects`) as /Im{index}.
std::string page_object(double width, double height, std::size_t contents, std::span<const std::size_t> drawn,
                        std::span<const std::size_t> image_objects) {
    std::string out = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    append_num(out, width);
    out.push_back(' ');
    append_num(out, height);
    out += "] /Resources << /Font << /F1 ";
    append_uint(out, font_object);
    out += " 0 R >>";
    if (!drawn.empty()) {
        out += " /XObject << ";
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            if (i > 0) out.push_back(' ');
            out += "/Im";
            append_uint(out, drawn[i]);
            out.push_back(' ');
            append_uint(out, image_objects[drawn[i]]);
            out += " 0 R";
        }
        out += " >>";
    }
    out += " >> /Contents ";
    append_uint(out, contents);
    out += " 0 R >>";
    return out;
}

// The notes pages. The first follows the fixed plan line by line; whatever
// would fall below the bottom margin, and every list entry that would reach
// below the list floor, continues on a further page, which starts with the
// same title marked "(continued)".
class NotesWriter {
public:
    // `opening` says what the PDF holds; `fixed` follows it.
    NotesWriter(const LayoutRender& layout, std::span<const std::string_view> opening,
                std::span<const std::string_view> fixed) {
        start_page(notes_title);
        line("Document: " + layout.title);
        for (std::string_view text : opening) line(text);
        for (std::string_view text : fixed) line(text);
        list(notes_unplaced_heading, layout.unplaced);
        list(undrawn_heading(layout), layout.undrawn);
        const std::vector<std::string> closing = wrapped(notes_closing_line);
        if (!fits(1 + closing.size(), notes_bottom_margin)) start_page(notes_title_continued);
        line("");
        for (const std::string& piece : closing) physical_line(piece);
        pages_.back() += "ET\n";
    }

    [[nodiscard]] std::vector<std::string> take_pages() { return std::move(pages_); }

private:
    // The heading claims a saved file only for the pictures a file holds.
    static std::string undrawn_heading(const LayoutRender& layout) {
        const std::size_t listed = layout.undrawn.size();
        const std::size_t unsaved = std::min(layout.unsaved_undrawn_pictures, listed);
        if (unsaved == 0) return std::string(notes_undrawn_heading);
        if (unsaved == listed) return std::string(notes_undrawn_heading_none_saved);
        std::string heading = "Pictures found but not drawn into this PDF (";
        append_uint(heading, listed - unsaved);
        heading += " of them saved beside it as files):";
        return heading;
    }

    static std::vector<std::string> wrapped(std::string_view text) {
        return detail::wrap_text(text, notes_font_size, notes_text_width, notes_wrap_indent);
    }

    void start_page(std::string_view title) {
        if (!pages_.empty()) pages_.back() += "ET\n";
        std::string content = "0 0 0 rg\nBT\n/F1 14 Tf\n1 0 0 1 54 740 Tm (";
        content += detail::escape_pdf_text(title);
        content += ") Tj\n/F1 10 Tf\n";
        pages_.push_back(std::move(content));
        position_ = notes_first_line;
        lines_on_page_ = 0;
    }

    // One line as drawn, below the last one, or at the top of a further page
    // when it would fall below the bottom margin.
    void physical_line(std::string_view text) {
        if (position_ < notes_bottom_margin) start_page(notes_title_continued);
        std::string& out = pages_.back();
        out += "1 0 0 1 54 ";
        append_num(out, position_);
        out += " Tm (";
        out += detail::escape_pdf_text(text);
        out += ") Tj\n";
        position_ -= notes_line_step;
        ++lines_on_page_;
    }

    void line(std::string_view text) {
        for (const std::string& piece : wrapped(text)) physical_line(piece);
    }

    // True when `count` more lines end at or above `floor`, or when the page
    // holds no line yet (moving on would not give more room).
    [[nodiscard]] bool fits(std::size_t count, double floor) const {
        return lines_on_page_ == 0 || position_ - notes_line_step * static_cast<double>(count - 1) >= floor;
    }

    // An empty line, the heading and every entry. The list opens only where
    // its first entry still finds room under the heading, so a heading is
    // never left with no entry under it; an entry that would reach below the
    // floor moves whole to a further page.
    void list(std::string_view heading, const std::vector<std::string>& entries) {
        if (entries.empty()) return;
        const std::vector<std::string> heading_lines = wrapped(heading);
        std::vector<std::string> entry = wrapped(std::string(notes_entry_marker) + entries[0]);
        if (!fits(1 + heading_lines.size() + entry.size(), notes_list_floor)) start_page(notes_title_continued);
        line("");
        for (const std::string& piece : heading_lines) physical_line(piece);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) {
                entry = wrapped(std::string(notes_entry_marker) + entries[i]);
                if (!fits(entry.size(), notes_list_floor)) start_page(notes_title_continued);
            }
            for (const std::string& piece : entry) physical_line(piece);
        }
    }

    std::vector<std::string> pages_;
    double position_ = notes_first_line;
    std::size_t lines_on_page_ = 0;
};

void put(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The WinAnsi code the character at `pos` is drawn as, advancing `pos` past
// it: its own code, or a space for an invalid sequence and for every
// character WinAnsi does not hold.
std::uint8_t drawn_code(std::string_view text, std::size_t& pos) {
    const std::optional<char32_t> c = utf::next_utf8(text, pos);
    if (!c) return winansi_space;
    return winansi_code(*c).value_or(winansi_space);
}

std::uint16_t glyph_width(std::uint8_t code) {
    return code < helvetica_first_code ? helvetica_widths[0] : helvetica_widths[code - helvetica_first_code];
}

// The width of `text` as drawn, in thousandths of the font size.
std::uint64_t width_units(std::string_view text) {
    std::uint64_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) units += glyph_width(drawn_code(text, pos));
    return units;
}

// `max_width` points at `font_size` in thousandths of the font size, the
// unit widths are compared in, so that the comparison is exact. A width below
// one unit (negative or not a number among them) allows nothing.
std::uint64_t width_limit_units(double max_width, double font_size) {
    const double limit = max_width * 1000.0 / font_size;
    return limit >= 1.0 ? static_cast<std::uint64_t>(std::min(limit, 1e18)) : 0;
}

// One line of `text` from byte `start`, no wider than `max_units` with
// `lead_units` (an indent) already on it: it ends at the first space after
// the last word that fits, or, when not even one word fits, inside that word
// before the character that would overflow. A line always takes at least one
// character, so it moves on even where a single character is too wide (and
// is then wider than allowed). Spaces are what the writer draws as spaces,
// so a character it cannot show is a place to break too. Leading spaces
// stay on the line; the spaces at a break belong to no line.
LineSpan break_line(std::string_view text, std::size_t start, std::uint64_t max_units, std::uint64_t lead_units) {
    constexpr std::size_t none = std::string_view::npos;
    std::uint64_t units = lead_units;
    std::size_t end = text.size();
    std::size_t last_break = none;  // the first space after the last word that fits
    bool seen_word = false;
    bool previous_space = false;
    for (std::size_t pos = start; pos < text.size();) {
        const std::size_t at = pos;
        const std::uint8_t code = drawn_code(text, pos);
        const bool space = code == winansi_space;
        if (space && seen_word && !previous_space) last_break = at;
        if (units + glyph_width(code) > max_units && at > start) {
            end = last_break != none ? last_break : at;
            break;
        }
        if (!space) seen_word = true;
        units += glyph_width(code);
        previous_space = space;
    }
    std::size_t next = end;
    while (next < text.size()) {
        std::size_t pos = next;
        if (drawn_code(text, pos) != winansi_space) break;
        next = pos;
    }
    return {end, next};
}

}  // namespace

std::vector<std::string> notes_page_contents(const LayoutRender& layout) {
    return NotesWriter(layout, notes_render_opening, notes_fixed_lines).take_pages();
}

std::vector<std::string> notes_page_contents(const LayoutRender& layout, std::string_view opening) {
    // No page is rendered, so nothing is said about what the render leaves out.
    const std::string_view lines[] = {opening};
    return NotesWriter(layout, lines, {}).take_pages();
}

std::size_t text_frame_line_capacity(double height) noexcept {
    if (!(height >= text_line_step)) return 0;  // also NaN
    // Far more lines than any frame is given; the cap keeps the conversion defined.
    constexpr double most = 1e15;
    return static_cast<std::size_t>(std::floor(std::min(height / text_line_step, most)));
}

double text_frame_line_width(double frame_width) noexcept { return frame_width - 2 * text_inset; }

LineSpan next_text_frame_line(std::string_view paragraph, std::size_t start, double frame_width) {
    return break_line(paragraph, start, width_limit_units(text_frame_line_width(frame_width), text_font_size), 0);
}

bool text_frame_line_fits(std::string_view line, double frame_width) {
    const double room = text_frame_line_width(frame_width);
    if (!(room >= 0)) return false;  // also NaN
    return width_units(line) <= width_limit_units(room, text_font_size);
}

std::vector<std::string> labelled_frame_lines(std::string_view label, double width, double height) {
    const double room_pt = text_frame_line_width(width);
    const std::size_t capacity = text_frame_line_capacity(height);
    if (!(room_pt >= 0) || capacity == 0) return {};  // also NaN
    const std::uint64_t room = width_limit_units(room_pt, caption_font_size);
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const LineSpan span = break_line(label, start, room, 0);
        const std::string_view line = label.substr(start, span.end - start);
        // A character wider than the frame, a word broken inside for want of
        // room, or more lines than the frame holds: the label would show in
        // pieces, so none of it is drawn.
        if (width_units(line) > room || lines.size() == capacity) return {};
        if (span.end < label.size()) {
            std::size_t at = span.end;
            if (drawn_code(label, at) != winansi_space) return {};
        }
        lines.emplace_back(line);
        if (span.next >= label.size()) return lines;
        start = span.next;
    }
}

namespace {

// A number as the file holds it: fixed2 writes a value that is not finite
// as 0.
double as_written(double value) { return std::isfinite(value) ? value : 0.0; }

// The box of one line of text as drawn: from its first to its last
// character that is not a space, and from the lowest to the highest point
// any glyph reaches, in PDF points (y upwards).
struct LineBox {
    double left = 0, bottom = 0, right = 0, top = 0;
};

// The box of `line` written at (`x`, `baseline`) in `font_size`; nullopt for
// a line of spaces, which inks nothing.
std::optional<LineBox> line_box(std::string_view line, double x, double baseline, double font_size) {
    std::uint64_t units = 0, first = 0, last = 0;
    bool inked = false;
    for (std::size_t pos = 0; pos < line.size();) {
        const std::uint8_t code = drawn_code(line, pos);
        if (code != winansi_space) {
            if (!inked) first = units;
            inked = true;
            last = units + glyph_width(code);
        }
        units += glyph_width(code);
    }
    if (!inked) return std::nullopt;
    x = as_written(x);
    baseline = as_written(baseline);
    const double scale = font_size / 1000.0;
    return LineBox{x + static_cast<double>(first) * scale, baseline + helvetica_lowest * font_size,
                   x + static_cast<double>(last) * scale, baseline + helvetica_highest * font_size};
}

// Boxes that overlap, or lie closer than the rounding of the written
// positions could close, cross.
bool cross(const LineBox& a, const LineBox& b) {
    return a.left < b.right + label_check_slack && b.left < a.right + label_check_slack &&
           a.bottom < b.top + label_check_slack && b.bottom < a.top + label_check_slack;
}

// The band a box starts in. Any finite position has one; the far ones share
// the outermost bands, which only costs comparisons.
std::int64_t band_of(double y) {
    constexpr double far = 1e15;
    return static_cast<std::int64_t>(std::floor(std::clamp(y, -far, far) / label_check_band));
}

// The boxes of the lines `label` has on `item`: its lines as
// labelled_frame_lines breaks them, 2 pt in from its left edge, where
// page_content writes them. nullopt when the frame cannot hold the label
// whole.
std::optional<std::vector<LineBox>> label_boxes(const Item& item, std::string_view label, double page_height) {
    const std::vector<std::string> lines = labelled_frame_lines(label, item.w, item.h);
    if (lines.empty()) return std::nullopt;
    std::vector<LineBox> boxes;
    double baseline = first_label_baseline(item, page_height, lines.size());
    for (const std::string& line : lines) {
        if (auto box = line_box(line, item.x + text_inset, baseline, caption_font_size)) boxes.push_back(*box);
        baseline -= text_line_step;
    }
    return boxes;
}

// The lines of text already on a page that a label must not cross, filed by
// band, and the budget of comparisons shared by all pages.
class PageLines {
public:
    explicit PageLines(std::uint64_t& checks_left) : checks_left_(checks_left) {}

    void add(const LineBox& box) { bands_[band_of(box.bottom)].push_back(box); }

    // True when `box` crosses no line; nullopt when the budget ran out first.
    // A line it crosses starts less than a band below it and below its top.
    std::optional<bool> clear_of(const LineBox& box) {
        const std::int64_t last = band_of(box.top + label_check_slack);
        for (std::int64_t band = band_of(box.bottom - label_check_band); band <= last; ++band) {
            const auto found = bands_.find(band);
            if (found == bands_.end()) continue;
            for (const LineBox& other : found->second) {
                if (checks_left_ == 0) return std::nullopt;
                --checks_left_;
                if (cross(box, other)) return false;
            }
        }
        return true;
    }

private:
    std::unordered_map<std::int64_t, std::vector<LineBox>> bands_;
    std::uint64_t& checks_left_;
};

std::vector<LabelShown> labels_on_page(const Page& page, std::uint64_t& checks_left) {
    std::vector<LabelShown> shown(page.items.size(), LabelShown::NotLabelled);
    const bool any_label = std::any_of(page.items.begin(), page.items.end(),
                                       [](const Item& item) { return std::holds_alternative<LabelledFrame>(item.kind); });
    if (!any_label) return shown;

    // Every line the page's text frames draw, as page_content writes them.
    PageLines lines(checks_left);
    for (const Item& item : page.items) {
        const auto* text = std::get_if<TextFrame>(&item.kind);
        if (!text) continue;
        const std::size_t drawn = text_lines_drawn(*text, item);
        double baseline = first_text_baseline(item, page.height);
        for (std::size_t i = 0; i < drawn; ++i) {
            if (auto box = line_box(text->lines[i], item.x + text_inset, baseline, text_font_size)) lines.add(*box);
            baseline -= text_line_step;
        }
    }

    // The labels in item order, each against the text and the labels drawn
    // before it. A label drawn for a rectangle is found again by the
    // rectangle as written and the label.
    using Drawn = std::tuple<double, double, double, double, std::string_view>;
    std::set<Drawn> drawn_labels;
    for (std::size_t index = 0; index < page.items.size(); ++index) {
        const Item& item = page.items[index];
        const auto* labelled = std::get_if<LabelledFrame>(&item.kind);
        if (!labelled) continue;
        const Drawn key{as_written(item.x), as_written(item.y), as_written(item.w), as_written(item.h),
                        labelled->label};
        if (drawn_labels.count(key) != 0) {
            shown[index] = LabelShown::Shared;
            continue;
        }
        shown[index] = LabelShown::OutlineOnly;
        const std::optional<std::vector<LineBox>> boxes = label_boxes(item, labelled->label, page.height);
        if (!boxes) continue;
        std::optional<bool> clear = true;
        for (const LineBox& box : *boxes) {
            clear = lines.clear_of(box);
            if (clear != true) break;
        }
        if (!clear) shown[index] = LabelShown::Unchecked;
        if (clear != true) continue;
        shown[index] = LabelShown::Drawn;
        drawn_labels.insert(key);
        for (const LineBox& box : *boxes) lines.add(box);
    }
    return shown;
}

}  // namespace

std::vector<std::vector<LabelShown>> labels_shown(const LayoutRender& layout) {
    std::uint64_t checks_left = limits::pdf_max_label_line_checks;
    std::vector<std::vector<LabelShown>> shown;
    shown.reserve(layout.pages.size());
    for (const Page& page : layout.pages) shown.push_back(labels_on_page(page, checks_left));
    return shown;
}

void append_octal_escape(std::string& out, std::uint8_t code) {
    out.push_back('\\');
    out.push_back(static_cast<char>('0' + (code >> 6)));
    out.push_back(static_cast<char>('0' + ((code >> 3) & 7)));
    out.push_back(static_cast<char>('0' + (code & 7)));
}

std::optional<std::uint8_t> winansi_code(char32_t c) noexcept {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
    for (const WinAnsiExtra& extra : winansi_extras)
        if (extra.character == c) return extra.code;
    return std::nullopt;
}

namespace detail {

std::string fixed2(double value) {
    if (!std::isfinite(value)) return "0.00";
    // 309 integer digits at most for a finite double, the point and two decimals.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    if (ec != std::errc{}) return "0.00";
    return std::string(buf, end);
}

std::string escape_pdf_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::uint8_t code = drawn_code(text, pos);
        if (code >= 0x80) {
            append_octal_escape(out, code);
            continue;
        }
        if (code == '(' || code == ')' || code == '\\') out.push_back('\\');
        out.push_back(static_cast<char>(code));
    }
    return out;
}

double text_width(std::string_view text, double font_size) {
    return static_cast<double>(width_units(text)) * font_size / 1000.0;
}

std::vector<std::string> wrap_text(std::string_view text, double font_size, double max_width, std::string_view indent) {
    const std::uint64_t max_units = width_limit_units(max_width, font_size);
    const std::uint64_t indent_units = width_units(indent);
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const bool first = lines.empty();
        const LineSpan span = break_line(text, start, max_units, first ? 0 : indent_units);
        std::string line = first ? std::string() : std::string(indent);
        line.append(text.substr(start, span.end - start));
        lines.push_back(std::move(line));
        if (span.next >= text.size()) break;
        start = span.next;
    }
    return lines;
}

std::string image_filter_clause(FilterKind kind, std::uint8_t colours, std::uint8_t bits, std::uint32_t columns) {
    switch (kind) {
        case FilterKind::Dct:
            return "/Filter /DCTDecode";
        case FilterKind::FlatePng: {
            std::string out = "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors ";
            append_uint(out, colours);
            out += " /BitsPerComponent ";
            append_uint(out, bits);
            out += " /Columns ";
            append_uint(out, columns);
            out += " >>";
            return out;
        }
        case FilterKind::Flate:
            return "/Filter /FlateDecode";
    }
    return "/Filter /FlateDecode";
}

}  // namespace detail

std::vector<std::uint8_t> render(const LayoutRender& layout) {
    // objects[n - 1] is object n.
    std::vector<Object> objects(2);  // catalog and pages tree, filled at the end
    objects.push_back(Object{std::string(font_body), {}, {}});

    std::vector<std::size_t> image_objects;
    image_objects.reserve(layout.images.size());
    for (const PdfImage& image : layout.images) {
        std::string mask_ref;
        if (image.alpha) {
            std::string head = "<< /Type /XObject /Subtype /Image /Width ";
            append_uint(head, image.width);
            head += " /Height ";
            append_uint(head, image.height);
            head += " /ColorSpace /DeviceGray /BitsPerComponent 8 ";
            head += detail::image_filter_clause(image.alpha_filter, 1, 8, image.width);
            objects.push_back(stream_object(std::move(head), *image.alpha));
            mask_ref = " /SMask ";
            append_uint(mask_ref, objects.size());
            mask_ref += " 0 R";
        }
        std::string head = "<< /Type /XObject /Subtype /Image /Width ";
        append_uint(head, image.width);
        head += " /Height ";
        append_uint(head, image.height);
        head += image.gray ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB";
        head += " /BitsPerComponent ";
        append_uint(head, image.bits);
        head.push_back(' ');
        head += detail::image_filter_clause(image.filter, image.gray ? 1 : 3, image.bits, image.width);
        head += mask_ref;
        objects.push_back(stream_object(std::move(head), image.data));
        image_objects.push_back(objects.size());
    }

    std::vector<std::size_t> page_objects;
    const std::vector<std::vector<LabelShown>> labels = labels_shown(layout);
    for (std::size_t p = 0; p < layout.pages.size(); ++p) {
        const Page& page = layout.pages[p];
        objects.push_back(content_stream_object(page_content(page, layout.images.size(), labels[p])));
        const std::size_t contents = objects.size();
        const std::vector<std::size_t> drawn = drawn_images(page, layout.images.size());
        objects.push_back(Object{page_object(page.width, page.height, contents, drawn, image_objects), {}, {}});
        page_objects.push_back(objects.size());
    }
    for (std::string& content : notes_page_contents(layout)) {
        objects.push_back(content_stream_object(std::move(content)));
        const std::size_t contents = objects.size();
        objects.push_back(Object{page_object(notes_width, notes_height, contents, {}, image_objects), {}, {}});
        page_objects.push_back(objects.size());
    }

    std::string kids;
    for (std::size_t i = 0; i < page_objects.size(); ++i) {
        if (i > 0) kids.push_back(' ');
        append_uint(kids, page_objects[i]);
        kids += " 0 R";
    }
    std::string& tree = objects[pages_object - 1].text;
    tree = "<< /Type /Pages /Kids [" + kids + "] /Count ";
    append_uint(tree, page_objects.size());
    tree += " >>";
    objects[catalog_object - 1].text = "<< /Type /Catalog /Pages 2 0 R >>";

    std::size_t total = header.size() + 64 + 20 * (objects.size() + 1);
    for (const Object& o : objects) total += 32 + o.text.size() + o.stream.size() + o.tail.size();
    std::vector<std::uint8_t> out;
    out.reserve(total);

    put(out, header);
    std::vector<std::size_t> offsets;
    offsets.reserve(objects.size());
    std::string line;
    for (std::size_t n = 1; n <= objects.size(); ++n) {
        const Object& o = objects[n - 1];
        offsets.push_back(out.size());
        line.clear();
        append_uint(line, n);
        line += " 0 obj\n";
        put(out, line);
        put(out, o.text);
        out.insert(out.end(), o.stream.begin(), o.stream.end());
        put(out, o.tail);
        put(out, "\nendobj\n");
    }

    // Every cross-reference entry is exactly 20 bytes: ten-digit offset,
    // generation, type, and a space before the line feed.
    const std::size_t xref_offset = out.size();
    line = "xref\n0 ";
    append_uint(line, objects.size() + 1);
    line += "\n0000000000 65535 f \n";
    put(out, line);
    for (std::size_t offset : offsets) {
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, offset);
        const auto len = static_cast<std::size_t>(end - digits);
        line.assign(len < 10 ? 10 - len : 0, '0');
        line.append(digits, end);
        line += " 00000 n \n";
        put(out, line);
    }
    line = "trailer\n<< /Size ";
    append_uint(line, objects.size() + 1);
    line += " /Root 1 0 R >>\nstartxref\n";
    append_uint(line, xref_offset);
    line += "\n%%EOF\n";
    put(out, line);
    return out;
}

}  // namespace korvane::pdf
