/*
 * Recognises and recovers a synthetic fixture, a UTF-8 text file with a magic line, a
 * `pub_version` header and a `pages` header, followed by `page` lines and the `rect`, `ellipse` or
 * `textframe` lines that belong to the page above them. `parse_synthetic_document` splits the text
 * with `Lines` and `Tokens` and reads every number through `check_number` and then
 * `std::from_chars`, rejecting anything malformed or non-finite. `synthetic_rtf` and
 * `synthetic_plain_text` render the parsed document. `recover_synthetic` checks the bytes, parses
 * them, writes the PDF, RTF and optional text exports in that order through `write_next_export`
 * unless previewing, and fills the report.
 */
#include "recovery/fixture.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/path_parts.hpp"
#include "common/utf.hpp"
#include "recovery/export_writer.hpp"
#include "recovery/summary_pdf.hpp"
#include "recovery/text_export.hpp"

namespace korvane {
namespace {

// The keys end in a space and are compared byte for byte, so "pub_version:7" without the space is
// reported as a malformed line.
constexpr std::string_view version_key = "pub_version: ";
constexpr std::string_view pages_key = "pages: ";

// Length of the white-space character starting at `pos`, or 0 when the
// character there is not white space. `text` is valid UTF-8.
std::size_t white_space_len_at(std::string_view text, std::size_t pos) {
    // `next_utf8` moves `end` past one character; when it yields nothing, the position counts as
    // not white space and the result is 0.
    std::size_t end = pos;
    const auto c = utf::next_utf8(text, end);
    return c && utf::is_white_space(*c) ? end - pos : 0;
}

// Drops leading white-space characters one whole character at a time; an all-white-space or empty
// text gives an empty view.
std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t n = white_space_len_at(text, pos);
        if (n == 0) break;
        pos += n;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    // Step back over whole characters: find each character's start, then test it.
    while (!text.empty()) {
        // Backs up from the last byte to the start of the character it belongs to, so a multi-byte
        // character is tested whole.
        const std::size_t start = utf::char_start(text, text.size() - 1);
        // The last character is trimmed only when it is white space and spans exactly the bytes up
        // to the end. For "a " the start is 1, its length is 1 and 2 - 1 = 1, so the space goes.
        if (white_space_len_at(text, start) != text.size() - start) break;
        text = text.substr(0, start);
    }
    return text;
}

// Splits off the lines: LF ends a line, a CR just before it belongs to the
// line end, and a last line needs no LF.
class Lines {
public:
    explicit Lines(std::string_view text) noexcept : rest_(text) {}
    std::optional<std::string_view> next() {
        if (rest_.empty()) return std::nullopt;
        const auto lf = rest_.find('\n');
        std::string_view line = rest_.substr(0, lf);
        // With no LF left, the rest becomes empty and the next call returns nullopt. A text ending
        // in LF therefore yields no empty last line.
        rest_ = lf == std::string_view::npos ? std::string_view{} : rest_.substr(lf + 1);
        // A CR is stripped only before an LF: "a\r\nb" yields "a" and "b", while a final "a\r"
        // with no LF keeps its CR here.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

private:
    std::string_view rest_;
};

// An unsigned decimal: digits only, an optional leading "+", no overflow.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    // A lone "+" leaves the text empty and is rejected, as is a second sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const T digit = static_cast<T>(c - '0');
        // Checks that value * 10 + digit <= max without overflowing. For uint32_t, value 429496729
        // with digit 5 passes ((4294967295 - 5) / 10 = 429496729), but with digit 6 the bound is
        // 429496728 and the number is rejected.
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

// A header line "{key}{unsigned}"; the value may carry white space around it.
template <class T>
Result<T, KorvaneError> header_value(Lines& lines, std::string_view key) {
    const auto line = lines.next();
    if (!line) return fail(KorvaneError::failed("missing line: " + std::string(key)));
    // The key must open the line exactly, with no leading white space; `substr` clips, so a line
    // shorter than the key simply fails to match.
    if (line->substr(0, key.size()) != key) return fail(KorvaneError::failed("malformed line: " + std::string(key)));
    const std::string_view rest = line->substr(key.size());
    const auto value = parse_unsigned<T>(trim_end(trim_start(rest)));
    if (!value) {
        // The message quotes the untrimmed remainder of the line, as it appeared in the file.
        return fail(KorvaneError::failed("invalid number for " + std::string(key) + ": " + std::string(rest)));
    }
    return *value;
}

// Only ASCII letters in `a` are folded, so `lower` must already be lower-case ASCII.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

enum class NumberSyntax { Invalid, Finite, NonFinite };

// The decimal grammar: [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits],
// or [+-] inf | infinity | nan in any case. On a finite form, sets the
// decimal magnitude of its first significant digit (for telling overflow
// from underflow when the value does not fit a double).
NumberSyntax check_number(std::string_view token, std::int64_t& magnitude) {
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    const std::string_view body = token.substr(i);
    // The words are matched after an optional sign, so "+inf", "-Infinity" and "NaN" are all
    // NonFinite and never reach the digit scan.
    if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity") ||
        equals_ignoring_ascii_case(body, "nan")) {
        return NumberSyntax::NonFinite;
    }
    const std::size_t int_start = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    const std::size_t int_len = i - int_start;
    std::size_t frac_start = i, frac_len = 0;
    if (i < token.size() && token[i] == '.') {
        frac_start = ++i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
        frac_len = i - frac_start;
    }
    // At least one digit is needed on one side of the point: "5." and ".5" pass, "." and "e5"
    // fail.
    if (int_len + frac_len == 0) return NumberSyntax::Invalid;
    std::int64_t exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
        const std::size_t exp_start = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
            // Saturate: anything this far out is zero or infinite anyway.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[i] - '0');
            ++i;
        }
        // An exponent marker needs digits after its optional sign, so "1e" and "1e+" are invalid.
        if (i == exp_start) return NumberSyntax::Invalid;
        if (negative) exponent = -exponent;
    }
    // Any trailing byte makes the token invalid, so "12mm" is rejected rather than read as 12.
    if (i != token.size()) return NumberSyntax::Invalid;
    // The minimum value marks "no non-zero digit". It survives both loops only for a zero such as
    // "0.000", which never overflows.
    magnitude = std::numeric_limits<std::int64_t>::min();
    for (std::size_t k = 0; k < int_len; ++k) {
        if (token[int_start + k] != '0') {
            // Counts the integer digits from the first non-zero one, plus the exponent. For
            // "0123.4e2", k = 1, so the magnitude is 3 + 2 = 5, matching 12340.
            magnitude = static_cast<std::int64_t>(int_len - k) + exponent;
            break;
        }
    }
    if (magnitude == std::numeric_limits<std::int64_t>::min()) {
        for (std::size_t k = 0; k < frac_len; ++k) {
            if (token[frac_start + k] != '0') {
                // For a value below 1, the first non-zero fraction digit at index k gives -k:
                // ".005" has k = 2, so the magnitude is -2, and "5e-400" gives 1 - 400.
                magnitude = -static_cast<std::int64_t>(k) + exponent;
                break;
            }
        }
    }
    return NumberSyntax::Finite;
}

