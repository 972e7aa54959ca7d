// Internals shared by the command sources.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace korvane::shell::detail {

// Held while the staging folder is wiped, filled or deleted.
std::mutex& staging_mutex();

// A path as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// True when `folder`'s components are a prefix of `path`'s (the folder itself
// counts as inside). Both are compared as given: callers canonicalise first.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// "{description} (os error {n})" for an std::error_code of the system.
std::string error_text(const std::error_code& ec);

}  // namespace korvane::shell::detail
