#include "recovery/summary_pdf.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <string>

#include "common/utf.hpp"
#include "formats/pdf.hpp"

namespace korvane {
namespace {

void append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void append_number(std::vector<std::uint8_t>& out, std::size_t n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    append(out, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// "0000001234 00000 n \n": ten digits, the generation, the in-use mark; each
// cross-reference entry is exactly 20 bytes.
void append_xref_entry(std::vector<std::uint8_t>& out, std::size_t offset) {
    std::array<char, 10> digits;
    digits.fill('0');
    for (std::size_t i = digits.size(); i-- > 0 && offset > 0; offset /= 10) digits[i] = static_cast<char>('0' + offset % 10);
    append(out, std::string_view(digits.data(), digits.size()));
    append(out, " 00000 n \n");
}

// The summary page's text: 12-point Helvetica, the first baseline one inch
// below the top of a US-Letter page, one inch in from both sides (the
// content streams' "72 720 Td" and "12 Tf" say the same).
inline constexpr double page_width = 612.0;
inline constexpr double text_left = 72.0;
inline constexpr double text_font_size = 12.0;
inline constexpr double text_width = page_width - 2 * text_left;
inline constexpr std::string_view text_line_step = "16";  // points between baselines

// The file: the summary page (objects 3 and 4) drawn by `content`, then one
// page per entry of `more_pages` (its content stream, then its page object,
// from object 6 on). Every object stands on one line except the streams.
std::vector<std::uint8_t> assemble(std::string_view content, const std::vector<std::string>& more_pages) {
    const std::size_t object_count = 5 + 2 * more_pages.size();
    std::vector<std::uint8_t> out;
    std::vector<std::size_t> offsets;
    offsets.reserve(object_count);
    const auto stream_object = [&](std::size_t number, std::string_view body) {
        offsets.push_back(out.size());
        append_number(out, number);
        append(out, " 0 obj << /Length ");
        append_number(out, body.size());
        append(out, " >> stream\n");
        append(out, body);
        append(out, "\nendstream endobj\n");
    };
    const auto page_object = [&](std::size_t number, std::size_t contents) {
        offsets.push_back(out.size());
        append_number(out, number);
        append(out,
               " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
               "/Contents ");
        append_number(out, contents);
        append(out, " 0 R >> endobj\n");
    };

    append(out, "%PDF-1.4\n% Korvane placeholder bundle\n");
    offsets.push_back(out.size());
    append(out, "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n");
    offsets.push_back(out.size());
    append(out, "2 0 obj << /Type /Pages /Kids [3 0 R");
    for (std::size_t i = 0; i < more_pages.size(); ++i) {
        append(out, " ");
        append_number(out, 7 + 2 * i);
        append(out, " 0 R");
    }
    append(out, "] /Count ");
    append_number(out, 1 + more_pages.size());
    append(out, " >> endobj\n");
    page_object(3, 4);
    stream_object(4, content);
    offsets.push_back(out.size());
    append(out, "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> endobj\n");
    for (std::size_t i = 0; i < more_pages.size(); ++i) {
        stream_object(6 + 2 * i, more_pages[i]);
        page_object(7 + 2 * i, 6 + 2 * i);
    }

    const std::size_t xref_offset = out.size();
    append(out, "xref\n0 ");
    append_number(out, object_count + 1);
    append(out, "\n0000000000 65535 f \n");
    for (const std::size_t offset : offsets) append_xref_entry(out, offset);
    append(out, "trailer << /Size ");
    append_number(out, object_count + 1);
    append(out, " /Root 1 0 R >>\nstartxref\n");
    append_number(out, xref_offset);
    append(out, "\n%%EOF\n");
    return out;
}

}  // namespace

std::vector<std::uint8_t> summary_pdf(std::string_view text) {
    // Printable ASCII is drawn as it is, except that each parenthesis becomes
    // a space (so no text can unbalance the string); the other characters of
    // WinAnsiEncoding are written as three-digit octal escapes, keeping the
    // file printable ASCII; everything else is dropped.
    std::string shown;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::optional<char32_t> c = utf::next_utf8(text, pos);
        const std::optional<std::uint8_t> code = c ? pdf::winansi_code(*c) : std::nullopt;
        if (!code) continue;
        if (*code >= 0x80) {
            pdf::append_octal_escape(shown, *code);
        } else {
            shown += (*code == '(' || *code == ')') ? ' ' : static_cast<char>(*code);
        }
    }
    return assemble("BT /F1 12 Tf 72 720 Td (" + shown + " ) Tj ET", {});
}

std::vector<std::uint8_t> summary_pdf(std::string_view text, const pdf::LayoutRender& notes,
                                      std::string_view notes_opening) {
    // Lines are measured as they are drawn: escaping keeps every character
    // WinAnsi holds and makes each other one a space, as the widths count it.
    std::string content = "BT /F1 12 Tf 72 720 Td";
    bool first = true;
    for (const std::string& line : pdf::detail::wrap_text(text, text_font_size, text_width, "")) {
        if (!first) {
            content += " 0 -";
            content += text_line_step;
            content += " Td";
        }
        first = false;
        content += " (" + pdf::detail::escape_pdf_text(line) + ") Tj";
    }
    content += " ET";
    return assemble(content, pdf::notes_page_contents(notes, notes_opening));
}

}  // namespace korvane
