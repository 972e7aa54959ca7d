/*
 * Tests the Contents-stream layout reader: `parse_block` for single blocks, `parse_page_chunk` for
 * page chunks, and `parse_contents_structure` for the whole trailer, its directory and the chunks
 * the directory names. A block is an id byte, then a kind byte, then data whose size the kind
 * decides; containers hold sub-blocks. `ContentsBuilder` writes a stream in which chunks are added
 * first and directory entries then point at their offsets. Each test builds or edits bytes, runs
 * the reader, and compares the layout fields with the notes it appends. The adversarial tests
 * check the caps on entries, shape ids and total chunk blocks.
 */
#include "reader/mspub/contents.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/limits.hpp"
#include "support/contents_builder.hpp"

namespace korvane::mspub {
namespace {

using test::Blk;
using test::container;
using test::ContentsBuilder;
using test::raw_block;
using test::u16_block;
using test::u32_block;
using Notes = std::vector<std::string>;

// The exact note strings the reader appends; the tests compare whole note vectors, so their order
// and wording matter.
const std::string kTooShort = "Contents stream too short to locate the layout trailer.";
const std::string kOutside =
    "Layout trailer offset points outside the Contents stream (damaged file); page structure not recovered.";
const std::string kTruncated = "Layout trailer is truncated; page structure partially recovered.";
const std::string kNoDocument = "No document chunk found in the layout trailer; page size unknown.";
const std::string kPub2000 =
    "Publisher 2000 layout directory: shape chunks were censused but their earlier-encoded geometry could not be "
    "decoded on this file; text and images are still recovered, and any placed shapes are shown in the PDF.";
const std::string kShapeIdCap =
    "The page structures list more than 4,194,304 shape ids in all; the shape lists of the later pages were cut "
    "short.";

// Entry type values that mark page chunks and the document chunk; frame entries use the other
// types seen below (1, 16, 32, 48, 49).
constexpr std::uint32_t kPage = 0x43;
constexpr std::uint32_t kDocument = 0x44;

Bytes view(const std::vector<std::uint8_t>& v) { return Bytes(v.data(), v.size()); }

// Every test reads as a 2002 file unless it passes false; only the Publisher 2000 note test does.
ContentsLayout parse(const std::vector<std::uint8_t>& bytes, Notes& notes, bool is_2002 = true) {
    return parse_contents_structure(view(bytes), is_2002, notes);
}

// Worked case: {05 10 34 12} is id 5 with kind 0x10, so a u16 little-endian value 0x1234 and end
// 4. A container's u32 length counts from byte 2 and covers its own four bytes. It is raised to at
// least 4 and cut at the stream end, so length 1 still ends at 6 and 0xFFFFFFFF ends at 7.
TEST(ContentsBlock, SizesAndValuesByKind) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<BlockInfo> expected;  // read at position 0
    };
    const std::vector<Case> cases = {
        {"u16 kind", {0x05, 0x10, 0x34, 0x12}, BlockInfo{2, 4, 0x1234, 5, 0x10}},
        {"u16 kind 0x1A", {0x05, 0x1A, 0xFF, 0xFF, 9}, BlockInfo{2, 4, 0xFFFF, 5, 0x1A}},
        {"u32 kind", {0x70, 0x70, 1, 2, 3, 4}, BlockInfo{2, 6, 0x04030201, 0x70, 0x70}},
        {"u32 kind 0xB8", {1, 0xB8, 0, 0, 0, 0x80}, BlockInfo{2, 6, 0x80000000, 1, 0xB8}},
        {"8 data bytes", std::vector<std::uint8_t>{1, 0x28, 1, 1, 1, 1, 1, 1, 1, 1}, BlockInfo{2, 10, 0, 1, 0x28}},
        {"16 data bytes", [] { std::vector<std::uint8_t> v(18, 1); v[1] = 0x38; return v; }(), BlockInfo{2, 18, 0, 1, 0x38}},
        {"24 data bytes", [] { std::vector<std::uint8_t> v(26, 1); v[1] = 0x48; return v; }(), BlockInfo{2, 26, 0, 1, 0x48}},
        {"container", {3, 0x80, 8, 0, 0, 0, 1, 0, 2, 0, 0xEE}, BlockInfo{2, 10, 0, 3, 0x80}},
        {"container length below 4", {3, 0xC0, 1, 0, 0, 0, 9, 9}, BlockInfo{2, 6, 0, 3, 0xC0}},
        {"container clamped to stream", {3, 0x90, 0xFF, 0xFF, 0xFF, 0xFF, 7}, BlockInfo{2, 7, 0, 3, 0x90}},
        {"unknown kind has no data", {9, 0x00, 0x20, 0x10}, BlockInfo{2, 2, 0, 9, 0x00}},
        {"unknown kind 0xFF", {9, 0xFF}, BlockInfo{2, 2, 0, 9, 0xFF}},
        {"one byte", {9}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"u16 data cut", {1, 0x10, 0}, std::nullopt},
        {"u32 data cut", {1, 0x20, 0, 0, 0}, std::nullopt},
        {"24 data bytes cut", [] { std::vector<std::uint8_t> v(25, 1); v[1] = 0x48; return v; }(), std::nullopt},
        {"container length cut", {1, 0x88, 4, 0, 0}, std::nullopt},
    };
    // Each case reads at position 0; a header or data that runs past the stream gives no block at
    // all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_block(view(c.bytes), 0), c.expected);
    }
    // A start at or past the end gives nothing, even the largest u64, whose sum with the header
    // size must not wrap back inside the stream.
    const std::vector<std::uint8_t> two{1, 0x00};
    EXPECT_FALSE(parse_block(view(two), 1));
    EXPECT_FALSE(parse_block(view(two), 3));
    EXPECT_FALSE(parse_block(view(two), ~std::uint64_t{0}));
    EXPECT_EQ(parse_block(view(two), 0)->end, 2u);
}

