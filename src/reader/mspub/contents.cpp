#include "reader/mspub/contents.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "common/limits.hpp"
#include "common/utf.hpp"

namespace korvane::mspub {
namespace {

// ---- Format constants of the Contents stream ----------------------------

// u32 at this offset: T, the offset of the layout trailer. Its blocks start
// at T + 4 (the 4 bytes at T are not read).
inline constexpr std::uint64_t trailer_offset_field = 26;
inline constexpr std::uint64_t min_stream_len = 30;
static_assert(min_stream_len == trailer_offset_field + 4);
inline constexpr std::uint64_t trailer_skip = 4;

// A chunk at offset O starts with its u32 length C counted from O; its blocks
// run from O + 4 to min(O + C, stream length).
inline constexpr std::uint64_t chunk_length_len = 4;

// Fields of a directory entry (sub-blocks of a kind-0x88 block, by id).
inline constexpr std::uint8_t entry_chunk_type = 2;
inline constexpr std::uint8_t entry_offset = 4;
inline constexpr std::uint8_t entry_page_ref = 5;
inline constexpr std::uint8_t entry_text_ref = 7;
// A directory entry needs its length field and one block header.
inline constexpr std::uint64_t entry_min_data_len = block::container_length_len + block::header_len;

// Chunk types.
inline constexpr std::uint32_t chunk_text_item = 1;
inline constexpr std::uint32_t chunk_table_item = 16;
inline constexpr std::uint32_t chunk_text_item_2 = 32;
inline constexpr std::uint32_t chunk_group_holder = 48;
inline constexpr std::uint32_t chunk_picture_item = 49;
inline constexpr std::uint32_t chunk_page = 0x43;
inline constexpr std::uint32_t chunk_document = 0x44;

// Blocks inside chunks, by id.
inline constexpr std::uint8_t page_shape_ids = 2;      // container: each sub-block's value is a shape id
inline constexpr std::uint8_t page_name = 15;          // container: the name in UTF-16LE
inline constexpr std::uint8_t page_master_flag = 16;   // value 3: a master page
inline constexpr std::uint32_t master_page_value = 3;
inline constexpr std::uint8_t document_page_size = 0x12;  // container: sub-block 1 width, 2 height
inline constexpr std::uint8_t size_width = 1;
inline constexpr std::uint8_t size_height = 2;
inline constexpr std::uint8_t frame_rect = 0x60;       // container: sub-blocks 1..4 left, top, right, bottom
inline constexpr std::uint8_t frame_text_link = 0x70;  // value: the story id
// A rectangle container must hold its length field and one sub-block header.
inline constexpr std::uint64_t rect_min_block_len = block::header_len + block::container_length_len + block::header_len;

// ---- Note texts -----------------------------------------------------------

inline constexpr std::string_view note_too_short = "Contents stream too short to locate the layout trailer.";
inline constexpr std::string_view note_trailer_outside =
    "Layout trailer offset points outside the Contents stream (damaged file); page structure not recovered.";
inline constexpr std::string_view note_trailer_truncated =
    "Layout trailer is truncated; page structure partially recovered.";
inline constexpr std::string_view note_no_document_chunk =
    "No document chunk found in the layout trailer; page size unknown.";
inline constexpr std::string_view note_pub2000_geometry =
    "Publisher 2000 layout directory: shape chunks were censused but their earlier-encoded geometry could not be "
    "decoded on this file; text and images are still recovered, and any placed shapes are shown in the PDF.";
inline constexpr std::string_view note_shape_id_cap =
    "The page structures list more than 4,194,304 shape ids in all; the shape lists of the later pages were cut "
    "short.";
static_assert(limits::contents_max_total_shape_ids == 4194304, "the shape-id note quotes the limit");
inline constexpr std::string_view note_block_budget =
    "The layout directory names more chunk data than can be read in reasonable time; the later pages and frames "
    "are listed without their shapes, names or rectangles.";

// ---- Block walks ----------------------------------------------------------

enum class WalkEnd {
    Normal,       // ran out of room, reached the block cap, or the visitor stopped
    Unreadable,   // a block's data would pass the end of the stream
    OutOfBudget,  // the document's budget of chunk blocks is spent
};

// Blocks that the chunk walks of one document may still read. Each walk is
// capped on its own, but many directory entries can name distinct offsets
// inside one large chunk; the shared budget keeps the whole directory linear.
struct BlockBudget {
    std::uint64_t left = std::numeric_limits<std::uint64_t>::max();
    bool exhausted = false;
};

// Visits the blocks from `start` while 2 bytes remain before `end`, at most
// `max_blocks`, each block starting where the previous one ended. The walk
// ends at a block that cannot be read, and (defensively; parse_block always
// advances) at one that does not advance. `visit` returns false to stop.
template <class Visit>
WalkEnd walk_blocks(Bytes stream, std::uint64_t start, std::uint64_t end, std::size_t max_blocks, BlockBudget& budget,
                    Visit&& visit) {
    std::uint64_t pos = start;
    for (std::size_t n = 0; n < max_blocks && end >= block::header_len && pos <= end - block::header_len; ++n) {
        if (budget.left == 0) {
            budget.exhausted = true;
            return WalkEnd::OutOfBudget;
        }
        --budget.left;
        const auto b = parse_block(stream, pos);
        if (!b) return WalkEnd::Unreadable;
        if (!visit(*b, pos)) break;
        if (b->end <= pos) break;
        pos = b->end;
    }
    return WalkEnd::Normal;
}

// The sub-blocks of a container start after its length field.
std::uint64_t first_sub_block(const BlockInfo& b) { return b.data_start + block::container_length_len; }

// [O + 4, min(O + C, stream length)), or nothing when O + 4 is past the end.
struct ChunkSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};
std::optional<ChunkSpan> chunk_span(Bytes stream, std::uint64_t offset) {
    const auto length = read_u32_le(stream, offset);
    if (!length) return std::nullopt;
    return ChunkSpan{offset + chunk_length_len, std::min<std::uint64_t>(offset + *length, stream.size())};
}

// ---- Directory ------------------------------------------------------------

struct TrailerChunk {
    std::uint32_t chunk_type = 0;
    std::uint32_t offset = 0;
    std::optional<std::uint32_t> page_ref;
    std::optional<std::uint32_t> text_ref;
};

// One directory entry: the sub-blocks of a kind-0x88 block carry its fields
// by id. An entry with an unreadable field, or without a type or offset, is
// dropped.
std::optional<TrailerChunk> parse_entry(Bytes stream, const BlockInfo& entry) {
    std::optional<std::uint32_t> type, offset;
    TrailerChunk chunk;
    BlockBudget unlimited;  // the entry's own length bounds this walk
    const WalkEnd how = walk_blocks(stream, first_sub_block(entry), entry.end, std::numeric_limits<std::size_t>::max(),
                                    unlimited, [&](const BlockInfo& f, std::uint64_t) {
                                        switch (f.id) {
                                            case entry_chunk_type: type = f.value; break;
                                            case entry_offset: offset = f.value; break;
                                            case entry_page_ref: chunk.page_ref = f.value; break;
                                            case entry_text_ref: chunk.text_ref = f.value; break;
                                            default: break;
                                        }
                                        return true;
                                    });
    if (how != WalkEnd::Normal || !type || !offset) return std::nullopt;
    chunk.chunk_type = *type;
    chunk.offset = *offset;
    return chunk;
}

// The directory: the kind-0x88 sub-blocks of the kind-0x90 blocks among the
// (at most three) trailer blocks. Returns nullopt when the trailer cannot be
// located at all.
std::optional<std::vector<TrailerChunk>> read_directory(Bytes stream, std::vector<std::string>& notes) {
    if (stream.size() < min_stream_len) {
        notes.emplace_back(note_too_short);
        return std::nullopt;
    }
    const std::uint64_t trailer = *read_u32_le(stream, trailer_offset_field);
    if (trailer + trailer_skip > stream.size()) {
        notes.emplace_back(note_trailer_outside);
        return std::nullopt;
    }
    std::vector<TrailerChunk> entries;
    std::uint64_t pos = trailer + trailer_skip;
    for (std::size_t i = 0; i < limits::contents_max_trailer_blocks; ++i) {
        const auto b = parse_block(stream, pos);
        if (!b) {
            notes.emplace_back(note_trailer_truncated);
            break;
        }
        if (b->kind == block::kind_trailer_directory) {
            std::uint64_t sub = first_sub_block(*b);
            while (sub + block::header_len <= b->end && entries.size() < limits::contents_max_directory_entries) {
                const auto s = parse_block(stream, sub);
                if (!s) break;
                if (s->kind == block::kind_directory_entry && s->end - s->data_start >= entry_min_data_len) {
                    if (auto entry = parse_entry(stream, *s)) entries.push_back(*entry);
                }
                if (s->end <= sub) break;
                sub = s->end;
            }
        }
        if (b->end <= pos) break;
        pos = b->end;
    }
    return entries;
}

// ---- Page chunks ----------------------------------------------------------

// The text of a page-name container: its data after the length field is the
// name in UTF-16LE, one unit per 2 bytes (at most
// limits::contents_max_name_units of them). The units are not blocks: read
// as blocks, a character such as U+2013 (bytes 13 20) would look like a
// 6-byte block and swallow its neighbours. Controls are dropped and white
// space is trimmed at both ends; absent when nothing is left.
std::optional<std::string> page_name_text(Bytes stream, const BlockInfo& b) {
    const std::uint64_t start = first_sub_block(b);
    if (start >= b.end) return std::nullopt;
    const std::uint64_t byte_len = std::min<std::uint64_t>(b.end - start, 2 * limits::contents_max_name_units);
    const auto data = slice(stream, start, byte_len);
    if (!data) return std::nullopt;
    const std::u16string units = utf::utf16le_units(*data);
    std::u16string kept;
    for (const char16_t unit : units)
        if (unit >= 0x20 && !(unit >= 0x7F && unit <= 0x9F)) kept.push_back(unit);
    // Every white-space character is one unit (none lies beyond U+FFFF).
    const auto space = [](char16_t unit) { return utf::is_white_space(unit); };
    const auto first = std::find_if_not(kept.begin(), kept.end(), space);
    const auto last = std::find_if_not(kept.rbegin(), std::make_reverse_iterator(first), space).base();
    if (first == last) return std::nullopt;
    return utf::utf16_to_utf8(std::u16string_view(&*first, static_cast<std::size_t>(last - first)));
}

// Reads a page chunk, storing at most `max_ids` shape ids; `ids_dropped`
// tells whether more were present.
PageStructure read_page_chunk(Bytes stream, std::uint64_t offset, std::size_t max_ids, bool& ids_dropped,
                              BlockBudget& budget) {
    PageStructure page;
    const auto span = chunk_span(stream, offset);
    if (!span) return page;
    walk_blocks(stream, span->start, span->end, limits::contents_max_chunk_blocks, budget, [&](const BlockInfo& b, std::uint64_t) {
        if (b.id == page_shape_ids && is_container_kind(b.kind)) {
            walk_blocks(stream, first_sub_block(b), b.end, limits::contents_max_chunk_blocks, budget,
                        [&](const BlockInfo& sub, std::uint64_t) {
                            if (page.shape_ids.size() == max_ids) {
                                ids_dropped = true;
                                return false;
                            }
                            page.shape_ids.push_back(sub.value);
                            return true;
                        });
        } else if (b.id == page_name && is_container_kind(b.kind)) {
            if (auto name = page_name_text(stream, b)) page.name = std::move(name);
        } else if (b.id == page_master_flag) {
            page.is_master = b.value == master_page_value;
        }
        return true;
    });
    return page;
}

// ---- Document chunk -------------------------------------------------------

void read_page_size(Bytes stream, std::uint64_t offset, ContentsLayout& out) {
    const auto span = chunk_span(stream, offset);
    if (!span) return;
    // One walk over one chunk, whose containers it steps over: linear.
    BlockBudget unlimited;
    walk_blocks(stream, span->start, span->end, std::numeric_limits<std::size_t>::max(), unlimited,
                [&](const BlockInfo& b, std::uint64_t) {
                    if (b.id != document_page_size || !is_container_kind(b.kind)) return true;
                    walk_blocks(stream, first_sub_block(b), b.end, std::numeric_limits<std::size_t>::max(), unlimited,
                                [&](const BlockInfo& sub, std::uint64_t) {
                                    if (sub.id == size_width) out.page_width = static_cast<std::int32_t>(sub.value);
                                    if (sub.id == size_height) out.page_height = static_cast<std::int32_t>(sub.value);
                                    return true;
                                });
                    return true;
                });
}

// ---- Frame chunks ---------------------------------------------------------

// What one frame chunk says about its frame: its rectangle and the first
// text link block. Both come from the same walk over the chunk's blocks.
struct FrameChunkInfo {
    std::optional<Rect> rect;
    std::optional<std::uint32_t> text_link;
};

FrameChunkInfo read_frame_chunk(Bytes stream, std::uint64_t offset, BlockBudget& budget) {
    FrameChunkInfo info;
    const auto span = chunk_span(stream, offset);
    if (!span) return info;
    std::optional<std::int32_t> sides[4];  // left, top, right, bottom
    const WalkEnd how = walk_blocks(
        stream, span->start, span->end, limits::contents_max_chunk_blocks, budget,
        [&](const BlockInfo& b, std::uint64_t pos) {
            if (b.id == frame_text_link && !info.text_link) info.text_link = b.value;
            if (b.id == frame_rect && is_container_kind(b.kind) && b.end - pos >= rect_min_block_len) {
                walk_blocks(stream, first_sub_block(b), b.end, limits::contents_max_rect_blocks, budget,
                            [&](const BlockInfo& sub, std::uint64_t) {
                                if (sub.id >= 1 && sub.id <= 4) sides[sub.id - 1] = static_cast<std::int32_t>(sub.value);
                                return true;
                            });
            }
            return true;
        });
    // The rectangle is only trusted from a chunk whose blocks all read (and
    // whose walk the budget did not cut short, inside a rectangle too); the
    // text link is the first one found either way. A chunk too short to hold
    // one block (O + 6 > end) reads no block and so sets neither.
    if (how == WalkEnd::Normal && !budget.exhausted && sides[0] && sides[1] && sides[2] && sides[3])
        info.rect = Rect{*sides[0], *sides[1], *sides[2], *sides[3]};
    return info;
}

bool is_frame_type(std::uint32_t type) {
    return type == chunk_text_item || type == chunk_text_item_2 || type == chunk_table_item ||
           type == chunk_picture_item;
}

}  // namespace

