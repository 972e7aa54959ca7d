#include "recovery/layout.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/limits.hpp"
#include "formats/rasterimage.hpp"
#include "recovery/text_export.hpp"

namespace korvane {
namespace {

using mspub::FrameKind;
using mspub::FrameRecord;
using mspub::ImageKind;

constexpr double a4_width_pt = 595.28;
constexpr double a4_height_pt = 841.89;
constexpr double emu_per_inch = 914400.0;

constexpr const char* page_note =
    "This page is a layout map, not a picture of your document. Each rectangle is where a\n"
    "frame sat on the page. Recovered photographs are drawn in their own frames and are\n"
    "also saved as separate image files. Fonts, sizes, bold/italic and colours are\n"
    "not reproduced. Anything we could not rebuild is listed on the notes page at the end.";
constexpr const char* shape_caption = "frame - contents not decoded";
constexpr const char* text_budget_line =
    "text frame whose text is not drawn in the PDF because the text frames before it already carry 64 MiB of text; "
    "its text is in the ";
static_assert(limits::layout_max_text_frame_bytes == 64ull * 1024 * 1024, "the text-budget line quotes the limit");

constexpr const char* reason_missing = "the stored picture this frame points to could not be read out of the file";
constexpr const char* reason_fill =
    "it is used as a shape's pattern/texture fill, not as a picture in a frame of its own; shape fills and patterns "
    "are not reconstructed";
constexpr const char* reason_off_page =
    "the only frame displaying it sat outside the page area (Publisher's off-page workspace), so drawing it would have "
    "put it past the page edge where you could never see it";
constexpr const char* reason_beyond =
    "the only frame displaying it was registered to a page structure beyond the pages this document has";
constexpr const char* reason_no_page =
    "the only frame displaying it had no decodable page in this document of several pages, so there is no page it "
    "could honestly be drawn on";
constexpr const char* reason_no_position =
    "the only frame displaying it had no decodable position, so there is nowhere on the page it could honestly be drawn";
constexpr const char* reason_no_frame =
    "no frame in this document displays it: it is stored inside the file but unused by the layout";

double emu_to_points(std::int32_t emu) { return static_cast<double>(emu) / emu_per_inch * 72.0; }

// right - left of two 32-bit coordinates, wrapping as 32-bit two's
// complement (done in unsigned arithmetic, so no overflow is undefined).
std::int32_t wrapping_difference(std::int32_t high, std::int32_t low) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low));
}

// A story as its text frames draw it: its paragraphs and how far the frames
// linked to it have taken them.
struct StoryFlow {
    const mspub::Story* story = nullptr;
    std::size_t number = 0;  // from 1, its place among the document's stories
    std::vector<std::string> paragraphs;
    std::size_t paragraph = 0;    // the first paragraph not wholly taken
    std::size_t offset = 0;       // the byte of that paragraph where its untaken rest starts
    std::size_t lines_taken = 0;  // by all frames so far
    double last_width = 0;        // the width of the last frame linked to the story
};

// The next lines of the story for a frame `width` points wide with room for
// `room` lines. The rest of the paragraph the frame starts in is broken anew
// for its width, so each line fits the frame that draws it; a line that
// cannot fit at all (the frame is narrower than one of its characters) ends
// the frame's share and waits for the next frame.
std::vector<std::string> take_lines(StoryFlow& flow, double width, std::size_t room) {
    flow.last_width = width;
    std::vector<std::string> lines;
    while (lines.size() < room && flow.paragraph < flow.paragraphs.size()) {
        const std::string_view text = flow.paragraphs[flow.paragraph];
        const pdf::LineSpan span = pdf::next_text_frame_line(text, flow.offset, width);
        const std::string_view line = text.substr(flow.offset, span.end - flow.offset);
        if (!pdf::text_frame_line_fits(line, width)) break;
        lines.emplace_back(line);
        // Every line but an empty paragraph's takes a character, so this ends.
        if (span.next >= text.size()) {
            ++flow.paragraph;
            flow.offset = 0;
        } else {
            flow.offset = span.next;
        }
    }
    flow.lines_taken += lines.size();
    return lines;
}