TEST(ContentsTrailer, LocatingTheTrailer) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        Notes notes;
        std::optional<std::size_t> page_chunk_count;
    };
    // The layout trailer offset T is the u32 at bytes 26..29, and trailer blocks start at T + 4.
    // So at least 30 bytes are needed, and `thirty` is the smallest stream that gets past the
    // length check.
    std::vector<std::uint8_t> thirty(30, 0);  // T = 0: the trailer blocks are the zero bytes from 4
    std::vector<std::uint8_t> outside(40, 0);
    outside[26] = 37;  // T + 4 = 41 > 40
    std::vector<std::uint8_t> at_end(40, 0);
    at_end[26] = 36;  // T + 4 = 40: nothing to read
    std::vector<std::uint8_t> huge(40, 0);
    // T = 0xFFFFFFFF: T + 4 would wrap to 3 in 32-bit arithmetic, but it must still be reported as
    // outside.
    huge[26] = huge[27] = huge[28] = huge[29] = 0xFF;
    // Once the trailer is located, page_chunk_count is 0 rather than absent, even when no
    // directory is found.
    const std::vector<Case> cases = {
        {"29 bytes", std::vector<std::uint8_t>(29, 0), {kTooShort}, std::nullopt},
        {"30 bytes", thirty, {kNoDocument}, 0},
        {"offset outside", outside, {kOutside}, std::nullopt},
        {"offset 0xFFFFFFFF", huge, {kOutside}, std::nullopt},
        {"trailer at the very end", at_end, {kTruncated, kNoDocument}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Notes notes;
        const auto layout = parse(c.bytes, notes);
        EXPECT_EQ(notes, c.notes);
        EXPECT_EQ(layout.page_chunk_count, c.page_chunk_count);
        EXPECT_TRUE(layout.pages.empty());
    }
}

