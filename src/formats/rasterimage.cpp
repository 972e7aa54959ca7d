// Picture embedding for the PDF. See rasterimage.hpp for the contract.
#include "formats/rasterimage.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "codec/deflate.hpp"
#include "codec/inflate.hpp"
#include "common/limits.hpp"
#include "common/raster_signature.hpp"

namespace korvane::rasterimage {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using pdf::FilterKind;
using pdf::PdfImage;
using PictureResult = Result<PdfImage, std::string>;

// --- format constants -------------------------------------------------------

inline constexpr std::size_t min_picture_bytes = 16;
inline constexpr std::size_t png_chunk_header_len = 8;  // length (u32 BE) + type
inline constexpr std::size_t png_chunk_crc_len = 4;
inline constexpr std::size_t png_ihdr_len = 13;
inline constexpr std::array<std::uint8_t, 4> png_ihdr{'I', 'H', 'D', 'R'};
inline constexpr std::array<std::uint8_t, 4> png_idat{'I', 'D', 'A', 'T'};
inline constexpr std::array<std::uint8_t, 4> png_iend{'I', 'E', 'N', 'D'};
inline constexpr std::uint8_t png_grey = 0;
inline constexpr std::uint8_t png_rgb = 2;
inline constexpr std::uint8_t png_palette = 3;
inline constexpr std::uint8_t png_grey_alpha = 4;
inline constexpr std::uint8_t png_rgb_alpha = 6;
inline constexpr std::uint8_t png_max_filter_type = 4;

inline constexpr std::uint8_t jpeg_marker = 0xFF;
inline constexpr std::uint8_t jpeg_soi = 0xD8;
inline constexpr std::uint8_t jpeg_sos = 0xDA;
inline constexpr std::uint8_t jpeg_tem = 0x01;
inline constexpr std::size_t jpeg_frame_header_len = 10;  // FF Cn, length, precision, height, width, components

// --- reason texts -----------------------------------------------------------

inline constexpr std::string_view too_short = "the stored picture was empty or too short to read";
inline constexpr std::string_view other_format =
    "this picture is stored in a format the PDF cannot show directly; it is exported beside the PDF as its own file";
inline constexpr std::string_view png_truncated = "this PNG is truncated, so it may be damaged";
inline constexpr std::string_view png_header_short = "this PNG's image header is too short to read";
inline constexpr std::string_view png_no_header = "this PNG has no image header, so it may be damaged";
inline constexpr std::string_view png_no_data = "this PNG carries no image data, so it may be damaged";
inline constexpr std::string_view png_zero_size = "this PNG reports a zero size, so it may be damaged";
inline constexpr std::string_view png_interlaced =
    "this PNG is interlaced, which the PDF writer does not embed; it is exported beside the PDF as its own file";
inline constexpr std::string_view png_palette_text =
    "this PNG uses a colour palette, which the PDF writer does not embed; it is exported beside the PDF as its own file";
inline constexpr std::string_view png_implausible = "this PNG's dimensions are implausible";
inline constexpr std::string_view too_large = "this picture is larger than the recovery tool will decode in one piece";
inline constexpr std::string_view png_short_data = "this PNG holds less image data than its size says, so it may be damaged";
inline constexpr std::string_view jpeg_no_header = "no image header was found inside this JPEG, so it may be damaged";
inline constexpr std::string_view jpeg_header_truncated = "this JPEG's image header is truncated";
inline constexpr std::string_view jpeg_cmyk = "this JPEG is CMYK (print-press colour), which the PDF writer does not embed";
inline constexpr std::string_view jpeg_zero_size = "this JPEG reports a zero size, so it may be damaged";
inline constexpr std::string_view alpha_over_budget =
    "decoding this PNG would pass the 512 MiB allowed for the document's pictures with transparency, so it is not "
    "drawn; it is exported beside the PDF as its own file";
static_assert(limits::rasterimage_max_alpha_bytes_per_document == 512ull * 1024 * 1024,
              "the budget's reason quotes the limit");

std::string png_samples_text(unsigned depth) {
    return "this PNG uses " + std::to_string(depth) + "-bit samples, which the PDF writer does not embed";
}
std::string png_alpha_depth_text(unsigned depth) {
    return "this PNG combines transparency with " + std::to_string(depth) +
           "-bit samples, which the PDF writer does not embed";
}
std::string png_layout_text(unsigned colour_type) {
    return "this PNG uses colour layout " + std::to_string(colour_type) + ", which the PDF writer does not embed";
}
std::string png_inflate_text(const inflate::InflateError& error) {
    return "this PNG's image data would not decompress (" + inflate::debug_text(error) + "), so it may be damaged";
}
std::string png_filter_text(unsigned filter_type) {
    return "this PNG uses row filter " + std::to_string(filter_type) +
           ", which is not in the format's specification, so it may be damaged";
}
std::string jpeg_precision_text(unsigned precision) {
    return "this JPEG uses " + std::to_string(precision) + "-bit precision, which the PDF writer does not embed";
}
std::string jpeg_channels_text(unsigned components) {
    return "this JPEG has " + std::to_string(components) + " colour channels, which the PDF writer does not embed";
}

PictureResult refuse(std::string_view reason) { return fail(std::string(reason)); }

// Frees a buffer's memory now rather than at the end of the scope.
void release(ByteVec& buffer) { ByteVec().swap(buffer); }

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = int{a} + int{b} - int{c};
    const int pa = std::abs(p - int{a});
    const int pb = std::abs(p - int{b});
    const int pc = std::abs(p - int{c});
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// The prediction of filter type `type` for byte i of a row, from the left
// byte a, the byte above b and the byte above-left c.
std::uint8_t predict(unsigned type, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    switch (type) {
        case 1: return a;
        case 2: return b;
        case 3: return static_cast<std::uint8_t>((unsigned{a} + unsigned{b}) / 2);
        case 4: return paeth(a, b, c);
        default: return 0;
    }
}

// Filters one row with one filter type into `out` and returns its cost: the
// sum of the filtered bytes' magnitudes as signed bytes (128 counts 128).
// The first `bpp` bytes have no left neighbour (a = c = 0).
template <unsigned Type>
std::uint64_t filter_row_as(const std::uint8_t* row, const std::uint8_t* above, std::size_t stride, std::size_t bpp,
                            std::uint8_t* out) {
    std::uint64_t cost = 0;
    for (std::size_t i = 0; i < stride; ++i) {
        const std::uint8_t a = i >= bpp ? row[i - bpp] : 0;
        const std::uint8_t c = i >= bpp ? above[i - bpp] : 0;
        const auto d = static_cast<std::uint8_t>(row[i] - predict(Type, a, above[i], c));
        out[i] = d;
        cost += static_cast<unsigned>(std::abs(static_cast<int>(static_cast<std::int8_t>(d))));
    }
    return cost;
}

std::uint64_t filter_row(unsigned type, const std::uint8_t* row, const std::uint8_t* above, std::size_t stride,
                         std::size_t bpp, std::uint8_t* out) {
    switch (type) {
        case 0: return filter_row_as<0>(row, above, stride, bpp, out);
        case 1: return filter_row_as<1>(row, above, stride, bpp, out);
        case 2: return filter_row_as<2>(row, above, stride, bpp, out);
        case 3: return filter_row_as<3>(row, above, stride, bpp, out);
        default: return filter_row_as<4>(row, above, stride, bpp, out);
    }
}

// --- PNG ----------------------------------------------------------------------

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t colour_type = 0;
    std::uint8_t interlace = 0;
};

