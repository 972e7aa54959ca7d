// The drawing stream ("Escher/EscherStm"): Office Drawing records holding
// one drawing container per page-like surface (the pages, the master pages,
// the off-page work area), each with its shapes and their anchors.
//
// Three steps, all called by parse_pub when the stream exists:
//   parse_escher_drawings  scans the stream for drawing containers,
//   escher_collect         walks one container tree into shape records,
//   merge_escher_geometry  turns the shapes of the drawing that stands for
//                          the pages into positioned frames.
// None of them fails: a record that does not fit is skipped or ends the walk
// of its container, and the notes say what was left undone.
//
// Everything borrows the stream for the duration of the call only; the
// results own their data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_reader.hpp"
#include "reader/mspub/document.hpp"

namespace korvane::mspub {

// Record types of the Office Drawing format used here.
namespace escher {
inline constexpr std::uint16_t drawing_group_container = 0xF000;
inline constexpr std::uint16_t blip_store_container = 0xF001;
inline constexpr std::uint16_t drawing_container = 0xF002;
inline constexpr std::uint16_t group_container = 0xF003;
inline constexpr std::uint16_t shape_container = 0xF004;
inline constexpr std::uint16_t solver_container = 0xF005;
inline constexpr std::uint16_t group_rect = 0xF009;
inline constexpr std::uint16_t shape_record = 0xF00A;
inline constexpr std::uint16_t property_table = 0xF00B;
inline constexpr std::uint16_t client_textbox = 0xF00D;
inline constexpr std::uint16_t child_anchor = 0xF00F;
inline constexpr std::uint16_t client_anchor = 0xF010;
inline constexpr std::uint16_t client_data = 0xF011;
inline constexpr std::uint16_t tertiary_property_table = 0xF122;

inline constexpr std::size_t record_header_len = 8;
inline constexpr std::size_t rect_len = 16;      // four signed 32-bit values
inline constexpr std::size_t property_len = 6;   // u16 id + u32 value
inline constexpr std::uint16_t property_id_mask = 0x3FFF;
inline constexpr std::uint16_t property_blip_id = 0x104;       // the picture's blip
inline constexpr std::uint16_t property_fill_blip_id = 0x186;  // the fill's blip

// Record header, 8 bytes, little-endian, shared by the drawing stream and the
// delay stream:
//   u16  version (low 4 bits) and instance (high 12 bits)
//   u16  record type
//   u32  content length; the content follows the header
struct RecordHeader {
    std::uint16_t instance = 0;
    std::uint16_t type = 0;
    std::uint64_t content_start = 0;
    std::uint64_t end = 0;  // content start + length, in 64 bits so it cannot wrap
};

// The header at `pos`, or nullopt when its 8 bytes are not all inside
// `stream`. The content may claim more than the stream holds; callers cut it.
[[nodiscard]] std::optional<RecordHeader> read_record_header(Bytes stream, std::uint64_t pos);
}  // namespace escher

// One shape container of a drawing.
struct EscherShape {
    // Anchor on the page, origin at the page centre (EMU). Kept only when
    // left < right and top < bottom; also set by the group mapping.
    std::optional<Rect> client_anchor;
    // Anchor inside the enclosing group's coordinate rectangle.
    std::optional<Rect> child_anchor;
    // A group's own coordinate rectangle.
    std::optional<Rect> group_rect;
    std::optional<std::uint32_t> text_id;
    // Matched against PageStructure::shape_ids to find the shape's page.
    std::optional<std::uint32_t> client_data_id;
    std::optional<std::uint32_t> picture_id;
    std::optional<std::uint32_t> fill_blip_id;
    // The client data ids of the groups that hold the shape, innermost
    // first: a group's member is not listed by any page, its outermost group
    // listed by one is. Empty outside groups.
    std::vector<std::uint32_t> group_client_data_ids;
    bool is_group = false;

    friend bool operator==(const EscherShape&, const EscherShape&) = default;
};

// The shapes of one drawing container, in stream order, nested groups
// flattened into the list.
struct EscherDrawing {
    std::vector<EscherShape> shapes;

    friend bool operator==(const EscherDrawing&, const EscherDrawing&) = default;
};

// Scans the stream from its start for top-level drawing containers and
// returns those that hold at least one shape, in stream order. Unrecognised
// bytes are stepped over 2 bytes at a time; at most
// limits::escher_max_scan_positions positions are examined. At most
// limits::escher_max_shapes_per_stream shapes are kept in all; when that is
// reached the scan stops and, when `notes` is given, a note says so. Never
// fails.
[[nodiscard]] std::vector<EscherDrawing> parse_escher_drawings(Bytes stream,
                                                               std::vector<std::string>* notes = nullptr);

// Walks the records in [start, end) of `stream` (a container's content) and
// returns their shapes in stream order, mapping the members of each group
// into the group's anchor and giving them the group's client data id. `depth` is 0 for a drawing's own content; content
// that would be walked at depth limits::escher_max_depth gives nothing. A
// record that overruns `end` or the stream stops the walk; what was
// collected stays.
// `shapes_left`, when given, is the number of shapes the caller still takes:
// each shape collected counts against it, and the walk stops at 0.
[[nodiscard]] std::vector<EscherShape> escher_collect(Bytes stream, std::uint64_t start, std::uint64_t end,
                                                      std::size_t depth, std::size_t* shapes_left = nullptr);

// Chooses the drawing that stands for the document's pages (most anchored
// non-group shapes, then the one whose non-group count equals the layout
// census, later drawings winning ties), sets `document.fill_blip_ids` from
// it, and replaces `document.frames` and `unpositioned_frame_count` with its
// shapes placed on the pages when at least one of them has a rectangle.
// A shape's page is the first non-master page listing its client data id;
// a shape no page lists takes the page of the outermost group holding it
// that a page lists, and otherwise has none.
// Reads `pages`, `page_width`, `page_height` and `layout_item_count`.
// Appends its notes to `notes` (which may be document.notes). Returns the
// number of installed frames with a rectangle, 0 when it installed none.
std::size_t merge_escher_geometry(PubDocument& document, const std::vector<EscherDrawing>& drawings,
                                  std::vector<std::string>& notes);

namespace detail {
// The group mapping of one member's child anchor into the page space of its
// group: `group_rect` is the group's coordinate rectangle, `group_anchor`
// the group shape's client anchor. Absent when the group rectangle is empty
// or inverted, or the result is empty, inverted or leaves the 32-bit range.
[[nodiscard]] std::optional<Rect> map_child_anchor(const Rect& child, const Rect& group_rect,
                                                   const Rect& group_anchor) noexcept;
}  // namespace detail

}  // namespace korvane::mspub
