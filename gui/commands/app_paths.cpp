/*
 * Resolves the application-data and staging folders, taking the environment first and then the
 * password database, and converts paths between file-system bytes and the page's text. It also
 * holds the helpers the command sources share: one process-wide mutex for staging work, UTF-8
 * sanitising of paths, a containment test on path components, and texts for error codes.
 */
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <glib.h>

#include "commands.hpp"
#include "commands/detail.hpp"
#include "common/utf.hpp"
#include "recovery/engine.hpp"

namespace korvane::shell {

namespace detail {

// A function-local static, so every caller in every source file gets the same mutex, built on
// first use.
std::mutex& staging_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string path_text(const std::filesystem::path& path) { return utf::sanitize_utf8(path.native()); }

bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    // The paths are compared component by component, not as strings. With folder /a/b and path
    // /a/bc, "bc" differs from "b", so the result is false.
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

std::string error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

}  // namespace detail

Result<std::filesystem::path, std::string> app_data_dir() {
    // The XDG base-directory rule: a relative XDG_DATA_HOME is invalid and
    // ignored. Read afresh each time (GLib's g_get_user_data_dir caches).
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string home_text = home ? home : "";
        if (home_text.empty() || home_text[0] != '/') {
            // HOME is missing or relative, so the user's password-database entry is tried instead.
            struct passwd* pw = getpwuid(getuid());
            if (pw && pw->pw_dir && pw->pw_dir[0] == '/') home_text = pw->pw_dir;
        }
        if (home_text.empty() || home_text[0] != '/')
            return fail(std::string("the home folder could not be determined"));
        base = std::filesystem::path(home_text) / ".local" / "share";
    }
    return base / app_identifier;
}

Result<std::filesystem::path, std::string> staging_dir() {
    auto data = app_data_dir();
    if (!data) return fail(data.error());
    return *data / staging_folder_name;
}

std::string path_for_page(const std::string& bytes) {
    if (utf::is_valid_utf8(bytes)) return bytes;
    if (!bytes.empty() && bytes[0] == '/') {
        if (gchar* uri = g_filename_to_uri(bytes.c_str(), nullptr, nullptr)) {
            std::string out = uri;
            g_free(uri);
            return out;
        }
    }
    return utf::sanitize_utf8(bytes);
}

std::string path_from_page(const std::string& text) {
    if (text.rfind("file://", 0) != 0) return text;
    // Percent-escapes give back the exact bytes; a URI GLib refuses (an
    // escaped "/" or NUL, another host) is left as it came and so names no file.
    gchar* path = g_filename_from_uri(text.c_str(), nullptr, nullptr);
    if (!path) return text;
    std::string out = path;
    g_free(path);
    return out;
}

}  // namespace korvane::shell