// The alpha path: decode, split into colour and alpha planes, re-encode each.
PictureResult png_with_alpha(ByteVec idat, const PngHeader& header, DecodeBudget& budget) {
    const bool grey = header.colour_type == png_grey_alpha;
    const unsigned bytes_per_pixel = grey ? 2 : 4;
    const unsigned colour_channels = grey ? 1 : 3;

    // Expected filtered size E = (width x bpp + 1) x height, checked in 64 bits.
    const std::uint64_t row_bytes = std::uint64_t{header.width} * bytes_per_pixel + 1;  // cannot overflow
    std::uint64_t expected = 0;
    if (__builtin_mul_overflow(row_bytes, std::uint64_t{header.height}, &expected)) return refuse(png_implausible);
    if (expected > limits::rasterimage_max_decoded_bytes) return refuse(too_large);
    // Decoding, splitting and recompressing a picture costs seconds per
    // hundred MiB, and a small file can hold many large pictures of one
    // colour: the document's pictures share one budget. A picture that
    // cannot fit in what is left is not decoded at all.
    if (expected > budget.left_bytes) return refuse(alpha_over_budget);
    const auto limit = static_cast<std::size_t>(expected);

    // Every attempt is charged what it decoded, failed ones too, each DEFLATE
    // block as at least its minimum charge, so image data of empty blocks
    // spends the budget as well.
    inflate::Budget attempts{budget.left_bytes};
    // Some writers store raw DEFLATE without the zlib wrapper; the second
    // attempt takes those. When the zlib header was accepted, the zlib
    // attempt's error is the one users see: the raw attempt would only
    // stumble over the two header bytes.
    auto inflated = inflate::inflate_zlib(idat, limit, attempts);
    budget.left_bytes = attempts.left;
    if (!inflated.ok()) {
        const inflate::InflateError zlib_error = inflated.error();
        inflated = inflate::inflate(idat, limit, attempts);
        budget.left_bytes = attempts.left;
        if (!inflated.ok()) {
            if (attempts.reached) return refuse(alpha_over_budget);
            const bool zlib_header_accepted = zlib_error != inflate::InflateError::bad_zlib_header();
            return fail(png_inflate_text(zlib_header_accepted ? zlib_error : inflated.error()));
        }
    }
    release(idat);
    ByteVec filtered = std::move(inflated.value());
    if (filtered.size() < limit) return refuse(png_short_data);

    auto unfiltered = detail::unfilter(filtered, header.width, header.height, bytes_per_pixel);
    release(filtered);
    if (!unfiltered.ok()) return fail(std::move(unfiltered.error()));
    ByteVec pixels = std::move(unfiltered.value());

    const std::size_t pixel_count = std::size_t{header.width} * header.height;
    ByteVec colour(pixel_count * colour_channels);
    ByteVec alpha(pixel_count);
    for (std::size_t k = 0; k < pixel_count; ++k) {
        const std::uint8_t* px = pixels.data() + k * bytes_per_pixel;
        for (unsigned ch = 0; ch < colour_channels; ++ch) colour[k * colour_channels + ch] = px[ch];
        alpha[k] = px[colour_channels];
    }
    release(pixels);

    PdfImage image;
    image.width = header.width;
    image.height = header.height;
    image.gray = grey;
    image.filter = FilterKind::FlatePng;
    image.alpha_filter = FilterKind::FlatePng;
    image.bits = 8;

    ByteVec colour_rows = detail::png_filter(colour, header.width, header.height, colour_channels);
    release(colour);
    image.data = deflate::deflate_zlib(colour_rows);
    release(colour_rows);

    ByteVec alpha_rows = detail::png_filter(alpha, header.width, header.height, 1);
    release(alpha);
    image.alpha = deflate::deflate_zlib(alpha_rows);
    return image;
}

}  // namespace

