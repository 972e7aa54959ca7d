#include "text_export.hpp"

#include "common/utf.hpp"

namespace korvane {
namespace {

void append_unicode_escape(std::string& out, char16_t unit) {
    // RTF's \uN takes a signed 16-bit number; the "?" is the fallback shown
    // by readers that do not understand \u.
    const int value = unit > 0x7FFF ? static_cast<int>(unit) - 0x10000 : static_cast<int>(unit);
    out += "\\u";
    out += std::to_string(value);
    out += '?';
}

}  // namespace

std::string escape_rtf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto decoded = utf::next_utf8(text, pos);
        const char32_t c = decoded ? *decoded : utf::replacement_char;
        if (c == U'\\' || c == U'{' || c == U'}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c > 0xFFFF) {
            const char32_t v = c - 0x10000;
            append_unicode_escape(out, static_cast<char16_t>(0xD800 + (v >> 10)));
            append_unicode_escape(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            append_unicode_escape(out, static_cast<char16_t>(c));
        }
    }
    return out;
}

}  // namespace korvane