// The directory is looked for only among the first three trailer blocks. A trailer that ends
// before three blocks is noted as truncated, yet any directory already found is still used.
TEST(ContentsTrailer, OnlyThreeTrailerBlocksAreRead) {
    struct Case {
        const char* name;
        std::size_t fillers_before;  // blocks before the directory
        std::size_t fillers_after;
        std::size_t pages;
        Notes notes;
    };
    const std::vector<Case> cases = {
        {"directory first", 0, 2, 1, {kNoDocument}},
        {"directory third", 2, 0, 1, {kNoDocument}},
        {"directory fourth is ignored", 3, 0, 0, {kNoDocument}},
        {"directory alone: truncated but kept", 0, 0, 1, {kTruncated, kNoDocument}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentsBuilder b;
        const auto page = b.add_chunk(test::page_blocks({1}));
        b.entry(kPage, page);
        // Fillers use id 9, which never counts as the directory, and fill the trailer up to three
        // blocks.
        std::vector<Blk> trailer(c.fillers_before, u32_block(9, 0));
        trailer.push_back(b.directory());
        trailer.insert(trailer.end(), c.fillers_after, u16_block(9, 0));
        b.trailer_blocks(trailer);
        Notes notes;
        const auto layout = parse(b.build(), notes);
        EXPECT_EQ(layout.pages.size(), c.pages);
        EXPECT_EQ(notes, c.notes);
    }
}

// An entry needs both a type (field id 2) and an offset (field id 4). The count of 2 comes from
// the 0x88 entry whose type is overwritten to 0x43, plus the plain entry added last. An
// offset-less type-16 entry adds nothing to table_item_count.
TEST(ContentsTrailer, EntriesNeedTypeAndOffset) {
    ContentsBuilder b;
    const auto page = b.add_chunk(test::page_blocks({1}));
    b.entry({kPage, std::nullopt, std::nullopt, std::nullopt});  // no offset: dropped
    b.entry({std::nullopt, page, std::nullopt, std::nullopt});   // no type: dropped
    b.entry({16, std::nullopt, std::nullopt, std::nullopt});     // table without offset: counted nowhere
    // A later field with the same id overwrites: type 0x44 then 0x43.
    b.directory_extra(container(0, {u32_block(2, kDocument), u32_block(4, page), u32_block(2, kPage)}, 0x88));
    // An entry with fewer than 6 data bytes is not an entry.
    b.directory_extra(container(0, {}, 0x88));
    // Other kinds inside the directory are skipped.
    b.directory_extra(container(0, {u32_block(2, kPage), u32_block(4, page)}, 0x80));
    b.entry(kPage, page);
    Notes notes;
    const auto layout = parse(b.build(), notes);
    EXPECT_EQ(layout.page_chunk_count, 2u);
    EXPECT_EQ(layout.layout_item_count, 0u);
    EXPECT_EQ(layout.table_item_count, 0u);
    EXPECT_EQ(notes, (Notes{kNoDocument}));
}

TEST(ContentsTrailer, EntryWithUnreadableFieldIsDropped) {
    // The directory is the last thing in the stream; its second entry's last
    // field claims a u32 of which only one byte is present.
    ContentsBuilder b;
    const auto page = b.add_chunk(test::page_blocks({1}));
    const Blk good = test::entry_block({kPage, page, std::nullopt, std::nullopt});
    // The declared length 4 + 6 + 6 + 6 leaves room for three 6-byte u32 fields, but the third has
    // only one data byte, so the whole entry is dropped and only `good` counts.
    const Blk bad = container(0, {u32_block(2, kPage), u32_block(4, page), raw_block({5, 0x20, 1})}, 0x88,
                              4 + 6 + 6 + 6);
    b.trailer_blocks({container(0, {good, bad}, 0x90)});
    Notes notes;
    const auto layout = parse(b.build(), notes);
    EXPECT_EQ(layout.page_chunk_count, 1u);
    EXPECT_EQ(notes, (Notes{kTruncated, kNoDocument}));
}

// Page chunk fields: id 2 containers hold shape ids, an id 15 container holds the name, and id 16
// with value 3 marks a master page.
TEST(ContentsPages, PageChunkFields) {
    struct Case {
        const char* name;
        std::vector<Blk> blocks;
        PageStructure expected;
    };
    // Each two-byte sub-block {id, 0} has an unknown kind, so its bytes are read as one UTF-16LE
    // unit. For example, {0x20,0x41,0x42,0x20} is " AB ", trimmed to "AB".
    const auto name_block = [](std::vector<std::uint8_t> ids) {
        std::vector<Blk> subs;
        for (auto id : ids) subs.push_back(raw_block({id, 0x00}));
        return container(15, subs);
    };
    // The name container's data as given: UTF-16LE text.
    const auto utf16_name = [](std::vector<std::uint8_t> data) { return container(15, {raw_block(std::move(data))}); };
    // In "ids of any kind", the raw {1, 0} sub-block has an unknown kind and no value, so it
    // contributes id 0; every sub-block's value is taken whatever its kind.
    const std::vector<Case> cases = {
        {"ids of any kind", {container(2, {u32_block(0, 7), u16_block(9, 8), raw_block({1, 0}), u32_block(1, 0xFFFFFFFF, 0x70)})},
         {{7, 8, 0, 0xFFFFFFFF}, std::nullopt, false}},
        {"two id containers append", {container(2, {u32_block(0, 1)}), container(2, {u32_block(0, 2)})}, {{1, 2}, std::nullopt, false}},
        {"id 2 not a container", {u32_block(2, 5)}, {{}, std::nullopt, false}},
        {"name trimmed", {name_block({0x20, 0x41, 0x42, 0x20})}, {{}, "AB", false}},
        {"controls dropped", {name_block({0x41, 0x09, 0x7F, 0x19, 0x42, 0x7E})}, {{}, "AB~", false}},
        // "Str\u00E1nka p\u0159edlohy A": the units 0x00E1 and 0x0159 read as
        // bytes would be a dropped id E1 and a 'Y' (0x59).
        {"Czech master page name",
         {utf16_name({'S', 0, 't', 0, 'r', 0, 0xE1, 0, 'n', 0, 'k', 0, 'a', 0, ' ', 0, 'p', 0, 0x59, 0x01, 'e', 0, 'd', 0,
                      'l', 0, 'o', 0, 'h', 0, 'y', 0, ' ', 0, 'A', 0})},
         {{}, "Str\u00E1nka p\u0159edlohy A", false}},
        // U+2013 is the bytes 13 20: read as a block header, kind 0x20 would
        // claim the next four bytes as its value.
        {"a unit whose high byte is a block kind", {utf16_name({'A', 0, 0x13, 0x20, 'B', 0, 'C', 0})},
         {{}, "A\u2013BC", false}},
        {"a pair of surrogates is one character", {utf16_name({0x3D, 0xD8, 0x00, 0xDE})}, {{}, "\U0001F600", false}},
        {"Unicode white space trimmed, NUL dropped",
         {utf16_name({0xA0, 0x00, 0x00, 0x30, 'X', 0, 0x00, 0x00, 0xA0, 0x00})}, {{}, "X", false}},
        {"odd trailing byte ignored", {utf16_name({'A', 0, 'B', 0, 'C'})}, {{}, "AB", false}},
        {"blank name leaves none", {name_block({0x20, 0x20})}, {{}, std::nullopt, false}},
        {"later name replaces", {name_block({0x41}), name_block({0x42})}, {{}, "B", false}},
        {"later blank name keeps earlier", {name_block({0x41}), name_block({0x20})}, {{}, "A", false}},
        {"master value 3", {u16_block(16, 3)}, {{}, std::nullopt, true}},
        {"value 2 is not master", {u16_block(16, 2)}, {{}, std::nullopt, false}},
        {"master of any kind", {u32_block(16, 3, 0x70)}, {{}, std::nullopt, true}},
        {"later flag overrides", {u16_block(16, 3), u16_block(16, 0)}, {{}, std::nullopt, false}},
    };
    // Each case builds a stream holding only its chunk and reads it at that chunk's offset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentsBuilder b;
        const auto offset = b.add_chunk(c.blocks);
        const auto bytes = b.build();
        EXPECT_EQ(parse_page_chunk(view(bytes), offset), c.expected);
    }
}

