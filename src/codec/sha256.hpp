// SHA-256 (FIPS 180-4) of whole-byte messages.
//
// `hex_digest` hashes a buffer in one call; `Sha256` takes the message in
// pieces of any size, so a file can be hashed chunk by chunk in constant
// memory. Pure: no I/O, no state shared between objects, cannot fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace korvane::sha256 {

inline constexpr std::size_t block_len = 64;
inline constexpr std::size_t digest_len = 32;

using Digest = std::array<std::uint8_t, digest_len>;

class Sha256 {
public:
    Sha256() noexcept;
    // Appends bytes to the message.
    void update(std::span<const std::uint8_t> data) noexcept;
    // Pads the message and returns its digest; the object must not be used
    // afterwards except to be destroyed.
    [[nodiscard]] Digest finish() noexcept;

private:
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, block_len> pending_{};
    std::size_t pending_len_ = 0;
    std::uint64_t total_len_ = 0;
};

// The digest as 64 lower-case hexadecimal digits, two per byte in order.
[[nodiscard]] std::string to_hex(const Digest& digest);

// SHA-256 of `data`, as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string hex_digest(std::span<const std::uint8_t> data);

}  // namespace korvane::sha256