bool is_container_kind(std::uint8_t kind) noexcept {
    switch (kind) {
        case 0x80: case 0x82: case 0x88: case 0x8A: case 0x90: case 0x98: case 0xA0: case 0xC0:
            return true;
        default:
            return false;
    }
}

std::optional<BlockInfo> parse_block(Bytes stream, std::uint64_t pos) noexcept {
    if (pos > stream.size() || stream.size() - pos < block::header_len) return std::nullopt;
    BlockInfo b;
    b.id = stream[static_cast<std::size_t>(pos)];
    b.kind = stream[static_cast<std::size_t>(pos + 1)];
    b.data_start = pos + block::header_len;
    switch (b.kind) {
        case 0x07: case 0x10: case 0x12: case 0x18: case 0x1A: {
            const auto v = read_u16_le(stream, b.data_start);
            if (!v) return std::nullopt;
            b.value = *v;
            b.end = b.data_start + 2;
            return b;
        }
        case 0x20: case 0x22: case 0x58: case 0x68: case 0x70: case 0xB8: {
            const auto v = read_u32_le(stream, b.data_start);
            if (!v) return std::nullopt;
            b.value = *v;
            b.end = b.data_start + 4;
            return b;
        }
        case 0x28: case 0x38: case 0x48: {
            const std::uint64_t len = b.kind == 0x28 ? 8 : b.kind == 0x38 ? 16 : 24;
            if (!slice(stream, b.data_start, len)) return std::nullopt;
            b.end = b.data_start + len;
            return b;
        }
        default:
            break;
    }
    if (is_container_kind(b.kind)) {
        const auto length = read_u32_le(stream, b.data_start);
        if (!length) return std::nullopt;
        const std::uint64_t counted = std::max<std::uint64_t>(*length, block::container_length_len);
        b.end = std::min<std::uint64_t>(b.data_start + counted, stream.size());
        return b;
    }
    b.end = b.data_start;
    return b;
}

