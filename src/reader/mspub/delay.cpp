// Reading the picture records of the delay stream.
#include "reader/mspub/delay.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "codec/inflate.hpp"
#include "common/hex.hpp"
#include "common/limits.hpp"
#include "common/raster_signature.hpp"
#include "reader/mspub/escher.hpp"

namespace korvane::mspub {

namespace {

std::string number_text(std::uint64_t n) {
    std::array<char, 24> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), n);
    (void)ec;
    return std::string(buf.data(), end);
}

// Texts shown to the user, each used exactly as written.
constexpr std::string_view reason_raster_empty = "record header present but the image payload was empty or truncated";
constexpr std::string_view reason_dib_short = "embedded DIB header was too short or malformed to rebuild";
constexpr std::string_view reason_metafile_short = "record too short to hold the metafile header";
constexpr std::string_view reason_metafile_empty = "metafile payload was empty or truncated";
constexpr std::string_view reason_metafile_no_data = "the metafile decompressed to no data";
constexpr std::string_view reason_over_budget =
    "the document's pictures already used the 512 MiB allowed for decompressed pictures, so this metafile was not "
    "decompressed";

constexpr std::string_view note_undecoded_cap =
    "The picture stream holds more than 65,536 image records that could not be exported; the records after them "
    "were not read.";
static_assert(limits::delay_max_undecoded_records == 65536, "the note quotes the limit");

std::string reason_unknown_compression(std::uint8_t flag) {
    return "unknown metafile compression flag 0x" + hex_upper(flag, 2) + " (expected 0x00 deflate or 0xFE none)";
}

std::string reason_inflate_failed(const inflate::InflateError& error) {
    return "deflate decompression failed (" + inflate::debug_text(error) + ")";
}

enum class RecordClass { Raster, Dib, Metafile };

struct PictureType {
    RecordClass cls;
    ImageKind kind;
    std::string_view name;  // as the labels show it
    std::size_t header_len;
};

// The picture record types; anything else (0xF020 to 0xF028 among them) is
// not a picture record and is not numbered.
std::optional<PictureType> picture_type(std::uint16_t type, std::uint16_t instance) {
    using namespace blip;
    auto raster = [&](ImageKind kind, std::string_view name, bool single) {
        return PictureType{RecordClass::Raster, kind, name, single ? raster_header_short : raster_header_long};
    };
    auto metafile = [&](ImageKind kind, std::string_view name, bool single) {
        return PictureType{RecordClass::Metafile, kind, name, single ? metafile_header_short : metafile_header_long};
    };
    switch (type) {
        case emf: return metafile(ImageKind::Emf, "EMF", instance == emf_single_uid);
        case wmf: return metafile(ImageKind::Wmf, "WMF", instance == wmf_single_uid);
        case pict: return metafile(ImageKind::Pict, "PICT", instance == pict_single_uid);
        case jpeg:
        case jpeg_cmyk:
            return raster(ImageKind::Jpeg, "JPEG", instance == jpeg_rgb_single_uid || instance == jpeg_cmyk_single_uid);
        case png: return raster(ImageKind::Png, "PNG", instance == png_single_uid);
        case tiff: return raster(ImageKind::Tiff, "TIFF", instance == tiff_single_uid);
        case dib:
            return PictureType{RecordClass::Dib, ImageKind::Bmp, "DIB",
                               instance == dib_single_uid ? raster_header_short : raster_header_long};
        default: return std::nullopt;
    }
}

std::string label_for(const PictureType& t, std::size_t record) {
    const std::string n = number_text(record);
    switch (t.cls) {
        case RecordClass::Raster: return std::string(t.name) + " image (record " + n + ")";
        case RecordClass::Dib: return "DIB bitmap (record " + n + ")";
        case RecordClass::Metafile: return std::string(t.name) + " metafile (record " + n + ")";
    }
    return {};
}

std::vector<std::uint8_t> copy_of(Bytes bytes) { return std::vector<std::uint8_t>(bytes.begin(), bytes.end()); }

