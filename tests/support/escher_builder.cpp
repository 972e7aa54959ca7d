/*
 * Builds nested type-length records for drawing tests, along with the picture payloads and zlib
 * streams they carry. record() writes the 8-byte header, and the other record helpers fill in
 * content and pass it through record() or container(), so shapes, groups and drawings nest as byte
 * vectors built bottom-up. The compression part writes DEFLATE by hand: stored blocks, optionally
 * preceded by any number of empty dynamic blocks written with a BitWriter. The DIB and PNG helpers
 * make fixed headers padded or cut to a requested length.
 */
#include "support/escher_builder.hpp"

#include <algorithm>

#include "support/png_builder.hpp"

namespace korvane::test::escher {

void put_u16(ByteVec& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(ByteVec& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_i32(ByteVec& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }
void append(ByteVec& out, const ByteVec& more) { out.insert(out.end(), more.begin(), more.end()); }
ByteVec concat(const std::vector<ByteVec>& parts) {
    ByteVec out;
    for (const auto& p : parts) append(out, p);
    return out;
}

// Instance fills the high 12 bits and the low 4 bits of version go below it, so instance 2 with
// version 3 gives 0x0023. declared_len replaces only the length field.
ByteVec record(std::uint16_t type, std::uint16_t instance, const ByteVec& content,
               std::optional<std::uint32_t> declared_len, std::uint8_t version) {
    ByteVec out;
    put_u16(out, static_cast<std::uint16_t>((instance << 4) | (version & 0xF)));
    put_u16(out, type);
    put_u32(out, declared_len.value_or(static_cast<std::uint32_t>(content.size())));
    append(out, content);
    return out;
}

ByteVec container(std::uint16_t type, const std::vector<ByteVec>& children) {
    return record(type, 0, concat(children), std::nullopt, 0xF);
}

ByteVec rect_record(std::uint16_t type, Rect32 r) {
    ByteVec c;
    put_i32(c, r.left);
    put_i32(c, r.top);
    put_i32(c, r.right);
    put_i32(c, r.bottom);
    return record(type, 0, c);
}

ByteVec block_u32(std::uint8_t id, std::uint32_t value) {
    ByteVec b{id, 0x20};
    put_u32(b, value);
    return b;
}

// The byte count includes its own four bytes, so one 6-byte block gives 10; byte_count overrides
// only that field.
ByteVec client_record(std::uint16_t type, const ByteVec& blocks, std::optional<std::uint32_t> byte_count) {
    ByteVec c;
    put_u32(c, byte_count.value_or(static_cast<std::uint32_t>(4 + blocks.size())));
    append(c, blocks);
    return record(type, 0, c);
}

// Four 6-byte blocks give a count of 28 and a 36-byte record.
ByteVec client_anchor(Rect32 r) {
    return client_record(0xF010, concat({block_u32(1, static_cast<std::uint32_t>(r.left)),
                                         block_u32(2, static_cast<std::uint32_t>(r.top)),
                                         block_u32(3, static_cast<std::uint32_t>(r.right)),
                                         block_u32(4, static_cast<std::uint32_t>(r.bottom))}));
}

// Each property takes 6 bytes and the instance holds their count, so two properties give instance
// 2 and 12 bytes of content.
ByteVec property_table(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& props, std::uint16_t type) {
    ByteVec c;
    for (auto [id, value] : props) {
        put_u16(c, id);
        put_u32(c, value);
    }
    return record(type, static_cast<std::uint16_t>(props.size()), c, std::nullopt, 3);
}

ByteVec shape_record(std::uint32_t shape_id, bool is_group) {
    ByteVec c;
    put_u32(c, shape_id);
    put_u32(c, is_group ? 0x201u : 0xA00u);
    return record(0xF00A, 0, c, std::nullopt, 2);
}

// Every shape built here gets shape id 1024. Children keep a fixed order, and each after the shape
// record appears only when its field is set.
ByteVec shape(const ShapeSpec& s) {
    std::vector<ByteVec> kids;
    kids.push_back(shape_record(1024, s.is_group));
    std::vector<std::pair<std::uint16_t, std::uint32_t>> props;
    if (s.picture_id) props.emplace_back(0x4104, *s.picture_id);  // blip id, with the "is blip" flag bit
    if (s.fill_blip_id) props.emplace_back(0x4186, *s.fill_blip_id);
    if (!props.empty()) kids.push_back(property_table(props));
    if (s.group_rect) kids.push_back(rect_record(0xF009, *s.group_rect));
    if (s.child_anchor) kids.push_back(rect_record(0xF00F, *s.child_anchor));
    if (s.client_anchor) kids.push_back(client_anchor(*s.client_anchor));
    if (s.text_id) kids.push_back(client_record(0xF00D, block_u32(1, *s.text_id)));
    if (s.client_data_id) kids.push_back(client_record(0xF011, block_u32(1, *s.client_data_id)));
    return container(0xF004, kids);
}

// The spec is copied, so is_group is forced without changing the caller's; the group's own shape
// is the first child.
ByteVec group(const ShapeSpec& group_shape, const std::vector<ByteVec>& members) {
    ShapeSpec g = group_shape;
    g.is_group = true;
    std::vector<ByteVec> kids{shape(g)};
    kids.insert(kids.end(), members.begin(), members.end());
    return container(0xF003, kids);
}

ByteVec drawing(const std::vector<ByteVec>& children) { return container(0xF002, children); }
ByteVec drawing_group(const std::vector<ByteVec>& children) { return container(0xF000, children); }

// Stored block: header bits BFINAL, BTYPE 00 in one byte (the rest of the
// byte is padding), then LEN and NLEN little-endian, then the bytes.
ByteVec stored_deflate(const ByteVec& data) {
    ByteVec out;
    std::size_t pos = 0;
    // The do-while makes empty data still give one final block with LEN 0 and NLEN 0xFFFF. LEN is
    // 16 bits, so 70000 bytes split into a non-final 65535 and a final 4465.
    do {
        const std::size_t n = std::min<std::size_t>(data.size() - pos, 65535);
        const bool last = pos + n == data.size();
        out.push_back(last ? 0x01 : 0x00);
        put_u16(out, static_cast<std::uint16_t>(n));
        put_u16(out, static_cast<std::uint16_t>(~n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < data.size());
    return out;
}

namespace {

// zlib header 78 01 (CM 8, 32 KiB window, FCHECK making 0x7801 % 31 == 0),
// the raw data, then the Adler-32 of `data` big-endian.
ByteVec zlib_wrap(const ByteVec& raw, const ByteVec& data) { return picture::zlib_wrap(0x78, 0x01, raw, data); }

// DEFLATE's bit order: fields least-significant bit first, Huffman codes
// most-significant bit first.
class BitWriter {
public:
    void bits(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) bit((value >> i) & 1u);
    }
    void code(std::uint32_t code, unsigned len) {
        for (unsigned i = len; i-- > 0;) bit((code >> i) & 1u);
    }
    void align() {
        while (used_ != 0) bit(0);
    }
    // Whole bytes at a byte boundary (after align()).
    void aligned_bytes(const ByteVec& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    ByteVec take() {
        align();
        return std::move(out_);
    }

private:
    // Appends a zero byte when the last one is full and ORs the bit in at position used_. If
    // aligned_bytes ran mid-byte, later bits would land in its last byte.
    void bit(std::uint32_t b) {
        if (used_ == 0) out_.push_back(0);
        out_.back() = static_cast<std::uint8_t>(out_.back() | (b << used_));
        used_ = (used_ + 1) % 8;
    }
    ByteVec out_;
    unsigned used_ = 0;
};

// One empty dynamic block:
//   BFINAL 0, BTYPE 2, HLIT 0 (257 codes), HDIST 0 (1 code), HCLEN 14 (18
//   code-length codes, enough to reach symbol 1 in the stored order)
//   code-length code: 18 -> 1 bit "0", 0 -> "10", 1 -> "11"; the rest 0
//   lengths: 18 x 138 zeros, 18 x 118 zeros (literals 0-255), 1 (end of
//   block), 0 (the one distance code)
//   data: the end-of-block code, the only literal/length code, 1 bit "0"
// A single code of one bit is the one incomplete code that zlib accepts.
void empty_dynamic_block(BitWriter& w) {
    static constexpr std::uint8_t order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    w.bits(0, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    // HCLEN is stored as the count minus 4.
    w.bits(18 - 4, 4);
    // Each length takes three bits: 1 for symbol 18, 2 for symbols 0 and 1, and 0 otherwise. The
    // canonical order then gives 18 the code 0, symbol 0 the code 10 and symbol 1 the code 11.
    for (std::uint8_t sym : order) w.bits(sym == 18 ? 1 : (sym == 0 || sym == 1) ? 2 : 0, 3);
    w.code(0b0, 1);
    // Symbol 18 repeats zero 11 plus its 7-bit extra times, so 127 gives 138 and the next 107
    // gives 118, which makes 256 zeros.
    w.bits(138 - 11, 7);
    w.code(0b0, 1);
    w.bits(118 - 11, 7);
    // Length 1 for end of block, then 0 for the distance code: 257 + 1 lengths in all.
    w.code(0b11, 2);
    w.code(0b10, 2);
    w.code(0b0, 1);
}

}  // namespace

ByteVec stored_zlib(const ByteVec& data) { return zlib_wrap(stored_deflate(data), data); }

ByteVec empty_blocks_deflate(std::size_t empty_blocks, const ByteVec& data) {
    // Eight blocks of 91 bits fill 91 whole bytes, so large counts repeat them.
    static const ByteVec eight = [] {
        BitWriter g;
        for (int k = 0; k < 8; ++k) empty_dynamic_block(g);
        return g.take();
    }();
    BitWriter w;
    // w starts empty, so these copies stay aligned, and the remainder blocks follow bit by bit.
    for (std::size_t k = 0; k < empty_blocks / 8; ++k) w.aligned_bytes(eight);
    for (std::size_t k = 0; k < empty_blocks % 8; ++k) empty_dynamic_block(w);
    std::size_t pos = 0;
    // The empty blocks all have BFINAL 0, so these stored blocks end the stream, and empty data
    // gives one final block of length 0. The header here may start mid-byte, so align() pads after
    // its three bits.
    do {
        const std::size_t n = std::min<std::size_t>(data.size() - pos, 65535);
        w.bits(pos + n == data.size() ? 1 : 0, 1);
        w.bits(0, 2);
        w.align();
        // Fields written low bit first come out as little-endian bytes and leave the writer
        // aligned for the data.
        w.bits(static_cast<std::uint32_t>(n), 16);
        w.bits(static_cast<std::uint32_t>(~n & 0xFFFF), 16);
        w.aligned_bytes(ByteVec(data.begin() + static_cast<std::ptrdiff_t>(pos),
                                data.begin() + static_cast<std::ptrdiff_t>(pos + n)));
        pos += n;
    } while (pos < data.size());
    return w.take();
}

ByteVec empty_blocks_zlib(std::size_t empty_blocks, const ByteVec& data) {
    return zlib_wrap(empty_blocks_deflate(empty_blocks, data), data);
}

ByteVec raster_blip(std::uint16_t type, std::uint16_t instance, std::size_t header_len, const ByteVec& payload) {
    // header_len bytes of 0xAA filler come before the payload.
    ByteVec c(header_len, 0xAA);
    append(c, payload);
    return record(type, instance, c);
}

ByteVec metafile_blip(const MetafileSpec& s) {
    // The fields below take 34 bytes, so header_len counts the whole header and must be at least
    // 34; 50 leaves 16 filler bytes. The sizes are written as given, not checked against the
    // payload.
    ByteVec c(s.header_len - 34, 0xAA);  // one or two 16-byte identifiers
    put_u32(c, s.uncompressed_size);
    for (int i = 0; i < 4; ++i) put_i32(c, i * 100);  // bounds
    put_u32(c, 0);                                   // size in EMU, x
    put_u32(c, 0);                                   // size in EMU, y
    put_u32(c, s.compressed_size);
    c.push_back(s.compression);
    c.push_back(0xFE);  // filter
    append(c, s.payload);
    return record(s.type, s.instance, c);
}

ByteVec dib(std::size_t total_len, std::uint16_t bit_count, std::uint32_t colours_used, std::uint32_t header_size,
            std::uint32_t compression) {
    ByteVec d;
    // header_size is written as given, though the fields always take 40 bytes; the image is 16 by
    // 16.
    put_u32(d, header_size);
    put_i32(d, 16);  // width
    put_i32(d, 16);  // height
    put_u16(d, 1);   // planes
    put_u16(d, bit_count);
    put_u32(d, compression);
    put_u32(d, 0);  // image size
    put_i32(d, 0);  // x pixels per metre
    put_i32(d, 0);  // y pixels per metre
    put_u32(d, colours_used);
    put_u32(d, 0);  // important colours
    // Pads with zeros, or cuts the header when total_len is below 40. For example, 1064 gives the
    // header plus 1024 zero bytes.
    d.resize(std::max(total_len, d.size()), 0);
    d.resize(total_len);
    return d;
}

ByteVec core_dib(std::size_t total_len, std::uint16_t bit_count, std::uint16_t width, std::uint16_t height) {
    ByteVec d;
    put_u32(d, 12);  // header size
    put_u16(d, width);
    put_u16(d, height);
    put_u16(d, 1);  // planes
    put_u16(d, bit_count);
    // Zero padding, or truncation when total_len is below the 12-byte header.
    d.resize(std::max(total_len, d.size()), 0);
    d.resize(total_len);
    return d;
}

ByteVec fake_png(std::size_t total_len) {
    // The eight-byte PNG signature, then 0x11 filler; a total_len below 8 truncates the signature.
    ByteVec p{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    p.resize(std::max(total_len, p.size()), 0x11);
    p.resize(total_len);
    return p;
}

}  // namespace korvane::test::escher
