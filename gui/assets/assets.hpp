// The page's files, built into the executable Brotli-compressed, and the
// content security policy they are served under.
//
// The table is generated at build time from the built page (gui/web/dist, or
// the placeholder page when the page's sources are absent). Nothing here needs
// a display, so the table is tested without a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::shell::assets {

struct Asset {
    std::string_view path;                 // "/index.html", "/assets/index-....js"
    std::string_view mime;                 // the Content-Type to send
    std::span<const unsigned char> brotli;  // the file, Brotli-compressed
    std::size_t size = 0;                  // the file's own length
};

// Every built page file, sorted by path.
[[nodiscard]] std::span<const Asset> asset_table();

// The policy: the base text with one 'sha256-...' source per script file in
// its script-src directive.
[[nodiscard]] std::string_view content_security_policy();

// The script hashes in the policy, one per script file, in table order.
[[nodiscard]] std::span<const std::string_view> script_hashes();

struct Served {
    std::string mime;
    std::string bytes;
};

// The page's origin: the scheme the window registers for it and the one
// host it is served from ("korvane://localhost/index.html"). Character
// arrays, so they also serve as the C strings WebKit takes.
inline constexpr char page_scheme[] = "korvane";
inline constexpr char page_host[] = "localhost";

// True when `uri` lies on the page's origin: its scheme is exactly "korvane",
// its authority exactly "localhost" (no user, no port), and what follows is
// nothing, a path, a query or a fragment. "korvane://localhostX/" and
// "korvane://localhost.example/" are not on it. The web view hands over
// normalised URIs (scheme and host in lower case), so the comparison is
// exact.
[[nodiscard]] bool is_page_uri(std::string_view uri);

// The file at `path` (exact match; "/" means "/index.html"), decompressed.
// nullopt for an unknown path, or when the stored data do not decompress to
// the recorded length.
[[nodiscard]] std::optional<Served> load_asset(std::string_view path);

}  // namespace korvane::shell::assets
