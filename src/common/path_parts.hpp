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

// True when `a` and `b` are the same text once letters are taken in one
// case ("Doc.pub", "doc.pub" and "DOC.PUB" are equal, and so are "Zpráva"
// and "ZPRÁVA"): the names a FAT or exFAT file system treats as one. Letters
// of Latin (with Latin-1 and Latin Extended-A), Greek and Cyrillic are
// folded; bytes that are not UTF-8 must be equal as they are.
[[nodiscard]] bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept;

// `head` followed by `tail`, with `head` cut short where the whole would be
// longer than `max_len` bytes: `tail` (an extension, a number, a suffix that
// tells files apart) is always kept whole, and the cut never splits a UTF-8
// character. A `tail` longer than `max_len` is returned alone.
[[nodiscard]] std::string fit_name(std::string_view head, std::string_view tail, std::size_t max_len);

}  // namespace korvane::path_parts
