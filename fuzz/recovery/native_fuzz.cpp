// A Publisher file's whole recovery, in memory: any bytes through the reader,
// and a document it accepts through everything the native recovery builds
// from it (the page layout with its picture checks, the PDF or the summary
// PDF with its notes, the RTF, the DOCX body and package, the plain text,
// and the report's notes and limitations). Nothing is written to disk.
// Checks what each export promises.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/utf.hpp"
#include "formats/docx.hpp"
#include "formats/pdf.hpp"
#include "reader/mspub/pub.hpp"
#include "recovery/layout.hpp"
#include "recovery/native.hpp"
#include "recovery/summary_pdf.hpp"
#include "recovery/text_export.hpp"

namespace {

void check_texts(const std::vector<std::string>& texts) {
    if (texts.empty()) __builtin_trap();
    for (const auto& text : texts)
        if (text.empty() || !korvane::utf::is_valid_utf8(text)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = korvane::mspub::parse_pub(korvane::Bytes(data, size));
    if (!parsed.ok()) {
        if (parsed.error().message.empty()) __builtin_trap();
        return 0;
    }
    const korvane::mspub::PubDocument& document = parsed.value();
    const std::string label = korvane::format_label(document);

    const auto layout = korvane::build_layout_render(document, label);
    if (layout) {
        if (layout->pages.empty()) __builtin_trap();
        const auto pdf = korvane::pdf::render(*layout);
        if (pdf.size() < 5 || std::memcmp(pdf.data(), "%PDF-", 5) != 0) __builtin_trap();
    } else {
        // The summary PDF and its notes pages; no picture is prepared.
        const auto notes = korvane::build_summary_notes(document, label);
        if (!notes.pages.empty() || !notes.images.empty()) __builtin_trap();
        const auto pdf = korvane::summary_pdf(label, notes, korvane::detail::summary_notes_opening(false));
        if (pdf.size() < 5 || std::memcmp(pdf.data(), "%PDF-", 5) != 0) __builtin_trap();
    }

    // The RTF writes every character above ASCII as a \u escape.
    const std::string rtf = korvane::build_rtf(document, label);
    if (rtf.rfind("{\\rtf1", 0) != 0) __builtin_trap();
    for (const char c : rtf)
        if (static_cast<unsigned char>(c) >= 0x80) __builtin_trap();

    const auto package = korvane::docx::build_docx(korvane::recovered_text_title(label),
                                                   korvane::build_docx_blocks(document, label));
    if (!package.ok() || package.value().size() < 4 || package.value()[0] != 'P' || package.value()[1] != 'K')
        __builtin_trap();

    if (!korvane::utf::is_valid_utf8(korvane::native_to_text(document, label, layout))) __builtin_trap();

    check_texts(korvane::detail::integrity_notes(document, layout, true, false));
    check_texts(korvane::detail::integrity_notes(document, layout, false, true));
    check_texts(korvane::detail::limitations(document, layout));
    return 0;
}
