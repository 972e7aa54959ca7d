// The Korvane text fixture: a ".pub" file that is not a compound file but a
// short UTF-8 description of pages, text frames and shapes, in millimetres.
// It lets the whole output path run without a real Publisher document.
//
//   KORVANE_SYNTHETIC_V1            magic line, ended by LF alone
//   pub_version: 7                  declared format version, 6..19
//   pages: 2                        declared page count, 1..4096
//   page 210 297                    opens a page: width height
//   textframe 10 10 80 20 Hello     x y w h, then the text (tokens joined by one space)
//   rect 5 5 20 10                  x y w h
//   ellipse 50 50 10 5              cx cy rx ry
//
// Lines end with LF (a CR before it belongs to the line end); blank lines
// and trailing white space are ignored; tokens are separated by Unicode
// white space; values beyond those a kind needs are ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_reader.hpp"
#include "common/result.hpp"
#include "recovery/engine.hpp"

namespace korvane {

inline constexpr std::string_view synthetic_magic = "KORVANE_SYNTHETIC_V1";
inline constexpr std::uint32_t synthetic_min_version = 6;
inline constexpr std::uint32_t synthetic_max_version = 19;
inline constexpr std::uint64_t synthetic_max_pages = 4096;

// True when `bytes` open with the magic line and its line break.
[[nodiscard]] bool starts_as_fixture(Bytes bytes) noexcept;

struct SyntheticTextFrame {
    std::string text;  // never empty
    double x = 0, y = 0, w = 0, h = 0;
};

struct SyntheticShape {
    enum class Kind { Rect, Ellipse };
    Kind kind = Kind::Rect;
    double a = 0, b = 0, c = 0, d = 0;  // x, y, w, h for Rect; cx, cy, rx, ry for Ellipse
};

struct SyntheticPage {
    std::vector<SyntheticTextFrame> text_frames;
    std::vector<SyntheticShape> shapes;
    double width = 0, height = 0;  // finite, greater than zero
};

struct SyntheticDocument {
    std::uint32_t pub_version = 0;
    std::vector<SyntheticPage> pages;
};

// Recognises, parses and exports a fixture: "{stem}.pdf" (a summary PDF),
// "{stem}.rtf" and, with `extract_text`, "{stem}.txt", each through
// write_export_bytes into `export_dir`; a preview writes nothing. `bytes` is
// borrowed. Errors:
//   Failed      "file is too short to be a supported Publisher document or fixture"
//   Unsupported "unrecognized container: neither an OLE2/CFB .pub nor a Korvane fixture"
//   Failed      "synthetic fixture header is not valid UTF-8" (anywhere in the file)
//   whatever parse_synthetic_document gives, and the first write error
//   (marked `while_writing`, with the exports written before it).
// Nothing is written before the whole fixture has parsed.
[[nodiscard]] Result<RecoveredFile, KorvaneError> recover_synthetic(std::string_view stem,
                                                                    const std::filesystem::path& export_dir,
                                                                    bool extract_text, bool preview, Bytes bytes);

// Parses a fixture's text (valid UTF-8, starting with the magic line and LF).
// Errors are KorvaneError::Failed with the texts in fixture.cpp, except an
// out-of-scope version, which is Unsupported.
[[nodiscard]] Result<SyntheticDocument, KorvaneError> parse_synthetic_document(std::string_view text);

// The white-space separated tokens of one line, taken in order.
class Tokens {
public:
    explicit Tokens(std::string_view text) noexcept : rest_(text) {}
    // The next token, or nullopt when none is left.
    [[nodiscard]] std::optional<std::string_view> next();

private:
    std::string_view rest_;
};

// The next token as a finite number: an optional sign, digits with an
// optional fraction, an optional exponent (or inf, infinity, nan in any
// case). Errors, all Failed: "missing {name}", "invalid {name}: {token}",
// "non-finite {name}: {token}" (also for a value too large for a double).
[[nodiscard]] Result<double, KorvaneError> next_f64(Tokens& tokens, std::string_view name);

// A finite number for the exports: an integral value as a signed 64-bit
// integer (saturating; -0 gives 0), otherwise three decimals correctly
// rounded with trailing zeros and a trailing point removed (1.23456 gives
// 1.235, -0.0004 gives -0).
[[nodiscard]] std::string fmt_num(double x);

// The fixture's RTF and plain-text exports.
[[nodiscard]] std::string synthetic_rtf(const SyntheticDocument& doc);
[[nodiscard]] std::string synthetic_plain_text(const SyntheticDocument& doc);

}  // namespace korvane