// `number` is 1-based, and the RTF form escapes each piece before embedding it in the control
// words.
void append_page_heading(std::string& out, std::size_t number, const SyntheticPage& page, bool rtf) {
    const std::string n = std::to_string(number);
    const std::string w = fmt_num(page.width);
    const std::string h = fmt_num(page.height);
    if (rtf) {
        out += "\\par \\b Page " + escape_rtf(n) + " (" + escape_rtf(w) + " x " + escape_rtf(h) + " mm)\\b0 \\par\n";
    } else {
        out += "--- page " + n + " (" + w + " x " + h + " mm) ---\n";
    }
}

struct Counts {
    std::size_t text_frames = 0;
    std::size_t shapes = 0;
};

// Totals text frames and shapes over all stored pages, for the summary line and the report.
Counts count(const SyntheticDocument& doc) {
    Counts c;
    for (const auto& page : doc.pages) {
        c.text_frames += page.text_frames.size();
        c.shapes += page.shapes.size();
    }
    return c;
}

// The single line that `summary_pdf` turns into the placeholder PDF.
std::string fixture_summary_line(const SyntheticDocument& doc, const Counts& c) {
    return "Korvane synthetic bundle - PUB v" + std::to_string(doc.pub_version) + " - " +
           std::to_string(doc.pages.size()) + " page(s) - " + std::to_string(c.text_frames) + " text frame(s) - " +
           std::to_string(c.shapes) + " shape(s)";
}

}  // namespace

