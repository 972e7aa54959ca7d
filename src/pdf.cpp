#include "pdf.hpp"

#include <charconv>
#include <cmath>
#include <span>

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

// Text frames: 10 pt text on 12 pt lines, 2 pt in from the frame's left edge.
inline constexpr double text_line_step = 12.0;
inline constexpr double text_inset = 2.0;
// Page notes: 8 pt text on 10 pt lines, the last line on baseline 22.
inline constexpr double note_left = 18.0;
inline constexpr double note_last_baseline = 22.0;
inline constexpr double note_line_step = 10.0;

// The notes page (US Letter). Lines start at 712 and step down 14 pt.
inline constexpr double notes_width = 612.0;
inline constexpr double notes_height = 792.0;
inline constexpr double notes_first_line = 712.0;
inline constexpr double notes_line_step = 14.0;
// A list entry is written only at or above this line; below it the list is
// cut with the "more" line. A list is at most this many entries long.
inline constexpr double notes_list_floor = 60.0;
inline constexpr std::size_t notes_list_max_entries = 40;
// No line of a notes page is written below this baseline: what would fall
// lower continues on a further notes page. The first page's plan never goes
// lower than this: a list cut by its "more" line leaves that line at 46 or
// above, and the empty line and closing line after it then reach 18.
inline constexpr double notes_bottom_margin = 18.0;
static_assert(notes_list_floor - 3 * notes_line_step >= notes_bottom_margin);
static_assert(notes_first_line - notes_line_step * (2 + static_cast<double>(notes_list_max_entries) + 2) >=
                  notes_bottom_margin,
              "a list, its heading, its more line and the closing lines fit on one continuation page");

