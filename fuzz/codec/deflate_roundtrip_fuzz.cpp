// The compressor must give every input back: its compressed form through
// both the engine's own inflater and real zlib, and what deflate_zlib returns
// (compressed or stored) through the engine's inflater, never longer than
// the stored form.
//
// The first input byte shapes the rest, so that compressible data (where the
// Huffman blocks and long matches are) is found as readily as random data:
//   0: the bytes as they are; 1: a 4-letter alphabet; 2: (count, byte) runs of
//   1 to 16 bytes each.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/deflate.hpp"
#include "codec/inflate.hpp"

namespace {

std::vector<std::uint8_t> shape(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> input;
    if (size == 0) return input;
    const std::uint8_t mode = data[0] % 3;
    const std::uint8_t* rest = data + 1;
    const std::size_t n = size - 1;
    if (mode == 0) {
        input.assign(rest, rest + n);
    } else if (mode == 1) {
        for (std::size_t i = 0; i < n; ++i) input.push_back(static_cast<std::uint8_t>('a' + (rest[i] & 3)));
    } else {
        for (std::size_t i = 0; i + 1 < n; i += 2) input.insert(input.end(), std::size_t{rest[i] % 16u} + 1, rest[i + 1]);
    }
    return input;
}

bool zlib_gives_back(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& input) {
    std::vector<std::uint8_t> out(input.size() + 1);
    uLongf len = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &len, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return false;
    out.resize(len);
    return out == input;
}

bool ours_gives_back(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& input) {
    auto back = korvane::inflate::inflate_zlib(stream, input.size());
    return back.ok() && back.value() == input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> input = shape(data, size);

    const auto kept = korvane::deflate::deflate_zlib(input);
    const std::size_t stored_len = 6 + 5 * (input.empty() ? 1 : (input.size() + 65534) / 65535) + input.size();
    if (kept.size() > stored_len) std::abort();
    if (!ours_gives_back(kept, input) || !zlib_gives_back(kept, input)) std::abort();

    // When the stored form came back, the compressed form must still be a
    // correct stream (it was only too long).
    if (kept.size() == stored_len && !input.empty()) {
        const auto compressed = korvane::deflate::detail::compressed_zlib(input);
        if (!ours_gives_back(compressed, input) || !zlib_gives_back(compressed, input)) std::abort();
    }
    return 0;
}
