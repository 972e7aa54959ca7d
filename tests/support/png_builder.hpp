// Builds PNG and JPEG byte sequences for tests, one field at a time, so that
// damaged or unusual pictures read as what they are. Compression is done by
// real zlib, independent of the engine's own compressor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test::picture {

using ByteVec = std::vector<std::uint8_t>;

// 89 50 4E 47 0D 0A 1A 0A.
[[nodiscard]] ByteVec png_signature();

// One chunk: length (u32 BE, data only, or `declared_len`), the 4 type
// characters, the data, then the CRC-32 of type and data unless `with_crc`
// is false.
[[nodiscard]] ByteVec png_chunk(const std::string& type, const ByteVec& data, bool with_crc = true,
                                std::optional<std::uint32_t> declared_len = std::nullopt);

// IHDR data: width, height (u32 BE), bit depth, colour type, compression 0,
// filter method 0, interlace method.
[[nodiscard]] ByteVec ihdr_data(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                                std::uint8_t colour_type, std::uint8_t interlace = 0);

// Signature, IHDR, one IDAT with `idat`, IEND.
[[nodiscard]] ByteVec simple_png(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                                 std::uint8_t colour_type, const ByteVec& idat, std::uint8_t interlace = 0);

// Real zlib: a zlib stream, and raw DEFLATE without the zlib wrapper.
[[nodiscard]] ByteVec zlib_compress(const ByteVec& data);
[[nodiscard]] ByteVec raw_deflate(const ByteVec& data);
// Real zlib's inflate of a zlib stream; nullopt when zlib refuses it.
[[nodiscard]] std::optional<ByteVec> zlib_uncompress(const ByteVec& stream, std::size_t max_size);
// A zlib stream around raw DEFLATE data, written field by field: the header
// bytes `cmf` and `flg` as given (so a test can write a refused header),
// `raw`, then real zlib's Adler-32 of `output`, big-endian.
[[nodiscard]] ByteVec zlib_wrap(std::uint8_t cmf, std::uint8_t flg, const ByteVec& raw, const ByteVec& output);

// A JPEG start-of-frame segment: FF `marker`, length 8 + 3 x components,
// precision, height, width (u16 BE), component count, then a component table
// of 3 bytes per component.
[[nodiscard]] ByteVec jpeg_sof(std::uint8_t marker, std::uint8_t precision, std::uint16_t height,
                               std::uint16_t width, std::uint8_t components);
// A marker segment: FF `marker`, u16 BE length (2 + payload), payload.
[[nodiscard]] ByteVec jpeg_segment(std::uint8_t marker, const ByteVec& payload);

void append(ByteVec& out, const ByteVec& more);
[[nodiscard]] ByteVec concat(const std::vector<ByteVec>& parts);

}  // namespace korvane::test::picture