inline constexpr std::string_view notes_title = "Korvane - recovery notes";
inline constexpr std::string_view notes_title_continued = "Korvane - recovery notes (continued)";
inline constexpr std::string_view notes_more_line = "  ... (more listed in the JSON report)";
inline constexpr std::string_view notes_fixed_lines[] = {
    "This PDF shows the pages the way Korvane could rebuild them:",
    "text frames and images at their recovered positions on correctly-sized pages.",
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
inline constexpr std::string_view notes_closing_line =
    "Your original .pub file is untouched. Full detail is in the JSON report.";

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
Object content_stream_object(const std::string& content) {
    std::string body = "<< /Length ";
    append_uint(body, content.size());
    body += " >>\nstream\n";
    body += content;
    body += "\nendstream";
    return Object{std::move(body), {}, {}};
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

std::string page_content(const Page& page, std::size_t image_count) {
    // Every outline is stroked in 0.6 grey with a 0.5 pt line.
    std::string out = "0.6 0.6 0.6 RG\n0.5 w\n";
    for (const Item& item : page.items) {
        // The caller measures y downwards from the top; PDF measures upwards
        // from the bottom.
        const double top = page.height - item.y;
        const double bottom = top - item.h;
        if (const auto* picture = std::get_if<Picture>(&item.kind);
            picture && picture->image && *picture->image < image_count) {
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
            append_uint(out, *picture->image);
            out += " Do\nQ\n";
            continue;
        }
        append_outline(out, item, bottom);
        if (const auto* text = std::get_if<TextFrame>(&item.kind)) {
            out += "0 0 0 rg\nBT\n/F1 10 Tf\n";
            double baseline = top - text_line_step;
            for (const std::string& line : text->lines) {
                if (baseline < bottom) break;  // only whole lines inside the frame
                append_text_line(out, item.x + text_inset, baseline, line);
                baseline -= text_line_step;
            }
            out += "ET\n";
        } else if (std::holds_alternative<TableRegion>(item.kind)) {
            out += "0.3 0.3 0.3 rg\nBT\n/F1 9 Tf\n";
            append_text_line(out, item.x + text_inset, bottom + item.h * 0.5, table_region_text);
            out += "ET\n";
        } else if (const auto* labelled = std::get_if<LabelledFrame>(&item.kind)) {
            // Escaping turns line breaks into spaces: the label stays one line.
            out += "0.3 0.3 0.3 rg\nBT\n/F1 9 Tf\n";
            append_text_line(out, item.x + text_inset, bottom + item.h * 0.5, labelled->label);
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

std::string page_object(double width, double height, std::size_t contents, std::span<const std::size_t> images) {
    std::string out = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    append_num(out, width);
    out.push_back(' ');
    append_num(out, height);
    out += "] /Resources << /Font << /F1 ";
    append_uint(out, font_object);
    out += " 0 R >>";
    if (!images.empty()) {
        out += " /XObject << ";
        for (std::size_t i = 0; i < images.size(); ++i) {
            if (i > 0) out.push_back(' ');
            out += "/Im";
            append_uint(out, i);
            out.push_back(' ');
            append_uint(out, images[i]);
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
// would fall below the bottom margin continues on a further page, which
// starts with the same title marked "(continued)".
class NotesWriter {
public:
    explicit NotesWriter(const LayoutRender& layout) {
        start_page(notes_title);
        line("Document: " + layout.title);
        for (std::string_view fixed : notes_fixed_lines) line(fixed);
        list(notes_unplaced_heading, layout.unplaced);
        list(notes_undrawn_heading, layout.undrawn);
        keep_together(2);
        line("");
        line(notes_closing_line);
        pages_.back() += "ET\n";
    }

    [[nodiscard]] std::vector<std::string> take_pages() { return std::move(pages_); }

private:
    void start_page(std::string_view title) {
        if (!pages_.empty()) pages_.back() += "ET\n";
        std::string content = "0 0 0 rg\nBT\n/F1 14 Tf\n1 0 0 1 54 740 Tm (";
        content += detail::escape_pdf_text(title);
        content += ") Tj\n/F1 10 Tf\n";
        pages_.push_back(std::move(content));
        position_ = notes_first_line;
    }

    void line(std::string_view text) {
        if (position_ < notes_bottom_margin) start_page(notes_title_continued);
        std::string& out = pages_.back();
        out += "1 0 0 1 54 ";
        append_num(out, position_);
        out += " Tm (";
        out += detail::escape_pdf_text(text);
        out += ") Tj\n";
        position_ -= notes_line_step;
    }

    // Starts a new page unless `count` more lines fit above the margin.
    void keep_together(std::size_t count) {
        const double last = position_ - notes_line_step * static_cast<double>(count - 1);
        if (last < notes_bottom_margin) start_page(notes_title_continued);
    }

    // An empty line, the heading and the entries. The list opens only where
    // its first entry still finds room; otherwise it moves to a new page, so
    // a heading is never left with no entry under it.
    void list(std::string_view heading, const std::vector<std::string>& entries) {
        if (entries.empty()) return;
        if (position_ - 2 * notes_line_step < notes_list_floor) start_page(notes_title_continued);
        line("");
        line(heading);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i == notes_list_max_entries || position_ < notes_list_floor) {
                line(notes_more_line);
                return;
            }
            line("  - " + entries[i]);
        }
    }

    std::vector<std::string> pages_;
    double position_ = notes_first_line;
};

void put(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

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
        const std::optional<char32_t> c = utf::next_utf8(text, pos);
        // WinAnsi Helvetica is reached with printable ASCII only: each control,
        // each non-ASCII character and each invalid sequence is one space.
        if (!c || *c < 0x20 || *c > 0x7E) {
            out.push_back(' ');
            continue;
        }
        if (*c == '(' || *c == ')' || *c == '\\') out.push_back('\\');
        out.push_back(static_cast<char>(*c));
    }
    return out;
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
    for (const Page& page : layout.pages) {
        objects.push_back(content_stream_object(page_content(page, layout.images.size())));
        const std::size_t contents = objects.size();
        objects.push_back(Object{page_object(page.width, page.height, contents, image_objects), {}, {}});
        page_objects.push_back(objects.size());
    }
    for (const std::string& content : NotesWriter(layout).take_pages()) {
        objects.push_back(content_stream_object(content));
        const std::size_t contents = objects.size();
        objects.push_back(Object{page_object(notes_width, notes_height, contents, {}), {}, {}});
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
