// The delay stream ("Escher/EscherDelayStm"): the document's pictures as a
// sequence of Office Drawing blip records.
//
// PNG, JPEG and TIFF pictures are taken as stored, a device-independent
// bitmap is rebuilt into a BMP file, and WMF, EMF and PICT metafiles are
// decompressed (or taken as stored when the record says so). Every picture
// record that cannot be exported is listed with a label and a plain reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_reader.hpp"
#include "reader/mspub/document.hpp"

namespace korvane::mspub {

// Blip record types and the instances that mean "one identifier" (the
// shorter header before the picture data).
namespace blip {
inline constexpr std::uint16_t emf = 0xF01A;
inline constexpr std::uint16_t wmf = 0xF01B;
inline constexpr std::uint16_t pict = 0xF01C;
inline constexpr std::uint16_t jpeg = 0xF01D;
inline constexpr std::uint16_t png = 0xF01E;
inline constexpr std::uint16_t dib = 0xF01F;
inline constexpr std::uint16_t tiff = 0xF029;
inline constexpr std::uint16_t jpeg_cmyk = 0xF02A;

inline constexpr std::uint16_t emf_single_uid = 0x3D4;
inline constexpr std::uint16_t wmf_single_uid = 0x216;
inline constexpr std::uint16_t pict_single_uid = 0x542;
inline constexpr std::uint16_t jpeg_rgb_single_uid = 0x46A;
inline constexpr std::uint16_t jpeg_cmyk_single_uid = 0x6E2;
inline constexpr std::uint16_t png_single_uid = 0x6E0;
inline constexpr std::uint16_t dib_single_uid = 0x7A8;
inline constexpr std::uint16_t tiff_single_uid = 0x6E4;

// Raster: one or two 16-byte identifiers and a tag byte.
inline constexpr std::size_t raster_header_short = 17;
inline constexpr std::size_t raster_header_long = 33;
// Metafile: one or two identifiers and the 34-byte metafile header.
inline constexpr std::size_t metafile_header_short = 50;
inline constexpr std::size_t metafile_header_long = 66;
static_assert(raster_header_long == raster_header_short + 16);
static_assert(metafile_header_short == 16 + 34 && metafile_header_long == metafile_header_short + 16);

// Metafile header fields, as offsets from the end of the identifiers.
inline constexpr std::size_t metafile_uncompressed_size_at = 0;  // u32
inline constexpr std::size_t metafile_compressed_size_at = 28;   // u32
inline constexpr std::size_t metafile_compression_at = 32;       // u8
inline constexpr std::uint8_t compression_deflate = 0x00;
inline constexpr std::uint8_t compression_none = 0xFE;

// DIB fields used (offsets in the DIB) and the BMP file header put in front.
inline constexpr std::size_t dib_header_size_at = 0;   // u32
inline constexpr std::size_t dib_bit_count_at = 14;    // u16
inline constexpr std::size_t dib_compression_at = 16;  // u32
inline constexpr std::size_t dib_colours_used_at = 32; // u32
inline constexpr std::size_t dib_min_len = 50;
inline constexpr std::size_t dib_info_header_len = 40;  // BITMAPINFOHEADER
inline constexpr std::uint32_t dib_bitfields = 3;       // three colour masks after a 40-byte header
inline constexpr std::uint32_t dib_alpha_bitfields = 6; // four colour masks after a 40-byte header
inline constexpr std::size_t dib_palette_entry_len = 4;  // RGBQUAD
// The 12-byte core header (BITMAPCOREHEADER): u32 size, u16 width, u16
// height, u16 planes, u16 bit count; no colours-used field, and a palette
// of 2^bits entries of 3 bytes for bit counts up to 8.
inline constexpr std::size_t dib_core_header_len = 12;
inline constexpr std::size_t dib_core_bit_count_at = 10;    // u16
inline constexpr std::size_t dib_core_palette_entry_len = 3;  // RGBTRIPLE
inline constexpr std::size_t bmp_file_header_len = 14;
}  // namespace blip

// Walks the delay stream's records and returns its pictures and the picture
// records that could not be exported, both in stream order, numbered among
// the stream's picture records from 1. A picture kept as stored (PNG, JPEG
// and TIFF records) takes the kind its signature names when it begins with
// that of another raster format (GIF, PNG, JPEG, TIFF, BMP), else the kind
// of its record; its bytes are never changed. A metafile that decodes to
// nothing is listed as not exported. Never fails. Appends to `notes`: the
// count of exported metafiles, then the notes on the unexported records
// (unexported_record_notes).
//
// Limits: at most limits::delay_max_pictures pictures (the walk stops
// there); each metafile decompresses to at most its declared size or
// limits::delay_max_metafile_bytes; all decompression attempts of the
// stream together, failed ones included, to at most
// limits::delay_max_decompressed_bytes, each DEFLATE block counted as at
// least limits::inflate_min_block_charge bytes, past which a metafile is
// listed as not exported. Borrows `stream` for the call only.
[[nodiscard]] ExtractedImages parse_escher_delay(Bytes stream, std::vector<std::string>& notes);

// The notes parse_escher_delay appends on the records of `undecoded`: none
// when it is empty, else their count, then one line per record (at most
// limits::delay_max_listed_undecoded, then one line counting the rest).
[[nodiscard]] std::vector<std::string> unexported_record_notes(const std::vector<UndecodedImage>& undecoded);

namespace detail {
// The 14-byte BMP file header for `dib` (at least blip::dib_min_len bytes).
[[nodiscard]] std::vector<std::uint8_t> bmp_file_header(Bytes dib);
// parse_escher_delay with another budget for decompressed bytes, so the
// budget's handling can be tested without decompressing 512 MiB.
[[nodiscard]] ExtractedImages parse_escher_delay(Bytes stream, std::vector<std::string>& notes,
                                                 std::uint64_t decompressed_budget);
}  // namespace detail

}  // namespace korvane::mspub
