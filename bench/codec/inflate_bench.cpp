// inflate_zlib against zlib's uncompress on the same 64 MiB of mixed data
// (prose-like text, PNG-like image rows, random bytes), compressed once by
// zlib at its default level. Prints both throughputs (of decompressed bytes)
// and their ratio; the best of several runs counts for each.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codec/inflate.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kTotal = std::size_t{64} << 20;

std::vector<std::uint8_t> mixed_data() {
    std::mt19937 rng(12345);
    std::vector<std::uint8_t> out;
    out.reserve(kTotal);
    const char* words[] = {"the ", "document ", "recovers ", "text ", "and ", "pictures ", "from ", "Publisher ",
                           "files, ", "page ", "frame ", "story ", "with ", "styles. ", "\n"};
    while (out.size() < kTotal) {
        // About 1 MiB of text.
        for (std::size_t n = 0; n < (1u << 20);) {
            const std::string w = words[rng() % 15];
            out.insert(out.end(), w.begin(), w.end());
            n += w.size();
        }
        // About 1 MiB of image rows: a filter byte, then a smooth gradient
        // with a little noise, as PNG scanlines of a photo-like picture.
        for (int y = 0; y < 512; ++y) {
            out.push_back(static_cast<std::uint8_t>(y % 5));
            for (int x = 0; x < 2047; ++x) {
                out.push_back(static_cast<std::uint8_t>((x / 3 + y / 2 + static_cast<int>(rng() % 4)) & 0xFF));
            }
        }
        // 256 KiB of random bytes (compressed pictures inside the document).
        for (int i = 0; i < (1 << 18); ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    }
    out.resize(kTotal);
    return out;
}

template <class F>
double best_seconds(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    const std::vector<std::uint8_t> data = mixed_data();
    uLongf packed_len = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> packed(packed_len);
    if (compress(packed.data(), &packed_len, data.data(), static_cast<uLong>(data.size())) != Z_OK) {
        std::fprintf(stderr, "zlib compress failed\n");
        return 1;
    }
    packed.resize(packed_len);

    // Both results are checked once, outside the timing.
    auto ours = korvane::inflate::inflate_zlib(packed, data.size());
    if (!ours || ours.value() != data) {
        std::fprintf(stderr, "inflate_zlib did not reproduce the data\n");
        return 1;
    }
    std::vector<std::uint8_t> out(data.size());
    const double zlib_s = best_seconds(5, [&] {
        uLongf out_len = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &out_len, packed.data(), static_cast<uLong>(packed.size())) != Z_OK) std::abort();
    });
    const double ours_s = best_seconds(5, [&] {
        auto r = korvane::inflate::inflate_zlib(packed, data.size());
        if (!r) std::abort();
    });
    const double mib = static_cast<double>(data.size()) / (1 << 20);
    std::printf("input: %.0f MiB mixed data, %.1f MiB compressed\n", mib, static_cast<double>(packed.size()) / (1 << 20));
    std::printf("zlib uncompress:      %8.1f MiB/s\n", mib / zlib_s);
    std::printf("korvane inflate_zlib: %8.1f MiB/s\n", mib / ours_s);
    std::printf("throughput ratio (korvane / zlib): %.2f\n", zlib_s / ours_s);
    return 0;
}
