// The JSON recovery report, built by hand so that its bytes are fixed: key
// order, two-space indentation, one-line arrays and the escaping rules below.
//
//   {
//     "tool": "Korvane",
//     ...
//     "files": [
//       {
//         "source_path": "...",
//         ...
//         "error": null
//       }
//     ]
//   }
//
// Every line ends with LF, the text ends with one, and it is UTF-8 without a
// byte-order mark. Pure: no clock or file is read here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

enum class FileStatus { Recovered, Failed, Unsupported };

// "recovered", "failed" or "unsupported".
[[nodiscard]] std::string_view status_text(FileStatus status) noexcept;

// One entry, fields in the order they are written. Paths are raw path bytes;
// the writer shows each invalid UTF-8 sequence as U+FFFD.
struct FileReport {
    std::string source_path;
    FileStatus status = FileStatus::Failed;
    std::optional<std::string> format;
    std::optional<std::uint32_t> pub_version;
    std::optional<std::uint64_t> pages_recovered;
    std::uint64_t text_frames_recovered = 0;
    std::uint64_t images_recovered = 0;
    std::vector<std::string> export_paths;
    std::vector<std::string> integrity_notes;
    std::vector<std::string> limitations;
    bool source_modified = false;
    std::optional<std::string> source_sha256_before;
    std::optional<std::string> source_sha256_after;
    std::optional<std::string> error;
};

inline constexpr std::string_view report_tool = "Korvane";
inline constexpr std::string_view report_version = "1.0.9";

struct RecoveryReport {
    std::string input;       // raw path bytes, as the caller passed them
    std::string export_dir;  // raw path bytes
    std::uint64_t generated_unix_seconds = 0;
    std::vector<FileReport> files;  // in processing order
};

// The whole report text.
[[nodiscard]] std::string build_report_text(const RecoveryReport& report);

// JSON string escaping: backslash and double quote escaped; TAB, LF and CR as
// \t, \n and \r; every other character below U+0020 and every one from U+007F
// to U+009F as \u and four lower-case hex digits; everything else (the
// solidus, U+2028, other non-ASCII) copied as UTF-8. Invalid UTF-8 sequences
// become U+FFFD.
[[nodiscard]] std::string escape_json(std::string_view text);

// Two spaces per level, "key": "escaped value", a comma and LF.
void push_json_pair(std::string& out, int level, std::string_view key, std::string_view value);

// Six spaces, "key": then "escaped value" or null, a comma when `comma`, LF.
void push_json_nullable(std::string& out, std::string_view key, const std::optional<std::string>& value, bool comma);

// ["a", "b"] on one line; [] when empty. Nothing before or after.
void push_json_string_array(std::string& out, const std::vector<std::string>& items);

}  // namespace korvane