TEST(ContentsPages, ChunkBounds) {
    ContentsBuilder b;
    // The chunk length covers the first block only; the master flag after
    // it belongs to no chunk.
    const Blk ids = container(2, {u32_block(0, 4)});
    // The explicit length covers the 4-byte length field and the ids container only, so the u16
    // id-16 block after it is outside the chunk.
    const auto offset = b.add_chunk({ids, u16_block(16, 3)}, static_cast<std::uint32_t>(4 + ids.bytes.size()));
    const auto bytes = b.build();
    EXPECT_EQ(parse_page_chunk(view(bytes), offset), (PageStructure{{4}, std::nullopt, false}));
    // With only three bytes left there is no room for the u32 chunk length, so the result is an
    // empty structure.
    EXPECT_EQ(parse_page_chunk(view(bytes), bytes.size() - 3), PageStructure{});
    EXPECT_EQ(parse_page_chunk(view(bytes), 0xFFFFFFFFull), PageStructure{});
    // A chunk length running past the stream is clamped; a block header in
    // the last byte is not read.
    std::vector<std::uint8_t> tail{0xFF, 0xFF, 0, 0, 16, 0x10, 3, 0, 16};
    // Worked case: length 0xFFFF is cut to the 9-byte stream. Then {16, 0x10, 3, 0} is a u16 block
    // with value 3, which sets master, and the lone final 16 is too short to be a header.
    EXPECT_EQ(parse_page_chunk(view(tail), 0), (PageStructure{{}, std::nullopt, true}));
}