std::optional<std::string_view> Tokens::next() {
    // Leading white space is skipped on each call, so runs of separators never yield empty tokens.
    rest_ = trim_start(rest_);
    if (rest_.empty()) return std::nullopt;
    std::size_t end = 0;
    while (end < rest_.size() && white_space_len_at(rest_, end) == 0) {
        std::size_t step = end;
        // A byte that does not start a valid character counts as one byte of the token, so the
        // scan always advances.
        if (!utf::next_utf8(rest_, step)) step = end + 1;
        end = step;
    }
    const std::string_view token = rest_.substr(0, end);
    rest_ = rest_.substr(end);
    return token;
}

// Reads the next token as a finite double; `name` appears in every error message, for example
// "page.width".
Result<double, KorvaneError> next_f64(Tokens& tokens, std::string_view name) {
    const auto token = tokens.next();
    if (!token) return fail(KorvaneError::failed("missing " + std::string(name)));
    std::int64_t magnitude = 0;
    switch (check_number(*token, magnitude)) {
        case NumberSyntax::Invalid:
            return fail(KorvaneError::failed("invalid " + std::string(name) + ": " + std::string(*token)));
        case NumberSyntax::NonFinite:
            return fail(KorvaneError::failed("non-finite " + std::string(name) + ": " + std::string(*token)));
        case NumberSyntax::Finite: break;
    }
    // The sign is removed before `from_chars` because that function does not accept a leading "+";
    // it is put back afterwards.
    std::string_view body = *token;
    const bool negative = body.front() == '-';
    if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
    double value = 0;
    const auto res = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // On out-of-range, the magnitude from `check_number` decides the outcome: "1e400" (magnitude
    // 401) is an overflow and an error, while "1e-400" (magnitude -399) underflows and becomes 0.
    if (res.ec == std::errc::result_out_of_range) {
        // Too large is infinite; too small rounds to zero.
        if (magnitude > 0) {
            return fail(KorvaneError::failed("non-finite " + std::string(name) + ": " + std::string(*token)));
        }
        value = 0;
    } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
        return fail(KorvaneError::failed("invalid " + std::string(name) + ": " + std::string(*token)));
    }
    // "-0" yields a negative zero; it still passes the finiteness check.
    if (negative) value = -value;
    if (!std::isfinite(value)) {
        return fail(KorvaneError::failed("non-finite " + std::string(name) + ": " + std::string(*token)));
    }
    return value;
}

std::string fmt_num(double x) {
    // Integral values print without a decimal point. An infinity also takes this branch and
    // saturates to the int64_t bounds.
    if (std::trunc(x) == x) {
        // Saturating conversion; 2^63 is the first value past the range.
        constexpr double two_63 = 9223372036854775808.0;
        if (x >= two_63) return std::to_string(std::numeric_limits<std::int64_t>::max());
        if (x <= -two_63) return std::to_string(std::numeric_limits<std::int64_t>::min());
        return std::to_string(static_cast<std::int64_t>(x));
    }
    char buf[400];
    // Three fixed decimals, then trailing zeros and a bare point are stripped: 2.5 prints as
    // "2.5", 0.1234 as "0.123", and 0.0004 goes "0.000" → "0." → "0".
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 3);
    std::string out(buf, res.ptr);
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