// How many lines of the story no frame took, broken for the last frame
// linked to it.
std::size_t remaining_lines(const StoryFlow& flow) {
    std::size_t count = 0;
    std::size_t offset = flow.offset;
    for (std::size_t p = flow.paragraph; p < flow.paragraphs.size(); ++p, offset = 0) {
        const std::string_view text = flow.paragraphs[p];
        do {
            offset = pdf::next_text_frame_line(text, offset, flow.last_width).next;
            ++count;
        } while (offset < text.size());
    }
    return count;
}

// The pages laid out: the non-master pages, at most limits::layout_max_pages;
// a document without any has one.
std::size_t layout_page_count(const mspub::PubDocument& document) {
    const auto non_master = static_cast<std::size_t>(
        std::count_if(document.pages.begin(), document.pages.end(), [](const auto& p) { return !p.is_master; }));
    return std::max<std::size_t>(std::min(non_master, limits::layout_max_pages), 1);
}

// The page a frame whose page is unknown is drawn on: the only page of a
// one-page document, or, of several, the only page that lists shapes (which
// its frames are then on). Otherwise nullopt: any page would be a guess.
std::optional<std::size_t> page_of_pageless_frames(const mspub::PubDocument& document) {
    if (layout_page_count(document) == 1) return 0;
    std::optional<std::size_t> listing;
    std::size_t index = 0;  // among the non-master pages
    for (const auto& page : document.pages) {
        if (page.is_master) continue;
        if (!page.shape_ids.empty()) {
            if (listing) return std::nullopt;
            listing = index;
        }
        ++index;
    }
    return listing;
}

struct PlacedFrame {
    std::size_t page = 0;
    double x = 0, y = 0, w = 0, h = 0;
    const FrameRecord* frame = nullptr;
};

// The picture a frame draws: only a picture frame draws one. A text frame
// may name a picture too, but shows its text.
std::optional<std::uint64_t> drawn_picture_id(const FrameRecord& frame) {
    if (frame.kind != FrameKind::Picture) return std::nullopt;
    return frame.picture_id;
}

// Reading order of two frames on one page: a frame wholly left of the other
// comes first; of two that overlap horizontally, the higher one. Frames at
// the same height that overlap are ordered neither way.
bool reads_before(const PlacedFrame& a, const PlacedFrame& b) {
    if (a.x + a.w <= b.x) return true;
    if (b.x + b.w <= a.x) return false;
    return a.y < b.y;
}

// `frames` (in placement order) in reading order: by page, and on one page
// in an order that respects every pair reads_before orders. Each step takes
// the first frame in placement order that no remaining frame must precede;
// where the pairs form a loop, no frame qualifies and the first remaining
// one is taken. Pages holding more than limits::layout_max_reading_order_frames
// frames of one story keep the placement order, as the pairs are quadratic.
void order_for_reading(std::vector<const PlacedFrame*>& frames) {
    std::stable_sort(frames.begin(), frames.end(),
                     [](const PlacedFrame* a, const PlacedFrame* b) { return a->page < b->page; });
    for (auto first = frames.begin(); first != frames.end();) {
        const auto last = std::find_if(first, frames.end(), [&](const PlacedFrame* f) { return f->page != (*first)->page; });
        const auto n = static_cast<std::size_t>(last - first);
        if (n > 1 && n <= limits::layout_max_reading_order_frames) {
            const std::vector<const PlacedFrame*> page(first, last);
            std::vector<std::size_t> before(n, 0);  // remaining frames that must precede each
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j)
                    if (i != j && reads_before(*page[i], *page[j])) ++before[j];
            std::vector<bool> taken(n, false);
            for (auto out = first; out != last; ++out) {
                std::size_t next = n;
                for (std::size_t i = 0; i < n && next == n; ++i)
                    if (!taken[i] && before[i] == 0) next = i;
                for (std::size_t i = 0; i < n && next == n; ++i)
                    if (!taken[i]) next = i;
                taken[next] = true;
                *out = page[next];
                for (std::size_t j = 0; j < n; ++j)
                    if (!taken[j] && reads_before(*page[next], *page[j])) --before[j];
            }
        }
        first = last;
    }
}

}  // namespace

