// Reading the drawing stream: the top-level scan, the container walk, the
// shape records, the group mapping and the placement of frames on pages.
#include "reader/mspub/escher.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "common/limits.hpp"
#include "reader/mspub/contents.hpp"

namespace korvane::mspub {

namespace {

constexpr std::string_view note_shape_cap =
    "The drawing stream holds 1,048,576 shapes or more; the shapes after them were not read.";
static_assert(limits::escher_max_shapes_per_stream == 1048576, "the note quotes the limit");

std::optional<Rect> read_rect(Bytes stream, const escher::RecordHeader& h) {
    if (h.end - h.content_start < escher::rect_len) return std::nullopt;
    auto l = read_i32_le(stream, h.content_start);
    auto t = read_i32_le(stream, h.content_start + 4);
    auto r = read_i32_le(stream, h.content_start + 8);
    auto b = read_i32_le(stream, h.content_start + 12);
    if (!l || !t || !r || !b) return std::nullopt;
    return Rect{*l, *t, *r, *b};
}

// Client records (client text box, anchor, data) hold Publisher blocks:
//   u32      H, a byte count from the content start
//   blocks   from content offset 4, read on the whole stream
// A search reads blocks while the block's first two bytes lie before
// min(content start + H, record end, stream end); H below 5 counts as 4, so
// no block is read. It stops at a block that cannot be read or does not
// advance, after escher_max_blocks_per_search blocks, or at the wanted id.
std::optional<std::uint32_t> find_client_block(Bytes stream, const escher::RecordHeader& h, std::uint8_t wanted_id) {
    std::uint64_t byte_count = read_u32_le(stream, h.content_start).value_or(0);
    if (byte_count < 5) byte_count = 4;
    const std::uint64_t limit = std::min({h.content_start + byte_count, h.end, std::uint64_t{stream.size()}});
    std::uint64_t pos = h.content_start + 4;
    for (std::size_t n = 0; n < limits::escher_max_blocks_per_search; ++n) {
        if (pos > limit || limit - pos < 2) break;
        auto block = parse_block(stream, pos);
        if (!block || block->end <= pos) break;
        if (block->id == wanted_id) return block->value;
        pos = block->end;
    }
    return std::nullopt;
}

// Block ids inside a client anchor.
inline constexpr std::uint8_t block_left = 1;  // also the id of text and client data ids
inline constexpr std::uint8_t block_top = 2;
inline constexpr std::uint8_t block_right = 3;
inline constexpr std::uint8_t block_bottom = 4;

std::optional<Rect> read_client_anchor(Bytes stream, const escher::RecordHeader& h) {
    auto l = find_client_block(stream, h, block_left);
    auto t = find_client_block(stream, h, block_top);
    auto r = find_client_block(stream, h, block_right);
    auto b = find_client_block(stream, h, block_bottom);
    if (!l || !t || !r || !b) return std::nullopt;
    Rect rect{static_cast<std::int32_t>(*l), static_cast<std::int32_t>(*t), static_cast<std::int32_t>(*r),
              static_cast<std::int32_t>(*b)};
    if (rect.left >= rect.right || rect.top >= rect.bottom) return std::nullopt;
    return rect;
}

// Property table: `instance` properties of 6 bytes each,
//   u16  property id (low 14 bits; the top two are flags)
//   u32  value
// read in order while each lies inside the record (which lies inside the
// stream). Complex data after the table is not read. A zero value leaves the
// field as it was.
void read_properties(Bytes stream, const escher::RecordHeader& h, EscherShape& shape) {
    std::uint64_t pos = h.content_start;
    for (std::uint32_t i = 0; i < h.instance; ++i) {
        if (h.end - pos < escher::property_len) break;
        auto id = read_u16_le(stream, pos);
        auto value = read_u32_le(stream, pos + 2);
        if (!id || !value) break;
        pos += escher::property_len;
        if (*value == 0) continue;
        switch (*id & escher::property_id_mask) {
            case escher::property_blip_id: shape.picture_id = *value; break;
            case escher::property_fill_blip_id: shape.fill_blip_id = *value; break;
            default: break;
        }
    }
}

// One shape container's children. Within one container the last record of
// each kind decides: a rect or client record first clears its field.
EscherShape read_shape(Bytes stream, std::uint64_t start, std::uint64_t end) {
    EscherShape shape;
    if (end < start || end - start < escher::record_header_len) return shape;
    std::uint64_t pos = start;
    while (true) {
        auto h = escher::read_record_header(stream, pos);
        if (!h || h->end > end) break;
        switch (h->type) {
            case escher::group_rect: shape.group_rect = read_rect(stream, *h); break;
            case escher::child_anchor: shape.child_anchor = read_rect(stream, *h); break;
            case escher::shape_record:
                // u32 shape id, u32 flags (bit 0: group). Read from the stream,
                // not the record, as the format's writers do not always size it.
                if (auto flags = read_u32_le(stream, h->content_start + 4)) shape.is_group = (*flags & 1u) != 0;
                break;
            case escher::property_table:
            case escher::tertiary_property_table: read_properties(stream, *h, shape); break;
            case escher::client_textbox: shape.text_id = find_client_block(stream, *h, block_left); break;
            case escher::client_anchor: shape.client_anchor = read_client_anchor(stream, *h); break;
            case escher::client_data: shape.client_data_id = find_client_block(stream, *h, block_left); break;
            default: break;
        }
        pos = h->end;
        if (pos > end || end - pos < escher::record_header_len) break;
    }
    return shape;
}

// Group mapping: the members of a group container (everything after the
// group's own shape, nested groups included) that have only a child anchor
// get it mapped into the group shape's client anchor. A nested group without
// a client anchor of its own maps nothing itself, so its members reach this
// point unmapped and are mapped with the enclosing group's rectangle.
void map_group(std::vector<EscherShape>& shapes) {
    if (shapes.size() < 2) return;
    const EscherShape& group = shapes.front();
    if (!group.client_anchor || !group.group_rect) return;
    const Rect anchor = *group.client_anchor;
    const Rect rect = *group.group_rect;
    for (std::size_t i = 1; i < shapes.size(); ++i) {
        EscherShape& member = shapes[i];
        if (member.client_anchor || !member.child_anchor) continue;
        member.client_anchor = detail::map_child_anchor(*member.child_anchor, rect, anchor);
    }
}

// Every member of a group container (nested ones included) notes the
// group's client data id after those of the groups inside it. Pages list
// only the shapes and groups at their top level, so a member finds its page
// through the groups that hold it.
void note_group_id(std::vector<EscherShape>& shapes) {
    if (shapes.size() < 2 || !shapes.front().client_data_id) return;
    const std::uint32_t id = *shapes.front().client_data_id;
    for (std::size_t i = 1; i < shapes.size(); ++i) shapes[i].group_client_data_ids.push_back(id);
}

void append(std::vector<EscherShape>& to, std::vector<EscherShape>&& from) {
    if (to.empty()) {
        to = std::move(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

namespace detail {

// The mapping x' = (x - gl) * aw / gw + al. The product of two differences of
// 32-bit values needs up to 66 bits, so it is taken in 128 bits; division
// truncates toward zero.
std::optional<Rect> map_child_anchor(const Rect& child, const Rect& group_rect, const Rect& group_anchor) noexcept {
    __extension__ using Wide = __int128;
    const std::int64_t gw = std::int64_t{group_rect.right} - group_rect.left;
    const std::int64_t gh = std::int64_t{group_rect.bottom} - group_rect.top;
    if (gw <= 0 || gh <= 0) return std::nullopt;
    const std::int64_t aw = std::int64_t{group_anchor.right} - group_anchor.left;
    const std::int64_t ah = std::int64_t{group_anchor.bottom} - group_anchor.top;
    auto map = [](std::int32_t v, std::int32_t origin, std::int64_t scale, std::int64_t extent,
                  std::int32_t base) -> Wide {
        const Wide offset = Wide{std::int64_t{v} - origin};
        return offset * scale / extent + base;
    };
    const Wide x1 = map(child.left, group_rect.left, aw, gw, group_anchor.left);
    const Wide x2 = map(child.right, group_rect.left, aw, gw, group_anchor.left);
    const Wide y1 = map(child.top, group_rect.top, ah, gh, group_anchor.top);
    const Wide y2 = map(child.bottom, group_rect.top, ah, gh, group_anchor.top);
    constexpr Wide lo = std::numeric_limits<std::int32_t>::min();
    constexpr Wide hi = std::numeric_limits<std::int32_t>::max();
    if (x1 < lo || x1 > hi || y1 < lo || y1 > hi) return std::nullopt;
    if (x2 <= x1 || y2 <= y1 || x2 > hi || y2 > hi) return std::nullopt;
    return Rect{static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1), static_cast<std::int32_t>(x2),
                static_cast<std::int32_t>(y2)};
}

}  // namespace detail

std::vector<EscherShape> escher_collect(Bytes stream, std::uint64_t start, std::uint64_t end, std::size_t depth,
                                        std::size_t* shapes_left) {
    std::vector<EscherShape> shapes;
    if (depth >= limits::escher_max_depth || end < start || end - start < escher::record_header_len) return shapes;
    std::uint64_t pos = start;
    while (shapes.size() <= limits::escher_max_shapes_per_container) {
        if (shapes_left != nullptr && *shapes_left == 0) break;
        auto h = escher::read_record_header(stream, pos);
        if (!h || h->end > end) break;
        switch (h->type) {
            case escher::drawing_group_container:
            case escher::blip_store_container:
            case escher::drawing_container:
            case escher::solver_container:
                append(shapes, escher_collect(stream, h->content_start, h->end, depth + 1, shapes_left));
                break;
            case escher::group_container: {
                auto members = escher_collect(stream, h->content_start, h->end, depth + 1, shapes_left);
                map_group(members);
                note_group_id(members);
                append(shapes, std::move(members));
                break;
            }
            case escher::shape_container:
                shapes.push_back(read_shape(stream, h->content_start, h->end));
                if (shapes_left != nullptr) --*shapes_left;
                break;
            default: break;
        }
        pos = h->end;
        if (pos > end || end - pos < escher::record_header_len) break;
    }
    return shapes;
}

std::vector<EscherDrawing> parse_escher_drawings(Bytes stream, std::vector<std::string>* notes) {
    std::vector<EscherDrawing> drawings;
    const std::uint64_t len = stream.size();
    if (len < escher::record_header_len) return drawings;
    std::size_t shapes_left = limits::escher_max_shapes_per_stream;
    std::uint64_t pos = 0;
    for (std::size_t n = 0; n < limits::escher_max_scan_positions; ++n) {
        auto h = escher::read_record_header(stream, pos);
        if (!h) break;
        const bool whole = h->end > h->content_start && h->end <= len;
        if (whole && h->type == escher::drawing_group_container) {
            // The drawing group (blip store and defaults) holds no page shapes.
            pos = h->end;
        } else if (whole && h->type == escher::drawing_container) {
            auto shapes = escher_collect(stream, h->content_start, h->end, 0, &shapes_left);
            if (!shapes.empty()) drawings.push_back(EscherDrawing{std::move(shapes)});
            if (shapes_left == 0) {
                if (notes != nullptr) notes->emplace_back(note_shape_cap);
                break;
            }
            pos = h->end;
        } else {
            // Not a record we can use here: step through unrecognised data two
            // bytes at a time until a header is found again.
            pos += 2;
        }
        if (pos > len || len - pos < escher::record_header_len) break;
    }
    return drawings;
}

std::size_t merge_escher_geometry(PubDocument& document, const std::vector<EscherDrawing>& drawings,
                                  std::vector<std::string>& notes) {
    if (drawings.empty()) return 0;

    // The drawing that stands for the pages: the most anchored non-group
    // shapes, then the one whose non-group count equals the layout census;
    // among equals the later one (>= below).
    std::size_t chosen = 0;
    std::tuple<std::size_t, bool> best{0, false};
    for (std::size_t i = 0; i < drawings.size(); ++i) {
        std::size_t non_group = 0;
        std::size_t anchored = 0;
        for (const EscherShape& s : drawings[i].shapes) {
            if (s.is_group) continue;
            ++non_group;
            if (s.client_anchor) ++anchored;
        }
        const bool matches = document.layout_item_count != 0 && document.layout_item_count == non_group;
        const std::tuple<std::size_t, bool> key{anchored, matches};
        if (i == 0 || key >= best) {
            best = key;
            chosen = i;
        }
    }
    const std::vector<EscherShape>& shapes = drawings[chosen].shapes;

    // Fill blips stand even when no frame can be placed.
    std::vector<std::uint64_t> fills;
    for (const EscherShape& s : shapes) {
        if (!s.is_group && s.fill_blip_id) fills.push_back(*s.fill_blip_id);
    }
    std::sort(fills.begin(), fills.end());
    fills.erase(std::unique(fills.begin(), fills.end()), fills.end());
    document.fill_blip_ids = std::move(fills);

    if (!document.page_width || !document.page_height) {
        notes.emplace_back(
            "Shape frame rectangles were decoded, but the document's page size was not, so they could not be "
            "converted to page positions; shapes are listed rather than placed.");
        return 0;
    }
    // The drawing's origin is the page centre. The size is read as unsigned,
    // so the half always fits in a signed 32-bit value.
    const std::int64_t half_w = static_cast<std::uint32_t>(*document.page_width) / 2;
    const std::int64_t half_h = static_cast<std::uint32_t>(*document.page_height) / 2;
    auto shift = [](std::int32_t v, std::int64_t by) {
        return static_cast<std::int32_t>(std::min<std::int64_t>(v + by, std::numeric_limits<std::int32_t>::max()));
    };

    // Shape id -> the first non-master page listing it, built once.
    std::unordered_map<std::uint32_t, std::size_t> page_of;
    std::size_t page_list_count = 0;
    for (const PageStructure& page : document.pages) {
        if (page.is_master) continue;
        for (std::uint32_t id : page.shape_ids) page_of.try_emplace(id, page_list_count);
        ++page_list_count;
    }

    std::vector<FrameRecord> frames;
    std::size_t with_rect = 0;
    bool any_page = false;
    for (const EscherShape& s : shapes) {
        if (s.is_group) continue;
        FrameRecord frame;
        if (s.client_data_id && page_list_count > 0) {
            if (auto it = page_of.find(*s.client_data_id); it != page_of.end()) frame.page = it->second;
        }
        // A group's member takes the page of the outermost group holding it
        // that a page lists: the group at the page's top level.
        for (auto id = s.group_client_data_ids.rbegin(); !frame.page && id != s.group_client_data_ids.rend(); ++id) {
            if (auto it = page_of.find(*id); it != page_of.end()) frame.page = it->second;
        }
        if (frame.page) any_page = true;
        if (s.picture_id) frame.picture_id = *s.picture_id;
        frame.text_id = s.text_id;
        if (s.client_anchor) {
            const Rect& a = *s.client_anchor;
            frame.rect = Rect{shift(a.left, half_w), shift(a.top, half_h), shift(a.right, half_w),
                              shift(a.bottom, half_h)};
            ++with_rect;
        }
        frame.kind = s.text_id ? FrameKind::Text : s.picture_id ? FrameKind::Picture : FrameKind::Shape;
        frames.push_back(frame);
    }
    if (with_rect == 0) return 0;

    if (!any_page) {
        for (FrameRecord& f : frames) f.page = 0;
        notes.emplace_back(
            "This file's page structures list no shapes we could match, so every recovered frame is shown on one "
            "page rather than split across pages.");
    }
    document.unpositioned_frame_count = frames.size() - with_rect;
    document.frames = std::move(frames);
    if (drawings.size() > 1) {
        notes.push_back(std::to_string(drawings.size() - 1) +
                        " further drawing(s) (master pages and the off-page work area) were found and counted; their "
                        "artwork is not redrawn in the PDF.");
    }
    return with_rect;
}

std::optional<escher::RecordHeader> escher::read_record_header(Bytes stream, std::uint64_t pos) {
    auto ver_inst = read_u16_le(stream, pos);
    auto type = read_u16_le(stream, pos + 2);
    auto len = read_u32_le(stream, pos + 4);
    if (!ver_inst || !type || !len) return std::nullopt;
    RecordHeader h;
    h.instance = static_cast<std::uint16_t>(*ver_inst >> 4);
    h.type = *type;
    h.content_start = pos + record_header_len;
    h.end = h.content_start + *len;
    return h;
}

}  // namespace korvane::mspub