namespace detail {

// PNG layout: the 8-byte signature, then chunks of
//   length (u32 BE, data only) | type (4 bytes) | data | CRC (4 bytes, not checked)
// IHDR data: width u32 BE | height u32 BE | bit depth | colour type |
//   compression | filter method | interlace method.
PictureResult png(Bytes bytes, DecodeBudget& budget) {
    const std::uint64_t size = bytes.size();
    std::optional<PngHeader> header;
    ByteVec idat;
    std::uint64_t p = signature::png.size();
    for (;;) {
        const auto length = read_u32_be(bytes, p);
        if (!length) break;  // cannot happen: the walk only goes on while a chunk header fits
        const std::uint64_t data_start = p + png_chunk_header_len;
        const std::uint64_t data_end = data_start + *length;
        if (data_end > size) return refuse(png_truncated);
        const std::uint64_t type_at = p + 4;
        if (starts_with(bytes, type_at, png_ihdr)) {
            if (*length < png_ihdr_len) return refuse(png_header_short);
            PngHeader h;
            h.width = *read_u32_be(bytes, data_start);
            h.height = *read_u32_be(bytes, data_start + 4);
            h.bit_depth = bytes[data_start + 8];
            h.colour_type = bytes[data_start + 9];
            h.interlace = bytes[data_start + 12];
            header = h;  // a later IHDR replaces an earlier one
        } else if (starts_with(bytes, type_at, png_idat)) {
            // IDAT chunks need not be adjacent: all are joined in file order.
            idat.insert(idat.end(), bytes.begin() + static_cast<std::ptrdiff_t>(data_start),
                        bytes.begin() + static_cast<std::ptrdiff_t>(data_end));
        } else if (starts_with(bytes, type_at, png_iend)) {
            break;
        }
        // Go on only while the next chunk's length and type are there too; a
        // missing CRC or a cut-off last header ends the walk quietly.
        const std::uint64_t next = data_end + png_chunk_crc_len;
        if (next + png_chunk_header_len > size) break;
        p = next;
    }

    if (!header) return refuse(png_no_header);
    if (idat.empty()) return refuse(png_no_data);
    if (header->width == 0 || header->height == 0) return refuse(png_zero_size);
    if (header->interlace != 0) return refuse(png_interlaced);

    const unsigned depth = header->bit_depth;
    switch (header->colour_type) {
        case png_grey:
        case png_rgb: {
            const bool accepted = header->colour_type == png_grey
                                      ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                                      : (depth == 8 || depth == 16);
            if (!accepted) return fail(png_samples_text(depth));
            PdfImage image;
            image.data = std::move(idat);  // passed through, not inflated or tested
            image.width = header->width;
            image.height = header->height;
            image.gray = header->colour_type == png_grey;
            image.filter = FilterKind::FlatePng;
            image.alpha_filter = FilterKind::Flate;
            image.bits = header->bit_depth;
            return image;
        }
        case png_palette:
            return refuse(png_palette_text);
        case png_grey_alpha:
        case png_rgb_alpha:
            if (depth != 8) return fail(png_alpha_depth_text(depth));
            return png_with_alpha(std::move(idat), *header, budget);
        default:
            return fail(png_layout_text(header->colour_type));
    }
}

// JPEG layout: FF D8, then markers FF xx. Standalone markers (D0-D8, 01)
// carry nothing; the others are followed by a u16 BE segment length that
// counts itself. A start-of-frame segment holds, after its length, the
// precision (1 byte), height (u16 BE), width (u16 BE) and component count.
PictureResult jpeg(Bytes bytes) {
    const std::uint64_t size = bytes.size();
    std::uint64_t i = 2;
    // Each step moves i on by at least 1, so the scan ends.
    while (i + 4 <= size) {
        if (bytes[i] != jpeg_marker) {
            ++i;
            continue;
        }
        const std::uint8_t m = bytes[i + 1];
        if ((m >= 0xD0 && m <= jpeg_soi) || m == jpeg_tem) {
            i += 2;
        } else if (m == jpeg_marker) {
            ++i;  // a fill byte: the next FF starts the marker
        } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            // Start of frame, of any kind (baseline, progressive, lossless,
            // arithmetic, hierarchical): the first one decides.
            if (i + jpeg_frame_header_len > size) return refuse(jpeg_header_truncated);
            const unsigned precision = bytes[i + 4];
            const std::uint16_t height = *read_u16_be(bytes, i + 5);
            const std::uint16_t width = *read_u16_be(bytes, i + 7);
            const unsigned components = bytes[i + 9];
            if (precision != 8) return fail(jpeg_precision_text(precision));
            if (components == 4) return refuse(jpeg_cmyk);
            if (components != 1 && components != 3) return fail(jpeg_channels_text(components));
            if (height == 0 || width == 0) return refuse(jpeg_zero_size);
            PdfImage image;
            image.data.assign(bytes.begin(), bytes.end());
            image.width = width;
            image.height = height;
            image.gray = components == 1;
            image.filter = FilterKind::Dct;
            image.alpha_filter = FilterKind::Flate;
            image.bits = 8;
            return image;
        } else if (m == jpeg_sos) {
            break;
        } else {
            i += 2 + std::uint64_t{*read_u16_be(bytes, i + 2)};
        }
    }
    return refuse(jpeg_no_header);
}

