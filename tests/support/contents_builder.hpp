// Builds Contents streams of Publisher documents for tests: the signature,
// chunks written in the block encoding, and a layout trailer whose directory
// names them.
//
// Layout written by build():
//   0   E8 AC <marker> 00          signature and version marker
//   4   zeros up to 26
//   26  u32 T                      offset of the layout trailer
//   30  the chunks, in the order added: u32 length C (counted from the
//       chunk start, so 4 + the blocks), then the blocks
//   T   4 bytes not read, then the trailer blocks: by default a kind-0x90
//       directory holding one kind-0x88 entry per entry() call, followed by
//       two filler blocks (a reader takes up to three)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

// One block of the block encoding, as bytes.
struct Blk {
    std::vector<std::uint8_t> bytes;
};

// id, kind, u16 value (kinds 0x07 0x10 0x12 0x18 0x1A).
Blk u16_block(std::uint8_t id, std::uint16_t value, std::uint8_t kind = 0x10);
// id, kind, u32 value (kinds 0x20 0x22 0x58 0x68 0x70 0xB8).
Blk u32_block(std::uint8_t id, std::uint32_t value, std::uint8_t kind = 0x20);
// id, kind, u32 length = 4 + the sub-blocks' size (or the override), the sub-blocks.
Blk container(std::uint8_t id, const std::vector<Blk>& subs, std::uint8_t kind = 0x80,
              std::optional<std::uint32_t> length_override = std::nullopt);
// Arbitrary bytes standing in for a block.
Blk raw_block(std::vector<std::uint8_t> bytes);

// Chunk bodies for the chunk types the reader knows.
// Page: id-2 container of u32 shape ids, id-15 name container (the UTF-8
// `name` as UTF-16LE), id-16 flag.
std::vector<Blk> page_blocks(const std::vector<std::uint32_t>& shape_ids, const std::string& name = "",
                             std::optional<std::uint16_t> master_flag = std::nullopt);
// Document: id-0x12 container with sub-blocks id 1 width, id 2 height (u32 kind 0x20).
std::vector<Blk> document_blocks(std::uint32_t width, std::uint32_t height);
// Frame: optional id-0x60 container with ids 1..4 (left, top, right,
// bottom), optional id-0x70 text link.
struct FrameRectSpec {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
std::vector<Blk> frame_blocks(std::optional<FrameRectSpec> rect, std::optional<std::uint32_t> text_link = std::nullopt);

// A directory entry; absent fields are not written.
struct EntrySpec {
    std::optional<std::uint32_t> chunk_type;
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> page_ref;
    std::optional<std::uint32_t> text_ref;
};

class ContentsBuilder {
public:
    explicit ContentsBuilder(std::uint8_t version_marker = 0x2C) : marker_(version_marker) {}

    // Appends a chunk and returns its offset. The chunk length field is
    // 4 + the blocks' size unless overridden.
    std::uint32_t add_chunk(const std::vector<Blk>& blocks, std::optional<std::uint32_t> length_override = std::nullopt);
    // Appends raw bytes among the chunks and returns their offset.
    std::uint32_t add_raw(const std::vector<std::uint8_t>& bytes);

    ContentsBuilder& entry(const EntrySpec& e);
    // Shorthand: an entry of `type` at `offset` with the optional refs.
    ContentsBuilder& entry(std::uint32_t type, std::uint32_t offset, std::optional<std::uint32_t> page_ref = std::nullopt,
                           std::optional<std::uint32_t> text_ref = std::nullopt);
    // Extra raw sub-blocks placed inside the directory container after the entries.
    ContentsBuilder& directory_extra(const Blk& b);
    // Replaces the whole trailer (after its 4 unread bytes).
    ContentsBuilder& trailer_blocks(std::vector<Blk> blocks);
    // Writes this T instead of the real trailer offset.
    ContentsBuilder& trailer_offset_override(std::uint32_t t);

    // The directory container built from the entries (for custom trailers).
    [[nodiscard]] Blk directory() const;
    [[nodiscard]] std::vector<std::uint8_t> build() const;

private:
    std::uint8_t marker_;
    std::vector<std::uint8_t> chunks_;
    std::vector<EntrySpec> entries_;
    std::vector<Blk> directory_extra_;
    std::optional<std::vector<Blk>> trailer_;
    std::optional<std::uint32_t> trailer_override_;
};

// The entry container for `e` (kind 0x88, fields as u32 blocks).
Blk entry_block(const EntrySpec& e);

}  // namespace korvane::test
