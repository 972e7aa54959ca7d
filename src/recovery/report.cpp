/*
 * Builds the recovery report's JSON text by appending to one string. build_report_text writes the
 * top-level members two spaces in with push_json_pair, then hands each FileReport to push_entry.
 * push_entry writes every member six spaces in, and only the last member and the last entry go
 * without a trailing comma. Every quoted string, keys included, passes through escape_json by way
 * of push_quoted. Numbers, true, false and null are written unquoted.
 */
#include "recovery/report.hpp"

#include <charconv>

#include "common/utf.hpp"

namespace korvane {
namespace {

void push_number(std::string& out, std::uint64_t n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
}

void push_quoted(std::string& out, std::string_view text) {
    out += '"';
    out += escape_json(text);
    out += '"';
}

// Six spaces, "key": value, a comma, LF: the unquoted members of an entry.
void push_bare_member(std::string& out, std::string_view key, std::string_view value) {
    out += "      \"";
    out += key;
    out += "\": ";
    out += value;
    out += ",\n";
}

// An absent value becomes the bare word null, never the quoted string "null".
void push_optional_number(std::string& out, std::string_view key, std::optional<std::uint64_t> value) {
    std::string text;
    if (value) {
        push_number(text, *value);
    } else {
        text = "null";
    }
    push_bare_member(out, key, text);
}

void push_array_member(std::string& out, std::string_view key, const std::vector<std::string>& items) {
    out += "      \"";
    out += key;
    out += "\": ";
    push_json_string_array(out, items);
    out += ",\n";
}

// "error" is written last with comma false, so its line carries no trailing comma. `comma` only
// decides whether the closing brace is followed by one, to separate this entry from the next.
void push_entry(std::string& out, const FileReport& entry, bool comma) {
    out += "    {\n";
    push_json_pair(out, 3, "source_path", entry.source_path);
    push_json_pair(out, 3, "status", status_text(entry.status));
    push_json_nullable(out, "format", entry.format, true);
    push_optional_number(out, "pub_version", entry.pub_version);
    push_optional_number(out, "pages_recovered", entry.pages_recovered);
    // These two fields are plain integers that convert to an engaged optional, so they always
    // print as numbers, never null.
    push_optional_number(out, "text_frames_recovered", entry.text_frames_recovered);
    push_optional_number(out, "images_recovered", entry.images_recovered);
    push_array_member(out, "export_paths", entry.export_paths);
    push_array_member(out, "integrity_notes", entry.integrity_notes);
    push_array_member(out, "limitations", entry.limitations);
    push_bare_member(out, "source_modified", entry.source_modified ? "true" : "false");
    push_json_nullable(out, "source_sha256_before", entry.source_sha256_before, true);
    push_json_nullable(out, "source_sha256_after", entry.source_sha256_after, true);
    push_json_nullable(out, "error", entry.error, false);
    out += comma ? "    },\n" : "    }\n";
}

}  // namespace

std::string_view status_text(FileStatus status) noexcept {
    switch (status) {
        case FileStatus::Recovered: return "recovered";
        case FileStatus::Failed: return "failed";
        case FileStatus::Unsupported: return "unsupported";
    }
    // Reached only for a value outside the three enumerators, which then reads as "failed".
    return "failed";
}

std::string escape_json(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const auto c = utf::next_utf8(text, pos);
        // A sequence that does not decode is written as U+FFFD in its place.
        if (!c) {
            utf::append_utf8(out, utf::replacement_char);
            continue;
        }
        switch (*c) {
            case U'\\': out += "\\\\"; continue;
            case U'"': out += "\\\""; continue;
            case U'\t': out += "\\t"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\r': out += "\\r"; continue;
            default: break;
        }
        if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[(*c >> 4) & 15];
            out += hex[*c & 15];
            continue;
        }
        // The character's original bytes are copied as they stood, without encoding it again.
        out.append(text.substr(start, pos - start));
    }
    return out;
}

void push_json_pair(std::string& out, int level, std::string_view key, std::string_view value) {
    // Level 1 gives two spaces; zero or a negative level gives none.
    out.append(static_cast<std::size_t>(level > 0 ? 2 * level : 0), ' ');
    push_quoted(out, key);
    out += ": ";
    push_quoted(out, value);
    out += ",\n";
}

void push_json_nullable(std::string& out, std::string_view key, const std::optional<std::string>& value, bool comma) {
    out += "      ";
    push_quoted(out, key);
    out += ": ";
    if (value) {
        push_quoted(out, *value);
    } else {
        out += "null";
    }
    if (comma) out += ',';
    out += '\n';
}

void push_json_string_array(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        push_quoted(out, items[i]);
    }
    out += ']';
}

std::string build_report_text(const RecoveryReport& report) {
    std::string out = "{\n";
    push_json_pair(out, 1, "tool", report_tool);
    push_json_pair(out, 1, "version", report_version);
    push_json_pair(out, 1, "input", report.input);
    push_json_pair(out, 1, "export_dir", report.export_dir);
    out += "  \"generated_unix_seconds\": ";
    push_number(out, report.generated_unix_seconds);
    out += ",\n  \"files\": [\n";
    // i + 1 < size holds for every entry but the last, so the list never ends in a comma; with no
    // files the array is empty.
    for (std::size_t i = 0; i < report.files.size(); ++i) push_entry(out, report.files[i], i + 1 < report.files.size());
    out += "  ]\n}\n";
    return out;
}

}  // namespace korvane