std::string_view frame_kind_label(FrameKind kind) noexcept {
    switch (kind) {
        case FrameKind::Text: return "text frame";
        case FrameKind::Table: return "table";
        case FrameKind::Picture: return "picture";
        case FrameKind::Shape: return "shape";
    }
    return "shape";
}

std::string_view picture_kind_label(ImageKind kind) noexcept {
    switch (kind) {
        case ImageKind::Png: return "PNG";
        case ImageKind::Jpeg: return "JPEG";
        case ImageKind::Tiff: return "TIFF";
        case ImageKind::Bmp: return "BMP (rebuilt from embedded DIB)";
        case ImageKind::Wmf: return "WMF (decompressed metafile)";
        case ImageKind::Emf: return "EMF (decompressed metafile)";
        case ImageKind::Pict: return "PICT (decompressed metafile)";
        case ImageKind::Gif: return "GIF";
    }
    return "PNG";
}

std::string_view picture_extension(ImageKind kind) noexcept {
    switch (kind) {
        case ImageKind::Png: return "png";
        case ImageKind::Jpeg: return "jpg";
        case ImageKind::Tiff: return "tif";
        case ImageKind::Bmp: return "bmp";
        case ImageKind::Wmf: return "wmf";
        case ImageKind::Emf: return "emf";
        case ImageKind::Pict: return "pict";
        case ImageKind::Gif: return "gif";
    }
    return "bin";
}

std::string picture_file_suffix(std::size_t number, ImageKind kind) {
    std::string digits = std::to_string(number);
    if (digits.size() < 2) digits.insert(digits.begin(), '0');
    return "-img" + digits + "." + std::string(picture_extension(kind));
}

