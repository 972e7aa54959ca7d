/*
 * Builds Contents streams in the block encoding for tests. The block helpers write an id byte and
 * a kind byte, then a little-endian value or a length, and the page, document, frame and entry
 * helpers combine them. ContentsBuilder appends chunks into one buffer that starts at offset 30
 * and returns each chunk's offset for use in entry() calls. build() writes the header, the trailer
 * offset, the chunks and then the trailer.
 */
#include "support/contents_builder.hpp"

#include "support/quill_builder.hpp"

#include "common/utf.hpp"

namespace korvane::test {

// The 4 signature bytes and 22 zeros reach offset 26, and the u32 trailer offset brings it to 30;
// add_chunk, add_raw and build all count from here.
inline constexpr std::size_t chunks_start = 30;

Blk u16_block(std::uint8_t id, std::uint16_t value, std::uint8_t kind) {
    LeBytes b;
    b.u8(id).u8(kind).u16(value);
    return {b.bytes};
}

Blk u32_block(std::uint8_t id, std::uint32_t value, std::uint8_t kind) {
    LeBytes b;
    b.u8(id).u8(kind).u32(value);
    return {b.bytes};
}

// The length counts its own four bytes but not the id and kind, so two u32 blocks give body 12,
// length 16 and 18 bytes in all. An override changes only the field, not the bytes written.
Blk container(std::uint8_t id, const std::vector<Blk>& subs, std::uint8_t kind, std::optional<std::uint32_t> length_override) {
    std::size_t body = 0;
    for (const auto& s : subs) body += s.bytes.size();
    LeBytes b;
    b.u8(id).u8(kind);
    b.u32(length_override.value_or(static_cast<std::uint32_t>(4 + body)));  // counted from the data start
    for (const auto& s : subs) b.raw(s.bytes);
    return {b.bytes};
}

Blk raw_block(std::vector<std::uint8_t> bytes) { return {std::move(bytes)}; }

// The id-2 shape list is always written, as a length-4 container when shape_ids is empty.
std::vector<Blk> page_blocks(const std::vector<std::uint32_t>& shape_ids, const std::string& name,
                             std::optional<std::uint16_t> master_flag) {
    std::vector<Blk> blocks;
    std::vector<Blk> ids;
    for (std::uint32_t id : shape_ids) ids.push_back(u32_block(0, id));
    blocks.push_back(container(2, ids));
    if (!name.empty()) {
        LeBytes text;
        text.utf16(utf::utf8_to_utf16(name));
        blocks.push_back(container(15, {raw_block(std::move(text.bytes))}));
    }
    if (master_flag) blocks.push_back(u16_block(16, *master_flag));
    return blocks;
}

std::vector<Blk> document_blocks(std::uint32_t width, std::uint32_t height) {
    return {container(0x12, {u32_block(1, width), u32_block(2, height)})};
}

std::vector<Blk> frame_blocks(std::optional<FrameRectSpec> rect, std::optional<std::uint32_t> text_link) {
    std::vector<Blk> blocks;
    if (rect) {
        // Edges are stored as their two's-complement u32 bits, so -1 becomes 0xFFFFFFFF.
        blocks.push_back(container(0x60, {u32_block(1, static_cast<std::uint32_t>(rect->left)),
                                          u32_block(2, static_cast<std::uint32_t>(rect->top)),
                                          u32_block(3, static_cast<std::uint32_t>(rect->right)),
                                          u32_block(4, static_cast<std::uint32_t>(rect->bottom))}));
    }
    if (text_link) blocks.push_back(u32_block(0x70, *text_link, 0x20));
    return blocks;
}

// Fields always come in the order 2, 4, 5, 7; an EntrySpec with no fields gives an empty length-4
// container.
Blk entry_block(const EntrySpec& e) {
    std::vector<Blk> fields;
    if (e.chunk_type) fields.push_back(u32_block(2, *e.chunk_type));
    if (e.offset) fields.push_back(u32_block(4, *e.offset));
    if (e.page_ref) fields.push_back(u32_block(5, *e.page_ref));
    if (e.text_ref) fields.push_back(u32_block(7, *e.text_ref));
    return container(0, fields, 0x88);
}

std::uint32_t ContentsBuilder::add_chunk(const std::vector<Blk>& blocks, std::optional<std::uint32_t> length_override) {
    // Taken before appending, so it points at this chunk's length field. For example, a first
    // chunk of document_blocks (one 18-byte container) sits at 30 with length 22, and the next
    // starts at 52.
    const auto offset = static_cast<std::uint32_t>(chunks_start + chunks_.size());
    std::size_t body = 0;
    for (const auto& b : blocks) body += b.bytes.size();
    LeBytes c;
    c.u32(length_override.value_or(static_cast<std::uint32_t>(4 + body)));
    for (const auto& b : blocks) c.raw(b.bytes);
    chunks_.insert(chunks_.end(), c.bytes.begin(), c.bytes.end());
    return offset;
}

std::uint32_t ContentsBuilder::add_raw(const std::vector<std::uint8_t>& bytes) {
    const auto offset = static_cast<std::uint32_t>(chunks_start + chunks_.size());
    chunks_.insert(chunks_.end(), bytes.begin(), bytes.end());
    return offset;
}

ContentsBuilder& ContentsBuilder::entry(const EntrySpec& e) {
    entries_.push_back(e);
    return *this;
}

ContentsBuilder& ContentsBuilder::entry(std::uint32_t type, std::uint32_t offset, std::optional<std::uint32_t> page_ref,
                                        std::optional<std::uint32_t> text_ref) {
    return entry(EntrySpec{type, offset, page_ref, text_ref});
}

ContentsBuilder& ContentsBuilder::directory_extra(const Blk& b) {
    directory_extra_.push_back(b);
    return *this;
}

ContentsBuilder& ContentsBuilder::trailer_blocks(std::vector<Blk> blocks) {
    trailer_ = std::move(blocks);
    return *this;
}

ContentsBuilder& ContentsBuilder::trailer_offset_override(std::uint32_t t) {
    trailer_override_ = t;
    return *this;
}

// Entries come first, in entry() order, then the directory_extra blocks.
Blk ContentsBuilder::directory() const {
    std::vector<Blk> subs;
    for (const auto& e : entries_) subs.push_back(entry_block(e));
    for (const auto& b : directory_extra_) subs.push_back(b);
    return container(0, subs, 0x90);
}

std::vector<std::uint8_t> ContentsBuilder::build() const {
    LeBytes b;
    b.u8(0xE8).u8(0xAC).u8(marker_).u8(0x00);
    b.zeros(26 - 4);
    // T is where the four unread bytes start, right after the last chunk. An override moves only
    // the stored field, not the trailer.
    const auto trailer = static_cast<std::uint32_t>(chunks_start + chunks_.size());
    b.u32(trailer_override_.value_or(trailer));
    b.raw(chunks_);
    b.zeros(4);  // not read
    // A replaced trailer holds directory() only if the test puts it in the list.
    const std::vector<Blk> blocks = trailer_ ? *trailer_ : std::vector<Blk>{directory(), u32_block(1, 0), u32_block(2, 0)};
    for (const auto& blk : blocks) b.raw(blk.bytes);
    return b.bytes;
}

}  // namespace korvane::test
