// Picture embedding for the PDF: decides whether the bytes of one stored
// picture can be drawn by the PDF writer, and prepares them if so.
//
// Nothing is re-encoded lossily. A JPEG passes through byte for byte; a grey
// or RGB PNG passes through as its own compressed image data, which the PDF
// decodes with PNG predictors. Only an 8-bit PNG with an alpha channel is
// decoded: inflated, unfiltered, split into a colour plane and an alpha plane,
// and each plane is filtered again and compressed with the engine's own
// compressor. Everything else is refused with a one-sentence reason, which
// the caller lists on the PDF's notes page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_reader.hpp"
#include "common/limits.hpp"
#include "common/result.hpp"
#include "formats/pdf.hpp"

namespace korvane::rasterimage {

// What the PNGs with transparency of one document may still decode: that
// path inflates, unfilters and recompresses each picture whole, so the
// pictures of a document share one budget. Make one per document and hand
// it to every embeddable call for that document.
struct DecodeBudget {
    std::uint64_t left_bytes = limits::rasterimage_max_alpha_bytes_per_document;
};

// A PdfImage ready for the PDF writer, or the reason (a lower-case sentence
// without a final full stop) why the picture is not drawn. Input under 16
// bytes, or neither PNG nor JPEG by its signature, is refused; see the .cpp
// for every reason text. Reads no file; `bytes` is borrowed for the call. A
// PNG with transparency is decoded to at most
// `limits::rasterimage_max_decoded_bytes` of filtered data (larger ones are
// refused) and charged to `budget`: what its decoding cost, failed attempts
// included, each DEFLATE block as at least limits::inflate_min_block_charge
// bytes. A picture whose filtered data is larger than what the budget has
// left, or whose decoding the budget stops, is refused with the budget's
// reason. Pass-through data (JPEG, grey or RGB PNG) costs nothing and is
// not validated past its headers.
[[nodiscard]] Result<pdf::PdfImage, std::string> embeddable(Bytes bytes, DecodeBudget& budget);
// The same for a picture on its own, with a fresh budget.
[[nodiscard]] Result<pdf::PdfImage, std::string> embeddable(Bytes bytes);

namespace detail {

// The two paths of `embeddable`, each given the whole input.
[[nodiscard]] Result<pdf::PdfImage, std::string> png(Bytes bytes, DecodeBudget& budget);
[[nodiscard]] Result<pdf::PdfImage, std::string> jpeg(Bytes bytes);

// Reverses PNG filtering (method 0, types 0-4) of 8-bit samples: `filtered`
// holds `height` rows of one filter-type byte and width x bytes_per_pixel
// bytes. Returns the packed rows without filter bytes, or the reason for the
// first filter type above 4 (or for input shorter than the rows need).
[[nodiscard]] Result<std::vector<std::uint8_t>, std::string> unfilter(Bytes filtered, std::uint32_t width,
                                                                     std::uint32_t height, unsigned bytes_per_pixel);

// PNG-filters packed 8-bit rows (`pixels` holds at least width x
// bytes_per_pixel x height bytes), choosing per row the filter type with the
// least sum of absolute differences; ties keep the lower type.
[[nodiscard]] std::vector<std::uint8_t> png_filter(Bytes pixels, std::uint32_t width, std::uint32_t height,
                                                   unsigned bytes_per_pixel);

}  // namespace detail
}  // namespace korvane::rasterimage
