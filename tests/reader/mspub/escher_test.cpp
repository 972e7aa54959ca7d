// The drawing stream: top-level scan, container walk, shape records, group
// mapping, the choice of the page drawing and the placement of frames.
#include "reader/mspub/escher.hpp"

#include <gtest/gtest.h>

#include "common/limits.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "reader/mspub/pub.hpp"
#include "support/cfb_builder.hpp"
#include "support/contents_builder.hpp"
#include "support/escher_builder.hpp"
#include "support/test_support.hpp"

namespace korvane::mspub {
namespace {

namespace eb = korvane::test::escher;
using eb::ByteVec;
using eb::Rect32;
using eb::ShapeSpec;

// Extremes of the 32-bit range. The mapping and placement cases use them to reach the edges where
// intermediate values overflow and results must be rejected or saturated.
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();

// Runs the top-level scan over the whole buffer without a notes vector, so cases that only check
// which drawings come back ignore any notes.
std::vector<EscherDrawing> drawings_of(const ByteVec& stream) {
    return parse_escher_drawings(Bytes(stream.data(), stream.size()));
}

// Walks the bytes from 0 to the end as container content at the given depth. This reaches the
// container walk directly, without the top-level scan looking for drawing headers first.
std::vector<EscherShape> collect(const ByteVec& stream, std::size_t depth = 0) {
    return escher_collect(Bytes(stream.data(), stream.size()), 0, stream.size(), depth);
}

// A shape spec carrying only a client anchor and, optionally, a text id. Every other field stays
// unset, so equality checks see nothing else.
ShapeSpec anchored(Rect32 r, std::optional<std::uint32_t> text_id = std::nullopt) {
    ShapeSpec s;
    s.client_anchor = r;
    s.text_id = text_id;
    return s;
}

// The text id tags the drawing. The scan cases read it back from the first shape of each drawing
// found, to tell which drawing was listed.
ByteVec one_shape_drawing(std::uint32_t text_id) { return eb::drawing({eb::shape(anchored({0, 0, 10, 10}, text_id))}); }

// The merge emits notes verbatim and the cases compare them with exact string equality. Any change
// in wording or in the count ("1") must be mirrored here.
const std::string further_note_1 =
    "1 further drawing(s) (master pages and the off-page work area) were found and counted; their artwork is not "
    "redrawn in the PDF.";
const std::string one_page_note =
    "This file's page structures list no shapes we could match, so every recovered frame is shown on one page rather "
    "than split across pages.";
const std::string no_page_size_note =
    "Shape frame rectangles were decoded, but the document's page size was not, so they could not be converted to "
    "page positions; shapes are listed rather than placed.";

// ---- Top-level scan ----

TEST(EscherScan, FindsDrawingsAndStepsThroughOtherBytes) {
    // The scan steps 2 bytes from the zero-length header at offset 0, trying 2 and 4 and then
    // reaching offset 6. The appended drawing's header starts there, so {9} is found.
    ByteVec zero_len_then_drawing = {0x0F, 0x00, 0x02, 0xF0, 0x00, 0x00};
    // The next record's version/instance bytes (00 00) complete the zero
    // length field above: a scan that skipped 8 bytes would land inside it.
    eb::append(zero_len_then_drawing, eb::record(0xF002, 0, eb::shape(anchored({0, 0, 1, 1}, 9)), std::nullopt, 0));

    struct Case {
        const char* name;
        ByteVec stream;
        std::vector<std::uint32_t> text_ids;  // one per drawing found, from its first shape
    };
    // Odd offsets are never examined. Six zero bytes put the drawing at an even offset and it is
    // found, while five put it at an odd one and it is not. A drawing whose length runs past the
    // stream end by one byte (pop_back) is dropped rather than read partly. A drawing nested
    // inside the leading drawing group is not reported, while the one after the group is.
    const Case cases[] = {
        {"shorter than a header", ByteVec(7, 0), {}},
        {"group container then two drawings",
         eb::concat({eb::drawing_group({eb::record(0xF00B, 0, {})}), one_shape_drawing(1), one_shape_drawing(2)}),
         {1, 2}},
        {"drawing inside the top-level drawing group is not a page drawing",
         eb::concat({eb::drawing_group({one_shape_drawing(1)}), one_shape_drawing(2)}), {2}},
        {"six unknown bytes before the drawing", eb::concat({ByteVec(6, 0x00), one_shape_drawing(3)}), {3}},
        {"five unknown bytes hide the drawing at an odd offset", eb::concat({ByteVec(5, 0x00), one_shape_drawing(3)}),
         {}},
        {"zero-length drawing header is stepped over by 2 bytes", zero_len_then_drawing, {9}},
        {"drawing without shapes is not listed", eb::concat({eb::drawing({}), one_shape_drawing(4)}), {4}},
        {"drawing running past the stream end",
         [] {
             ByteVec d = one_shape_drawing(5);
             d.pop_back();
             return d;
         }(),
         {}},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags each failure with the case name, because the loop shares one set of
        // assertions.
        SCOPED_TRACE(c.name);
        auto drawings = drawings_of(c.stream);
        // ASSERT rather than EXPECT, so a count mismatch stops the case before c.text_ids is
        // indexed past its end.
        ASSERT_EQ(drawings.size(), c.text_ids.size());
        for (std::size_t i = 0; i < drawings.size(); ++i) {
            // Every drawing returned holds at least one shape, because shapeless drawings are
            // never listed. The check guards the shapes[0] read below.
            ASSERT_FALSE(drawings[i].shapes.empty());
            EXPECT_EQ(drawings[i].shapes[0].text_id, c.text_ids[i]);
        }
    }
}

// The gap of zero bytes puts the drawing header exactly at offset gap. 131,070 / 2 = 65,535, the
// last index of 65,536 even positions counted from 0. A gap of 131,072 is position 65,536 and
// falls past the limit.
TEST(EscherScan, ExaminesAtMost65536Positions) {
    // Positions 0, 2, ..., 131,070 are examined; a drawing at 131,072 is not.
    for (std::size_t gap : {std::size_t{131070}, std::size_t{131072}}) {
        SCOPED_TRACE(gap);
        ByteVec stream(gap, 0x00);
        eb::append(stream, one_shape_drawing(7));
        EXPECT_EQ(drawings_of(stream).size(), gap == 131070 ? 1u : 0u);
    }
}

// ---- Container walk ----

TEST(EscherScan, ShapesPerStreamAreCappedWithANote) {
    // 17 drawings of 65,535 empty shape containers each: 1,114,095 shapes,
    // past the 1,048,576 kept for one stream.
    const ByteVec empty_shape = eb::container(escher::shape_container, {});
    // One drawing's content: empty shape containers, as many as the per-container limit allows, so
    // no single drawing is cut by that limit and only the stream cap applies.
    ByteVec one_drawing_content;
    for (std::size_t i = 0; i < limits::escher_max_shapes_per_container; ++i)
        one_drawing_content.insert(one_drawing_content.end(), empty_shape.begin(), empty_shape.end());
    const ByteVec one_drawing = eb::record(escher::drawing_container, 0, one_drawing_content);
    ByteVec stream;
    // 16 full drawings hold 16 × 65,535 = 1,048,560 shapes. The 17th adds 16 more to reach
    // 1,048,576 and is still listed with those 16.
    for (int i = 0; i < 17; ++i) stream.insert(stream.end(), one_drawing.begin(), one_drawing.end());
    std::vector<std::string> notes;
    // The notes pointer is passed here, unlike in drawings_of, so the cap's note can be checked.
    const auto drawings = parse_escher_drawings(Bytes(stream.data(), stream.size()), &notes);
    std::size_t total = 0;
    for (const auto& d : drawings) total += d.shapes.size();
    EXPECT_EQ(total, limits::escher_max_shapes_per_stream);
    EXPECT_EQ(drawings.size(), 17u);  // the 17th drawing is the one cut short
    // Exactly one note, with the cap printed as a grouped number, however many shapes lie past it.
    EXPECT_EQ(notes, std::vector<std::string>{
                         "The drawing stream holds 1,048,576 shapes or more; the shapes after them were not read."});
}

TEST(EscherCollect, NestingDepthLimit) {
    // A shape inside n nested solver containers inside the drawing: the
    // innermost content is walked at depth n, and depth 16 gives nothing.
    for (int n : {0, 1, 15, 16, 17}) {
        SCOPED_TRACE(n);
        ByteVec inner = eb::shape(anchored({0, 0, 5, 5}, 1));
        // Each pass wraps the previous bytes in one more 0xF005 container, so the shape sits n
        // containers below the drawing's content.
        for (int i = 0; i < n; ++i) inner = eb::container(0xF005, {inner});
        auto drawings = drawings_of(eb::drawing({inner}));
        // n = 15 still yields the drawing. At 16 or more the shape is never reached, and a drawing
        // without shapes is not listed.
        EXPECT_EQ(drawings.size(), n <= 15 ? 1u : 0u);
    }
    // Called directly at depth 16, nothing is walked.
    const ByteVec shape = eb::shape(anchored({0, 0, 5, 5}));
    // At depth 15 the shape container is still walked and read. At 16 the walk returns before
    // reading anything.
    EXPECT_EQ(collect(shape, 15).size(), 1u);
    EXPECT_TRUE(collect(shape, 16).empty());
}

TEST(EscherCollect, EveryContainerKindIsWalked) {
    const ByteVec s = eb::shape(anchored({0, 0, 5, 5}));
    // Each of these container types is descended into, so both shapes inside are counted and 2
    // comes back for every type.
    for (int type : {0xF000, 0xF001, 0xF002, 0xF003, 0xF005}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(collect(eb::container(static_cast<std::uint16_t>(type), {s, s})).size(), 2u);
    }
    // Other types are skipped by their length, shapes inside them too.
    EXPECT_TRUE(collect(eb::container(0xF006, {s})).empty());
}

TEST(EscherCollect, OverrunningRecordStopsTheWalkAndKeepsWhatWasCollected) {
    const ByteVec first = eb::shape(anchored({0, 0, 5, 5}, 1));
    // A record that declares a length of 1000 over only 4 bytes of content. The walk stops at it,
    // so the second shape after it is lost. The drawing stays listed with the first shape, unlike
    // a drawing that overruns the stream in the scan cases.
    const ByteVec overrun = eb::record(0xF00B, 0, ByteVec(4, 0), 1000);
    const ByteVec second = eb::shape(anchored({0, 0, 5, 5}, 2));
    auto drawings = drawings_of(eb::drawing({first, overrun, second}));
    ASSERT_EQ(drawings.size(), 1u);
    ASSERT_EQ(drawings[0].shapes.size(), 1u);
    EXPECT_EQ(drawings[0].shapes[0].text_id, 1u);
}

TEST(EscherCollect, StopsPast65535Shapes) {
    // An empty shape container still counts as one shape. The count rests on container records,
    // not on their content.
    const ByteVec empty_shape = eb::container(0xF004, {});
    ByteVec content;
    for (int i = 0; i < 65540; ++i) eb::append(content, empty_shape);
    // 65,540 containers give 65,536 shapes. The walk stops once the count goes past 65,535, and
    // keeps the shape that crossed it.
    EXPECT_EQ(collect(content).size(), 65536u);
}

// ---- Shape records ----

TEST(EscherShapeRecord, Fields) {
    // Builds an anchor record of type 0xF010 from (id, value) u32 blocks. The "blocks in any
    // order" case shows ids 1 to 4 feeding left, top, right and bottom: {1,-5} {2,-6} {3,7} {4,8}
    // give {-5,-6,7,8}, and the id 9 block changes nothing.
    auto blocks_anchor = [](std::vector<std::pair<std::uint8_t, std::uint32_t>> blocks) {
        ByteVec b;
        for (auto [id, v] : blocks) eb::append(b, eb::block_u32(id, v));
        return eb::client_record(0xF010, b);
    };
    struct Case {
        const char* name;
        std::vector<ByteVec> children;
        EscherShape expected;
    };
    // Expected shapes. Fields left unset stay empty, so comparing whole shapes also proves that
    // nothing else was filled in.
    EscherShape anchor_only;
    anchor_only.client_anchor = Rect{-5, -6, 7, 8};
    EscherShape nothing;
    EscherShape group_flag;
    group_flag.is_group = true;
    EscherShape rects;
    rects.group_rect = Rect{1, 2, 3, 4};
    rects.child_anchor = Rect{-1, -2, 30, 40};
    EscherShape ids;
    ids.text_id = 77;
    ids.client_data_id = 88;
    EscherShape props;
    props.picture_id = 5;
    props.fill_blip_id = 6;

    // A zero-width or inverted anchor is rejected outright rather than kept, and a later bad
    // anchor clears an earlier good one. A group rect or child anchor record shorter than 16 bytes
    // (15 and 12 here) also clears the rect read before it. For ids, the first block with id 1
    // wins: 77, not 78. For properties, a zero value never overwrites, a later non-zero one does,
    // and the 0xF122 table is read like the primary one: 0xC104 sets picture id 5, while 0x0186
    // keeps 6 over the later 0.
    const Case cases[] = {
        {"client anchor", {eb::client_anchor({-5, -6, 7, 8})}, anchor_only},
        {"blocks in any order", {blocks_anchor({{4, 8}, {3, 7}, {9, 1}, {2, static_cast<std::uint32_t>(-6)},
                                                {1, static_cast<std::uint32_t>(-5)}})},
         anchor_only},
        {"empty width rejected", {eb::client_anchor({10, 10, 10, 20})}, nothing},
        {"inverted height rejected", {eb::client_anchor({10, 30, 20, 20})}, nothing},
        {"missing bottom block", {blocks_anchor({{1, 1}, {2, 2}, {3, 3}})}, nothing},
        {"blocks past the byte count are not read",
         {eb::client_record(0xF010, eb::concat({eb::block_u32(1, 1), eb::block_u32(2, 2), eb::block_u32(3, 3),
                                                eb::block_u32(4, 4)}),
                            4 + 18)},
         nothing},
        {"byte count below 5 reads no block", {eb::client_record(0xF00D, eb::block_u32(1, 5), 3)}, nothing},
        {"later invalid anchor clears an earlier one",
         {eb::client_anchor({-5, -6, 7, 8}), eb::client_anchor({1, 1, 1, 1})}, nothing},
        {"later valid anchor replaces an earlier one",
         {eb::client_anchor({0, 0, 1, 1}), eb::client_anchor({-5, -6, 7, 8})}, anchor_only},
        {"group flag", {eb::shape_record(1, true)}, group_flag},
        {"group and child rects",
         {eb::rect_record(0xF009, {1, 2, 3, 4}), eb::rect_record(0xF00F, {-1, -2, 30, 40})}, rects},
        {"short child anchor and group rect",
         {eb::rect_record(0xF009, {1, 2, 3, 4}), eb::rect_record(0xF00F, {-1, -2, 30, 40}),
          eb::record(0xF009, 0, ByteVec(15, 1)), eb::record(0xF00F, 0, ByteVec(12, 1))},
         nothing},
        {"text and client data ids take the first id-1 block",
         {eb::client_record(0xF00D, eb::concat({eb::block_u32(2, 1), eb::block_u32(1, 77), eb::block_u32(1, 78)})),
          eb::client_record(0xF011, eb::block_u32(1, 88))},
         ids},
        {"properties: zero keeps, later non-zero replaces, tertiary table counts",
         {eb::property_table({{0x4104, 3}, {0x0186, 6}, {0x4104, 0}}),
          eb::property_table({{0xC104, 5}, {0x0186, 0}}, 0xF122)},
         props},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's children sit in one 0xF004 container, which gives exactly one shape to
        // compare.
        auto shapes = collect(eb::container(0xF004, c.children));
        ASSERT_EQ(shapes.size(), 1u);
        EXPECT_EQ(shapes[0], c.expected);
    }
}

TEST(EscherShapeRecord, PropertyTableReadsOnlyWhatItsRecordHolds) {
    // Instance 4 claims four properties; the record holds one and a half.
    ByteVec c;
    eb::put_u16(c, 0x4104);
    eb::put_u32(c, 12);
    eb::put_u16(c, 0x4186);
    eb::put_u16(c, 0x1111);
    ByteVec table = eb::record(0xF00B, 4, c, std::nullopt, 3);
    auto shapes = collect(eb::container(0xF004, {table, eb::record(0xF00D, 0, eb::block_u32(0x86, 99))}));
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].picture_id, 12u);
    // The half property sets nothing, so the fill id stays empty, while the first property still
    // gives picture id 12.
    EXPECT_FALSE(shapes[0].fill_blip_id);
}