// The kind of a picture kept as stored: the raster format its signature
// names, else the kind of the record that holds it. The record type may be
// wrong: Publisher keeps GIF pictures in PNG records.
ImageKind stored_kind(Bytes picture, ImageKind record_kind) {
    if (starts_with(picture, signature::gif87a) || starts_with(picture, signature::gif89a)) return ImageKind::Gif;
    if (starts_with(picture, signature::png)) return ImageKind::Png;
    if (starts_with(picture, signature::jpeg)) return ImageKind::Jpeg;
    if (starts_with(picture, signature::tiff_little_endian) || starts_with(picture, signature::tiff_big_endian))
        return ImageKind::Tiff;
    if (starts_with(picture, signature::bmp)) return ImageKind::Bmp;
    return record_kind;
}

struct Walk {
    ExtractedImages out;
    // What the stream's decompression attempts may still decode.
    inflate::Budget budget{limits::delay_max_decompressed_bytes};

    void undecoded(const PictureType& t, std::size_t record, std::string reason) {
        out.undecoded.push_back(UndecodedImage{label_for(t, record), std::move(reason), record});
    }
    void extracted(std::vector<std::uint8_t> bytes, std::size_t record, ImageKind kind) {
        out.images.push_back(ExtractedImage{std::move(bytes), record, kind});
    }
    // A stream that decodes without error to nothing leaves no picture.
    void decompressed(std::vector<std::uint8_t> bytes, const PictureType& t, std::size_t record) {
        if (bytes.empty()) return undecoded(t, record, std::string(reason_metafile_no_data));
        extracted(std::move(bytes), record, t.kind);
    }

    // Metafile content:
    //   identifiers   16 or 32 bytes
    //   u32           uncompressed size
    //   ...           bounds, size in EMU (not read)
    //   u32           compressed size (the stored payload)
    //   u8            compression: 0x00 deflate, 0xFE none
    //   u8            filter (not read)
    //   payload
    void metafile(Bytes content, const PictureType& t, std::size_t record) {
        const std::size_t h = t.header_len;
        if (content.size() < h) return undecoded(t, record, std::string(reason_metafile_short));
        const std::size_t ids = h - (blip::metafile_header_short - 16);
        const std::uint32_t uncompressed = read_u32_le(content, ids + blip::metafile_uncompressed_size_at).value_or(0);
        const std::uint32_t compressed = read_u32_le(content, ids + blip::metafile_compressed_size_at).value_or(0);
        const std::uint8_t flag = read_u8(content, ids + blip::metafile_compression_at).value_or(0);
        const std::size_t present = content.size() - h;
        // A declared size larger than what is present is cut to what is present.
        const std::size_t payload_len = (compressed >= 1 && compressed <= present) ? compressed : present;
        if (payload_len == 0) return undecoded(t, record, std::string(reason_metafile_empty));
        const Bytes payload = content.subspan(h, payload_len);

        if (flag == blip::compression_none) return extracted(copy_of(payload), record, t.kind);
        if (flag != blip::compression_deflate) return undecoded(t, record, reason_unknown_compression(flag));

        const std::size_t limit = (uncompressed >= 1 && uncompressed <= limits::delay_max_metafile_bytes)
                                      ? uncompressed
                                      : limits::delay_max_metafile_bytes;
        // Every attempt is charged with what it decoded, whether it succeeded
        // or not: a record that inflates to 64 MiB and then fails (a wrong
        // checksum, a damaged tail) costs as much work as one that succeeds,
        // and a document full of them would otherwise run for many minutes.
        // The decoder charges each block at least its minimum, so a payload
        // of empty blocks spends the budget too. Each attempt may be charged
        // at most what is left, so the charges never pass the budget.
        if (budget.left == 0) return undecoded(t, record, std::string(reason_over_budget));
        budget.reached = false;  // asked about this record's attempts only

        // Raw DEFLATE first (what Publisher writes), then a zlib stream.
        auto raw = inflate::inflate(payload, limit, budget);
        if (raw.ok()) return decompressed(std::move(raw).value(), t, record);
        auto wrapped = inflate::inflate_zlib(payload, limit, budget);
        if (wrapped.ok()) return decompressed(std::move(wrapped).value(), t, record);
        // Only the document's budget, not the record's own limit, stopped it.
        if (budget.reached) return undecoded(t, record, std::string(reason_over_budget));
        undecoded(t, record, reason_inflate_failed(wrapped.error()));
    }
};

}  // namespace