Result<SyntheticDocument, KorvaneError> parse_synthetic_document(std::string_view text) {
    // The caller checked the magic line; the lines below it are the header
    // and the content.
    Lines lines(text.substr(std::min(text.size(), synthetic_magic.size() + 1)));
    SyntheticDocument doc;

    auto version = header_value<std::uint32_t>(lines, version_key);
    if (!version) return fail(std::move(version).error());
    doc.pub_version = *version;
    // A version outside the supported window is reported as unsupported, not as a malformed file.
    if (doc.pub_version < synthetic_min_version || doc.pub_version > synthetic_max_version) {
        return fail(KorvaneError::unsupported("Publisher format version " + std::to_string(doc.pub_version) +
                                              " is out of scope (supported: v" +
                                              std::to_string(synthetic_min_version) + "–" +
                                              std::to_string(synthetic_max_version) +
                                              ", i.e. Publisher 2000–2019)"));
    }

    auto declared = header_value<std::uint64_t>(lines, pages_key);
    if (!declared) return fail(std::move(declared).error());
    // Zero and implausibly large counts are refused before any page is read, so the declared count
    // bounds how many pages are stored.
    if (*declared == 0) return fail(KorvaneError::failed("synthetic fixture declares zero pages"));
    if (*declared > synthetic_max_pages) {
        return fail(KorvaneError::failed("synthetic fixture declares an implausible page count"));
    }

    // Pages past the declared count are only counted, for the mismatch
    // message: the file has already lost, and storing them would let a large
    // file grow memory without bound.
    std::optional<SyntheticPage> current;
    std::uint64_t pages_found = 0;
    // Each finished page is counted, but only the first `*declared` are kept.
    auto close_page = [&]() {
        if (!current) return;
        ++pages_found;
        if (pages_found <= *declared) doc.pages.push_back(std::move(*current));
        current.reset();
    };

    while (const auto raw = lines.next()) {
        // Only the line end is trimmed, so a `page` line must start at column 0; an indented one
        // is read as an unknown content kind "page".
        const std::string_view line = trim_end(*raw);
        if (line.empty()) continue;
        if (line.substr(0, 5) == "page ") {
            Tokens tokens(line.substr(5));
            auto width = next_f64(tokens, "page.width");
            if (!width) return fail(std::move(width).error());
            auto height = next_f64(tokens, "page.height");
            if (!height) return fail(std::move(height).error());
            // `next_f64` has already rejected non-finite values, so this rejects zero and negative
            // sizes.
            if (!(*width > 0 && *height > 0)) {
                return fail(KorvaneError::failed("page has non-positive or non-finite dimensions"));
            }
            // The previous page is closed only once the new page line has parsed, so a bad page
            // line fails without counting a page.
            close_page();
            current = SyntheticPage{};
            current->width = *width;
            current->height = *height;
            continue;
        }
        if (!current) return fail(KorvaneError::failed("content declared before any page"));
        Tokens tokens(line);
        const std::string_view kind = tokens.next().value_or(std::string_view{});
        // Reads the four numbers in order; `prefix` plus the name labels each error, such as
        // "rect.w" or "ellipse.ry".
        auto read_four = [&](const char* prefix, double (&v)[4], const char* const (&names)[4]) -> Status<KorvaneError> {
            for (int i = 0; i < 4; ++i) {
                auto value = next_f64(tokens, std::string(prefix) + names[i]);
                if (!value) return fail(std::move(value).error());
                v[i] = *value;
            }
            return Ok{};
        };
        double v[4] = {};
        if (kind == "rect" || kind == "ellipse") {
            const bool rect = kind == "rect";
            static const char* const rect_names[4] = {"x", "y", "w", "h"};
            static const char* const ellipse_names[4] = {"cx", "cy", "rx", "ry"};
            auto got = read_four(rect ? "rect." : "ellipse.", v, rect ? rect_names : ellipse_names);
            if (!got) return fail(std::move(got).error());
            current->shapes.push_back(
                SyntheticShape{rect ? SyntheticShape::Kind::Rect : SyntheticShape::Kind::Ellipse, v[0], v[1], v[2], v[3]});
        } else if (kind == "textframe") {
            static const char* const names[4] = {"x", "y", "w", "h"};
            auto got = read_four("textframe.", v, names);
            if (!got) return fail(std::move(got).error());
            std::string words;
            // The remaining tokens are joined with single spaces, so runs and tabs of white space
            // collapse in the frame text.
            while (const auto word = tokens.next()) {
                if (!words.empty()) words += ' ';
                words += *word;
            }
            if (words.empty()) return fail(KorvaneError::failed("text frame has no content"));
            current->text_frames.push_back(SyntheticTextFrame{std::move(words), v[0], v[1], v[2], v[3]});
        } else {
            return fail(KorvaneError::failed("unknown content kind: " + std::string(kind)));
        }
    }
    // Closes the last page, which no following `page` line has closed.
    close_page();

    // Zero pages found means no `page` line appeared at all, since content before a page fails
    // earlier.
    if (pages_found == 0) return fail(KorvaneError::failed("synthetic fixture has no recoverable pages"));
    // Extra pages were only counted, so they show up here as a mismatch rather than being kept.
    if (pages_found != *declared) {
        return fail(KorvaneError::failed("declared " + std::to_string(*declared) + " page(s) but found " +
                                         std::to_string(pages_found)));
    }
    return doc;
}

