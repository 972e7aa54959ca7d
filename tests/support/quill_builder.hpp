// Builds Quill text stores (the "CONTENTS" stream of Quill/QuillSub) for
// tests: a directory at 0x18 naming each chunk, then the chunks.
//
// Layout written by build():
//   0x00 .. 0x17   zero (not read by the reader)
//   0x18           one directory block: u16 0, u16 entry count,
//                  u32 next block = 0xFFFFFFFF, then 24-byte entries:
//                  u16 0, char[4] name, 10 zero bytes, u32 offset, u32 length
//   after it       each chunk's bytes, in the order added
// An entry may carry an offset or length override to point anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

// Little-endian byte appender for hand-built streams.
struct LeBytes {
    std::vector<std::uint8_t> bytes;

    LeBytes& u8(std::uint8_t v) { bytes.push_back(v); return *this; }
    LeBytes& u16(std::uint16_t v) { u8(static_cast<std::uint8_t>(v)); return u8(static_cast<std::uint8_t>(v >> 8)); }
    LeBytes& u32(std::uint32_t v) { u16(static_cast<std::uint16_t>(v)); return u16(static_cast<std::uint16_t>(v >> 16)); }
    LeBytes& zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); return *this; }
    LeBytes& raw(const std::vector<std::uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); return *this; }
    LeBytes& ascii(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); return *this; }
    LeBytes& utf16(const std::u16string& s) { for (char16_t c : s) u16(static_cast<std::uint16_t>(c)); return *this; }
    // Overwrites 4 bytes at `at` (which must exist).
    void put_u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void put_u16(std::size_t at, std::uint16_t v) {
        bytes.at(at) = static_cast<std::uint8_t>(v);
        bytes.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
    }
    std::size_t size() const { return bytes.size(); }
};

// One character-format record (18 bytes in the store).
struct TxbtRecord {
    std::uint32_t start = 0;      // units from the start of TEXT
    std::uint32_t length = 0;     // units
    std::uint8_t flags = 0;       // 1 bold, 2 italic, 4 underline, 8 colour, 0x10 size, 0x20 font
    std::uint16_t half_points = 0;
    std::uint16_t font = 0;       // font record number
    std::uint8_t red = 0, green = 0, blue = 0;
};

// One paragraph record (12 bytes): start, length, alignment byte.
struct PlntRecord {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint8_t alignment = 0;
};

class QuillBuilder {
public:
    // TEXT: the units back to back, UTF-16LE.
    QuillBuilder& text(const std::u16string& units);
    // STRS: u32 count, u32 h = 4, the lengths from +8.
    QuillBuilder& story_lengths(const std::vector<std::uint32_t>& lengths);
    // SYID: u32 0, u32 count, the ids from +8.
    QuillBuilder& story_ids(const std::vector<std::uint32_t>& ids);
    // FNTS: u32 0, u32 count, 12 zero bytes, count x 4 zero bytes, then per
    // name: u16 length, the units, 4 zero bytes.
    QuillBuilder& fonts(const std::vector<std::u16string>& names);
    // TXBT: u32 count, then 18-byte records.
    QuillBuilder& char_formats(const std::vector<TxbtRecord>& records);
    // PLNT: u32 count, then 12-byte records.
    QuillBuilder& paragraphs(const std::vector<PlntRecord>& records);
    // Any chunk with raw bytes; the overrides replace the offset or length
    // written in its directory entry.
    QuillBuilder& chunk(const std::string& name, std::vector<std::uint8_t> data,
                        std::optional<std::uint32_t> offset_override = std::nullopt,
                        std::optional<std::uint32_t> length_override = std::nullopt);

    [[nodiscard]] std::vector<std::uint8_t> build() const;

private:
    struct Chunk {
        std::string name;
        std::vector<std::uint8_t> data;
        std::optional<std::uint32_t> offset_override;
        std::optional<std::uint32_t> length_override;
    };
    std::vector<Chunk> chunks_;
};

// TXBT record bytes as the store holds them (for hand-made tables).
std::vector<std::uint8_t> txbt_bytes(const TxbtRecord& r);

}  // namespace korvane::test