TEST(EscherShapeRecord, ShortContainerAndShapeRecordAtStreamEnd) {
    // A shape container with less than 8 bytes of content.
    auto shapes = collect(eb::record(0xF004, 0, ByteVec(7, 0xFF), std::nullopt, 0xF));
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0], EscherShape{});

    // A shape record whose flags would lie past the stream keeps is_group as it
    // was (set by an earlier shape record).
    ByteVec s = eb::container(0xF004, {eb::shape_record(1, true), eb::record(0xF00A, 0, {1, 0, 0, 0})});
    // Collecting over exactly these bytes makes the 4-byte 0xF00A record end the buffer, so its
    // flags cannot be read and the earlier is_group survives.
    shapes = collect(s);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_TRUE(shapes[0].is_group);
}

// ---- Group mapping ----

TEST(EscherGroup, MapChildAnchor) {
    struct Case {
        const char* name;
        Rect child, group_rect, anchor;
        std::optional<Rect> expected;
    };
    // Worked example: the anchor is 2000 wide and 2000 high over a group rect of 100, so each
    // child unit is 20. Left = 1000 + 50 × 20 = 2000, top = 2000 + 0 = 2000, right = 1000 + 100 ×
    // 20 = 3000, bottom = 2000 + 50 × 20 = 3000. In the truncation case, -1 × 10 / 3 gives -3 and
    // 1 × 10 / 3 gives 3. A result outside the 32-bit range is rejected, not clamped: a right edge
    // of min + 2 × (2^32 − 1) is refused. Scaling down from the full range gives {1,1,2,2}: left =
    // 2^31 × 2 / (2^32 − 1) = 1, and right = (2^32 − 1) × 2 / (2^32 − 1) = 2.
    const Case cases[] = {
        {"worked example", {50, 0, 100, 50}, {0, 0, 100, 100}, {1000, 2000, 3000, 4000},
         Rect{2000, 2000, 3000, 3000}},
        {"division truncates toward zero", {-1, -1, 1, 1}, {0, 0, 3, 3}, {0, 0, 10, 10}, Rect{-3, -3, 3, 3}},
        {"zero-width group rect", {0, 0, 1, 1}, {5, 0, 5, 10}, {0, 0, 10, 10}, std::nullopt},
        {"inverted group rect", {0, 0, 1, 1}, {0, 10, 10, 0}, {0, 0, 10, 10}, std::nullopt},
        {"empty result", {5, 5, 5, 6}, {0, 0, 10, 10}, {0, 0, 10, 10}, std::nullopt},
        {"full 32-bit range onto itself", {i32_min, i32_min, i32_max, i32_max}, {i32_min, i32_min, i32_max, i32_max},
         {i32_min, i32_min, i32_max, i32_max}, Rect{i32_min, i32_min, i32_max, i32_max}},
        {"product beyond 64 bits, result inside", {i32_max, i32_max, i32_max, i32_max},
         {i32_min, i32_min, i32_max, i32_max}, {i32_min, i32_min, i32_max, i32_max}, std::nullopt},
        {"right edge past the 32-bit range", {0, 0, 2, 2}, {0, 0, 1, 1}, {i32_min, i32_min, i32_max, i32_max},
         std::nullopt},
        {"left edge below the 32-bit range", {-1, 0, 1, 1}, {0, 0, 1, 1}, {i32_min, i32_min, i32_max, i32_max},
         std::nullopt},
        {"largest child difference over a unit group rect", {i32_min, i32_min, i32_max, i32_max},
         {i32_min, i32_min, i32_min + 1, i32_min + 1}, {0, 0, 1, 1}, std::nullopt},
        {"scaled down from the full range", {0, 0, i32_max, i32_max}, {i32_min, i32_min, i32_max, i32_max},
         {0, 0, 2, 2}, Rect{1, 1, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mapping is called directly through detail::, apart from any shape records, so each
        // edge case isolates its arithmetic.
        EXPECT_EQ(detail::map_child_anchor(c.child, c.group_rect, c.anchor), c.expected);
    }
}

TEST(EscherGroup, MembersAreMappedIntoTheGroupAnchor) {
    ShapeSpec g;
    g.client_anchor = Rect32{1000, 2000, 3000, 4000};
    g.group_rect = Rect32{0, 0, 100, 100};
    ShapeSpec member;
    member.child_anchor = Rect32{50, 0, 100, 50};
    member.text_id = 1;
    // A member with a client anchor of its own keeps that anchor, although it also has a child
    // anchor.
    ShapeSpec own = anchored({1, 1, 2, 2}, 2);
    own.child_anchor = Rect32{0, 0, 100, 100};

    // A nested group without a client anchor maps nothing itself; its member
    // is mapped by the enclosing group with the enclosing rect.
    ShapeSpec inner_group;
    inner_group.group_rect = Rect32{0, 0, 10, 10};
    ShapeSpec inner_member;
    inner_member.child_anchor = Rect32{0, 50, 50, 100};
    inner_member.text_id = 3;
    // A nested group with its own anchor maps its members first.
    ShapeSpec anchored_inner = inner_group;
    anchored_inner.client_anchor = Rect32{0, 0, 10, 10};
    ShapeSpec anchored_member;
    anchored_member.child_anchor = Rect32{0, 0, 5, 5};
    anchored_member.text_id = 4;

    // Shapes come out in document order: each group's own shape comes first, then its members,
    // with nested groups expanded in place. That gives seven entries for four members plus three
    // group shapes.
    auto shapes = collect(eb::group(g, {eb::shape(member), eb::shape(own), eb::group(inner_group, {eb::shape(inner_member)}),
                                        eb::group(anchored_inner, {eb::shape(anchored_member)})}));
    ASSERT_EQ(shapes.size(), 7u);
    EXPECT_TRUE(shapes[0].is_group);
    EXPECT_EQ(shapes[1].client_anchor, (Rect{2000, 2000, 3000, 3000}));
    EXPECT_EQ(shapes[2].client_anchor, (Rect{1, 1, 2, 2}));
    EXPECT_FALSE(shapes[3].client_anchor);  // the inner group's own shape has only a group rect
    // The inner member is mapped through g's rect and anchor: left 1000 + 0 × 20, top 2000 + 50 ×
    // 20, right 1000 + 50 × 20, bottom 2000 + 100 × 20.
    EXPECT_EQ(shapes[4].client_anchor, (Rect{1000, 3000, 2000, 4000}));
    // The anchored inner group is itself a member of g but has no child anchor, so its own client
    // anchor stays.
    EXPECT_EQ(shapes[5].client_anchor, (Rect{0, 0, 10, 10}));
    // Mapped once by its own group, onto {0,0,10,10} with a rect of 10, and not again by g. A
    // second mapping would give {1000,2000,1100,2100}.
    EXPECT_EQ(shapes[6].client_anchor, (Rect{0, 0, 5, 5}));

    // A group rect of zero width maps nothing.
    g.group_rect = Rect32{0, 0, 0, 100};
    // A zero-width rect would divide by zero, so the member keeps no anchor instead.
    shapes = collect(eb::group(g, {eb::shape(member)}));
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_FALSE(shapes[1].client_anchor);
    // Nor does a group whose shape lacks a client anchor or a group rect.
    ShapeSpec no_anchor;
    no_anchor.group_rect = Rect32{0, 0, 100, 100};
    // Without a client anchor on the group shape there is nothing to map onto, so the member's
    // child anchor leads to nothing.
    shapes = collect(eb::group(no_anchor, {eb::shape(member)}));
    EXPECT_FALSE(shapes[1].client_anchor);
}

// Every member of a group, nested groups' members too, carries the client
// data ids of the groups holding it, innermost first; a group without one
// adds nothing.
TEST(EscherGroup, MembersCarryTheirGroupsClientDataIds) {
    ShapeSpec patriarch;  // the drawing's top-level group: no client data
    patriarch.group_rect = Rect32{0, 0, 0, 0};
    ShapeSpec outer;
    outer.client_data_id = 10;
    ShapeSpec inner;
    inner.client_data_id = 20;
    ShapeSpec member;
    member.client_data_id = 11;
    ShapeSpec loose;
    loose.client_data_id = 30;

    // Order: patriarch, outer group shape, member, inner group shape, inner member, loose. Each
    // group's own shape carries only the ids of the groups around it, not its own.
    const auto shapes = collect(eb::group(
        patriarch, {eb::group(outer, {eb::shape(member), eb::group(inner, {eb::shape(member)})}), eb::shape(loose)}));
    ASSERT_EQ(shapes.size(), 6u);
    // The patriarch has no client data id, so it adds nothing. The loose shape and the outer
    // group's own shape therefore carry empty lists.
    const std::vector<std::vector<std::uint32_t>> expected = {{}, {}, {10}, {10}, {20, 10}, {}};
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shapes[i].group_client_data_ids, expected[i]);
    }
    EXPECT_EQ(shapes[4].client_data_id, 11u);  // its own id stays
}