Result<ByteVec, std::string> unfilter(Bytes filtered, std::uint32_t width, std::uint32_t height,
                                      unsigned bytes_per_pixel) {
    const std::uint64_t stride64 = std::uint64_t{width} * bytes_per_pixel;
    std::uint64_t needed = 0;
    if (__builtin_mul_overflow(stride64 + 1, std::uint64_t{height}, &needed) || needed > filtered.size())
        return fail(std::string(png_short_data));
    const auto stride = static_cast<std::size_t>(stride64);
    const std::size_t bpp = bytes_per_pixel;
    ByteVec out(stride * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = filtered.data() + y * (stride + 1);
        const unsigned type = in[0];
        if (type > png_max_filter_type) return fail(png_filter_text(type));
        ++in;
        std::uint8_t* row = out.data() + y * stride;
        const std::uint8_t* above = y == 0 ? nullptr : row - stride;
        for (std::size_t i = 0; i < stride; ++i) {
            const std::uint8_t a = i >= bpp ? row[i - bpp] : 0;
            const std::uint8_t b = above ? above[i] : 0;
            const std::uint8_t c = above && i >= bpp ? above[i - bpp] : 0;
            row[i] = static_cast<std::uint8_t>(in[i] + predict(type, a, b, c));
        }
    }
    return out;
}

