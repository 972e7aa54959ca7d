// The parts of a path that name exports and decide which files are taken:
// the file name, its stem and its extension.
//
// These follow the engine's own rules rather than std::filesystem's, which
// differ on names such as ".pub" and "foo.":
//   - the file name is the last component, after trailing separators and "."
//     components are dropped; there is none when that component is ".." or
//     the path is empty or the root;
//   - the extension is the part of the name after its last dot, provided the
//     name has a dot that is not its first character ("a.b.pub" has "pub",
//     ".pub" has none, "foo." has the empty extension);
//   - the stem is the name without "." and the extension, or the whole name.
// Everything works on the path's bytes; none of it checks UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::path_parts {

[[nodiscard]] std::optional<std::string_view> file_name(std::string_view path) noexcept;
[[nodiscard]] std::optional<std::string_view> extension(std::string_view name) noexcept;
[[nodiscard]] std::string_view stem(std::string_view name) noexcept;

// The folder part of `path` once its file name is removed ("" when the path
// is a bare name; "/" for "/x").
[[nodiscard]] std::string_view parent(std::string_view path) noexcept;

// `folder` joined with `name` by one separator ("" joins to the bare name).
[[nodiscard]] std::string join(std::string_view folder, std::string_view name);

// True when `name`'s extension is "pub" (ASCII letters in any case).
[[nodiscard]] bool has_pub_extension(std::string_view name) noexcept;

// The code point equal_ignoring_case compares in place of `c`: its simple
// upper-case mapping when `c` lies in the Basic Multilingual Plane, as the
// C library's Unicode tables give it (towupper_l under the "C.UTF-8"
// locale), and `c` itself otherwise. exFAT compares names through an
// up-case table of the same kind: one 16-bit code for another, nothing
// beyond U+FFFF. The C library's Unicode is newer than the table that
// formatters write, so this fold also joins the letters Unicode paired
// later (Georgian, Cherokee, the Latin and Cyrillic extensions) and the few
// the table leaves alone (micro sign, dotless i, long s); it joins every
// pair the table joins. Where the C library has no "C.UTF-8" locale, only
// the ASCII letters are folded.
[[nodiscard]] char32_t fold_case(char32_t c) noexcept;

// True when `a` and `b` are the same text once every UTF-8 character is
// taken through fold_case ("Doc.pub", "doc.pub" and "DOC.PUB" are equal, and
// so are "Zpráva" and "ZPRÁVA", "λόγος" and "ΛΌΓΟΣ"): the names a FAT or
// exFAT file system treats as one. Bytes that are not UTF-8 must be equal
// as they are.
[[nodiscard]] bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept;

// `head` followed by `tail`, with `head` cut short where the whole would be
// longer than `max_len` bytes: `tail` (an extension, a number, a suffix that
// tells files apart) is always kept whole, and the cut never splits a UTF-8
// character. A `tail` longer than `max_len` is returned alone.
[[nodiscard]] std::string fit_name(std::string_view head, std::string_view tail, std::size_t max_len);

}  // namespace korvane::path_parts
