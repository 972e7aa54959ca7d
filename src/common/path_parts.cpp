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

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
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