// Only the first document entry is read. If it points outside, there is no size and no note, even
// with a valid A4 entry after it; kNoDocument is noted only when no 0x44 entry exists.
TEST(ContentsLayoutSize, DocumentChunk) {
    struct Case {
        const char* name;
        bool first_document;  // an 0x44 entry for the Letter chunk
        bool second_document;  // a later 0x44 entry for an A4 chunk
        bool outside;          // the first 0x44 entry points outside
        std::optional<std::int32_t> width, height;
        Notes notes;
    };
    const std::vector<Case> cases = {
        {"letter", true, false, false, 7772400, 10058400, {}},
        {"first of two", true, true, false, 7772400, 10058400, {}},
        {"none", false, false, false, std::nullopt, std::nullopt, {kNoDocument}},
        {"outside", true, true, true, std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentsBuilder b;
        const auto letter = b.add_chunk(test::document_blocks(7772400, 10058400));
        const auto a4 = b.add_chunk(test::document_blocks(7560000, 10692000));
        // 0x7FFFFFF0 lies far past the end of any stream this builder makes.
        if (c.first_document) b.entry(kDocument, c.outside ? 0x7FFFFFF0 : letter);
        if (c.second_document) b.entry(kDocument, a4);
        Notes notes;
        const auto layout = parse(b.build(), notes);
        EXPECT_EQ(layout.page_width, c.width);
        EXPECT_EQ(layout.page_height, c.height);
        EXPECT_EQ(notes, c.notes);
    }
}

// Width comes from sub-id 1 and height from sub-id 2 of id 0x12 containers. Values are read as
// signed 32-bit, so 0xFFFFFFFF becomes -1. The second container replaces the width with 200 but
// leaves the height, and its u16 id-7 block is ignored.
TEST(ContentsLayoutSize, ValuesAreSignedAndLaterOnesWin) {
    ContentsBuilder b;
    const auto doc = b.add_chunk({container(0x12, {u32_block(1, 100), u32_block(2, 0xFFFFFFFF)}),
                                  u32_block(0x12, 5),  // not a container: ignored
                                  container(0x12, {u32_block(1, 200), u16_block(7, 1)})});
    b.entry(kDocument, doc);
    Notes notes;
    const auto layout = parse(b.build(), notes);
    EXPECT_EQ(layout.page_width, 200);
    EXPECT_EQ(layout.page_height, -1);
}

TEST(ContentsFrames, KindsTextLinksAndRectangles) {
    using test::FrameRectSpec;
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<Blk> chunk;
        std::optional<std::uint32_t> text_ref;
        FrameRecord expected;
    };
    // `r` is the expected result and `rect_fields` the builder input for the same four sides, so
    // each positioned case checks a round trip.
    const Rect r{10, 20, 300, 400};
    const FrameRectSpec rect_fields{10, 20, 300, 400};
    // Sides are u32 sub-blocks of an id 0x60 container, with ids 1..4 in the order of the Rect
    // fields; a rectangle exists only once all four ids are seen.
    const auto rect_block = [](std::vector<std::pair<std::uint8_t, std::int32_t>> sides) {
        std::vector<Blk> subs;
        for (auto [id, v] : sides) subs.push_back(u32_block(id, static_cast<std::uint32_t>(v)));
        return container(0x60, subs);
    };
    // The kind rule the cases pin down: type 16 is a Table and 49 a Picture whatever their links.
    // Other types are Text when an entry text_ref or an id 0x70 link block is present, and Shape
    // otherwise. The entry's text_ref wins over the chunk's link block.
    const std::vector<Case> cases = {
        {"type 32, no link: shape", 32, test::frame_blocks(std::nullopt), std::nullopt, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, FrameKind::Shape}},
        {"type 32 with text_ref 5", 32, test::frame_blocks(std::nullopt), 5, {std::nullopt, std::nullopt, 5, std::nullopt, FrameKind::Text}},
        {"type 1 with link block", 1, test::frame_blocks(rect_fields, 9), std::nullopt, {std::nullopt, std::nullopt, 9, r, FrameKind::Text}},
        {"text_ref beats link block", 1, test::frame_blocks(std::nullopt, 9), 4, {std::nullopt, std::nullopt, 4, std::nullopt, FrameKind::Text}},
        {"first link block wins", 1, {u32_block(0x70, 6, 0x20), u16_block(0x70, 7)}, std::nullopt, {std::nullopt, std::nullopt, 6, std::nullopt, FrameKind::Text}},
        {"table keeps its kind", 16, test::frame_blocks(rect_fields, 3), std::nullopt, {std::nullopt, std::nullopt, 3, r, FrameKind::Table}},
        {"picture keeps its kind", 49, test::frame_blocks(rect_fields, 3), std::nullopt, {std::nullopt, std::nullopt, 3, r, FrameKind::Picture}},
        {"three sides only", 1, {rect_block({{1, 10}, {2, 20}, {3, 300}})}, std::nullopt, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, FrameKind::Shape}},
        {"sides across two blocks", 1, {rect_block({{1, 10}, {2, 20}}), rect_block({{3, 300}, {4, 400}, {5, 1}})}, std::nullopt, {std::nullopt, std::nullopt, std::nullopt, r, FrameKind::Shape}},
        {"later side overwrites", 1, {rect_block({{1, 99}, {2, 20}, {3, 300}, {4, 400}, {1, 10}})}, std::nullopt, {std::nullopt, std::nullopt, std::nullopt, r, FrameKind::Shape}},
        {"negative sides", 1, {rect_block({{1, -5}, {2, -6}, {3, -1}, {4, 0}})}, std::nullopt, {std::nullopt, std::nullopt, std::nullopt, Rect{-5, -6, -1, 0}, FrameKind::Shape}},
        {"rect block not a container", 1, {u32_block(0x60, 1)}, std::nullopt, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, FrameKind::Shape}},
        {"rect container too small", 1, {container(0x60, {})}, std::nullopt, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, FrameKind::Shape}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentsBuilder b;
        const auto offset = b.add_chunk(c.chunk);
        // Each case has a single frame entry; text_ref is the entry's fourth field and page_ref is
        // left empty.
        b.entry(c.type, offset, std::nullopt, c.text_ref);
        Notes notes;
        const auto layout = parse(b.build(), notes);
        ASSERT_EQ(layout.frames.size(), 1u);
        EXPECT_EQ(layout.frames[0], c.expected);
        // unpositioned_frame_count counts the frames that ended without a rectangle.
        EXPECT_EQ(layout.unpositioned_frame_count, c.expected.rect ? 0u : 1u);
    }
}

