// Any bytes given as a picture: embeddable must return a reason or an image
// whose parts agree with each other, and never crash, hang or read outside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/inflate.hpp"
#include "formats/rasterimage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto result = korvane::rasterimage::embeddable(korvane::Bytes(data, size));
    if (!result.ok()) {
        const std::string& reason = result.error();
        if (reason.empty() || reason.back() == '.') std::abort();
        return 0;
    }
    const auto& image = result.value();
    if (image.width == 0 || image.height == 0) std::abort();
    if (image.alpha) {
        // Re-encoded planes: each must inflate to its filtered rows exactly.
        const std::size_t channels = image.gray ? 1 : 3;
        const std::size_t colour_len = (std::size_t{image.width} * channels + 1) * image.height;
        const std::size_t alpha_len = (std::size_t{image.width} + 1) * image.height;
        auto colour = korvane::inflate::inflate_zlib(image.data, colour_len);
        auto alpha = korvane::inflate::inflate_zlib(*image.alpha, alpha_len);
        if (!colour.ok() || colour.value().size() != colour_len) std::abort();
        if (!alpha.ok() || alpha.value().size() != alpha_len) std::abort();
    }
    return 0;
}
