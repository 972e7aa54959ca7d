#include "codec/crc32.hpp"

#include <array>

namespace korvane::crc32 {

namespace {

constexpr std::uint32_t polynomial = 0xEDB88320u;  // 0x04C11DB7 bit-reversed

// One entry per byte value: the CRC of that byte shifted through eight steps.
constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? polynomial ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> table = make_table();

}  // namespace

std::uint32_t update(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
    std::uint32_t c = ~crc;
    for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::uint32_t compute(std::span<const std::uint8_t> bytes) noexcept { return update(0, bytes); }

}  // namespace korvane::crc32