PageStructure parse_page_chunk(Bytes stream, std::uint64_t offset) {
    bool dropped = false;
    BlockBudget unlimited;  // one chunk: its walks are capped on their own
    return read_page_chunk(stream, offset, std::numeric_limits<std::size_t>::max(), dropped, unlimited);
}

ContentsLayout parse_contents_structure(Bytes stream, bool is_2002_or_later, std::vector<std::string>& notes) {
    ContentsLayout out;
    const auto directory = read_directory(stream, notes);
    if (!directory) return out;
    const std::vector<TrailerChunk>& entries = *directory;

    // Pages. Each distinct offset is read once; entries naming it again get a
    // copy. The shape ids stored over all pages are capped, since a
    // directory of many entries naming one large page chunk would otherwise
    // multiply its ids.
    std::size_t page_count = 0;
    std::unordered_map<std::uint32_t, std::size_t> page_by_offset;  // offset -> index in out.pages
    std::size_t ids_left = limits::contents_max_total_shape_ids;
    bool ids_dropped = false;
    BlockBudget budget{limits::contents_max_total_chunk_blocks};
    for (const TrailerChunk& e : entries) {
        if (e.chunk_type != chunk_page) continue;
        ++page_count;
        const auto known = page_by_offset.find(e.offset);
        if (known == page_by_offset.end()) {
            out.pages.push_back(read_page_chunk(stream, e.offset, ids_left, ids_dropped, budget));
            page_by_offset.emplace(e.offset, out.pages.size() - 1);
        } else {
            const PageStructure& first = out.pages[known->second];
            PageStructure copy;
            copy.name = first.name;
            copy.is_master = first.is_master;
            const std::size_t keep = std::min(first.shape_ids.size(), ids_left);
            if (keep < first.shape_ids.size()) ids_dropped = true;
            copy.shape_ids.assign(first.shape_ids.begin(), first.shape_ids.begin() + static_cast<std::ptrdiff_t>(keep));
            out.pages.push_back(std::move(copy));
        }
        ids_left -= out.pages.back().shape_ids.size();
    }
    out.page_chunk_count = page_count;
    if (ids_dropped) notes.emplace_back(note_shape_id_cap);

    for (const TrailerChunk& e : entries) {
        switch (e.chunk_type) {
            case chunk_table_item: ++out.table_item_count; ++out.layout_item_count; break;
            case chunk_group_holder: ++out.group_item_count; ++out.layout_item_count; break;
            case chunk_text_item: case chunk_text_item_2: case chunk_picture_item: ++out.layout_item_count; break;
            default: break;
        }
    }

    // Page size from the first document chunk.
    const auto document = std::find_if(entries.begin(), entries.end(),
                                       [](const TrailerChunk& e) { return e.chunk_type == chunk_document; });
    if (document == entries.end()) {
        notes.emplace_back(note_no_document_chunk);
    } else {
        read_page_size(stream, document->offset, out);
    }

    // A frame's page_ref names the first non-master page entry with the same
    // page_ref; its page index counts non-master pages only.
    std::unordered_map<std::uint32_t, std::size_t> page_of_ref;
    {
        std::size_t k = 0, non_master = 0;
        for (const TrailerChunk& e : entries) {
            if (e.chunk_type != chunk_page) continue;
            const bool master = k < out.pages.size() && out.pages[k].is_master;
            ++k;
            if (master) continue;
            if (e.page_ref) page_of_ref.emplace(*e.page_ref, non_master);
            ++non_master;
        }
    }

    std::unordered_map<std::uint32_t, FrameChunkInfo> frame_by_offset;
    for (const TrailerChunk& e : entries) {
        if (!is_frame_type(e.chunk_type)) continue;
        auto known = frame_by_offset.find(e.offset);
        if (known == frame_by_offset.end()) known = frame_by_offset.emplace(e.offset, read_frame_chunk(stream, e.offset, budget)).first;
        const FrameChunkInfo& info = known->second;

        FrameRecord frame;
        frame.rect = info.rect;
        if (!frame.rect) ++out.unpositioned_frame_count;
        if (e.page_ref) {
            const auto page = page_of_ref.find(*e.page_ref);
            if (page != page_of_ref.end()) frame.page = page->second;
        }
        frame.text_id = e.text_ref ? e.text_ref : info.text_link;
        switch (e.chunk_type) {
            case chunk_table_item: frame.kind = FrameKind::Table; break;
            case chunk_picture_item: frame.kind = FrameKind::Picture; break;
            default: frame.kind = frame.text_id ? FrameKind::Text : FrameKind::Shape; break;
        }
        out.frames.push_back(frame);
    }

    out.chunk_block_count = limits::contents_max_total_chunk_blocks - budget.left;
    if (budget.exhausted) notes.emplace_back(note_block_budget);
    if (!is_2002_or_later && out.frames.empty() && out.layout_item_count > 0) notes.emplace_back(note_pub2000_geometry);
    return out;
}

}  // namespace korvane::mspub