ByteVec png_filter(Bytes pixels, std::uint32_t width, std::uint32_t height, unsigned bytes_per_pixel) {
    const std::size_t stride = std::size_t{width} * bytes_per_pixel;
    ByteVec out;
    out.reserve((stride + 1) * height);
    ByteVec trial(stride);
    ByteVec best(stride);
    const ByteVec zero_row(stride, 0);  // the row above the first row
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels.data() + y * stride;
        const std::uint8_t* above = y == 0 ? zero_row.data() : row - stride;
        std::uint64_t best_cost = 0;
        unsigned best_type = 0;
        for (unsigned type = 0; type <= png_max_filter_type; ++type) {
            const std::uint64_t cost = filter_row(type, row, above, stride, bytes_per_pixel, trial.data());
            // A later type wins only when strictly cheaper.
            if (type == 0 || cost < best_cost) {
                best_cost = cost;
                best_type = type;
                best.swap(trial);
            }
        }
        out.push_back(static_cast<std::uint8_t>(best_type));
        out.insert(out.end(), best.begin(), best.end());
    }
    return out;
}

}  // namespace detail

PictureResult embeddable(Bytes bytes) {
    DecodeBudget budget;
    return embeddable(bytes, budget);
}

PictureResult embeddable(Bytes bytes, DecodeBudget& budget) {
    if (bytes.size() < min_picture_bytes) return refuse(too_short);
    if (starts_with(bytes, signature::png)) return detail::png(bytes, budget);
    if (bytes[0] == jpeg_marker && bytes[1] == jpeg_soi) return detail::jpeg(bytes);
    return refuse(other_format);
}

}  // namespace korvane::rasterimage
