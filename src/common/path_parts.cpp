#include "common/path_parts.hpp"

#include <locale.h>
#include <wctype.h>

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
    if (!ext || ext->size() != 3) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower((*ext)[0]) == 'p' && lower((*ext)[1]) == 'u' && lower((*ext)[2]) == 'b';
}

namespace {

// The highest code point an up-case table covers: FAT and exFAT keep names
// in UTF-16 and fold single 16-bit units only.
constexpr char32_t last_folded_code_point = 0xFFFF;

// "C.UTF-8" is the locale whose character classes are Unicode's own and no
// language's (no Turkish dotless i): made once and kept for the process,
// never installed as any thread's locale. Null where the C library has no
// such locale.
locale_t unicode_ctype() noexcept {
    static const locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return made;
}

}  // namespace

char32_t fold_case(char32_t c) noexcept {
    if (c < 0x80) return c >= U'a' && c <= U'z' ? c - 0x20 : c;
    if (c > last_folded_code_point || (c >= 0xD800 && c <= 0xDFFF)) return c;
    const locale_t unicode = unicode_ctype();
    if (unicode == locale_t{}) return c;
    const wint_t upper = ::towupper_l(static_cast<wint_t>(c), unicode);
    // An upper case outside the plane would not fit a 16-bit table.
    return upper <= last_folded_code_point ? static_cast<char32_t>(upper) : c;
}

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
