/*
 * Each table method encodes its records as little-endian bytes and passes them to chunk(), which
 * only queues them. build() later writes one directory block and then the queued chunks, so
 * offsets are worked out only at build time. Calls chain in any order, and the directory lists
 * chunks in the order they were added.
 */
#include "support/quill_builder.hpp"

namespace korvane::test {

QuillBuilder& QuillBuilder::text(const std::u16string& units) {
    LeBytes b;
    b.utf16(units);
    return chunk("TEXT", std::move(b.bytes));
}

QuillBuilder& QuillBuilder::story_lengths(const std::vector<std::uint32_t>& lengths) {
    LeBytes b;
    b.u32(static_cast<std::uint32_t>(lengths.size()));  // story count
    b.u32(4);                                            // h: the table starts 4 bytes after +4
    for (std::uint32_t l : lengths) b.u32(l);
    return chunk("STRS", std::move(b.bytes));
}

QuillBuilder& QuillBuilder::story_ids(const std::vector<std::uint32_t>& ids) {
    LeBytes b;
    b.u32(0);                                         // not read
    b.u32(static_cast<std::uint32_t>(ids.size()));  // id count
    for (std::uint32_t id : ids) b.u32(id);
    return chunk("SYID", std::move(b.bytes));
}

QuillBuilder& QuillBuilder::fonts(const std::vector<std::u16string>& names) {
    LeBytes b;
    b.u32(0);                                           // not read
    b.u32(static_cast<std::uint32_t>(names.size()));  // font count
    b.zeros(12);                                        // +8 .. +19 not read
    b.zeros(4 * names.size());                          // one u32 per font, not read
    for (const auto& name : names) {
        b.u16(static_cast<std::uint16_t>(name.size()));  // length in units
        b.utf16(name);
        b.zeros(4);  // not read
    }
    return chunk("FNTS", std::move(b.bytes));
}

// Writes 4 + 4 + 1 + 1 + 2 + 2 + 4 = 18 bytes. The zero bytes after flags and after blue pad the
// record to that size.
std::vector<std::uint8_t> txbt_bytes(const TxbtRecord& r) {
    LeBytes b;
    b.u32(r.start).u32(r.length);
    b.u8(r.flags).u8(0);
    b.u16(r.half_points).u16(r.font);
    b.u8(r.red).u8(r.green).u8(r.blue).u8(0);
    return b.bytes;
}

QuillBuilder& QuillBuilder::char_formats(const std::vector<TxbtRecord>& records) {
    LeBytes b;
    b.u32(static_cast<std::uint32_t>(records.size()));
    for (const auto& r : records) b.raw(txbt_bytes(r));
    return chunk("TXBT", std::move(b.bytes));
}

QuillBuilder& QuillBuilder::paragraphs(const std::vector<PlntRecord>& records) {
    LeBytes b;
    b.u32(static_cast<std::uint32_t>(records.size()));
    // Each record is 4 + 4 + 1 + 3 = 12 bytes, with three zero bytes after the alignment byte.
    for (const auto& r : records) b.u32(r.start).u32(r.length).u8(r.alignment).zeros(3);
    return chunk("PLNT", std::move(b.bytes));
}

QuillBuilder& QuillBuilder::chunk(const std::string& name, std::vector<std::uint8_t> data,
                                  std::optional<std::uint32_t> offset_override,
                                  std::optional<std::uint32_t> length_override) {
    chunks_.push_back({name, std::move(data), offset_override, length_override});
    return *this;
}

std::vector<std::uint8_t> QuillBuilder::build() const {
    LeBytes b;
    b.zeros(0x18);
    b.u16(0);                                              // not read
    b.u16(static_cast<std::uint16_t>(chunks_.size()));    // entry count
    b.u32(0xFFFFFFFF);                                     // no next block
    // The first chunk begins after the 0x18 leading bytes, the 8-byte block header and one 24-byte
    // entry per chunk. With two chunks that is 24 + 8 + 48 = 80.
    std::uint32_t offset = static_cast<std::uint32_t>(0x18 + 8 + 24 * chunks_.size());
    for (const auto& c : chunks_) {
        b.u16(0);
        std::string name = c.name;
        // Names are cut or space-padded to exactly four characters: "TXT" is written as "TXT ",
        // and a longer name loses its tail.
        name.resize(4, ' ');
        b.ascii(name);
        b.zeros(10);
        b.u32(c.offset_override.value_or(offset));
        b.u32(c.length_override.value_or(static_cast<std::uint32_t>(c.data.size())));
        // The running offset advances by the real data size even when an override is in force, so
        // an overridden entry never shifts the chunks after it.
        offset += static_cast<std::uint32_t>(c.data.size());
    }
    // Data follows in the same order as the entries, which the offsets computed above rely on.
    for (const auto& c : chunks_) b.raw(c.data);
    return b.bytes;
}

}  // namespace korvane::test
