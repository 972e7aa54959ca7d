#include "support/escher_builder.hpp"

#include <algorithm>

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

ByteVec client_record(std::uint16_t type, const ByteVec& blocks, std::optional<std::uint32_t> byte_count) {
    ByteVec c;
    put_u32(c, byte_count.value_or(static_cast<std::uint32_t>(4 + blocks.size())));
    append(c, blocks);
    return record(type, 0, c);
}

ByteVec client_anchor(Rect32 r) {
    return client_record(0xF010, concat({block_u32(1, static_cast<std::uint32_t>(r.left)),
                                         block_u32(2, static_cast<std::uint32_t>(r.top)),
                                         block_u32(3, static_cast<std::uint32_t>(r.right)),
                                         block_u32(4, static_cast<std::uint32_t>(r.bottom))}));
}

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

ByteVec stored_zlib(const ByteVec& data) {
    ByteVec out{0x78, 0x01};  // CM 8, 32 KiB window, FCHECK making 0x7801 % 31 == 0
    append(out, stored_deflate(data));
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    const std::uint32_t adler = (b << 16) | a;
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(adler >> (8 * i)));
    return out;
}

ByteVec raster_blip(std::uint16_t type, std::uint16_t instance, std::size_t header_len, const ByteVec& payload) {
    ByteVec c(header_len, 0xAA);
    append(c, payload);
    return record(type, instance, c);
}

ByteVec metafile_blip(const MetafileSpec& s) {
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
    d.resize(std::max(total_len, d.size()), 0);
    d.resize(total_len);
    return d;
}

ByteVec fake_png(std::size_t total_len) {
    ByteVec p{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    p.resize(std::max(total_len, p.size()), 0x11);
    p.resize(total_len);
    return p;
}

}  // namespace korvane::test::escher
