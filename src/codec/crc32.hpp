// CRC-32 as ZIP and PNG define it: reflected polynomial 0xEDB88320, initial
// value all ones, final complement. The empty input gives 0.
#pragma once

#include <cstdint>
#include <span>

namespace korvane::crc32 {

[[nodiscard]] std::uint32_t compute(std::span<const std::uint8_t> bytes) noexcept;

// Continues a running CRC: compute(a + b) == update(compute(a), b).
[[nodiscard]] std::uint32_t update(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace korvane::crc32
