// The text-fixture reader on arbitrary bytes: recognition, parsing, and the
// RTF, plain-text and summary-PDF writers on whatever parses. Nothing is
// written to disk (the exports are built in memory only).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recovery/fixture.hpp"
#include "recovery/summary_pdf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = korvane::parse_synthetic_document(text);
    if (doc.ok()) {
        (void)korvane::synthetic_rtf(*doc);
        (void)korvane::synthetic_plain_text(*doc);
        for (const auto& page : doc->pages) {
            if (!std::isfinite(page.width) || !(page.width > 0)) __builtin_trap();
        }
    }
    korvane::Tokens tokens(text);
    while (true) {
        auto value = korvane::next_f64(tokens, "v");
        if (!value.ok()) break;
        if (!std::isfinite(*value)) __builtin_trap();
        (void)korvane::fmt_num(*value);
    }
    (void)korvane::summary_pdf(text);
    return 0;
}
