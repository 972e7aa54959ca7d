// Feeds arbitrary bytes straight to the drawing-stream and delay-stream
// readers (inside a whole document a compound-file wrapper would shield them
// from most mutations) and checks what they return.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reader/mspub/delay.hpp"
#include "reader/mspub/escher.hpp"

namespace {

void check_drawings(const std::vector<korvane::mspub::EscherDrawing>& drawings, std::size_t size) {
    using namespace korvane::mspub;
    // Each shape needs at least its own 8-byte container header.
    std::size_t shapes = 0;
    for (const EscherDrawing& d : drawings) {
        if (d.shapes.empty()) __builtin_trap();
        shapes += d.shapes.size();
        for (const EscherShape& s : d.shapes) {
            if (s.client_anchor && (s.client_anchor->left >= s.client_anchor->right ||
                                    s.client_anchor->top >= s.client_anchor->bottom))
                __builtin_trap();
        }
    }
    if (shapes > size / 8) __builtin_trap();

    // Place them on a Letter page with two pages whose shape ids are small
    // numbers, so client data ids from the input can match.
    PubDocument doc;
    doc.page_width = 7772400;
    doc.page_height = 10058400;
    doc.layout_item_count = size % 7;
    doc.pages = {PageStructure{{1, 2, 3}, std::nullopt, true}, PageStructure{{1, 4}, std::nullopt, false},
                 PageStructure{{5, 6, 7, 8}, std::nullopt, false}};
    std::vector<std::string> notes;
    const std::size_t placed = merge_escher_geometry(doc, drawings, notes);
    if (!std::is_sorted(doc.fill_blip_ids.begin(), doc.fill_blip_ids.end())) __builtin_trap();
    if (std::adjacent_find(doc.fill_blip_ids.begin(), doc.fill_blip_ids.end()) != doc.fill_blip_ids.end())
        __builtin_trap();
    if (placed == 0) {
        if (!doc.frames.empty()) __builtin_trap();
        return;
    }
    std::size_t with_rect = 0;
    for (const FrameRecord& f : doc.frames) {
        if (f.rect) ++with_rect;
        // Two non-master pages: index 0 or 1, or absent for a shape no page lists.
        if (f.page && *f.page > 1) __builtin_trap();
        if (f.rect && (f.rect->left > f.rect->right || f.rect->top > f.rect->bottom)) __builtin_trap();
    }
    if (with_rect != placed || doc.unpositioned_frame_count != doc.frames.size() - with_rect) __builtin_trap();
}

void check_pictures(const korvane::mspub::ExtractedImages& out) {
    using namespace korvane::mspub;
    if (out.images.size() > 4096) __builtin_trap();
    std::vector<std::size_t> records;
    for (const ExtractedImage& image : out.images) {
        // Nothing is exported empty: a metafile that inflates to nothing is
        // listed as not exported.
        if (image.bytes.empty()) __builtin_trap();
        // A BMP is either rebuilt from a DIB or kept as stored because its own
        // signature names BMP, whatever its record type says; both begin "BM".
        // So does a GIF kept as stored begin with its signature.
        if (image.kind == ImageKind::Bmp && (image.bytes.size() < 2 || image.bytes[0] != 'B' || image.bytes[1] != 'M'))
            __builtin_trap();
        if (image.kind == ImageKind::Gif && (image.bytes.size() < 6 || std::memcmp(image.bytes.data(), "GIF8", 4) != 0))
            __builtin_trap();
        records.push_back(image.record);
    }
    for (const UndecodedImage& u : out.undecoded) {
        if (u.label.empty() || u.reason.empty()) __builtin_trap();
        records.push_back(u.record);
    }
    // Every picture record is numbered once, from 1.
    std::sort(records.begin(), records.end());
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i] != i + 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const korvane::Bytes bytes(data, size);
    check_drawings(korvane::mspub::parse_escher_drawings(bytes), size);
    std::vector<std::string> notes;
    check_pictures(korvane::mspub::parse_escher_delay(bytes, notes));
    return 0;
}
