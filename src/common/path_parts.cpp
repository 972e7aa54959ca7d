#include "common/path_parts.hpp"

#include "common/utf.hpp"

namespace korvane::path_parts {
namespace {

// The path without trailing separators and trailing "." components, which
// name the same file ("a/b/" and "a/b/." both end in "b").
std::string_view trim_tail(std::string_view path) noexcept {
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
            path.remove_suffix(2);
            if (path.empty()) return "/";
            continue;
        }
        return path;
    }
}

}  // namespace

std::optional<std::string_view> file_name(std::string_view path) noexcept {
    path = trim_tail(path);
    if (path.empty() || path == "/" || path == ".") return std::nullopt;
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == ".." || name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string_view> extension(std::string_view name) noexcept {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view stem(std::string_view name) noexcept {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string_view parent(std::string_view path) noexcept {
    path = trim_tail(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return path.size() > 1 ? "/" : std::string_view{};
    std::string_view folder = path.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    return folder;
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

bool has_pub_extension(std::string_view name) noexcept {
    const auto ext = extension(name);
    return ext && equal_ignoring_case(*ext, "pub");
}

namespace {

// The simple lower-case form of `c` for the scripts whose letters come in
// case pairs that FAT and exFAT fold when they compare names: Basic Latin,
// Latin-1, Latin Extended-A, Greek and Cyrillic. Other code points, and the
// Turkish dotted and dotless i (whose pairs are not one-to-one), are left
// as they are.
char32_t fold_case(char32_t c) noexcept {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c < 0xC0) return c;
    if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;  // U+00D7 is the multiplication sign
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        if (c == 0x178) return 0xFF;  // Y with diaeresis pairs with U+00FF
        // Pairs start on an even code point up to U+0137 and from U+014A
        // to U+0177, on an odd one from U+0139 to U+0148 and U+0179 on.
        const bool odd_pairs = (c >= 0x139 && c <= 0x148) || c >= 0x179;
        const bool upper = odd_pairs ? (c % 2 == 1) : (c % 2 == 0);
        return upper ? c + 1 : c;
    }
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    return c;
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const std::size_t a_start = i, b_start = j;
        const auto ca = utf::next_utf8(a, i);
        const auto cb = utf::next_utf8(b, j);
        if (ca && cb) {
            if (fold_case(*ca) != fold_case(*cb)) return false;
        } else if (a.substr(a_start, i - a_start) != b.substr(b_start, j - b_start)) {
            return false;  // bytes that are not UTF-8 compare as they are
        }
    }
    return i == a.size() && j == b.size();
}

std::string fit_name(std::string_view head, std::string_view tail, std::size_t max_len) {
    std::size_t keep = head.size();
    if (head.size() + tail.size() > max_len) {
        keep = tail.size() < max_len ? max_len - tail.size() : 0;
        keep = utf::char_start(head, keep);  // never cut a character in two
    }
    std::string out(head.substr(0, keep));
    out += tail;
    return out;
}

}  // namespace korvane::path_parts
