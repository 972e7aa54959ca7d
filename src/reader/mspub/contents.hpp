// The layout directory of the "Contents" stream, and the generic block
// encoding that the stream (and the drawing stream's client records) use.
//
// Contents is a heap of chunks indexed by a layout trailer. From it come the
// page structures, the page size, the census of shape and table items, and a
// first set of frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_reader.hpp"
#include "reader/mspub/document.hpp"

namespace korvane::mspub {

// Block kinds of the block encoding. A block is one byte id, one byte kind,
// then data whose size the kind fixes (little-endian numbers):
//   2 data bytes (u16 value):  0x07 0x10 0x12 0x18 0x1A
//   4 data bytes (u32 value):  0x20 0x22 0x58 0x68 0x70 0xB8
//   8, 16, 24 data bytes:      0x28, 0x38, 0x48 (value 0)
//   containers (value 0):      0x80 0x82 0x88 0x8A 0x90 0x98 0xA0 0xC0;
//       a u32 length L counted from the data start (the length field
//       included), sub-blocks after the length field; the block ends at
//       2 + max(L, 4), clamped to the stream end
//   any other kind:            no data (value 0)
namespace block {
inline constexpr std::uint8_t kind_directory_entry = 0x88;
inline constexpr std::uint8_t kind_trailer_directory = 0x90;
inline constexpr std::uint64_t header_len = 2;
inline constexpr std::uint64_t container_length_len = 4;
}  // namespace block

// True for the container kinds.
[[nodiscard]] bool is_container_kind(std::uint8_t kind) noexcept;

// One block read at position p.
struct BlockInfo {
    std::uint64_t data_start = 0;  // p + 2
    std::uint64_t end = 0;         // position after the block (> p)
    std::uint32_t value = 0;       // the u16 or u32 of the fixed kinds, else 0
    std::uint8_t id = 0;
    std::uint8_t kind = 0;

    friend bool operator==(const BlockInfo&, const BlockInfo&) = default;
};

// Reads the block at `pos` of `stream`, a whole stream: a block may reach
// past the chunk or container it was found in as long as it fits in the
// stream. Absent when the two header bytes, the data of a fixed kind, or a
// container's length field do not lie inside the stream. A container's end
// is clamped to the stream end; its sub-blocks start at pos + 6.
[[nodiscard]] std::optional<BlockInfo> parse_block(Bytes stream, std::uint64_t pos) noexcept;

// Reads the page chunk at `offset`: its shape ids (id-2 container), name
// (id-15 container: its data in UTF-16LE, controls dropped, white space
// trimmed) and master flag (id-16 block of value 3). Never fails: an offset
// past the stream gives the empty structure. At most 65,536 blocks per walk
// (limits::contents_max_chunk_blocks) and 256 name units
// (limits::contents_max_name_units).
[[nodiscard]] PageStructure parse_page_chunk(Bytes stream, std::uint64_t offset);

// What the layout directory yields; the fields of PubDocument of the same
// names.
struct ContentsLayout {
    std::optional<std::size_t> page_chunk_count;  // absent when the trailer was not located
    std::vector<PageStructure> pages;
    std::vector<FrameRecord> frames;
    std::optional<std::int32_t> page_width;
    std::optional<std::int32_t> page_height;
    std::size_t layout_item_count = 0;
    std::size_t table_item_count = 0;
    std::size_t group_item_count = 0;
    std::size_t unpositioned_frame_count = 0;
    // The blocks the page and frame chunk walks read, out of the document's
    // budget (limits::contents_max_total_chunk_blocks): their work. Not a
    // field of PubDocument.
    std::uint64_t chunk_block_count = 0;

    friend bool operator==(const ContentsLayout&, const ContentsLayout&) = default;
};

// Reads the layout trailer of a whole Contents stream: the directory of
// chunks, the page chunks, the page size from the document chunk, the item
// counts and one frame per text, table and picture item.
//
// Never fails; damage appends notes (trailer not locatable, truncated,
// no document chunk, undecodable Publisher 2000 geometry, too many shape
// ids). `is_2002_or_later` is the version marker's reading (0x2C).
//
// Bounded: 3 trailer blocks, 65,536 directory entries, 65,536 blocks per
// chunk walk, 64 sub-blocks per frame rectangle, and 4,194,304 shape ids
// stored over all pages (limits::contents_*). Each distinct chunk offset is
// read once, however many entries name it.
[[nodiscard]] ContentsLayout parse_contents_structure(Bytes stream, bool is_2002_or_later,
                                                      std::vector<std::string>& notes);

}  // namespace korvane::mspub
