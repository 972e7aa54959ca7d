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
    const std::string content = "BT /F1 12 Tf 72 720 Td (" + shown + " ) Tj ET";

    std::vector<std::uint8_t> out;
    std::array<std::size_t, 5> offsets{};
    append(out, "%PDF-1.4\n% Korvane placeholder bundle\n");
    offsets[0] = out.size();
    append(out, "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n");
    offsets[1] = out.size();
    append(out, "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n");
    offsets[2] = out.size();
    append(out,
           "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
           "/Contents 4 0 R >> endobj\n");
    offsets[3] = out.size();
    append(out, "4 0 obj << /Length ");
    append_number(out, content.size());
    append(out, " >> stream\n");
    append(out, content);
    append(out, "\nendstream endobj\n");
    offsets[4] = out.size();
    append(out, "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> endobj\n");
    const std::size_t xref_offset = out.size();
    append(out, "xref\n0 6\n0000000000 65535 f \n");
    for (const std::size_t offset : offsets) append_xref_entry(out, offset);
    append(out, "trailer << /Size 6 /Root 1 0 R >>\nstartxref\n");
    append_number(out, xref_offset);
    append(out, "\n%%EOF\n");
    return out;
}

}  // namespace korvane