// Only the first 64 sub-blocks of a rectangle container are read: 60 fillers plus 4 sides fit
// exactly, but one more filler pushes side id 4 out.
TEST(ContentsFrames, RectangleCapOf64SubBlocks) {
    // 60 filler sub-blocks then the four sides: 4 of them fit in 64.
    std::vector<Blk> subs(60, u16_block(9, 0));
    for (std::uint8_t id = 1; id <= 4; ++id) subs.push_back(u32_block(id, id * 10u));
    std::vector<Blk> late = subs;
    late.insert(late.begin(), u16_block(9, 0));  // now the bottom is the 65th
    // Both variants run through an initializer list of tuples, so each differs only in its block
    // vector.
    for (const auto& [name, blocks, positioned] :
         {std::tuple{"64 sub-blocks", subs, true}, std::tuple{"65 sub-blocks", late, false}}) {
        SCOPED_TRACE(name);
        ContentsBuilder b;
        b.entry(1, b.add_chunk({container(0x60, blocks)}));
        Notes notes;
        const auto layout = parse(b.build(), notes);
        ASSERT_EQ(layout.frames.size(), 1u);
        EXPECT_EQ(layout.frames[0].rect.has_value(), positioned);
    }
}

TEST(ContentsFrames, UnreadableChunkBlockLosesTheRectangle) {
    // A frame chunk at the very end of the stream (after the three trailer
    // blocks, past the last one the trailer walk reads) whose declared length
    // runs past the end and whose last block is cut.
    ContentsBuilder b;
    // Text id 8 is written before the sides, so it is read before the cut block; the sides are
    // then lost with it.
    const auto sides = test::frame_blocks(test::FrameRectSpec{1, 2, 3, 4}, 8);
    std::vector<std::uint8_t> chunk{0xFF, 0xFF, 0xFF, 0x7F};  // length: past the stream end
    for (const auto& s : sides) chunk.insert(chunk.end(), s.bytes.begin(), s.bytes.end());
    // The directory's size does not depend on the offset it holds.
    ContentsBuilder probe;
    probe.entry(1, 0);
    const auto directory_len = probe.directory().bytes.size();
    // header 30, 4 unread trailer bytes, directory, 6-byte and 4-byte fillers
    const auto chunk_offset = static_cast<std::uint32_t>(30 + 4 + directory_len + 6 + 4);
    b.entry(1, chunk_offset);
    // Id 0x33 with kind 0x20 claims four data bytes, but only one follows before the stream ends.
    chunk.push_back(0x33);
    chunk.push_back(0x20);
    chunk.push_back(0x01);  // a u32 block with one data byte
    // The chunk bytes go in as a fourth trailer block, which the trailer walk never parses as a
    // block; they are reached only through the entry's offset.
    b.trailer_blocks({b.directory(), u32_block(9, 0), u16_block(9, 0), raw_block(chunk)});
    Notes notes;
    const auto layout = parse(b.build(), notes);
    ASSERT_EQ(layout.frames.size(), 1u);
    EXPECT_FALSE(layout.frames[0].rect);
    EXPECT_EQ(layout.frames[0].text_id, 8u);  // found before the cut block
    EXPECT_EQ(layout.unpositioned_frame_count, 1u);
}

