/*
 * Converts text between UTF-8, UTF-16 and code points, and checks it. next_utf8 and next_utf16
 * each decode one code point and advance a position, and the other functions loop over them until
 * the input is used up. Malformed input never stops a conversion: each bad sequence becomes
 * replacement_char, except in is_valid_utf8, which reports it.
 */
#include "common/utf.hpp"

namespace korvane::utf {

// ASCII is settled by the first two tests; only code points from U+0085 up reach the switch over
// Unicode's other spaces.
bool is_white_space(char32_t c) noexcept {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    switch (c) {
        case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so they are written as
    // replacement_char and the output is always valid UTF-8.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = replacement_char;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // Two bytes carry 11 bits: U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace {
// Decodes one code point from UTF-16 at i, advancing i.
char32_t next_utf16(std::u16string_view units, std::size_t& i) noexcept {
    char16_t u = units[i++];
    // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600. An unpaired high surrogate leaves the next unit unread, so that
    // unit is decoded on its own.
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (i < units.size() && units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
            char32_t lo = units[i++];
            return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00);
        }
        return replacement_char;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return replacement_char;
    return u;
}
}  // namespace

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    // Each unit gives at least one byte, so the input's size is a lower bound for the output.
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size();) append_utf8(out, next_utf16(units, i));
    return out;
}

std::u16string sanitize_utf16(std::u16string units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // Valid pairs are skipped whole, and lone surrogates are replaced in place, so the length
        // never changes.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            ++i;  // a valid pair
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            units[i] = static_cast<char16_t>(replacement_char);
        }
    }
    return units;
}

std::u16string utf16le_units(std::span<const std::uint8_t> bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // An odd trailing byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return units;
}

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
    return utf16_to_utf8(utf16le_units(bytes));
}

std::optional<char32_t> next_utf8(std::string_view text, std::size_t& pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The caller must ensure pos < text.size(); every loop here does.
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t need;
    char32_t c;
    // Narrowing the first continuation byte rejects overlong forms (E0 80..9F, F0 80..8F),
    // surrogates (ED A0..BF) and code points past U+10FFFF. C0, C1, F5..FF and stray continuation
    // bytes are refused after consuming only themselves.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1; c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2; c = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3; c = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        ++pos;
        return std::nullopt;
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 0; k < need; ++k, ++i) {
        // A failure leaves pos on the offending byte, not past it, so that byte is read again as a
        // possible lead.
        if (i >= text.size()) { pos = i; return std::nullopt; }
        unsigned char b = byte(i);
        unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
        if (b < min || b > max) { pos = i; return std::nullopt; }
        c = (c << 6) | (b & 0x3F);
    }
    pos = i;
    return c;
}

std::string sanitize_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        auto c = next_utf8(text, pos);
        // Valid sequences are copied unchanged, and each failed call adds one replacement
        // character.
        if (c) out.append(text.substr(start, pos - start));
        else append_utf8(out, replacement_char);
    }
    return out;
}

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t pos = 0; pos < text.size();) {
        if (!next_utf8(text, pos)) return false;
    }
    return true;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = next_utf8(text, pos).value_or(replacement_char);
        // Code points above the BMP become a surrogate pair, for example U+1F600 becomes D83D
        // DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

bool is_all_white_space(std::u16string_view units) noexcept {
    for (std::size_t i = 0; i < units.size();) {
        std::size_t before = i;
        char32_t c = next_utf16(units, i);
        // A replacement character produced by a lone surrogate makes the text count as not white
        // space. Empty input counts as all white space.
        if (c == replacement_char && units[before] != 0xFFFD) return false;
        if (!is_white_space(c)) return false;
    }
    return true;
}

}  // namespace korvane::utf
