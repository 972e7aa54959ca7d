// Every SHA-256 kernel the processor runs must give the portable kernel's
// digest, for the whole input at once and for the input fed in pieces.
//
// The first input byte sets the piece length (1 to 256 bytes) for the
// incremental pass; the digest is of all the bytes, that one included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "codec/sha256.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace sha = korvane::sha256;
    const std::span<const std::uint8_t> message(data, size);
    const std::string expected = sha::detail::hex_digest_with(sha::detail::Kernel::portable, message);
    const std::size_t piece_len = size == 0 ? 1 : std::size_t{data[0]} + 1;
    for (const auto kernel : sha::detail::supported_kernels()) {
        if (sha::detail::hex_digest_with(kernel, message) != expected) std::abort();
        sha::Sha256 pieces(kernel);
        for (std::size_t pos = 0; pos < size; pos += piece_len) {
            pieces.update(message.subspan(pos, std::min(piece_len, size - pos)));
        }
        if (sha::to_hex(pieces.finish()) != expected) std::abort();
    }
    if (sha::hex_digest(message) != expected) std::abort();
    return 0;
}