// A frame's page is an index among non-master pages, found by matching page_ref.
TEST(ContentsFrames, PagesCountNonMasterPagesOnly) {
    ContentsBuilder b;
    const auto master = b.add_chunk(test::page_blocks({}, "", 3));
    const auto plain = b.add_chunk(test::page_blocks({}));
    const auto frame = b.add_chunk(test::frame_blocks(std::nullopt));
    // Non-master pages here get indices 0 (ref 8), 1 (ref 9), 2 (ref 9 again) and 3 (no ref). Ref
    // 9 maps to index 1, so the first matching page wins. The master page with ref 7 gets no
    // index, so a frame naming it has no page.
    b.entry(kPage, master, 7).entry(kPage, plain, 8).entry(kPage, plain, 9).entry(kPage, plain, 9);
    b.entry(kPage, plain);  // no page_ref: counts as a page, matches nothing
    struct Case {
        const char* name;
        std::optional<std::uint32_t> page_ref;
        std::optional<std::size_t> page;
    };
    const std::vector<Case> cases = {
        {"ref 9: second non-master page", 9, 1},
        {"ref 8: first non-master page", 8, 0},
        {"ref 7: a master page", 7, std::nullopt},
        {"unknown ref", 10, std::nullopt},
        {"no ref", std::nullopt, std::nullopt},
    };
    // Frames are added in case order, so frames[i] corresponds to cases[i]; all five page entries,
    // the master included, count in page_chunk_count.
    for (const auto& c : cases) b.entry(1, frame, c.page_ref);
    Notes notes;
    const auto layout = parse(b.build(), notes);
    EXPECT_EQ(layout.page_chunk_count, 5u);
    ASSERT_EQ(layout.frames.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(layout.frames[i].page, cases[i].page);
    }
}

// Layout items are types 1, 16, 32, 48 and 49; 0x43 and 7 are not. Type 48 counts as a group, and
// 16 counts both as a table and as a frame. The Publisher 2000 note appears only when the file is
// not 2002, there is at least one group, and there are no frames.
TEST(ContentsFrames, CountsAndThePublisher2000Note) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> types;
        bool is_2002;
        std::size_t layout, tables, groups, frames;
        bool note;
    };
    const std::vector<Case> cases = {
        {"groups only, 2000", {48, 48}, false, 2, 0, 2, 0, true},
        {"groups only, 2002", {48, 48}, true, 2, 0, 2, 0, false},
        {"one unplaced text item, 2000", {48, 1}, false, 2, 0, 1, 1, false},
        {"mixed", {1, 16, 16, 32, 48, 49, 0x43, 7}, true, 6, 2, 1, 5, false},
        {"nothing, 2000", {7}, false, 0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentsBuilder b(c.is_2002 ? 0x2C : 0x22);
        const auto doc = b.add_chunk(test::document_blocks(1, 1));
        const auto chunk = b.add_chunk({});
        // A document entry is always present, so kNoDocument never shows up in these cases' notes.
        b.entry(kDocument, doc);
        for (auto t : c.types) b.entry(t, chunk);
        Notes notes;
        const auto layout = parse(b.build(), notes, c.is_2002);
        EXPECT_EQ(layout.layout_item_count, c.layout);
        EXPECT_EQ(layout.table_item_count, c.tables);
        EXPECT_EQ(layout.group_item_count, c.groups);
        EXPECT_EQ(layout.frames.size(), c.frames);
        EXPECT_EQ(notes, c.note ? Notes{kPub2000} : Notes{});
    }
}

