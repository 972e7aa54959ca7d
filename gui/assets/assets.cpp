#include "assets.hpp"

#include <brotli/decode.h>

namespace korvane::shell::assets {

bool is_page_uri(std::string_view uri) {
    // scheme "://" authority, then the end or one of "/", "?", "#".
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || uri.substr(0, colon) != page_scheme) return false;
    std::string_view rest = uri.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    return rest.substr(0, end) == page_host;
}

std::optional<Served> load_asset(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (const Asset& asset : asset_table()) {
        if (asset.path != path) continue;
        Served served{std::string(asset.mime), std::string(asset.size, '\0')};
        std::size_t out_len = served.bytes.size();
        // The decoder writes at most out_len bytes, so a table entry whose data
        // do not match its recorded length fails here instead of overflowing.
        const BrotliDecoderResult result = BrotliDecoderDecompress(
            asset.brotli.size(), asset.brotli.data(), &out_len, reinterpret_cast<std::uint8_t*>(served.bytes.data()));
        if (result != BROTLI_DECODER_RESULT_SUCCESS || out_len != asset.size) return std::nullopt;
        return served;
    }
    return std::nullopt;
}

}  // namespace korvane::shell::assets
