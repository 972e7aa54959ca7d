// The signatures that begin the raster picture formats: the first bytes of
// a PNG, JPEG, GIF, TIFF or BMP file.
#pragma once

#include <array>
#include <cstdint>

namespace korvane::signature {

inline constexpr std::array<std::uint8_t, 8> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::array<std::uint8_t, 3> jpeg = {0xFF, 0xD8, 0xFF};  // start of image, then the next marker
inline constexpr std::array<std::uint8_t, 6> gif87a = {'G', 'I', 'F', '8', '7', 'a'};
inline constexpr std::array<std::uint8_t, 6> gif89a = {'G', 'I', 'F', '8', '9', 'a'};
inline constexpr std::array<std::uint8_t, 4> tiff_little_endian = {'I', 'I', 0x2A, 0x00};
inline constexpr std::array<std::uint8_t, 4> tiff_big_endian = {'M', 'M', 0x00, 0x2A};
inline constexpr std::array<std::uint8_t, 2> bmp = {'B', 'M'};

}  // namespace korvane::signature
