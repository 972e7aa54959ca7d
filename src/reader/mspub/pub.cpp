/*
 * Reads a Publisher file by opening the compound file, checking the Contents stream's signature
 * and version marker, then running the sub-readers on their streams: text store, layout directory,
 * drawing geometry, pictures. Only the compound-file, Contents and marker checks refuse a file.
 * Once they pass, every sub-reader appends to the same `doc.notes`, so the notes follow the call
 * order. The drawing merge must follow the layout copy because it reads and replaces what the
 * layout filled in.
 */
#include "reader/mspub/pub.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "common/hex.hpp"
#include "reader/cfb.hpp"
#include "reader/mspub/contents.hpp"
#include "reader/mspub/delay.hpp"
#include "reader/mspub/escher.hpp"
#include "reader/mspub/quill.hpp"

namespace korvane::mspub {
namespace {

// The Contents stream starts E8 AC <version marker> 00.
inline constexpr std::uint8_t signature_0 = 0xE8;
inline constexpr std::uint8_t signature_1 = 0xAC;
inline constexpr std::uint8_t signature_3 = 0x00;
inline constexpr std::uint8_t marker_publisher_2000 = 0x22;
inline constexpr std::uint8_t marker_publisher_2002 = 0x2C;  // 2002 to 2019

inline constexpr std::string_view refusal_unreadable = "unreadable OLE2/CFB container: ";
inline constexpr std::string_view refusal_no_contents =
    "OLE2 container has no Contents stream; this does not look like a Microsoft Publisher document";
inline constexpr std::string_view refusal_signature =
    "Contents stream does not carry the Publisher signature; this OLE2 file is probably another Office format";
inline constexpr std::string_view refusal_publisher_97 =
    "Publisher 97 document detected (no Quill text store); Publisher 97/98 use an earlier, out-of-scope format";

inline constexpr std::string_view note_no_quill = "Quill text store missing or unreadable; no text could be recovered.";
inline constexpr std::string_view note_no_rectangles =
    "The drawing stream carried no decodable frame rectangles for this file; shapes are listed rather than "
    "positioned.";

std::string refusal_marker(std::uint8_t marker) {
    return "unrecognized Publisher version marker 0x" + hex_upper(marker, 2) + "; only Publisher 2000\u20132019 are in scope";
}

// The view borrows the vector's storage, so it is only valid while that stream vector lives; each
// stream here outlives its sub-reader call.
Bytes view(const std::vector<std::uint8_t>& v) { return Bytes(v.data(), v.size()); }

}  // namespace

Result<PubDocument, PubParseError> parse_pub(Bytes bytes) {
    auto parsed = cfb::Cfb::parse(bytes);
    if (!parsed) return fail(PubParseError::unreadable(std::string(refusal_unreadable) + parsed.error()));
    const cfb::Cfb& container = parsed.value();

    const auto contents = container.stream({"Contents"});
    if (!contents) return fail(PubParseError::unsupported(std::string(refusal_no_contents)));
    const std::vector<std::uint8_t>& c = *contents;
    // The size test comes first so the byte indexing stays in range; byte 2 is left for the
    // version switch below.
    if (c.size() < 4 || c[0] != signature_0 || c[1] != signature_1 || c[3] != signature_3)
        return fail(PubParseError::unsupported(std::string(refusal_signature)));

    // Fetched before the marker is looked at: a Publisher 2000 marker without
    // a text store is the mark of a Publisher 97 or 98 file.
    const auto quill = container.stream({"Quill", "QuillSub", "CONTENTS"});

    PubDocument doc;
    // Only the 2000 marker needs the text store to tell it apart from Publisher 97/98; a 2002
    // marker with no text store still reads, with the missing-text note.
    switch (c[2]) {
        case marker_publisher_2000:
            if (!quill) return fail(PubParseError::unsupported(std::string(refusal_publisher_97)));
            doc.is_2002_or_later = false;
            break;
        case marker_publisher_2002:
            doc.is_2002_or_later = true;
            break;
        default:
            return fail(PubParseError::unsupported(refusal_marker(c[2])));
    }

    if (quill) {
        QuillContent text = parse_quill(view(*quill), doc.notes);
        doc.stories = std::move(text.stories);
        doc.fonts = std::move(text.fonts);
    } else {
        doc.notes.emplace_back(note_no_quill);
    }

    // The layout reader is told the version because it reads the Contents stream differently for
    // 2002 and later.
    ContentsLayout layout = parse_contents_structure(view(c), doc.is_2002_or_later, doc.notes);
    doc.page_chunk_count = layout.page_chunk_count;
    doc.pages = std::move(layout.pages);
    doc.frames = std::move(layout.frames);
    doc.page_width = layout.page_width;
    doc.page_height = layout.page_height;
    doc.layout_item_count = layout.layout_item_count;
    doc.table_item_count = layout.table_item_count;
    doc.group_item_count = layout.group_item_count;
    doc.unpositioned_frame_count = layout.unpositioned_frame_count;

    // `placed` counts installed frames with a rectangle. When it is 0, the layout's frames and
    // unpositioned count stay as copied above.
    if (const auto drawing = container.stream({"Escher", "EscherStm"})) {
        const std::vector<EscherDrawing> drawings = parse_escher_drawings(view(*drawing), &doc.notes);
        const std::size_t placed = merge_escher_geometry(doc, drawings, doc.notes);
        // The no-rectangles note is only added when the layout counted items that could have been
        // positioned.
        if (placed == 0 && doc.layout_item_count > 0) doc.notes.emplace_back(note_no_rectangles);
    }

    // The pictures come from a separate stream and do not depend on the drawing merge above.
    if (const auto pictures = container.stream({"Escher", "EscherDelayStm"})) {
        ExtractedImages images = parse_escher_delay(view(*pictures), doc.notes);
        doc.images = std::move(images.images);
        doc.undecoded_images = std::move(images.undecoded);
    }
    return doc;
}

}  // namespace korvane::mspub