namespace detail {

// BMP file header, 14 bytes, little-endian:
//   "BM", u32 file size (saturating), u32 0, u32 offset of the pixel data.
// The pixel data follows the DIB header, its colour masks and its palette.
// For the ordinary 40-byte header without masks that is 54 + 4 * colours,
// with colours = 2^bits for bit counts up to 8 when the colours-used field
// is 0, else the colours-used field, at most 256. Larger stored headers (V4,
// V5) and masks stored after a 40-byte header move the pixel data further.
// The 12-byte core header has its bit count at 10 and a palette of 3-byte
// entries: 26 + 3 * 2^bits up to 8 bits, else 26.
std::vector<std::uint8_t> bmp_file_header(Bytes dib) {
    const std::uint32_t header_size = read_u32_le(dib, blip::dib_header_size_at).value_or(0);
    std::uint64_t data_offset = 0;
    if (header_size == blip::dib_core_header_len) {
        const std::uint16_t core_bits = read_u16_le(dib, blip::dib_core_bit_count_at).value_or(0);
        const std::uint64_t core_colours = core_bits <= 8 ? (std::uint64_t{1} << core_bits) : 0;
        data_offset = blip::bmp_file_header_len + blip::dib_core_header_len +
                      blip::dib_core_palette_entry_len * core_colours;
    } else {
        const std::uint16_t bit_count = read_u16_le(dib, blip::dib_bit_count_at).value_or(0);
        const std::uint32_t colours_used = read_u32_le(dib, blip::dib_colours_used_at).value_or(0);
        const std::uint32_t compression = read_u32_le(dib, blip::dib_compression_at).value_or(0);
        const std::uint64_t colours =
            (bit_count <= 8 && colours_used == 0) ? (std::uint64_t{1} << bit_count) : colours_used;
        std::uint64_t info_len = blip::dib_info_header_len;
        std::uint64_t masks_len = 0;
        if (header_size > blip::dib_info_header_len && header_size <= dib.size()) {
            info_len = header_size;  // masks, if any, are inside the larger header
        } else if (header_size == blip::dib_info_header_len) {
            if (compression == blip::dib_bitfields) masks_len = 12;
            if (compression == blip::dib_alpha_bitfields) masks_len = 16;
        }
        const std::uint64_t palette_len = blip::dib_palette_entry_len * std::min<std::uint64_t>(colours, 256);
        data_offset = blip::bmp_file_header_len + info_len + masks_len + palette_len;
    }
    const std::uint64_t file_size =
        std::min<std::uint64_t>(std::uint64_t{dib.size()} + blip::bmp_file_header_len, 0xFFFFFFFFu);

    std::vector<std::uint8_t> out;
    out.reserve(blip::bmp_file_header_len + dib.size());
    auto put_u32 = [&](std::uint64_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    out.push_back('B');
    out.push_back('M');
    put_u32(file_size);
    put_u32(0);
    put_u32(data_offset);
    return out;
}

}  // namespace detail

// Records start with the drawing format's 8-byte header (escher.hpp). A
// record's content is cut at the end of the stream when it claims more.
ExtractedImages parse_escher_delay(Bytes stream, std::vector<std::string>& notes) {
    return detail::parse_escher_delay(stream, notes, limits::delay_max_decompressed_bytes);
}

namespace {

// True when a picture record starts at `pos` or after it, among the next
// `max_records` records.
bool picture_record_from(Bytes stream, std::uint64_t pos, std::uint64_t max_records) {
    for (std::uint64_t n = 0; n < max_records; ++n) {
        const auto header = escher::read_record_header(stream, pos);
        if (!header) return false;
        if (picture_type(header->type, header->instance)) return true;
        pos = header->end;
    }
    return false;
}

}  // namespace

ExtractedImages detail::parse_escher_delay(Bytes stream, std::vector<std::string>& notes,
                                           std::uint64_t decompressed_budget) {
    Walk walk;
    walk.budget.left = decompressed_budget;
    std::size_t record = 0;
    std::size_t metafiles = 0;
    const std::uint64_t len = stream.size();
    const std::uint64_t max_records = len / 8 + 1;
    std::uint64_t pos = 0;
    bool undecoded_cap_reached = false;
    for (std::uint64_t n = 0; n < max_records; ++n) {
        if (walk.out.images.size() >= limits::delay_max_pictures) break;
        if (walk.out.undecoded.size() >= limits::delay_max_undecoded_records) {
            // The note says records were left unread, so it needs a picture
            // record after the cap; the others would be skipped anyway.
            undecoded_cap_reached = picture_record_from(stream, pos, max_records - n);
            break;
        }
        const auto header = escher::read_record_header(stream, pos);
        if (!header) break;
        const std::uint16_t instance = header->instance;
        const std::uint64_t content_start = header->content_start;
        const std::uint64_t end = header->end;
        const Bytes content = stream.subspan(static_cast<std::size_t>(content_start),
                                             static_cast<std::size_t>(std::min(len, end) - content_start));
        pos = end;

        auto t = picture_type(header->type, instance);
        if (!t) continue;
        ++record;
        const std::size_t h = t->header_len;
        switch (t->cls) {
            case RecordClass::Raster:
                if (content.size() <= h) {
                    walk.undecoded(*t, record, std::string(reason_raster_empty));
                } else {
                    const Bytes picture = content.subspan(h);
                    walk.extracted(copy_of(picture), record, stored_kind(picture, t->kind));
                }
                break;
            case RecordClass::Dib: {
                const Bytes dib = content.size() < h ? Bytes{} : content.subspan(h);
                if (dib.size() < blip::dib_min_len) {
                    walk.undecoded(*t, record, std::string(reason_dib_short));
                    break;
                }
                std::vector<std::uint8_t> bmp = detail::bmp_file_header(dib);
                bmp.insert(bmp.end(), dib.begin(), dib.end());
                walk.extracted(std::move(bmp), record, ImageKind::Bmp);
                break;
            }
            case RecordClass::Metafile: {
                const std::size_t before = walk.out.images.size();
                walk.metafile(content, *t, record);
                if (walk.out.images.size() > before) ++metafiles;
                break;
            }
        }
    }

    if (metafiles > 0) {
        notes.push_back(number_text(metafiles) +
                        " embedded WMF/EMF/PICT metafile(s) decompressed and exported as real files.");
    }
    for (std::string& note : unexported_record_notes(walk.out.undecoded)) notes.push_back(std::move(note));
    if (undecoded_cap_reached) notes.push_back(std::string(note_undecoded_cap));
    return std::move(walk.out);
}

std::vector<std::string> unexported_record_notes(const std::vector<UndecodedImage>& undecoded) {
    std::vector<std::string> notes;
    if (undecoded.empty()) return notes;
    notes.push_back(number_text(undecoded.size()) +
                    " embedded image record(s) could not be exported; each is listed with its reason so nothing "
                    "is lost silently.");
    const std::size_t listed = std::min(undecoded.size(), limits::delay_max_listed_undecoded);
    for (std::size_t i = 0; i < listed; ++i) {
        notes.push_back("Not exported: " + undecoded[i].label + " \u2014 " + undecoded[i].reason + ".");
    }
    if (undecoded.size() > listed) {
        notes.push_back(number_text(undecoded.size() - listed) +
                        " further image record(s) that could not be exported are not listed one by one here.");
    }
    return notes;
}

}  // namespace korvane::mspub