std::string synthetic_rtf(const SyntheticDocument& doc) {
    // The RTF defines a single font, and every paragraph uses the default font `f0`.
    std::string out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\n";
    for (std::size_t i = 0; i < doc.pages.size(); ++i) {
        const auto& page = doc.pages[i];
        append_page_heading(out, i + 1, page, true);
        for (const auto& frame : page.text_frames) out += escape_rtf(frame.text) + "\\par\n";
        // A page without frames still gets a paragraph, so each page stays visible in the flow.
        if (page.text_frames.empty()) out += "\\par (no text frames on this page)\\par\n";
    }
    out += "}\n";
    return out;
}

std::string synthetic_plain_text(const SyntheticDocument& doc) {
    std::string out;
    for (std::size_t i = 0; i < doc.pages.size(); ++i) {
        const auto& page = doc.pages[i];
        append_page_heading(out, i + 1, page, false);
        // Unlike the RTF, the plain text also carries each frame's position and size, and the
        // shapes.
        for (const auto& frame : page.text_frames) {
            out += "[frame @ " + fmt_num(frame.x) + "," + fmt_num(frame.y) + " " + fmt_num(frame.w) + "x" +
                   fmt_num(frame.h) + " mm]\n" + frame.text + "\n";
        }
        if (page.text_frames.empty()) out += "(no text frames on this page)\n";
        for (const auto& shape : page.shapes) {
            if (shape.kind == SyntheticShape::Kind::Rect) {
                out += "[rect @ " + fmt_num(shape.a) + "," + fmt_num(shape.b) + " " + fmt_num(shape.c) + "x" +
                       fmt_num(shape.d) + " mm]\n";
            } else {
                // For an ellipse the first pair is the centre and the second pair the radii,
                // following the names used when parsing.
                out += "[ellipse @ " + fmt_num(shape.a) + "," + fmt_num(shape.b) + " r " + fmt_num(shape.c) + "x" +
                       fmt_num(shape.d) + " mm]\n";
            }
        }
    }
    return out;
}

bool starts_as_fixture(Bytes bytes) noexcept {
    // The magic must be followed directly by LF; a CR after it, or a text holding only the magic,
    // does not match.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.size() > synthetic_magic.size() && text.starts_with(synthetic_magic) &&
           text[synthetic_magic.size()] == '\n';
}