// ---- Choosing the drawing and placing frames ----

PubDocument document_with(std::size_t census, std::optional<std::int32_t> w = 7560000,
                          std::optional<std::int32_t> h = 10692000) {
    // Census is the layout item count compared against a drawing's non-group shape count. The
    // default page size halves to a centre of 3,780,000 × 5,346,000. One trailer frame (text id
    // 42, no rect) lets each case see whether frames were replaced or kept.
    PubDocument d;
    d.layout_item_count = census;
    d.page_width = w;
    d.page_height = h;
    d.frames = {FrameRecord{0, std::nullopt, 42, std::nullopt, FrameKind::Text}};
    d.unpositioned_frame_count = 1;
    return d;
}

// Builds a drawing with anchored and unanchored shapes, all tagged with the same text id. The
// frames made from it then show which drawing was chosen.
EscherDrawing drawing_with(std::size_t anchored_count, std::size_t unanchored_count, std::uint32_t tag) {
    EscherDrawing d;
    for (std::size_t i = 0; i < anchored_count; ++i) {
        EscherShape s;
        s.client_anchor = Rect{0, 0, 10, 10};
        s.text_id = tag;
        d.shapes.push_back(s);
    }
    for (std::size_t i = 0; i < unanchored_count; ++i) {
        EscherShape s;
        s.text_id = tag;
        d.shapes.push_back(s);
    }
    // The group shape has an anchor but counts neither as an anchored shape nor toward the census
    // comparison.
    EscherShape group;  // never counts
    group.is_group = true;
    group.client_anchor = Rect{0, 0, 10, 10};
    d.shapes.push_back(group);
    return d;
}

