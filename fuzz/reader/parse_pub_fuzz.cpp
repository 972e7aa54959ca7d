// Feeds arbitrary bytes to the Publisher reader: as a whole file, and the
// same bytes straight to the text store and layout directory readers, which
// a compound-file wrapper would otherwise shield from most mutations.
// Checks the document's invariants on the way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/mspub/contents.hpp"
#include "reader/mspub/pub.hpp"
#include "reader/mspub/quill.hpp"

namespace {

void check_stories(const std::vector<korvane::mspub::Story>& stories, std::size_t font_count) {
    for (const auto& story : stories) {
        for (const auto& run : story.runs) {
            // A run covers part of its story, and names a real font.
            if (run.length == 0 || run.length > story.text.size()) __builtin_trap();
            if (run.font && *run.font >= font_count) __builtin_trap();
            if (run.alignment > korvane::mspub::alignment_none) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const korvane::Bytes bytes(data, size);

    const auto doc = korvane::mspub::parse_pub(bytes);
    if (doc) {
        check_stories(doc->stories, doc->fonts.size());
        for (const auto& font : doc->fonts)
            if (font.empty()) __builtin_trap();
    }

    std::vector<std::string> notes;
    const auto quill = korvane::mspub::parse_quill(bytes, notes);
    check_stories(quill.stories, quill.fonts.size());

    const auto layout = korvane::mspub::parse_contents_structure(bytes, (size & 1) != 0, notes);
    std::size_t positioned = 0;
    for (const auto& frame : layout.frames) positioned += frame.rect ? 1 : 0;
    if (layout.unpositioned_frame_count != layout.frames.size() - positioned) __builtin_trap();
    if (layout.page_chunk_count && *layout.page_chunk_count != layout.pages.size()) __builtin_trap();
    return 0;
}