Result<RecoveredFile, KorvaneError> recover_synthetic(std::string_view stem, const std::filesystem::path& export_dir,
                                                      bool extract_text, bool preview, Bytes bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The length check comes before the magic check, so a short file gets "failed" while a long
    // file with another header gets "unsupported".
    if (text.size() < synthetic_magic.size() + 1) {
        return fail(KorvaneError::failed("file is too short to be a supported Publisher document or fixture"));
    }
    if (!starts_as_fixture(bytes)) {
        return fail(KorvaneError::unsupported("unrecognized container: neither an OLE2/CFB .pub nor a Korvane fixture"));
    }
    // The whole text is validated here, because the trimming and token helpers rely on valid
    // UTF-8.
    if (!utf::is_valid_utf8(text)) return fail(KorvaneError::failed("synthetic fixture header is not valid UTF-8"));

    auto parsed = parse_synthetic_document(text);
    if (!parsed) return fail(std::move(parsed).error());
    const SyntheticDocument& doc = parsed.value();
    const Counts counts = count(doc);

    RecoveredFile out;
    // In preview mode nothing is written, but the counts, notes and limitations are filled in the
    // same way.
    if (!preview) {
        const std::string base(stem);
        // Each export is appended to `out.export_paths`; on a failure, the returned error lists
        // the exports already written.
        auto write = [&](const std::string& name, Bytes data) -> Status<KorvaneError> {
            return write_next_export(out.export_paths, export_dir / name, data);
        };
        const auto pdf = summary_pdf(fixture_summary_line(doc, counts));
        // The exports are written in the order PDF, RTF, then text, and the first failure stops
        // the ones after it.
        if (auto s = write(base + ".pdf", pdf); !s) return fail(std::move(s).error());
        const std::string rtf = synthetic_rtf(doc);
        if (auto s = write(base + ".rtf", as_bytes(rtf.data(), rtf.size())); !s) return fail(std::move(s).error());
        if (extract_text) {
            const std::string plain = synthetic_plain_text(doc);
            if (auto s = write(base + ".txt", as_bytes(plain.data(), plain.size())); !s) {
                return fail(std::move(s).error());
            }
        }
    }

    const std::string version = std::to_string(doc.pub_version);
    const std::string pages = std::to_string(doc.pages.size());
    const std::string frames = std::to_string(counts.text_frames);
    out.format = "synthetic Korvane fixture (declared format v" + version + ")";
    out.pub_version = doc.pub_version;
    out.pages_recovered = doc.pages.size();
    out.text_frames_recovered = counts.text_frames;
    // Fixtures carry no raster images, so the image count is always zero.
    out.images_recovered = 0;
    out.integrity_notes = {
        "Synthetic Publisher v" + version + " fixture recognized (Publisher 2000–2019 window).",
        pages + " page(s) laid out into the PDF bundle; " + frames + " text frame(s) recovered.",
        "Text flow written as RTF (" + frames + " frame(s) as paragraphs).",
        "Original source file was opened read-only and not rewritten.",
        extract_text ? "Plain-text flow also extracted alongside the RTF."
                     : "Pass --extract-text to also emit a plain-text flow.",
        std::to_string(counts.shapes) +
            " decorative shape(s) present; no embedded raster images were present in this synthetic fixture.",
    };
    out.limitations = {
        "This file was a synthetic Korvane fixture, not a genuine Publisher document (genuine OLE2/CFB files take the "
        "native parsing path).",
        "Fonts, exact typography, paragraph/character styling, and precise frame positioning are not yet reproduced "
        "(RTF carries the flow, not the styling).",
        "PDF bundle is a placeholder summary, not a faithful layout render (a real build routes each page through a "
        "layout renderer such as Cairo or resvg).",
        "Scope is Publisher 2000–2019 (format v6–19); Publisher 98 and earlier are reported as out of scope, not "
        "converted.",
    };
    return out;
}

}  // namespace korvane