namespace {

// The layout of `document`, with no page when nothing could be placed; the
// notes-page lists are filled either way.
pdf::LayoutRender lay_out(const mspub::PubDocument& document, std::string_view format_label, bool plain_text_written) {
    // Lines that send the reader to the text exports name only those written.
    const std::string rtf_docx_exports =
        plain_text_written ? "RTF, DOCX and plain-text exports" : "RTF and DOCX exports";

    // 1. Positioned frames. Without any, no page is made below.
    std::vector<const FrameRecord*> positioned;
    for (const auto& frame : document.frames)
        if (frame.rect) positioned.push_back(&frame);

    // 2. Page size.
    double page_width = a4_width_pt, page_height = a4_height_pt;
    if (auto size = known_page_size(document)) {
        page_width = emu_to_points(size->width);
        page_height = emu_to_points(size->height);
    }

    // 3. Page count.
    const std::size_t page_count = layout_page_count(document);
    const std::optional<std::size_t> pageless_page = page_of_pageless_frames(document);
    std::vector<std::size_t> frames_per_page(page_count, 0);

    pdf::LayoutRender layout;
    layout.title = std::string(format_label);

    // 4. Placement.
    std::vector<PlacedFrame> placed;
    std::vector<std::uint64_t> off_page_ids, beyond_page_ids;
    std::vector<std::uint64_t> pageless_ids;
    for (const FrameRecord* frame : positioned) {
        const std::optional<std::uint64_t> picture_id = drawn_picture_id(*frame);
        // A frame whose page is unknown is on the only page that can hold
        // it; where none is the only one, it is listed.
        if (!frame->page && !pageless_page) {
            layout.unplaced.push_back(std::string(frame_kind_label(frame->kind)) +
                                      " whose page could not be decoded on this file");
            if (picture_id) pageless_ids.push_back(*picture_id);
            continue;
        }
        const std::size_t p = frame->page ? *frame->page : *pageless_page;
        if (p >= page_count) {
            if (picture_id) beyond_page_ids.push_back(*picture_id);
            continue;
        }
        ++frames_per_page[p];
        const auto& r = *frame->rect;
        const double x = emu_to_points(r.left), y = emu_to_points(r.top);
        const double w = std::max(emu_to_points(wrapping_difference(r.right, r.left)), 1.0);
        const double h = std::max(emu_to_points(wrapping_difference(r.bottom, r.top)), 1.0);
        if (x + w <= 0 || y + h <= 0 || x >= page_width || y >= page_height) {
            layout.unplaced.push_back(std::string(frame_kind_label(frame->kind)) +
                                      " that sat outside the page area (Publisher's off-page workspace)");
            ++layout.off_page_frames;
            if (picture_id) off_page_ids.push_back(*picture_id);
            continue;
        }
        placed.push_back({p, x, y, w, h, frame});
    }

    // 5. Framed pictures: each distinct id once, in ascending order.
    std::vector<std::uint64_t> framed_ids;
    for (const auto& pf : placed)
        if (auto id = drawn_picture_id(*pf.frame)) framed_ids.push_back(*id);
    std::sort(framed_ids.begin(), framed_ids.end());
    framed_ids.erase(std::unique(framed_ids.begin(), framed_ids.end()), framed_ids.end());

    std::unordered_map<std::uint64_t, std::size_t> picture_map;  // picture id -> index into layout.images
    std::unordered_map<std::uint64_t, const mspub::ExtractedImage*> image_by_id;  // first image with each record
    for (const auto& image : document.images) image_by_id.emplace(image.record, &image);
    std::unordered_map<std::uint64_t, const std::string*> undecoded_reason;  // first record wins
    for (const auto& undecoded : document.undecoded_images) undecoded_reason.emplace(undecoded.record, &undecoded.reason);
    std::unordered_map<std::uint32_t, const mspub::Story*> story_by_id;  // first story with each id
    for (const auto& story : document.stories)
        if (story.id) story_by_id.emplace(*story.id, &story);
    rasterimage::DecodeBudget decode_budget;  // one for the document's pictures
    for (std::uint64_t id : framed_ids) {
        if (auto found = image_by_id.find(id); found != image_by_id.end()) {
            const auto* image = found->second;
            const std::string_view label = picture_kind_label(image->kind);
            auto prepared = rasterimage::embeddable(image->bytes, decode_budget);
            if (prepared.ok()) {
                picture_map.emplace(id, layout.images.size());
                layout.images.push_back(std::move(prepared).value());
                auto kind = std::find_if(layout.drawn_picture_kinds.begin(), layout.drawn_picture_kinds.end(),
                                         [&](const auto& k) { return k.label == label; });
                if (kind != layout.drawn_picture_kinds.end()) ++kind->count;
                else layout.drawn_picture_kinds.push_back({std::string(label), 1});
            } else {
                layout.undrawn.push_back("picture " + std::to_string(id) + " (" + std::string(label) + "): " + prepared.error());
            }
            continue;
        }
        auto undecoded = undecoded_reason.find(id);
        const std::string reason = undecoded != undecoded_reason.end() ? *undecoded->second : std::string(reason_missing);
        layout.undrawn.push_back("picture " + std::to_string(id) + ": " + reason);
        ++layout.unsaved_undrawn_pictures;  // no picture file holds it
    }

    // 6. Orphan pictures: every stored picture that no placed frame draws.
    std::vector<std::uint64_t> all_ids;
    for (const auto& image : document.images) all_ids.push_back(image.record);
    for (const auto& undecoded : document.undecoded_images) all_ids.push_back(undecoded.record);
    std::sort(all_ids.begin(), all_ids.end());
    all_ids.erase(std::unique(all_ids.begin(), all_ids.end()), all_ids.end());
    const std::unordered_set<std::uint64_t> fill_ids(document.fill_blip_ids.begin(), document.fill_blip_ids.end());
    const std::unordered_set<std::uint64_t> off_page_set(off_page_ids.begin(), off_page_ids.end());
    const std::unordered_set<std::uint64_t> beyond_page_set(beyond_page_ids.begin(), beyond_page_ids.end());
    std::unordered_map<std::uint64_t, std::size_t> first_image_position;
    for (std::size_t i = 0; i < document.images.size(); ++i) first_image_position.emplace(document.images[i].record, i);
    const std::unordered_set<std::uint64_t> pageless_set(pageless_ids.begin(), pageless_ids.end());
    std::unordered_set<std::uint64_t> unpositioned_ids;
    for (const auto& frame : document.frames)
        if (auto id = drawn_picture_id(frame); id && !frame.rect) unpositioned_ids.insert(*id);
    std::vector<std::string> orphan_lines;
    for (std::uint64_t id : all_ids) {
        // Every framed id is either embedded (in the picture map) or already
        // has its "picture {id} ..." line in `undrawn`: both are skipped here.
        if (std::binary_search(framed_ids.begin(), framed_ids.end(), id)) continue;
        const auto at = first_image_position.find(id);
        if (at == first_image_position.end()) {
            // A record that could not be decoded: no file holds it, and its
            // decode reason is why it is not drawn, whatever frame shows it.
            orphan_lines.push_back("picture " + std::to_string(id) + ": " + *undecoded_reason.at(id));
            ++layout.unsaved_undrawn_pictures;
            continue;
        }
        const std::string suffix =
            " (exported beside this PDF as " + picture_file_suffix(at->second + 1, document.images[at->second].kind) + ")";
        const char* reason = reason_no_frame;
        if (fill_ids.count(id) != 0) {
            reason = reason_fill;
            ++layout.fill_pictures;
        } else if (off_page_set.count(id) != 0) {
            reason = reason_off_page;
        } else if (beyond_page_set.count(id) != 0) {
            reason = reason_beyond;
        } else if (pageless_set.count(id) != 0) {
            reason = reason_no_page;
        } else if (unpositioned_ids.count(id) != 0) {
            reason = reason_no_position;
        }
        orphan_lines.push_back("picture " + std::to_string(id) + suffix + ": " + reason);
        ++layout.orphan_pictures;
    }

    // A story's paragraphs are worked out once, however many frames show it.
    // Frames linked to one story (the columns of an article) take its lines
    // in turn, in reading order (order_for_reading).
    std::unordered_map<std::uint32_t, StoryFlow> flows;
    const auto flow_of = [&](std::uint32_t id) -> StoryFlow* {
        auto story = story_by_id.find(id);
        if (story == story_by_id.end()) return nullptr;
        auto [at, inserted] = flows.try_emplace(id);
        if (inserted) {
            at->second.story = story->second;
            at->second.number = static_cast<std::size_t>(story->second - document.stories.data()) + 1;
            at->second.paragraphs = story_paragraphs(story->second->text);
        }
        return &at->second;
    };
    std::unordered_map<std::uint32_t, std::vector<const PlacedFrame*>> frames_of_story;
    for (const auto& pf : placed)
        if (pf.frame->kind == FrameKind::Text && pf.frame->text_id && story_by_id.count(*pf.frame->text_id) != 0)
            frames_of_story[*pf.frame->text_id].push_back(&pf);
    // The lines of each placed frame linked to a story, by its place in `placed`.
    std::vector<std::optional<std::vector<std::string>>> story_lines(placed.size());
    for (auto& [id, frames] : frames_of_story) {
        StoryFlow* flow = flow_of(id);
        order_for_reading(frames);
        for (const PlacedFrame* pf : frames)
            story_lines[static_cast<std::size_t>(pf - placed.data())] =
                take_lines(*flow, pf->w, pdf::text_frame_line_capacity(pf->h));
    }
    std::uint64_t text_bytes = 0;
    std::vector<std::string> over_budget_lines;

    // 7. Pages, in page-index order.
    std::vector<std::vector<const PlacedFrame*>> by_page(page_count);
    for (const auto& pf : placed) by_page[pf.page].push_back(&pf);
    for (std::size_t p = 0; p < page_count; ++p) {
        pdf::Page page;
        for (const PlacedFrame* pf : by_page[p]) {
            pdf::Item item;
            item.x = pf->x;
            item.y = pf->y;
            item.w = pf->w;
            item.h = pf->h;
            const FrameRecord& frame = *pf->frame;
            switch (frame.kind) {
                case FrameKind::Table:
                    item.kind = pdf::TableRegion{};
                    break;
                case FrameKind::Picture: {
                    pdf::Picture picture;
                    if (frame.picture_id) {
                        if (auto at = picture_map.find(*frame.picture_id); at != picture_map.end()) picture.image = at->second;
                        else ++layout.empty_picture_frames;  // its picture's line in `undrawn` says why
                    }
                    item.kind = picture;
                    break;
                }
                case FrameKind::Shape:
                    item.kind = pdf::LabelledFrame{shape_caption};
                    break;
                case FrameKind::Text: {
                    pdf::TextFrame text;
                    if (auto& lines = story_lines[static_cast<std::size_t>(pf - placed.data())]) {
                        std::uint64_t bytes = 0;
                        for (const auto& line : *lines) bytes += line.size();
                        // Lines past the budget are not drawn by any frame.
                        if (bytes <= limits::layout_max_text_frame_bytes - text_bytes) {
                            text.lines = std::move(*lines);
                            text_bytes += bytes;
                        } else {
                            over_budget_lines.push_back(text_budget_line + rtf_docx_exports);
                        }
                    }
                    item.kind = std::move(text);
                    break;
                }
            }
            page.items.push_back(std::move(item));
        }
        if (!page.items.empty()) {
            page.note = page_note;
            page.width = page_width;
            page.height = page_height;
            layout.pages.push_back(std::move(page));
        } else if (frames_per_page[p] > 0) {
            ++layout.empty_page_structures;
        }
    }

    // The writer draws a caption only where it crosses no word and no other
    // caption: the frames are counted by what it draws.
    for (const auto& page_labels : pdf::labels_shown(layout)) {
        for (const pdf::LabelShown shown : page_labels) {
            if (shown == pdf::LabelShown::Drawn || shown == pdf::LabelShown::Shared) ++layout.captioned_frames;
            if (shown == pdf::LabelShown::Shared) ++layout.shared_captions;
            if (shown == pdf::LabelShown::OutlineOnly || shown == pdf::LabelShown::Unchecked) ++layout.uncaptioned_frames;
            if (shown == pdf::LabelShown::Unchecked) ++layout.unchecked_captions;
        }
    }

    // 9. Frames without a position.
    for (const auto& frame : document.frames)
        if (!frame.rect)
            layout.unplaced.push_back(std::string(frame_kind_label(frame.kind)) + " whose position could not be decoded on this file");

    // Text frames past the text budget come next among the unplaced lines.
    for (auto& line : over_budget_lines) layout.unplaced.push_back(std::move(line));

    // Then each story whose frames could not show all of it, in story order.
    std::vector<const StoryFlow*> shown;
    for (const auto& [id, flow] : flows) shown.push_back(&flow);
    std::sort(shown.begin(), shown.end(), [](const StoryFlow* a, const StoryFlow* b) { return a->number < b->number; });
    for (const StoryFlow* flow : shown) {
        const std::size_t left_over = remaining_lines(*flow);
        if (left_over == 0) continue;
        std::string line = story_title("story", flow->number - 1, document.stories.size(), *flow->story);
        line += ": " + std::to_string(left_over) + " of " + std::to_string(flow->lines_taken + left_over) +
                " lines did not fit its frame(s); the whole story is in the " +
                std::string(text_exports_named(plain_text_written)) + ".";
        layout.unplaced.push_back(std::move(line));
        ++layout.overflowing_stories;
    }

    // 10. Orphans close the undrawn list.
    for (auto& line : orphan_lines) layout.undrawn.push_back(std::move(line));
    return layout;
}

}  // namespace

std::optional<pdf::LayoutRender> build_layout_render(const mspub::PubDocument& document, std::string_view format_label,
                                                    bool plain_text_written) {
    pdf::LayoutRender layout = lay_out(document, format_label, plain_text_written);
    // 8. Nothing placed on any page: no layout at all.
    if (layout.pages.empty()) return std::nullopt;
    return layout;
}

std::size_t pageless_frame_count(const mspub::PubDocument& document) {
    if (page_of_pageless_frames(document)) return 0;
    return static_cast<std::size_t>(std::count_if(document.frames.begin(), document.frames.end(),
                                                  [](const FrameRecord& f) { return f.rect && !f.page; }));
}

std::string_view text_exports_named(bool plain_text_written) noexcept {
    return plain_text_written ? "DOCX, RTF and plain-text exports" : "DOCX and RTF exports";
}

pdf::LayoutRender build_summary_notes(const mspub::PubDocument& document, std::string_view format_label,
                                      bool plain_text_written) {
    return lay_out(document, format_label, plain_text_written);
}

}  // namespace korvane