// Many directory entries naming one page chunk of 65,536 shape ids: read
// once, copied with the ids capped over all pages. Reading the page chunk
// takes 65,536 blocks and more, so a second reading would pass 131,072.
TEST(ContentsAdversarial, ManyEntriesOnOnePageChunk) {
    // Worked numbers: the shape-id cap is 4,194,304 = 64 × 65,536, so pages 0..63 keep all their
    // ids and page 64 on gets none. The entry cap is 65,536, so 40,000 page entries leave room for
    // 25,536 frames.
    ContentsBuilder b;
    std::vector<std::uint32_t> ids(65536);
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    const auto page = b.add_chunk(test::page_blocks(ids, "Big"));
    const auto frame = b.add_chunk(test::frame_blocks(test::FrameRectSpec{0, 0, 5, 5}, 1));
    for (int i = 0; i < 40000; ++i) b.entry(kPage, page, 1);
    for (int i = 0; i < 30000; ++i) b.entry(1, frame, 1);  // only 25,536 fit under the entry cap
    Notes notes;
    const auto layout = parse(b.build(), notes);
    // The block count lies between one and two walks of the 65,536-id chunk, which shows that the
    // shared offset is read only once.
    EXPECT_GE(layout.chunk_block_count, 65536u);
    EXPECT_LT(layout.chunk_block_count, 2 * 65536u);
    EXPECT_EQ(layout.page_chunk_count, 40000u);
    ASSERT_EQ(layout.pages.size(), 40000u);
    std::size_t total = 0;
    for (const auto& p : layout.pages) total += p.shape_ids.size();
    EXPECT_EQ(total, 4194304u);
    EXPECT_EQ(layout.pages[0].shape_ids, ids);
    EXPECT_EQ(layout.pages[63].shape_ids.size(), 65536u);
    EXPECT_TRUE(layout.pages[64].shape_ids.empty());
    // The name is still copied to pages whose ids were cut off.
    EXPECT_EQ(layout.pages.back().name, "Big");
    EXPECT_EQ(layout.frames.size(), 65536u - 40000u);
    // The last frame's page_ref 1 matches the first page entry, whose index is 0 because none of
    // these pages is a master.
    EXPECT_EQ(layout.frames.back(), (FrameRecord{0, std::nullopt, 1, Rect{0, 0, 5, 5}, FrameKind::Text}));
    EXPECT_EQ(notes, (Notes{kShapeIdCap, kNoDocument}));
}

// Entries naming distinct offsets inside one large run of blocks: each walk
// is capped at 65,536 blocks, but 60,000 of them would take minutes. The
// document-wide block budget stops the walks and says so.
TEST(ContentsAdversarial, ManyDistinctOffsetsInOneLargeChunk) {
    const std::string budget_note =
        "The layout directory names more chunk data than can be read in reasonable time; the later pages and "
        "frames are listed without their shapes, names or rectangles.";
    ContentsBuilder b;
    // 0xFF bytes: read at any offset, a chunk length running to the stream
    // end, then 2-byte blocks of an unknown kind.
    const auto region = b.add_raw(std::vector<std::uint8_t>(200000, 0xFF));
    // Page entries go at even offsets and frame entries at odd ones, so no two walks start at the
    // same place.
    for (std::uint32_t i = 0; i < 30000; ++i) b.entry(kPage, region + 2 * i);
    for (std::uint32_t i = 0; i < 30000; ++i) b.entry(1, region + 2 * i + 1);
    Notes notes;
    const auto layout = parse(b.build(), notes);
    // The block count stops exactly at the limit, and every frame stays unpositioned because its
    // rectangle was never reached; the budget note follows kNoDocument.
    EXPECT_EQ(layout.chunk_block_count, limits::contents_max_total_chunk_blocks);
    EXPECT_EQ(layout.pages.size(), 30000u);
    EXPECT_EQ(layout.frames.size(), 30000u);
    EXPECT_EQ(layout.unpositioned_frame_count, 30000u);
    EXPECT_EQ(notes, (Notes{kNoDocument, budget_note}));
}

// Real-sized directories stay far below the budget: a frame whose chunk is
// walked after 1,000 page walks still gets its rectangle.
TEST(ContentsAdversarial, BudgetLeavesOrdinaryDirectoriesAlone) {
    // Two 2000-block chunks: one named 1,000 times at one offset and read once, and one named at
    // 1,000 distinct offsets 4 bytes apart. The frame chunk added last is walked after all of
    // them.
    ContentsBuilder b;
    std::vector<Blk> filler(2000, u16_block(9, 0));
    const auto page = b.add_chunk(filler);
    for (std::uint32_t i = 0; i < 1000; ++i) b.entry(kPage, page);
    const auto other_pages = b.add_chunk(filler);
    for (std::uint32_t i = 0; i < 1000; ++i) b.entry(kPage, other_pages + 4 * i);  // distinct offsets
    b.entry(1, b.add_chunk(test::frame_blocks(test::FrameRectSpec{1, 2, 3, 4})));
    Notes notes;
    const auto layout = parse(b.build(), notes);
    ASSERT_EQ(layout.frames.size(), 1u);
    EXPECT_EQ(layout.frames[0].rect, (Rect{1, 2, 3, 4}));
    EXPECT_EQ(notes, (Notes{kNoDocument}));
}

}  // namespace
}  // namespace korvane::mspub
