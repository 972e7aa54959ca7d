// The document model of the Publisher reader: everything `parse_pub`
// recovers from one ".pub" file, and the error value that refuses a file.
//
// A PubDocument owns all its data (texts, lists, picture bytes); nothing in
// it points into the input buffer. Lengths on the page are in EMU, 914,400
// to the inch. Story text is kept as UTF-16 code units, because run lengths
// and every later slicing of a story count UTF-16 units.
//
// The readers that fill each field:
//   quill.hpp     stories, fonts
//   contents.hpp  page_chunk_count, pages, frames, page size, item counts
//   escher.hpp    frames (when it can place them), fill_blip_ids
//   delay.hpp     images, undecoded_images
// A field whose reader found nothing keeps its empty value: an empty list,
// absent, 0 or false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::mspub {

// The refusal of a file. Only parse_pub produces it.
struct PubParseError {
    enum class Kind : std::uint8_t {
        // Not a Publisher document, or a Publisher format out of scope.
        Unsupported = 0,
        // The compound-file reader rejected the container.
        Unreadable = 1,
    };

    Kind kind = Kind::Unsupported;
    std::string message;

    [[nodiscard]] static PubParseError unsupported(std::string text) { return {Kind::Unsupported, std::move(text)}; }
    [[nodiscard]] static PubParseError unreadable(std::string text) { return {Kind::Unreadable, std::move(text)}; }

    friend bool operator==(const PubParseError&, const PubParseError&) = default;
};

// A red, green, blue triple.
struct RgbColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const RgbColour&, const RgbColour&) = default;
};

// Paragraph alignment of a run.
inline constexpr std::uint8_t alignment_left = 0;
inline constexpr std::uint8_t alignment_centre = 1;
inline constexpr std::uint8_t alignment_right = 2;
inline constexpr std::uint8_t alignment_justify = 3;
inline constexpr std::uint8_t alignment_none = 4;  // no alignment decoded

// One styled run of a story. Runs carry no start position: a story's runs
// follow the order of the character-format table and cover the story one
// after another only where that table does.
struct CharRun {
    std::optional<std::size_t> font;   // index into PubDocument::fonts, always valid when present
    std::optional<float> size;         // points
    std::size_t length = 0;            // UTF-16 units of the story covered
    std::optional<RgbColour> colour;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::uint8_t alignment = alignment_none;  // 0 left, 1 centre, 2 right, 3 justify, 4 none

    friend bool operator==(const CharRun&, const CharRun&) = default;
};

// One text flow of the Quill store.
struct Story {
    // The story's UTF-16 units as stored (unpaired surrogates become U+FFFD);
    // never trimmed, so paragraph marks, NUL and other controls stay.
    std::u16string text;
    std::vector<CharRun> runs;
    std::optional<std::uint32_t> id;  // from the story-id table

    friend bool operator==(const Story&, const Story&) = default;
};

// One page chunk of the layout directory.
struct PageStructure {
    std::vector<std::uint32_t> shape_ids;
    std::optional<std::string> name;  // UTF-8 without controls, trimmed, never empty when present
    bool is_master = false;           // a master (background) page

    friend bool operator==(const PageStructure&, const PageStructure&) = default;
};

enum class FrameKind : std::uint8_t {
    Text = 0,
    Table = 1,
    Picture = 2,
    Shape = 3,
};

// A rectangle in EMU. Width is right - left, height bottom - top.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// One frame on a page.
struct FrameRecord {
    // Index of the frame's page counted among the non-master pages only.
    std::optional<std::size_t> page;
    std::optional<std::uint64_t> picture_id;  // blip id of the picture shown
    std::optional<std::uint32_t> text_id;     // link to Story::id
    std::optional<Rect> rect;                 // EMU, page origin at the top left
    FrameKind kind = FrameKind::Shape;

    friend bool operator==(const FrameRecord&, const FrameRecord&) = default;
};

enum class ImageKind : std::uint8_t {
    Png = 0,
    Jpeg = 1,
    Tiff = 2,
    Bmp = 3,  // rebuilt from a device-independent bitmap
    Wmf = 4,
    Emf = 5,
    Pict = 6,
    Gif = 7,  // stored in a PNG (or other raster) record; see delay.hpp
};

// True for the metafile kinds (WMF, EMF, PICT).
[[nodiscard]] constexpr bool is_metafile(ImageKind kind) noexcept {
    return kind == ImageKind::Wmf || kind == ImageKind::Emf || kind == ImageKind::Pict;
}

// One decoded picture: the complete file to export.
struct ExtractedImage {
    std::vector<std::uint8_t> bytes;
    std::size_t record = 0;  // 1-based number among the stream's picture records
    ImageKind kind = ImageKind::Png;

    friend bool operator==(const ExtractedImage&, const ExtractedImage&) = default;
};

// A picture record that was not exported, with the reason shown to the user.
struct UndecodedImage {
    std::string label;   // e.g. "PNG image (record 3)"
    std::string reason;
    std::size_t record = 0;  // 1-based, numbered like ExtractedImage::record

    friend bool operator==(const UndecodedImage&, const UndecodedImage&) = default;
};

// What the delay-stream reader returns.
struct ExtractedImages {
    std::vector<ExtractedImage> images;
    std::vector<UndecodedImage> undecoded;

    friend bool operator==(const ExtractedImages&, const ExtractedImages&) = default;
};

struct PubDocument {
    // Layout-trailer entries of chunk type 0x43 (page chunks); absent when
    // the layout trailer was not located.
    std::optional<std::size_t> page_chunk_count;
    // One per page chunk, in trailer order.
    std::vector<PageStructure> pages;
    // The text stories of the Quill store; empty when there is none.
    std::vector<Story> stories;
    // Font names of the Quill store, UTF-8, non-empty, in record order.
    std::vector<std::string> fonts;
    // Pictures decoded from the delay stream.
    std::vector<ExtractedImage> images;
    // Picture records that were not exported, each with its reason.
    std::vector<UndecodedImage> undecoded_images;
    // Frames from the layout trailer, replaced by the drawing-stream frames
    // when the drawing reader places at least one with a rectangle.
    std::vector<FrameRecord> frames;
    // Picture ids used as shape fills.
    std::vector<std::uint64_t> fill_blip_ids;
    // Damage and recovery notes, one plain sentence each, in the order found.
    std::vector<std::string> notes;
    // Page size in EMU: the block's 32 bits as stored, read as signed.
    std::optional<std::int32_t> page_width;
    std::optional<std::int32_t> page_height;
    // Trailer entries of chunk types 1, 16, 32, 48 and 49 (shape and table items).
    std::size_t layout_item_count = 0;
    // Trailer entries of chunk type 16 (tables).
    std::size_t table_item_count = 0;
    // Trailer entries of chunk type 48 (grouped-shape holders).
    std::size_t group_item_count = 0;
    // Frames that have no rectangle.
    std::size_t unpositioned_frame_count = 0;
    // The Contents version marker is 0x2C (Publisher 2002-2019); false for
    // 0x22 (Publisher 2000).
    bool is_2002_or_later = false;

    friend bool operator==(const PubDocument&, const PubDocument&) = default;
};

}  // namespace korvane::mspub
