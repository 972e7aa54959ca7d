// Builds drawing-stream records (Office Drawing "Escher" records) and
// delay-stream picture records for tests, one field at a time, so hostile
// inputs read as what they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test::escher {

using ByteVec = std::vector<std::uint8_t>;

struct Rect32 {
    std::int32_t left, top, right, bottom;
};

void put_u16(ByteVec& out, std::uint16_t v);
void put_u32(ByteVec& out, std::uint32_t v);
void put_i32(ByteVec& out, std::int32_t v);
void append(ByteVec& out, const ByteVec& more);
[[nodiscard]] ByteVec concat(const std::vector<ByteVec>& parts);

// An 8-byte record header (version in the low 4 bits, instance in the high
// 12) followed by `content`. `declared_len` overrides the length field.
[[nodiscard]] ByteVec record(std::uint16_t type, std::uint16_t instance, const ByteVec& content,
                             std::optional<std::uint32_t> declared_len = std::nullopt, std::uint8_t version = 0);
// A container record (version 0xF) holding the concatenated children.
[[nodiscard]] ByteVec container(std::uint16_t type, const std::vector<ByteVec>& children);

// A fixed rect record (0xF009 group rect, 0xF00F child anchor).
[[nodiscard]] ByteVec rect_record(std::uint16_t type, Rect32 r);

// A Publisher block with a 4-byte value: id, kind 0x20, u32 value.
[[nodiscard]] ByteVec block_u32(std::uint8_t id, std::uint32_t value);
// A client record (0xF00D, 0xF010, 0xF011): u32 byte count H (from the
// content start), then the blocks. H defaults to 4 + the blocks' length.
[[nodiscard]] ByteVec client_record(std::uint16_t type, const ByteVec& blocks,
                                    std::optional<std::uint32_t> byte_count = std::nullopt);
// A client anchor with blocks 1..4 = left, top, right, bottom.
[[nodiscard]] ByteVec client_anchor(Rect32 r);
// A property table (0xF00B or 0xF122) of (id, value) pairs.
[[nodiscard]] ByteVec property_table(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& props,
                                     std::uint16_t type = 0xF00B);
// The shape record 0xF00A: u32 shape id, u32 flags (bit 0: group).
[[nodiscard]] ByteVec shape_record(std::uint32_t shape_id, bool is_group);

// What one shape container should hold; absent fields give no record.
struct ShapeSpec {
    std::optional<Rect32> client_anchor;
    std::optional<Rect32> child_anchor;
    std::optional<Rect32> group_rect;
    std::optional<std::uint32_t> text_id;
    std::optional<std::uint32_t> client_data_id;
    std::optional<std::uint32_t> picture_id;
    std::optional<std::uint32_t> fill_blip_id;
    bool is_group = false;
};
[[nodiscard]] ByteVec shape(const ShapeSpec& fields);
// A group container: the group's own shape first, then its members
// (shape or group containers).
[[nodiscard]] ByteVec group(const ShapeSpec& group_shape, const std::vector<ByteVec>& members);
// A drawing container (0xF002) and a drawing-group container (0xF000).
[[nodiscard]] ByteVec drawing(const std::vector<ByteVec>& children);
[[nodiscard]] ByteVec drawing_group(const std::vector<ByteVec>& children);

// ---- Delay-stream picture records ----

// Raw DEFLATE made of stored blocks only (at most 65,535 bytes each), so
// tests need no compressor; the last block is final.
[[nodiscard]] ByteVec stored_deflate(const ByteVec& data);
// The same wrapped as a zlib stream (header 78 01, Adler-32 at the end).
[[nodiscard]] ByteVec stored_zlib(const ByteVec& data);
// Raw DEFLATE that starts with `empty_blocks` dynamic-Huffman blocks holding
// nothing but their end-of-block code (91 bits each, a valid stream for
// real zlib too), then `data` in stored blocks, the last one final.
[[nodiscard]] ByteVec empty_blocks_deflate(std::size_t empty_blocks, const ByteVec& data = {});
// The same wrapped as a zlib stream.
[[nodiscard]] ByteVec empty_blocks_zlib(std::size_t empty_blocks, const ByteVec& data = {});

// A raster blip (PNG, JPEG, TIFF, DIB): `header_len` bytes of identifiers
// and tag (filled with 0xAA), then `payload`.
[[nodiscard]] ByteVec raster_blip(std::uint16_t type, std::uint16_t instance, std::size_t header_len,
                                  const ByteVec& payload);

// A metafile blip (EMF, WMF, PICT). `header_len` is 50 or 66:
//   identifiers (16 or 32 bytes, 0xAA), u32 uncompressed size, 16 bytes of
//   bounds, 8 bytes of size (zero), u32 compressed size, u8 compression,
//   u8 filter (0xFE), then `payload`.
struct MetafileSpec {
    std::uint16_t type = 0xF01B;
    std::uint16_t instance = 0x216;
    std::size_t header_len = 50;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t compressed_size = 0;
    std::uint8_t compression = 0xFE;
    ByteVec payload;
};
[[nodiscard]] ByteVec metafile_blip(const MetafileSpec& fields);

// A DIB with a BITMAPINFOHEADER-style start: u32 header size, i32 width,
// i32 height, u16 planes, u16 bit count, u32 compression, ..., u32 colours
// used at 32; padded with zeros to `total_len` bytes.
[[nodiscard]] ByteVec dib(std::size_t total_len, std::uint16_t bit_count, std::uint32_t colours_used,
                          std::uint32_t header_size = 40, std::uint32_t compression = 0);

// A DIB with the 12-byte core header (BITMAPCOREHEADER): u32 12, u16
// width, u16 height, u16 planes, u16 bit count; padded with zeros to
// `total_len` bytes (the palette, 3 bytes per entry, and the pixels).
[[nodiscard]] ByteVec core_dib(std::size_t total_len, std::uint16_t bit_count, std::uint16_t width = 16,
                               std::uint16_t height = 16);

// A minimal PNG signature and IHDR for "starts like a PNG" payloads.
[[nodiscard]] ByteVec fake_png(std::size_t total_len);

}  // namespace korvane::test::escher
