/*
 * Writes PNG chunks, IHDR data, JPEG segments and zlib or raw DEFLATE streams byte by byte, with
 * every multi-byte field written big-endian by the two local helpers. CRC-32, Adler-32 and
 * compression all come from zlib, so these bytes do not depend on the engine under test.
 * simple_png chains the signature, an IHDR, one IDAT and an empty IEND through png_chunk.
 */
#include "support/png_builder.hpp"

#include <zlib.h>

#include <algorithm>

namespace korvane::test::picture {
namespace {
void put_u32_be(ByteVec& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_u16_be(ByteVec& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
}  // namespace

void append(ByteVec& out, const ByteVec& more) { out.insert(out.end(), more.begin(), more.end()); }

ByteVec concat(const std::vector<ByteVec>& parts) {
    ByteVec out;
    for (const auto& p : parts) append(out, p);
    return out;
}

ByteVec png_signature() { return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}; }

ByteVec png_chunk(const std::string& type, const ByteVec& data, bool with_crc, std::optional<std::uint32_t> declared_len) {
    ByteVec out;
    put_u32_be(out, declared_len.value_or(static_cast<std::uint32_t>(data.size())));
    ByteVec body(type.begin(), type.end());
    append(body, data);
    append(out, body);
    // The CRC covers the type bytes and the data but not the length field, so an overridden
    // declared_len still leaves a CRC that matches the real content.
    if (with_crc) put_u32_be(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    return out;
}

ByteVec ihdr_data(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t colour_type,
                  std::uint8_t interlace) {
    ByteVec out;
    put_u32_be(out, width);
    put_u32_be(out, height);
    // Compression method and filter method are written as 0, the only values PNG defines.
    out.insert(out.end(), {bit_depth, colour_type, 0, 0, interlace});
    return out;
}

ByteVec simple_png(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t colour_type,
                   const ByteVec& idat, std::uint8_t interlace) {
    return concat({png_signature(), png_chunk("IHDR", ihdr_data(width, height, bit_depth, colour_type, interlace)),
                   png_chunk("IDAT", idat), png_chunk("IEND", {})});
}

ByteVec zlib_compress(const ByteVec& data) {
    // compressBound gives the worst-case size, so a single compress2 call at level 9 fits, and the
    // buffer is then cut to the length actually written.
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    ByteVec out(len);
    compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(len);
    return out;
}

ByteVec raw_deflate(const ByteVec& data) {
    z_stream z{};
    // A window-bits value of -15 makes zlib write raw DEFLATE, with no zlib header and no Adler-32
    // trailer.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    ByteVec out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::optional<ByteVec> zlib_uncompress(const ByteVec& stream, std::size_t max_size) {
    // The buffer has one spare byte past max_size; output that does not fit makes uncompress
    // report a buffer error, which gives nullopt.
    ByteVec out(max_size + 1);
    uLongf len = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &len, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return std::nullopt;
    out.resize(len);
    return out;
}

ByteVec zlib_wrap(std::uint8_t cmf, std::uint8_t flg, const ByteVec& raw, const ByteVec& output) {
    ByteVec out{cmf, flg};
    append(out, raw);
    // The checksum is taken over `output`, not over whatever `raw` inflates to, so a test can make
    // the two disagree; the input is fed in 1 GiB pieces.
    uLong sum = ::adler32(0, nullptr, 0);
    constexpr std::size_t piece = std::size_t{1} << 30;  // adler32 takes a 32-bit length
    for (std::size_t at = 0; at < output.size(); at += piece) {
        sum = ::adler32(sum, output.data() + at, static_cast<uInt>(std::min(piece, output.size() - at)));
    }
    put_u32_be(out, static_cast<std::uint32_t>(sum));
    return out;
}

ByteVec jpeg_sof(std::uint8_t marker, std::uint8_t precision, std::uint16_t height, std::uint16_t width,
                 std::uint8_t components) {
    ByteVec out{0xFF, marker};
    // The length counts itself (2), precision (1), height and width (4), the component count (1)
    // and 3 bytes per component, so 3 components give 8 + 9 = 17.
    put_u16_be(out, static_cast<std::uint16_t>(8 + 3 * components));
    out.push_back(precision);
    put_u16_be(out, height);
    put_u16_be(out, width);
    out.push_back(components);
    // Component c gets the id c + 1, sampling factors 1 x 1 (0x11) and quantisation table 0.
    for (std::uint8_t c = 0; c < components; ++c) out.insert(out.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    return out;
}

ByteVec jpeg_segment(std::uint8_t marker, const ByteVec& payload) {
    ByteVec out{0xFF, marker};
    // The length counts its own two bytes, so a 5-byte payload gives 7.
    put_u16_be(out, static_cast<std::uint16_t>(2 + payload.size()));
    append(out, payload);
    return out;
}

}  // namespace korvane::test::picture
