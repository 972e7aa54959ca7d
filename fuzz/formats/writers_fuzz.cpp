// Any bytes as the text and numbers of a layout and of a DOCX body: the PDF
// writer must keep its text printable ASCII and its cross-reference table
// true; the DOCX writer must keep every part's text well-formed UTF-8 with no
// character XML 1.0 cannot carry and no unescaped markup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf.hpp"
#include "formats/docx.hpp"
#include "formats/pdf.hpp"

namespace {

// Takes the input apart: texts end at a 0xFF byte (or the end of the input).
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    bool done() const { return pos >= size; }
    // Past the end this returns 0 instead of failing, so every reader keeps going on short input
    // and a number made only of missing bytes comes out as 0.0.
    std::uint8_t byte() { return done() ? 0 : data[pos++]; }
    std::string text() {
        std::string out;
        while (!done() && data[pos] != 0xFF) out.push_back(static_cast<char>(data[pos++]));
        // Skips the 0xFF terminator, so a text never contains 0xFF and the next read starts after
        // it.
        if (!done()) ++pos;
        return out;
    }
    double number() {
        std::uint64_t bits = 0;
        // The 8 bytes are taken most significant first: 3F F0 00 00 00 00 00 00 gives the IEEE 754
        // double 1.0. Any pattern, NaN and infinities included, can reach the writers.
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

void check_escapes(std::string_view text) {
    // On a signed char, bytes of 0x80 and above are negative and fail the `c < 0x20` test too.
    for (char c : korvane::pdf::detail::escape_pdf_text(text))
        if (c < 0x20 || c > 0x7E) std::abort();
    const std::string xml = korvane::docx::detail::escape_xml(text);
    // The loop relies on next_utf8 moving pos past each character it decodes. An empty result
    // means malformed UTF-8.
    for (std::size_t pos = 0; pos < xml.size();) {
        const auto c = korvane::utf::next_utf8(xml, pos);
        if (!c) std::abort();
        // These are the code points XML 1.0 excludes: controls other than tab, LF and CR, and
        // U+FFFE and U+FFFF.
        if ((*c < 0x20 && *c != '\t' && *c != '\n' && *c != '\r') || *c == 0xFFFE || *c == 0xFFFF) std::abort();
        // '&' is not checked here because it begins the escapes themselves.
        if (*c == '<' || *c == '>' || *c == '"' || *c == '\'') std::abort();
    }
}

// startxref names the table, and every entry names its own object.
void check_cross_references(const std::vector<std::uint8_t>& pdf) {
    const std::string_view text(reinterpret_cast<const char*>(pdf.data()), pdf.size());
    // The last startxref counts. The 10 added below is the length of "startxref\n".
    const std::size_t start = text.rfind("startxref\n");
    if (start == std::string_view::npos) std::abort();
    const std::size_t xref = std::strtoull(std::string(text.substr(start + 10, 20)).c_str(), nullptr, 10);
    if (text.substr(xref, 7) != "xref\n0 ") std::abort();
    const std::size_t count = std::strtoull(std::string(text.substr(xref + 7, 20)).c_str(), nullptr, 10);
    // Skips the line that holds the count and the 20-byte entry for object 0, which the loop never
    // checks.
    const std::size_t entries = text.find('\n', xref + 7) + 1 + 20;
    for (std::size_t n = 1; n < count; ++n) {
        const std::size_t offset =
            std::strtoull(std::string(text.substr(entries + (n - 1) * 20, 10)).c_str(), nullptr, 10);
        const std::string expected = std::to_string(n) + " 0 obj\n";
        if (text.substr(offset, expected.size()) != expected) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    korvane::pdf::LayoutRender layout;
    layout.title = in.text();
    check_escapes(layout.title);
    std::vector<korvane::docx::Block> blocks;

    korvane::pdf::PdfImage image;
    // Gives image index 0 something to point at. Picture items can name indexes 0 to 7.
    image.data = {1, 2, 3};
    image.width = 1;
    image.height = 1;
    layout.images.push_back(image);

    // Eight pages of at most seven items each keep every run bounded.
    while (!in.done() && layout.pages.size() < 8) {
        korvane::pdf::Page page;
        page.width = in.number();
        page.height = in.number();
        const std::uint8_t item_count = in.byte() % 8;
        for (std::uint8_t i = 0; i < item_count && !in.done(); ++i) {
            korvane::pdf::Item item;
            const std::uint8_t kind = in.byte();
            std::string text = in.text();
            check_escapes(text);
            // The one kind byte also feeds the picture index, the run's colour and flags, and the
            // paragraph level below.
            switch (kind % 4) {
                case 0: item.kind = korvane::pdf::TextFrame{{text, text + text}}; break;
                case 1: item.kind = korvane::pdf::Picture{kind & 0x10 ? std::optional<std::size_t>(kind >> 5) : std::nullopt}; break;
                case 2: item.kind = korvane::pdf::TableRegion{}; break;
                default: item.kind = korvane::pdf::LabelledFrame{text}; break;
            }
            item.x = in.number();
            item.y = in.number();
            item.w = in.number();
            item.h = in.number();
            page.items.push_back(std::move(item));

            // The low three bits of kind set the run's three flags, and kind itself sets all three
            // colour channels.
            korvane::docx::Run run{text, text, static_cast<float>(item.h), korvane::docx::Rgb{kind, kind, kind},
                                   (kind & 1) != 0, (kind & 2) != 0, (kind & 4) != 0};
            blocks.push_back(korvane::docx::StyledParagraph{{run}, static_cast<std::uint8_t>(kind % 6)});
            blocks.push_back(korvane::docx::Paragraph{text});
        }
        if (in.byte() & 1) page.note = in.text();
        layout.pages.push_back(std::move(page));
        const std::string entry = in.text();
        // Each page adds up to 63 copies of one entry to both lists.
        layout.unplaced.insert(layout.unplaced.end(), in.byte() % 64, entry);
        layout.undrawn.insert(layout.undrawn.end(), in.byte() % 64, entry);
    }

    check_cross_references(korvane::pdf::render(layout));
    if (!korvane::docx::build_docx(layout.title, blocks).ok()) std::abort();
    return 0;
}