TEST(EscherMerge, ChoiceOfDrawing) {
    struct Case {
        const char* name;
        std::size_t census;
        std::vector<EscherDrawing> drawings;
        std::uint32_t chosen_tag;
    };
    // Rules in order: more anchored non-group shapes wins. On a tie, the drawing whose non-group
    // shape count equals the census wins. Otherwise the later one wins. With census 0, the
    // drawings (2,0) and (2,1) tie at 2 anchored and neither has 0 shapes, so the later tag 2 is
    // chosen. With census 1, (1,0) holds 1 non-group shape and matches only because its group
    // shape is left out.
    const Case cases[] = {
        {"more anchored shapes beat the census", 3, {drawing_with(5, 0, 1), drawing_with(3, 0, 2)}, 1},
        {"same anchored count: the census match wins", 5, {drawing_with(3, 2, 1), drawing_with(3, 0, 2)}, 1},
        {"equal in both: the later one", 3, {drawing_with(3, 0, 1), drawing_with(3, 0, 2)}, 2},
        {"equal, census zero: the later one", 0, {drawing_with(2, 0, 1), drawing_with(2, 1, 2), drawing_with(1, 0, 3)},
         2},
        {"group shapes do not count toward the census", 1, {drawing_with(1, 0, 1), drawing_with(1, 1, 2)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PubDocument doc = document_with(c.census);
        std::vector<std::string> notes;
        const std::size_t placed = merge_escher_geometry(doc, c.drawings, notes);
        ASSERT_GT(placed, 0u);
        // Every frame now carries the chosen drawing's tag rather than 42. This shows the trailer
        // frame was replaced, not merged.
        for (const FrameRecord& f : doc.frames) EXPECT_EQ(f.text_id, c.chosen_tag);
    }
}

TEST(EscherMerge, PlacesShapesFromThePageCentre) {
    EscherDrawing d;
    EscherShape s;
    // The anchor is relative to the page centre: adding (3,780,000, 5,346,000) turns it into
    // {0,0,3780000,5346000}.
    s.client_anchor = Rect{-3780000, -5346000, 0, 0};
    d.shapes.push_back(s);
    EscherShape edge;
    // (i32_max − 10) + 3,780,000 overflows, so left and right both saturate at i32_max rather than
    // wrapping.
    edge.client_anchor = Rect{i32_max - 10, 0, i32_max, 1};
    d.shapes.push_back(edge);

    PubDocument doc = document_with(0);
    std::vector<std::string> notes;
    EXPECT_EQ(merge_escher_geometry(doc, {d}, notes), 2u);
    ASSERT_EQ(doc.frames.size(), 2u);
    EXPECT_EQ(doc.frames[0].rect, (Rect{0, 0, 3780000, 5346000}));
    EXPECT_EQ(doc.frames[1].rect, (Rect{i32_max, 5346000, i32_max, 5346001}));  // saturated

    // A page size whose 32 bits read as negative is halved as unsigned.
    doc = document_with(0, -1, -2);
    EXPECT_EQ(merge_escher_geometry(doc, {d}, notes), 2u);
    EXPECT_EQ(doc.frames[0].rect, (Rect{2143703647, 2142137647, i32_max, i32_max}));
}

TEST(EscherMerge, PageAssignmentKindsAndCounts) {
    PubDocument doc = document_with(0);
    PageStructure master{{10, 20}, std::nullopt, true};
    PageStructure first{{11}, std::nullopt, false};
    PageStructure second{{20, 21}, std::nullopt, false};
    PageStructure third{{20, 22}, std::nullopt, false};
    // Page indices count only non-master pages: first is 0, second is 1, third is 2. The master's
    // listing gives no page number.
    doc.pages = {master, first, second, third};

    auto shape = [](std::optional<std::uint32_t> data_id, std::optional<std::uint32_t> text,
                    std::optional<std::uint32_t> picture, bool anchored_shape) {
        EscherShape s;
        s.client_data_id = data_id;
        s.text_id = text;
        s.picture_id = picture;
        if (anchored_shape) s.client_anchor = Rect{-10, -10, 10, 10};
        return s;
    };
    EscherDrawing d;
    d.shapes = {
        shape(20, std::nullopt, std::nullopt, true),  // listed by the master and pages 1 and 2: page 1
        shape(11, 5, 6, true),                        // page 0, text wins over picture
        shape(22, std::nullopt, 0xFFFFFFFF, false),   // page 2, picture, no rect
        shape(10, std::nullopt, std::nullopt, true),  // only on the master page: no page
        shape(std::nullopt, std::nullopt, std::nullopt, true),
    };
    std::vector<std::string> notes;
    // Four anchored shapes are placed. The picture shape without a rect still becomes a frame, is
    // not counted as placed, and is left unpositioned. No note appears because at least one shape
    // matched a page.
    EXPECT_EQ(merge_escher_geometry(doc, {d}, notes), 4u);
    EXPECT_TRUE(notes.empty());
    ASSERT_EQ(doc.frames.size(), 5u);
    // {−10,−10,10,10} moved by the default page centre (3,780,000, 5,346,000).
    const Rect r{3779990, 5345990, 3780010, 5346010};
    EXPECT_EQ(doc.frames[0], (FrameRecord{1, std::nullopt, std::nullopt, r, FrameKind::Shape}));
    EXPECT_EQ(doc.frames[1], (FrameRecord{0, 6, 5, r, FrameKind::Text}));
    EXPECT_EQ(doc.frames[2], (FrameRecord{2, 0xFFFFFFFFull, std::nullopt, std::nullopt, FrameKind::Picture}));
    EXPECT_EQ(doc.frames[3], (FrameRecord{std::nullopt, std::nullopt, std::nullopt, r, FrameKind::Shape}));
    EXPECT_EQ(doc.frames[4], (FrameRecord{std::nullopt, std::nullopt, std::nullopt, r, FrameKind::Shape}));
    EXPECT_EQ(doc.unpositioned_frame_count, 1u);
}

// Pages list a group, not the shapes inside it: a member no page lists
// takes the page of the outermost group holding it that a page lists.
TEST(EscherMerge, GroupMembersTakeTheirGroupsPage) {
    PubDocument doc = document_with(0);
    // Non-master page indices: {1} is page 0, {20} is page 1 and {30, 40} is page 2. {10} is
    // listed only by the master page.
    doc.pages = {{{10}, std::nullopt, true}, {{1}, std::nullopt, false}, {{20}, std::nullopt, false},
                 {{30, 40}, std::nullopt, false}};
    struct Case {
        const char* name;
        std::optional<std::uint32_t> own_id;
        std::vector<std::uint32_t> group_ids;  // innermost first
        std::optional<std::size_t> page;
    };
    // Group ids run innermost first, so with {30, 20} the outermost is 20, giving page 1. With
    // {40, 77}, 77 is unlisted and is passed over for 40, giving page 2.
    const Case cases[] = {
        {"its group on the second page", 99, {20}, 1},
        {"no client data of its own", std::nullopt, {20}, 1},
        {"its own listing comes first", 1, {20}, 0},
        {"the outermost listed group decides", 99, {30, 20}, 1},
        {"unlisted outer groups are passed over", 99, {40, 77}, 2},
        {"a group listed only by the master page gives no page", 99, {10}, std::nullopt},
        {"a group no page lists gives no page", 99, {77}, std::nullopt},
    };
    EscherDrawing d;
    EscherShape listed;  // a page is matched, so no frame is moved to page 0
    listed.client_data_id = 1;
    listed.client_anchor = Rect{0, 0, 10, 10};
    d.shapes.push_back(listed);
    for (const Case& c : cases) {
        EscherShape s;
        s.client_data_id = c.own_id;
        s.group_client_data_ids = c.group_ids;
        s.client_anchor = Rect{0, 0, 10, 10};
        d.shapes.push_back(s);
    }
    std::vector<std::string> notes;
    EXPECT_EQ(merge_escher_geometry(doc, {d}, notes), d.shapes.size());
    EXPECT_TRUE(notes.empty());
    ASSERT_EQ(doc.frames.size(), d.shapes.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Offset by one because frame 0 comes from the listed shape placed first.
        EXPECT_EQ(doc.frames[i + 1].page, cases[i].page);
    }
}

TEST(EscherMerge, NotesAndWhatStaysUnchanged) {
    EscherShape fill_a;
    fill_a.fill_blip_id = 9;
    fill_a.client_anchor = Rect{0, 0, 1, 1};
    EscherShape fill_b;
    fill_b.fill_blip_id = 3;
    EscherShape fill_dup = fill_a;
    EscherShape group_fill;
    group_fill.is_group = true;
    group_fill.fill_blip_id = 1;
    // Fill ids are collected from non-group shapes only, anchored or not. The inputs 9, 3, 9 yield
    // {3, 9}, so fills come out ascending with duplicates dropped, and group_fill's 1 is absent.
    const EscherDrawing with_fills{{fill_a, fill_b, fill_dup, group_fill}};
    const EscherDrawing unanchored{{fill_b}};
    // The untouched trailer frames that document_with sets up. Cases that must leave frames alone
    // compare against these.
    const std::vector<FrameRecord> trailer_frames = document_with(0).frames;

    struct Case {
        const char* name;
        PubDocument doc;
        std::vector<EscherDrawing> drawings;
        std::size_t placed;
        std::vector<std::string> notes;
        bool frames_replaced;
        std::vector<std::uint64_t> fills;
    };
    // Fills are recorded even when placement stops for a missing page size or finds no anchored
    // shape. In the last case with_fills wins on 2 anchored shapes against 0. With no pages to
    // match, all three of its non-group shapes go to page 0 behind the one-page note, and the
    // other drawing is counted in the further-drawings note that follows.
    const Case cases[] = {
        {"no drawing", document_with(0), {}, 0, {}, false, {}},
        {"page size absent: fills set, frames kept", document_with(0, std::nullopt), {with_fills}, 0,
         {no_page_size_note}, false, {3, 9}},
        {"page height absent", document_with(0, 100, std::nullopt), {with_fills}, 0, {no_page_size_note}, false,
         {3, 9}},
        {"no anchored shape: frames kept, no note", document_with(0), {unanchored}, 0, {}, false, {3}},
        {"no page matched, then the further-drawings note", document_with(0), {unanchored, with_fills}, 2,
         {one_page_note, further_note_1}, true, {3, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PubDocument doc = c.doc;
        std::vector<std::string> notes;
        EXPECT_EQ(merge_escher_geometry(doc, c.drawings, notes), c.placed);
        EXPECT_EQ(notes, c.notes);
        EXPECT_EQ(doc.fill_blip_ids, c.fills);
        if (c.frames_replaced) {
            ASSERT_EQ(doc.frames.size(), 3u);
            for (const FrameRecord& f : doc.frames) EXPECT_EQ(f.page, 0u);
            // fill_b has no anchor, so it is the one unpositioned frame among the three.
            EXPECT_EQ(doc.unpositioned_frame_count, 1u);
        } else {
            EXPECT_EQ(doc.frames, trailer_frames);
            EXPECT_EQ(doc.unpositioned_frame_count, 1u);
        }
    }
}

// From bytes to frames: the drawing group, the page drawing and a master
// drawing, with the census picking the page drawing among equals.
TEST(EscherMerge, WholeStream) {
    ShapeSpec g;
    // The anchor is 2000 wide over a group rect of 2, so each child unit maps to 1000. left
    // becomes {−1000,−1000,0,1000} and right becomes {0,−1000,1000,1000} before the page centre is
    // added.
    g.client_anchor = Rect32{-1000, -1000, 1000, 1000};
    g.group_rect = Rect32{0, 0, 2, 2};
    g.fill_blip_id = 50;  // group fills are not listed
    ShapeSpec left;
    left.child_anchor = Rect32{0, 0, 1, 2};
    left.picture_id = 4;
    left.client_data_id = 100;
    ShapeSpec right;
    right.child_anchor = Rect32{1, 0, 2, 2};
    right.fill_blip_id = 8;
    right.client_data_id = 101;
    const ByteVec page_drawing = eb::drawing({eb::group(g, {}),  // a group without members maps nothing
                                              eb::group(g, {eb::shape(left), eb::shape(right)})});
    // As many anchored shapes, but three non-group shapes against a census of
    // two: the page drawing wins although the master drawing comes later.
    const ByteVec master_drawing = eb::drawing(
        {eb::shape(anchored({0, 0, 5, 5}, 1)), eb::shape(anchored({0, 0, 5, 5}, 2)), eb::shape(ShapeSpec{})});
    // The leading drawing group is stepped over, so exactly the two drawings after it are listed.
    const ByteVec stream =
        eb::concat({eb::drawing_group({eb::record(0xF00B, 0, {})}), page_drawing, master_drawing});

    auto drawings = drawings_of(stream);
    ASSERT_EQ(drawings.size(), 2u);
    // A census of 2 matches the page drawing's two non-group shapes, since its group shapes are
    // left out. The 2000 × 4000 page puts the centre at (1000, 2000).
    PubDocument doc = document_with(2, 2000, 4000);
    doc.pages = {PageStructure{{100}, std::nullopt, false}, PageStructure{{101}, std::nullopt, false}};
    std::vector<std::string> notes;
    // Group shapes make no frames, so only the two members become frames, both placed.
    EXPECT_EQ(merge_escher_geometry(doc, drawings, notes), 2u);
    EXPECT_EQ(notes, std::vector<std::string>{further_note_1});
    // Only right's 8 is listed: g's 50 belongs to a group shape.
    EXPECT_EQ(doc.fill_blip_ids, std::vector<std::uint64_t>{8});
    ASSERT_EQ(doc.frames.size(), 2u);
    // left has a picture id and is a picture frame. right has only a fill and is a plain shape.
    // Client data 100 and 101 put them on pages 0 and 1.
    EXPECT_EQ(doc.frames[0], (FrameRecord{0, 4, std::nullopt, Rect{0, 1000, 1000, 3000}, FrameKind::Picture}));
    EXPECT_EQ(doc.frames[1], (FrameRecord{1, std::nullopt, std::nullopt, Rect{1000, 1000, 2000, 3000}, FrameKind::Shape}));
    EXPECT_EQ(doc.unpositioned_frame_count, 0u);
}

}  // namespace
}  // namespace korvane::mspub

// ---- Inside parse_pub ----

namespace korvane::mspub {
namespace {

const std::string no_rectangles_note =
    "The drawing stream carried no decodable frame rectangles for this file; shapes are listed rather than "
    "positioned.";

// EXPECT rather than ASSERT, so a failed parse is recorded and an empty document comes back. Later
// assertions then fail visibly instead of value() being called on an error.
PubDocument parse_file(const ByteVec& bytes) {
    auto doc = parse_pub(Bytes(bytes.data(), bytes.size()));
    EXPECT_TRUE(doc.ok());
    return doc.ok() ? std::move(doc).value() : PubDocument{};
}

// Page numbers on frames index only non-master pages, so this is the bound a frame's page must
// stay below.
std::size_t non_master_pages(const PubDocument& doc) {
    std::size_t n = 0;
    for (const PageStructure& p : doc.pages) n += p.is_master ? 0 : 1;
    return n;
}

// Every frame with a rectangle lies on a page of the document and inside it.
void expect_placed_on_pages(const PubDocument& doc) {
    // An ASSERT inside a void helper only returns from the helper. The caller's checks that follow
    // still run.
    ASSERT_TRUE(doc.page_width && doc.page_height);
    for (const FrameRecord& f : doc.frames) {
        // Frames without a rect or without a page are not positioned on a page, so bounds are
        // checked only for frames that have both.
        if (!f.rect || !f.page) continue;
        EXPECT_LT(*f.page, non_master_pages(doc));
        EXPECT_GE(f.rect->left, 0);
        EXPECT_GE(f.rect->top, 0);
        EXPECT_LT(f.rect->left, f.rect->right);
        EXPECT_LT(f.rect->top, f.rect->bottom);
        EXPECT_LE(f.rect->right, *doc.page_width);
        EXPECT_LE(f.rect->bottom, *doc.page_height);
    }
}

TEST(EscherInDocument, Publisher2010PicturesPlacesFramesOnItsPages) {
    // Counts from the fixture file: 68 frames with rects, 18 picture frames and 17 images. Picture
    // ids are 1-based indices into doc.images, hence the bounds 1 and size().
    const PubDocument doc = parse_file(test::read_file(test::data_path("pub2010-pictures.pub")));
    std::size_t with_rect = 0, picture_frames = 0;
    for (const FrameRecord& f : doc.frames) {
        if (f.rect) {
            ++with_rect;
            EXPECT_TRUE(f.page.has_value());
        }
        if (f.kind == FrameKind::Picture) {
            ++picture_frames;
            ASSERT_TRUE(f.picture_id.has_value());
            EXPECT_GE(*f.picture_id, 1u);
            EXPECT_LE(*f.picture_id, doc.images.size());
        }
    }
    EXPECT_EQ(with_rect, 68u);
    // Every frame without a rect is counted as unpositioned, and no other frame is.
    EXPECT_EQ(doc.unpositioned_frame_count, doc.frames.size() - with_rect);
    EXPECT_EQ(picture_frames, 18u);
    expect_placed_on_pages(doc);
    EXPECT_EQ(doc.images.size(), 17u);

    // The drawing notes come before the picture notes.
    const auto further = std::find(doc.notes.begin(), doc.notes.end(),
                                   "2 further drawing(s) (master pages and the off-page work area) were found and "
                                   "counted; their artwork is not redrawn in the PDF.");
    const auto metafiles = std::find(doc.notes.begin(), doc.notes.end(),
                                     "13 embedded WMF/EMF/PICT metafile(s) decompressed and exported as real files.");
    ASSERT_NE(further, doc.notes.end());
    ASSERT_NE(metafiles, doc.notes.end());
    // Comparing iterators checks the order in doc.notes: the drawing notes are appended before the
    // picture notes.
    EXPECT_LT(further, metafiles);
}

TEST(EscherInDocument, Publisher2002PicturesPlacesItsPicture) {
    // The second fixture holds a single image. Its frame must reach page 0 with a rect inside the
    // page.
    const PubDocument doc = parse_file(test::read_file(test::data_path("pub2002plus-pictures.pub")));
    expect_placed_on_pages(doc);
    ASSERT_EQ(doc.images.size(), 1u);
    const auto picture = std::find_if(doc.frames.begin(), doc.frames.end(),
                                      [](const FrameRecord& f) { return f.picture_id == 1u; });
    ASSERT_NE(picture, doc.frames.end());
    EXPECT_EQ(picture->kind, FrameKind::Picture);
    EXPECT_EQ(picture->page, 0u);
    EXPECT_TRUE(picture->rect.has_value());
}

ByteVec contents_stream(bool with_page_size, std::size_t frame_items) {
    test::ContentsBuilder c;
    // A master page chunk and a page listing client data ids 1 and 2. The placed shape in
    // NoRectanglesNote carries id 2 and so lands on page 0.
    const auto master = c.add_chunk(test::page_blocks({}, "Master", 3));
    const auto page = c.add_chunk(test::page_blocks({1, 2}, "One"));
    c.entry(0x43, master, 1).entry(0x43, page, 2);
    // Without this chunk the document has no page size, which NoteOrder relies on.
    if (with_page_size) c.entry(0x44, c.add_chunk(test::document_blocks(7560000, 10692000)));
    for (std::size_t i = 0; i < frame_items; ++i) {
        // Each frame item adds one layout frame with its own rect. These are the frames that must
        // survive when the drawing gives no rectangles.
        c.entry(1, c.add_chunk(test::frame_blocks(test::FrameRectSpec{0, 0, 100, 100}, 7)), 2);
    }
    return c.build();
}

ByteVec pub_file(const ByteVec& contents, std::optional<ByteVec> drawings, std::optional<ByteVec> pictures = {}) {
    test::CfbBuilder b;
    b.add_stream("Contents", contents);
    // An absent optional leaves the stream out of the file, which differs from an empty stream.
    // The "no drawing stream" and "empty drawing stream" cases tell the two apart.
    if (drawings) b.add_stream("Escher/EscherStm", *drawings);
    if (pictures) b.add_stream("Escher/EscherDelayStm", *pictures);
    return b.build();
}

TEST(EscherInDocument, NoRectanglesNote) {
    ShapeSpec placed = anchored({-100, -100, 100, 100});
    placed.client_data_id = 2;
    ShapeSpec unplaced;
    unplaced.client_data_id = 1;
    const ByteVec with_rect = eb::drawing({eb::shape(placed)});
    const ByteVec without_rect = eb::drawing({eb::shape(unplaced)});

    struct Case {
        const char* name;
        std::size_t items;
        std::optional<ByteVec> drawings;
        bool note;
        bool frames_from_drawing;
    };
    // The no-rectangles note needs both a drawing stream, even an empty one, and at least one
    // counted layout item. Without either, the note does not appear.
    const Case cases[] = {
        {"no rectangle, items counted", 2, without_rect, true, false},
        {"no rectangle, no items", 0, without_rect, false, false},
        {"empty drawing stream, items counted", 1, ByteVec{}, true, false},
        {"no drawing stream", 2, std::nullopt, false, false},
        {"a rectangle placed", 2, with_rect, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PubDocument doc = parse_file(pub_file(contents_stream(true, c.items), c.drawings));
        const bool has_note = std::find(doc.notes.begin(), doc.notes.end(), no_rectangles_note) != doc.notes.end();
        EXPECT_EQ(has_note, c.note);
        if (c.frames_from_drawing) {
            ASSERT_EQ(doc.frames.size(), 1u);
            // {−100,−100,100,100} moved by the centre (3,780,000, 5,346,000) gives the rect. The
            // layout directory's two frames are replaced by this one.
            EXPECT_EQ(doc.frames[0], (FrameRecord{0, std::nullopt, std::nullopt,
                                                  Rect{3779900, 5345900, 3780100, 5346100}, FrameKind::Shape}));
        } else {
            EXPECT_EQ(doc.frames.size(), c.items);  // the layout directory's frames stay
        }
    }
}

TEST(EscherInDocument, NoteOrder) {
    ShapeSpec s = anchored({-100, -100, 100, 100});
    const ByteVec drawings = eb::concat({eb::drawing({eb::shape(s)}), eb::drawing({eb::shape(s)})});
    const ByteVec pictures = eb::raster_blip(0xF01E, 0x6E0, 17, {});
    // No page-size chunk, one layout item, two drawings each with one anchored shape, and a
    // pictures stream holding one image record with an empty payload.
    const PubDocument doc = parse_file(pub_file(contents_stream(false, 1), drawings, pictures));
    // Only the page-size note comes from the merge, with no further-drawings note despite two
    // drawings. This matches the absent-page-size cases above, where the merge stops with that
    // note. The no-rectangles note then follows, and the image notes come last.
    EXPECT_EQ(doc.notes, (std::vector<std::string>{
                             "Quill text store missing or unreadable; no text could be recovered.",
                             "No document chunk found in the layout trailer; page size unknown.",
                             no_page_size_note,
                             no_rectangles_note,
                             "1 embedded image record(s) could not be exported; each is listed with its reason so "
                             "nothing is lost silently.",
                             "Not exported: PNG image (record 1) \u2014 record header present but the image payload "
                             "was empty or truncated.",
                         }));
    // The shapes carry no fill ids, so none are recorded even though the drawings were read.
    EXPECT_TRUE(doc.fill_blip_ids.empty());
}

}  // namespace
}  // namespace korvane::mspub
