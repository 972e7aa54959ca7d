// The page layout: page size, placement, off-page and beyond-page frames,
// framed and orphan pictures with their reasons, and the bookkeeping counts.
#include <gtest/gtest.h>

#include <variant>

#include "common/utf.hpp"
#include "recovery/layout.hpp"
#include "support/escher_builder.hpp"
#include "support/png_builder.hpp"
#include "support/test_support.hpp"

namespace korvane {
namespace {

using mspub::FrameKind;
using mspub::FrameRecord;
using mspub::ImageKind;
using mspub::PubDocument;
using mspub::Rect;

constexpr std::int32_t inch = 914400;

FrameRecord frame(FrameKind kind, std::optional<Rect> rect, std::optional<std::size_t> page = 0) {
    FrameRecord f;
    f.kind = kind;
    f.rect = rect;
    f.page = page;
    return f;
}

FrameRecord picture_frame(std::uint64_t id, std::optional<Rect> rect, std::optional<std::size_t> page = 0) {
    FrameRecord f = frame(FrameKind::Picture, rect, page);
    f.picture_id = id;
    return f;
}

// A tiny grey PNG that the PDF path accepts as it is.
std::vector<std::uint8_t> grey_png() {
    using namespace test::picture;
    return simple_png(1, 1, 8, 0, zlib_compress({0, 0x80}));
}

// A palette PNG, which the PDF path refuses.
std::vector<std::uint8_t> palette_png() {
    using namespace test::picture;
    return simple_png(1, 1, 8, 3, zlib_compress({0, 0}));
}

const Rect inside{0, 0, inch, inch / 2};

double emu_to_pt(std::int32_t emu) { return static_cast<double>(emu) / inch * 72; }

TEST(Layout, NoPositionedFrameMeansNoLayout) {
    PubDocument document;
    document.frames = {frame(FrameKind::Text, std::nullopt), frame(FrameKind::Shape, std::nullopt)};
    EXPECT_FALSE(build_layout_render(document, "L").has_value());
    document.frames = {frame(FrameKind::Shape, Rect{-2 * inch, 0, -inch, inch})};  // wholly left of the page
    EXPECT_FALSE(build_layout_render(document, "L").has_value());
    document.frames = {frame(FrameKind::Shape, inside, 1)};  // N is 1 without pages
    EXPECT_FALSE(build_layout_render(document, "L").has_value());
}

TEST(Layout, PageSizeAndRectangleConversion) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> width, height;
        double points_w, points_h;
    };
    const Case cases[] = {
        {"letter", 7772400, 10058400, 612.0, 792.0},
        {"height absent gives A4", 7772400, std::nullopt, 595.28, 841.89},
        {"zero width gives A4", 0, 10058400, 595.28, 841.89},
        {"negative height gives A4", 7772400, -5, 595.28, 841.89},
        {"a side below one point gives A4", 12699, 10058400, 595.28, 841.89},
        {"2,000,000,000 EMU gives A4", 2000000000, 10058400, 595.28, 841.89},
        {"a side past 14,400 points gives A4", 7772400, 182880001, 595.28, 841.89},
        {"14,400 points is a page", 182880000, 182880000, 14400.0, 14400.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PubDocument document;
        document.page_width = c.width;
        document.page_height = c.height;
        document.frames = {frame(FrameKind::Table, inside), frame(FrameKind::Table, Rect{inch, inch, inch, inch})};
        auto layout = build_layout_render(document, "Title");
        ASSERT_TRUE(layout.has_value());
        ASSERT_EQ(layout->pages.size(), 1u);
        const auto& page = layout->pages[0];
        EXPECT_DOUBLE_EQ(page.width, c.points_w);
        EXPECT_DOUBLE_EQ(page.height, c.points_h);
        ASSERT_EQ(page.items.size(), 2u);
        EXPECT_DOUBLE_EQ(page.items[0].w, 72.0);
        EXPECT_DOUBLE_EQ(page.items[0].h, 36.0);
        EXPECT_DOUBLE_EQ(page.items[1].x, 72.0);
        EXPECT_DOUBLE_EQ(page.items[1].w, 1.0);  // right == left
        EXPECT_TRUE(page.note.has_value());
        EXPECT_EQ(layout->title, "Title");
    }
}

TEST(Layout, WrappingRectangleDifferencesStayDefined) {
    PubDocument document;
    // right - left wraps in 32 bits: INT32_MAX - INT32_MIN is -1, so w is 1.
    document.frames = {frame(FrameKind::Shape, Rect{INT32_MIN, 0, INT32_MAX, inch})};
    auto layout = build_layout_render(document, "L");
    // x is far left of the page and w is 1 point: off the page.
    EXPECT_FALSE(layout.has_value());
}

TEST(Layout, OffPageStraddlingAndBeyondPages) {
    PubDocument document;
    document.page_width = 7772400;
    document.page_height = 10058400;
    document.pages = {{{}, std::nullopt, true}, {{1}, std::nullopt, false}, {{2}, std::nullopt, false}, {{3}, std::nullopt, false}};
    document.frames = {
        frame(FrameKind::Shape, Rect{-2 * inch, 0, -inch, inch}, 0),              // off page, alone on page 0
        frame(FrameKind::Table, Rect{-inch / 2, 0, inch, inch}, 1),                // straddles the left edge: drawn
        frame(FrameKind::Text, Rect{static_cast<std::int32_t>(8.5 * inch), 0, 9 * inch, inch}, 1),  // starts at the width
        picture_frame(9, inside, 3),                                               // beyond N = 3
        frame(FrameKind::Text, std::nullopt, 1),                                   // no position
    };
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->pages.size(), 1u);
    EXPECT_DOUBLE_EQ(layout->pages[0].items[0].x, -36.0);
    EXPECT_EQ(layout->empty_page_structures, 1u);
    EXPECT_EQ(layout->off_page_frames, 2u);
    EXPECT_EQ(layout->unplaced, (std::vector<std::string>{
                                    "shape that sat outside the page area (Publisher's off-page workspace)",
                                    "text frame that sat outside the page area (Publisher's off-page workspace)",
                                    "text frame whose position could not be decoded on this file"}));
}

// A frame whose page could not be decoded is drawn on the only page that
// can hold it: the page of a one-page document, or of several page
// structures the only one listing shapes. Where more than one page lists
// shapes any page would be a guess, so it is listed and counted instead, and
// a picture only it shows is not drawn, for want of a page.
TEST(Layout, FramesOnNoKnownPage) {
    const std::string no_page =
        "picture 1 (exported beside this PDF as -img01.png): the only frame displaying it had no decodable page in "
        "this document of several pages, so there is no page it could honestly be drawn on";
    struct Case {
        const char* name;
        std::vector<bool> pages_listing_shapes;  // one per non-master page structure
        std::size_t shape_page;                  // the page of the frame whose page is known
        std::size_t items_on_first_page;
        std::vector<std::string> unplaced;
        std::vector<std::string> undrawn;
    };
    const Case cases[] = {
        {"no page structure: one page", {}, 0, 3, {}, {}},
        {"one page", {true}, 0, 3, {}, {}},
        {"one page listing no shape", {false}, 0, 3, {}, {}},
        {"four page structures, the second one listing shapes", {false, true, false, false}, 1, 3, {}, {}},
        {"three pages listing shapes", {true, true, true}, 0, 1,
         {"text frame whose page could not be decoded on this file",
          "picture whose page could not be decoded on this file"},
         {no_page}},
        {"two page structures, neither listing shapes", {false, false}, 0, 1,
         {"text frame whose page could not be decoded on this file",
          "picture whose page could not be decoded on this file"},
         {no_page}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PubDocument document;
        document.pages.push_back({{}, "Master", true});  // a master page is no page of the layout
        for (const bool listing : c.pages_listing_shapes)
            document.pages.push_back({listing ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{},
                                      std::nullopt, false});
        document.images = {{grey_png(), 1, ImageKind::Png}};
        FrameRecord text = frame(FrameKind::Text, inside, std::nullopt);
        text.text_id = 1;
        document.stories = {{u"words", {}, 1}};
        document.frames = {frame(FrameKind::Shape, inside, c.shape_page), text, picture_frame(1, inside, std::nullopt)};
        auto layout = build_layout_render(document, "L");
        ASSERT_TRUE(layout.has_value());
        ASSERT_EQ(layout->pages.size(), 1u);
        EXPECT_EQ(layout->pages[0].items.size(), c.items_on_first_page);
        EXPECT_EQ(layout->unplaced, c.unplaced);
        EXPECT_EQ(layout->undrawn, c.undrawn);
        EXPECT_EQ(layout->images.size(), c.undrawn.empty() ? 1u : 0u);
        EXPECT_EQ(pageless_frame_count(document), c.unplaced.size());
        EXPECT_EQ(layout->off_page_frames, 0u);
        EXPECT_EQ(layout->empty_page_structures, 0u);
    }
}

// Only a picture frame draws its picture. A text frame that also names one
// shows its text: the picture is not embedded, not counted as drawn, and is
// listed like any picture no frame draws.
TEST(Layout, PicturesNamedOnlyByTextFramesAreListed) {
    PubDocument document;
    document.images = {{grey_png(), 1, ImageKind::Png}, {grey_png(), 2, ImageKind::Png}, {grey_png(), 3, ImageKind::Png}};
    document.stories = {{u"words", {}, 1}};
    FrameRecord text = frame(FrameKind::Text, inside);
    text.text_id = 1;
    text.picture_id = 1;
    FrameRecord off_page_text = frame(FrameKind::Text, Rect{-2 * inch, 0, -inch, inch});
    off_page_text.picture_id = 3;
    document.frames = {text, picture_frame(2, Rect{inch, inch, 2 * inch, 2 * inch}), off_page_text};
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->images.size(), 1u);  // picture 2 alone
    ASSERT_EQ(layout->drawn_picture_kinds.size(), 1u);
    EXPECT_EQ(layout->drawn_picture_kinds[0].count, 1u);
    const auto& items = layout->pages.at(0).items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::get<pdf::TextFrame>(items[0].kind).lines, (std::vector<std::string>{"words"}));
    EXPECT_EQ(std::get<pdf::Picture>(items[1].kind).image, 0u);
    EXPECT_EQ(layout->empty_picture_frames, 0u);
    EXPECT_EQ(layout->orphan_pictures, 2u);
    const std::string no_frame = "no frame in this document displays it: it is stored inside the file but unused by the layout";
    EXPECT_EQ(layout->undrawn, (std::vector<std::string>{
                                   "picture 1 (exported beside this PDF as -img01.png): " + no_frame,
                                   "picture 3 (exported beside this PDF as -img03.png): " + no_frame,
                               }));
    // The PDF holds only the picture it draws.
    const std::vector<std::uint8_t> bytes = pdf::render(*layout);
    const std::string pdf_text(bytes.begin(), bytes.end());
    const auto first = pdf_text.find("/Subtype /Image");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(pdf_text.find("/Subtype /Image", first + 1), std::string::npos);
}

// A shape frame is counted as captioned only when the writer draws its
// caption, or the same caption of a frame on the same rectangle; the
// outlines drawn alone, too small for the caption or where it would cross a
// line of text or another caption, are counted apart. The text is drawn
// whole.
TEST(Layout, CaptionsAreCountedByWhatIsDrawn) {
    PubDocument document;
    document.stories = {{u"one\rtwo\rthree\rfour\rfive\rsix", {}, 1}};
    FrameRecord text = frame(FrameKind::Text, Rect{0, 6 * inch, 3 * inch, 7 * inch});  // six lines
    text.text_id = 1;
    const Rect stacked{0, 0, 2 * inch, inch};
    document.frames = {
        frame(FrameKind::Shape, stacked),                                           // one line
        frame(FrameKind::Shape, stacked),                                           // the same rectangle: shared
        frame(FrameKind::Shape, stacked),                                           // and again
        frame(FrameKind::Shape, Rect{inch / 2, inch / 4, 3 * inch, inch}),        // crosses that caption
        frame(FrameKind::Shape, Rect{0, 2 * inch, inch / 2, 3 * inch}),            // 36 pt wide: "decoded" does not fit
        frame(FrameKind::Shape, Rect{0, 4 * inch, 2 * inch, 4 * inch + inch / 8}),  // 9 pt high: no line
        frame(FrameKind::Shape, Rect{0, 6 * inch, 2 * inch, 7 * inch}),            // over the text frame's lines
        text,
    };
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->captioned_frames, 3u);
    EXPECT_EQ(layout->shared_captions, 2u);
    EXPECT_EQ(layout->uncaptioned_frames, 4u);
    const auto& items = layout->pages.at(0).items;
    for (std::size_t i = 0; i + 1 < items.size(); ++i)
        EXPECT_EQ(std::get<pdf::LabelledFrame>(items[i].kind).label, "frame - contents not decoded");
    EXPECT_EQ(std::get<pdf::TextFrame>(items.back().kind).lines.size(), 6u);
    // As the writer draws them: one caption line, and the six lines of text.
    const std::vector<std::uint8_t> bytes = pdf::render(*layout);
    const std::string pdf_text(bytes.begin(), bytes.end());
    std::size_t captions = 0;
    for (auto at = pdf_text.find("(frame - contents not decoded) Tj"); at != std::string::npos;
         at = pdf_text.find("(frame - contents not decoded) Tj", at + 1))
        ++captions;
    EXPECT_EQ(captions, layout->captioned_frames - layout->shared_captions);
    for (const char* line : {"(one)", "(two)", "(three)", "(four)", "(five)", "(six)"})
        EXPECT_NE(pdf_text.find(line), std::string::npos) << line;
}

TEST(Layout, FramedPicturesAreEmbeddedOnceAndRefusalsExplained) {
    PubDocument document;
    document.images = {{grey_png(), 1, ImageKind::Png}, {palette_png(), 2, ImageKind::Png}, {{1, 2, 3}, 12, ImageKind::Wmf}};
    document.undecoded_images = {{"PNG image (record 4)", "it is broken", 4}};
    document.frames = {picture_frame(1, inside), picture_frame(1, Rect{inch, inch, 2 * inch, 2 * inch}),
                       picture_frame(2, inside), picture_frame(4, inside), picture_frame(5, inside)};
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->images.size(), 1u);
    ASSERT_EQ(layout->drawn_picture_kinds.size(), 1u);
    EXPECT_EQ(layout->drawn_picture_kinds[0].label, "PNG");
    EXPECT_EQ(layout->drawn_picture_kinds[0].count, 1u);
    const auto& items = layout->pages.at(0).items;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(std::get<pdf::Picture>(items[0].kind).image, 0u);
    EXPECT_EQ(std::get<pdf::Picture>(items[1].kind).image, 0u);
    EXPECT_FALSE(std::get<pdf::Picture>(items[2].kind).image.has_value());
    EXPECT_EQ(layout->empty_picture_frames, 3u);
    ASSERT_EQ(layout->undrawn.size(), 4u);
    EXPECT_EQ(layout->undrawn[0].rfind("picture 2 (PNG): ", 0), 0u);
    EXPECT_EQ(layout->undrawn[1], "picture 4: it is broken");
    EXPECT_EQ(layout->undrawn[2], "picture 5: the stored picture this frame points to could not be read out of the file");
    // Picture 12 is an orphan; the line for picture 1 must not hide it.
    EXPECT_EQ(layout->undrawn[3], "picture 12 (exported beside this PDF as -img03.wmf): no frame in this document displays "
                                  "it: it is stored inside the file but unused by the layout");
    EXPECT_EQ(layout->orphan_pictures, 1u);
    // Pictures 4 (undecodable) and 5 (not in the file) have no file.
    EXPECT_EQ(layout->unsaved_undrawn_pictures, 2u);
}

// Picture frames drawn empty are counted as frames: two frames showing one
// picture that cannot be drawn are two, though the picture is listed once.
TEST(Layout, EmptyPictureFramesAreCountedByFrame) {
    PubDocument document;
    document.images = {{palette_png(), 1, ImageKind::Png}, {grey_png(), 2, ImageKind::Png}};
    document.frames = {picture_frame(1, inside), picture_frame(1, Rect{inch, inch, 2 * inch, 2 * inch}),
                       picture_frame(2, Rect{0, 3 * inch, inch, 4 * inch}), picture_frame(3, inside),
                       frame(FrameKind::Picture, inside)};  // shows no picture at all: nothing is missing
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->empty_picture_frames, 3u);  // two for picture 1, one for picture 3 (not in the file)
    ASSERT_EQ(layout->undrawn.size(), 2u);
    EXPECT_EQ(layout->undrawn[0].rfind("picture 1 (PNG): ", 0), 0u);
    EXPECT_EQ(layout->undrawn[1].rfind("picture 3: ", 0), 0u);
}

// A picture record that could not be decoded is no file: no frame showing
// it, its line gives its decode reason and names no file, and it is counted
// among the pictures without a file, not among the orphans that the report
// says are exported beside the PDF.
TEST(Layout, UndecodedPicturesNoFrameShowsClaimNoFile) {
    PubDocument document;
    document.images = {{grey_png(), 1, ImageKind::Png}, {{1, 2, 3}, 3, ImageKind::Wmf}};
    document.undecoded_images = {{"PNG image (record 2)", "record header present but the image payload was empty or "
                                  "truncated", 2}};
    document.frames = {picture_frame(1, inside)};
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->undrawn,
              (std::vector<std::string>{
                  "picture 2: record header present but the image payload was empty or truncated",
                  "picture 3 (exported beside this PDF as -img02.wmf): no frame in this document displays it: it is "
                  "stored inside the file but unused by the layout",
              }));
    EXPECT_EQ(layout->empty_picture_frames, 0u);
    EXPECT_EQ(layout->orphan_pictures, 1u);
    EXPECT_EQ(layout->unsaved_undrawn_pictures, 1u);
}

TEST(Layout, OrphanReasonsInPriorityOrder) {
    PubDocument document;
    document.pages = {{{1}, std::nullopt, false}};
    for (std::uint64_t id = 1; id <= 5; ++id) document.images.push_back({{0}, id, ImageKind::Wmf});
    document.fill_blip_ids = {1};
    document.frames = {
        frame(FrameKind::Shape, inside),                      // something to draw
        picture_frame(1, Rect{-2 * inch, 0, -inch, inch}),    // fill and off page: the fill reason wins
        picture_frame(2, Rect{-2 * inch, 0, -inch, inch}),    // off page
        picture_frame(3, inside, 7),                          // beyond the pages
        picture_frame(4, std::nullopt),                       // no position
    };
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->captioned_frames, 1u);
    EXPECT_EQ(std::get<pdf::LabelledFrame>(layout->pages[0].items[0].kind).label, "frame - contents not decoded");
    ASSERT_EQ(layout->undrawn.size(), 5u);
    const std::vector<std::string> reasons = {
        "it is used as a shape's pattern/texture fill, not as a picture in a frame of its own; shape fills and patterns "
        "are not reconstructed",
        "the only frame displaying it sat outside the page area (Publisher's off-page workspace), so drawing it would have "
        "put it past the page edge where you could never see it",
        "the only frame displaying it was registered to a page structure beyond the pages this document has",
        "the only frame displaying it had no decodable position, so there is nowhere on the page it could honestly be drawn",
        "no frame in this document displays it: it is stored inside the file but unused by the layout",
    };
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layout->undrawn[i], "picture " + std::to_string(i + 1) + " (exported beside this PDF as -img0" +
                                          std::to_string(i + 1) + ".wmf): " + reasons[i]);
    }
    EXPECT_EQ(layout->orphan_pictures, 5u);
    EXPECT_EQ(layout->fill_pictures, 1u);
}

// A document none of whose frames lands on a page has no layout, but what
// it holds is still named for the summary PDF's notes pages, with the same
// lines and reasons a layout lists.
TEST(Layout, SummaryNotesNameWhatADocumentWithoutPagesHolds) {
    PubDocument document;
    document.pages = {{{1}, std::nullopt, false}};
    for (std::uint64_t id = 1; id <= 5; ++id) document.images.push_back({{0}, id, ImageKind::Png});
    document.undecoded_images = {{"WMF metafile (record 6)", "the data ends early", 6}};
    document.fill_blip_ids = {1};
    document.frames = {
        picture_frame(1, Rect{-2 * inch, 0, -inch, inch}),  // fill and off page: the fill reason wins
        picture_frame(2, Rect{-2 * inch, 0, -inch, inch}),  // off page
        picture_frame(3, inside, 7),                        // beyond the pages: dropped without a line
        picture_frame(4, std::nullopt),                     // no position
        frame(FrameKind::Text, std::nullopt),
    };
    EXPECT_FALSE(build_layout_render(document, "L").has_value());
    const pdf::LayoutRender notes = build_summary_notes(document, "Microsoft Publisher 2000");
    EXPECT_EQ(notes.title, "Microsoft Publisher 2000");
    EXPECT_TRUE(notes.pages.empty());
    EXPECT_TRUE(notes.images.empty());
    EXPECT_EQ(notes.unplaced, (std::vector<std::string>{
                                  "picture that sat outside the page area (Publisher's off-page workspace)",
                                  "picture that sat outside the page area (Publisher's off-page workspace)",
                                  "picture whose position could not be decoded on this file",
                                  "text frame whose position could not be decoded on this file",
                              }));
    EXPECT_EQ(notes.undrawn,
              (std::vector<std::string>{
                  "picture 1 (exported beside this PDF as -img01.png): it is used as a shape's pattern/texture fill, not "
                  "as a picture in a frame of its own; shape fills and patterns are not reconstructed",
                  "picture 2 (exported beside this PDF as -img02.png): the only frame displaying it sat outside the page "
                  "area (Publisher's off-page workspace), so drawing it would have put it past the page edge where you "
                  "could never see it",
                  "picture 3 (exported beside this PDF as -img03.png): the only frame displaying it was registered to a "
                  "page structure beyond the pages this document has",
                  "picture 4 (exported beside this PDF as -img04.png): the only frame displaying it had no decodable "
                  "position, so there is nowhere on the page it could honestly be drawn",
                  "picture 5 (exported beside this PDF as -img05.png): no frame in this document displays it: it is "
                  "stored inside the file but unused by the layout",
                  "picture 6: the data ends early",
              }));
    EXPECT_EQ(notes.orphan_pictures, 5u);
    EXPECT_EQ(notes.unsaved_undrawn_pictures, 1u);

    // Stories alone, as in a Publisher 2000 file whose layout was not
    // decoded: nothing to list.
    PubDocument text_only;
    text_only.stories = {{u"text", {}, std::nullopt}};
    const pdf::LayoutRender empty = build_summary_notes(text_only, "L");
    EXPECT_TRUE(empty.unplaced.empty());
    EXPECT_TRUE(empty.undrawn.empty());
}

TEST(Layout, TextFramesShowTheirStoryParagraphs) {
    PubDocument document;
    document.stories = {{u"first\r\nsecond\r", {}, 3}, {u"other", {}, 3}};
    FrameRecord linked = frame(FrameKind::Text, inside);
    linked.text_id = 3;
    FrameRecord unlinked = frame(FrameKind::Text, inside);
    unlinked.text_id = 99;
    document.frames = {linked, unlinked};
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(std::get<pdf::TextFrame>(layout->pages[0].items[0].kind).lines, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(std::get<pdf::TextFrame>(layout->pages[0].items[1].kind).lines.empty());
}

// Linked frames each drew their story from its first line, so one article
// in three columns showed the same text three times.
TEST(Layout, LinkedTextFramesTakeTheirStoryInTurn) {
    const auto text_frame = [](std::uint32_t story, double height_pt, std::size_t page = 0, std::int32_t left = 0) {
        FrameRecord f = frame(FrameKind::Text, Rect{left, 0, left + inch, static_cast<std::int32_t>(height_pt * 12700)}, page);
        f.text_id = story;
        return f;
    };
    const auto lines = [](std::size_t from, std::size_t to) {
        std::vector<std::string> out;
        for (std::size_t i = from; i < to; ++i) out.push_back("line " + std::to_string(i));
        return out;
    };
    std::u16string article, other = u"other 0\rother 1";
    for (std::size_t i = 0; i < 10; ++i) article += u"line " + utf::utf8_to_utf16(std::to_string(i)) + u"\r";

    struct Case {
        const char* name;
        std::vector<FrameRecord> frames;
        std::size_t page_count;
        std::vector<std::vector<std::vector<std::string>>> expected;  // per page, per item: its lines
    };
    const Case cases[] = {
        {"three columns share the lines in order",
         {text_frame(1, 36), text_frame(1, 48, 0, inch), text_frame(1, 36, 0, 2 * inch)},
         1,
         {{lines(0, 3), lines(3, 7), lines(7, 10)}}},
        {"a frame below one line takes none",
         {text_frame(1, 11), text_frame(1, 24), text_frame(1, 12)},
         1,
         {{{}, lines(0, 2), lines(2, 3)}}},
        {"frames past the end of the story are empty",
         {text_frame(1, 120), text_frame(1, 120)},
         1,
         {{lines(0, 10), {}}}},
        {"another story keeps its own turn",
         {text_frame(1, 24), text_frame(2, 24), text_frame(1, 24)},
         1,
         {{lines(0, 2), {"other 0", "other 1"}, lines(2, 4)}}},
        {"page order first: a frame listed later on an earlier page goes first",
         {text_frame(1, 24, 1), text_frame(1, 24, 0)},
         2,
         {{lines(0, 2)}, {lines(2, 4)}}},
        {"a frame off the page takes no turn",
         {text_frame(1, 24, 0, -2 * inch), text_frame(1, 24)},
         1,
         {{lines(0, 2)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PubDocument document;
        document.stories = {{article, {}, 1}, {other, {}, 2}};
        for (std::size_t p = 0; p < c.page_count; ++p) document.pages.push_back({{1}, std::nullopt, false});
        document.frames = c.frames;
        auto layout = build_layout_render(document, "L");
        ASSERT_TRUE(layout.has_value());
        ASSERT_EQ(layout->pages.size(), c.expected.size());
        for (std::size_t p = 0; p < c.expected.size(); ++p) {
            ASSERT_EQ(layout->pages[p].items.size(), c.expected[p].size());
            for (std::size_t i = 0; i < c.expected[p].size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(std::get<pdf::TextFrame>(layout->pages[p].items[i].kind).lines, c.expected[p][i]);
            }
        }
    }
}

// A text frame linked to `story`, `width_pt` x `height_pt` at the page's
// top-left corner plus `left_pt`.
FrameRecord text_frame_pt(std::uint32_t story, double width_pt, double height_pt, double left_pt = 0) {
    const auto emu = [](double points) { return static_cast<std::int32_t>(points * 12700); };
    FrameRecord f = frame(FrameKind::Text, Rect{emu(left_pt), 0, emu(left_pt + width_pt), emu(height_pt)});
    f.text_id = story;
    return f;
}

// The width of a frame whose lines may be exactly as wide as `text`.
double frame_width_for(const char* text) { return pdf::detail::text_width(text, 10) + 4 + 0.01; }

std::vector<std::string> lines_of_item(const pdf::Item& item) { return std::get<pdf::TextFrame>(item.kind).lines; }

// The lines of each text frame on the first page of `layout`.
std::vector<std::vector<std::string>> first_page_lines(const pdf::LayoutRender& layout) {
    std::vector<std::vector<std::string>> lines;
    for (const auto& item : layout.pages.at(0).items) lines.push_back(lines_of_item(item));
    return lines;
}

// A document of one story, `text`, shown in `frames`.
PubDocument one_story_document(std::u16string text, std::vector<FrameRecord> frames) {
    PubDocument document;
    document.stories = {{std::move(text), {}, 1}};
    document.frames = std::move(frames);
    return document;
}

// A paragraph is broken into lines that end within the frame's width less
// its insets, so no text runs past its frame or off the page.
TEST(Layout, TextFramesBreakTheirParagraphsToTheirWidth) {
    struct Case {
        const char* name;
        std::u16string text;
        double width_pt;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"at spaces, after the last word that fits", u"aaa bbb ccc ddd eee", frame_width_for("aaa bbb"),
         {"aaa bbb", "ccc ddd", "eee"}},
        {"a word wider than the frame between characters", u"aaaaaaa b", frame_width_for("aaa"), {"aaa", "aaa", "a b"}},
        {"an empty paragraph stays one empty line", u"aaa\r\rbbb\r", 100, {"aaa", "", "bbb"}},
        {"a short paragraph is one line", u"aaa bbb", 100, {"aaa bbb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PubDocument document;
        document.stories = {{c.text, {}, 1}};
        document.frames = {text_frame_pt(1, c.width_pt, 120)};
        auto layout = build_layout_render(document, "L");
        ASSERT_TRUE(layout.has_value());
        const auto lines = lines_of_item(layout->pages.at(0).items.at(0));
        EXPECT_EQ(lines, c.expected);
        for (const auto& line : lines) EXPECT_LE(pdf::detail::text_width(line, 10), c.width_pt - 4) << line;
        EXPECT_EQ(layout->overflowing_stories, 0u);
    }

    // A long paragraph in a narrow frame: every word once, in order.
    std::string paragraph;
    for (int i = 0; i < 100; ++i) paragraph += (i ? " word" : "word") + std::to_string(i);
    PubDocument document;
    document.stories = {{utf::utf8_to_utf16(paragraph), {}, 1}};
    document.frames = {text_frame_pt(1, 90, 800)};
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    const auto lines = lines_of_item(layout->pages.at(0).items.at(0));
    std::string joined;
    for (const auto& line : lines) {
        EXPECT_LE(pdf::detail::text_width(line, 10), 86.0) << line;
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, paragraph);
    EXPECT_GE(lines.size(), 40u);
}

// Linked frames of different widths: each frame breaks the rest of the
// paragraph it starts in for its own width. A frame narrower than a
// character takes no line and leaves the story to the next.
TEST(Layout, LinkedFramesOfOtherWidthsBreakTheRestAnew) {
    const std::u16string text = u"aaa bbb ccc ddd eee fff ggg hhh";
    struct Case {
        const char* name;
        std::vector<FrameRecord> frames;
        std::vector<std::vector<std::string>> expected;  // per item: its lines
    };
    const Case cases[] = {
        {"two words, then one, then three a line",
         {text_frame_pt(1, frame_width_for("aaa bbb"), 24), text_frame_pt(1, frame_width_for("aaa"), 24, 100),
          text_frame_pt(1, frame_width_for("aaa bbb ccc"), 24, 200)},
         {{"aaa bbb", "ccc ddd"}, {"eee", "fff"}, {"ggg hhh"}}},
        {"a frame narrower than a character",
         {text_frame_pt(1, 8, 24), text_frame_pt(1, frame_width_for("aaa bbb ccc ddd"), 24, 100)},
         {{}, {"aaa bbb ccc ddd", "eee fff ggg hhh"}}},
        {"a frame narrower than its insets", {text_frame_pt(1, 3, 24), text_frame_pt(1, 200, 24, 100)},
         {{}, {"aaa bbb ccc ddd eee fff ggg hhh"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = build_layout_render(one_story_document(text, c.frames), "L");
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(first_page_lines(*layout), c.expected);
        EXPECT_TRUE(layout->unplaced.empty());
        EXPECT_EQ(layout->overflowing_stories, 0u);
    }
}

// Lines past a frame's height are not drawn, and never silently: a story
// whose frames cannot show it all has one entry, counted in the story order
// of the text exports with their id part, after the other unplaced lines.
// The lines left over are counted as the last frame would break them.
TEST(Layout, StoriesThatDoNotFitTheirFramesAreNamed) {
    PubDocument document;
    document.stories = {
        {u"one\rtwo\rthree\r", {}, 0x1A},          // story 1: two frames of one line each
        {u"fits", {}, 2},                          // story 2: fits
        {u"aaa bbb ccc ddd eee fff", {}, 3},       // story 3: a frame too low for a line
        {u"unshown", {}, 4},                       // story 4: no frame shows it
        {u"off the page", {}, 5},                  // story 5: its only frame is off the page
    };
    FrameRecord off_page = text_frame_pt(5, 100, 100);
    off_page.rect = Rect{-2 * inch, 0, -inch, inch};
    FrameRecord unpositioned = frame(FrameKind::Text, std::nullopt);
    document.frames = {
        text_frame_pt(3, frame_width_for("aaa bbb"), 11),  // listed before story 1's frames
        text_frame_pt(0x1A, 100, 12, 100),
        text_frame_pt(2, 100, 12, 200),
        text_frame_pt(0x1A, 100, 12, 300),
        off_page,
        unpositioned,
    };
    auto layout = build_layout_render(document, "L", true);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->unplaced,
              (std::vector<std::string>{
                  "text frame that sat outside the page area (Publisher's off-page workspace)",
                  "text frame whose position could not be decoded on this file",
                  "story 1 of 5 (id 0x1A): 1 of 3 lines did not fit its frame(s); the whole story is in the DOCX, RTF "
                  "and plain-text exports.",
                  "story 3 of 5 (id 0x3): 3 of 3 lines did not fit its frame(s); the whole story is in the DOCX, RTF "
                  "and plain-text exports.",
              }));
    EXPECT_EQ(layout->overflowing_stories, 2u);
    // A run that writes no plain text does not send the reader to it.
    auto without_text = build_layout_render(document, "L", false);
    ASSERT_TRUE(without_text.has_value());
    ASSERT_EQ(without_text->unplaced.size(), 4u);
    EXPECT_EQ(without_text->unplaced[2],
              "story 1 of 5 (id 0x1A): 1 of 3 lines did not fit its frame(s); the whole story is in the DOCX and RTF "
              "exports.");
    const auto& items = layout->pages.at(0).items;
    EXPECT_EQ(lines_of_item(items[1]), (std::vector<std::string>{"one"}));
    EXPECT_EQ(lines_of_item(items[3]), (std::vector<std::string>{"two"}));
}

// A text frame linked to `story`, `width_pt` x `height_pt` with its top-left
// corner at (`left_pt`, `top_pt`) on page `page`.
FrameRecord text_frame_at(std::uint32_t story, double left_pt, double top_pt, double width_pt, double height_pt,
                          std::size_t page = 0) {
    const auto emu = [](double points) { return static_cast<std::int32_t>(points * 12700); };
    FrameRecord f = frame(FrameKind::Text,
                          Rect{emu(left_pt), emu(top_pt), emu(left_pt + width_pt), emu(top_pt + height_pt)}, page);
    f.text_id = story;
    return f;
}

// Frames sharing a story take its lines in reading order, whatever order
// the document lists them in: by page; on a page, a frame wholly left of
// another first, and of two overlapping horizontally the higher one. Pairs
// the rule leaves unordered, or whose order loops, keep the document's order.
TEST(Layout, LinkedFramesAreFilledInReadingOrder) {
    const auto lines = [](std::size_t from, std::size_t to) {
        std::vector<std::string> out;
        for (std::size_t i = from; i < to; ++i) out.push_back("line " + std::to_string(i));
        return out;
    };
    std::u16string article;
    for (std::size_t i = 0; i < 12; ++i) article += u"line " + utf::utf8_to_utf16(std::to_string(i)) + u"\r";

    struct Case {
        const char* name;
        std::vector<FrameRecord> frames;  // 36 pt high: three lines each
        std::vector<std::vector<std::string>> expected;  // per item, in the listed order
    };
    const Case cases[] = {
        {"columns listed middle, right, left: the left one opens the story",
         {text_frame_at(1, 200, 50, 150, 36), text_frame_at(1, 400, 50, 150, 36), text_frame_at(1, 0, 50, 150, 36)},
         {lines(3, 6), lines(6, 9), lines(0, 3)}},
        {"one column listed bottom up: the higher frame first",
         {text_frame_at(1, 0, 300, 150, 36), text_frame_at(1, 20, 100, 150, 36), text_frame_at(1, 10, 200, 150, 36)},
         {lines(6, 9), lines(0, 3), lines(3, 6)}},
        {"a lower column wholly left of a higher one comes first",
         {text_frame_at(1, 200, 0, 150, 36), text_frame_at(1, 0, 400, 150, 36)},
         {lines(3, 6), lines(0, 3)}},
        {"two columns of two frames each",
         {text_frame_at(1, 200, 300, 150, 36), text_frame_at(1, 0, 300, 150, 36), text_frame_at(1, 200, 0, 150, 36),
          text_frame_at(1, 0, 0, 150, 36)},
         {lines(9, 12), lines(3, 6), lines(6, 9), lines(0, 3)}},
        {"overlapping at the same height: the document's order",
         {text_frame_at(1, 50, 0, 150, 36), text_frame_at(1, 0, 0, 150, 36)},
         {lines(0, 3), lines(3, 6)}},
        // The first frame is higher than the second, which it overlaps; the
        // second is wholly left of the third; the third is higher than the
        // first, which it overlaps: no order respects every pair.
        {"pairs that loop: the document's order",
         {text_frame_at(1, 50, 150, 150, 36), text_frame_at(1, 0, 300, 100, 36), text_frame_at(1, 150, 0, 100, 36)},
         {lines(0, 3), lines(3, 6), lines(6, 9)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = build_layout_render(one_story_document(article, c.frames), "L");
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(first_page_lines(*layout), c.expected);
        // The items keep the listed order: only the lines move.
        const auto& items = layout->pages.at(0).items;
        ASSERT_EQ(items.size(), c.frames.size());
        for (std::size_t i = 0; i < items.size(); ++i) EXPECT_DOUBLE_EQ(items[i].x, emu_to_pt(c.frames[i].rect->left)) << i;
    }

    // Pages come first: the left column of page 2 follows the right one of page 1.
    PubDocument document;
    document.pages = {{{1}, std::nullopt, false}, {{2}, std::nullopt, false}};
    document.stories = {{article, {}, 1}};
    document.frames = {text_frame_at(1, 0, 0, 150, 36, 1), text_frame_at(1, 200, 0, 150, 36, 0),
                       text_frame_at(1, 0, 0, 150, 36, 0)};
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->pages.size(), 2u);
    EXPECT_EQ(lines_of_item(layout->pages[0].items.at(0)), lines(3, 6));
    EXPECT_EQ(lines_of_item(layout->pages[0].items.at(1)), lines(0, 3));
    EXPECT_EQ(lines_of_item(layout->pages[1].items.at(0)), lines(6, 9));
}

// The same story in three linked columns, through the PDF writer and
// poppler: each line once, in the columns from left to right, whatever
// order the document lists the columns in.
TEST(Layout, LinkedColumnsReadOnceThroughPoppler) {
    const std::vector<std::int32_t> listings[] = {{0, 1, 2}, {1, 2, 0}};  // columns from the left
    for (const auto& listing : listings) {
        SCOPED_TRACE(listing[0]);
        PubDocument document;
        document.page_width = 7772400;
        document.page_height = 10058400;
        std::u16string text;
        for (char16_t i = 1; i <= 9; ++i) text += u"Ligne" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"\u00e9\r";
        document.stories = {{text, {}, 4}};
        for (std::int32_t column : listing) {
            FrameRecord f = frame(FrameKind::Text, Rect{column * 2 * inch, inch, column * 2 * inch + inch, inch + inch / 2});
            f.text_id = 4;  // 36 pt high: three lines each
            document.frames.push_back(f);
        }
        auto layout = build_layout_render(document, "L");
        ASSERT_TRUE(layout.has_value());
        test::TempDir dir;
        test::write_file(dir / "columns.pdf", pdf::render(*layout));
        const auto words = test::bbox_words(dir / "columns.pdf");
        std::vector<std::string> story_words;
        for (const auto& w : words)
            if (w.page == 1 && w.text.rfind("Ligne", 0) == 0) story_words.push_back(w.text);
        ASSERT_EQ(story_words.size(), 9u);  // each once
        for (int i = 1; i <= 9; ++i) {
            SCOPED_TRACE(i);
            const std::string word = "Ligne" + std::to_string(i) + "\u00e9";
            std::vector<test::BoxWord> found;
            for (const auto& w : words)
                if (w.page == 1 && w.text == word) found.push_back(w);
            ASSERT_EQ(found.size(), 1u);
            // Column k starts at 144 k points, 2 pt in: the story opens the left one.
            EXPECT_NEAR(found[0].x_min, 144.0 * ((i - 1) / 3) + 2.0, 0.01);
            // Its line k has its baseline 12 (k + 1) pt below the frame's top
            // at 72 pt; poppler's box starts about 7 pt above the baseline.
            EXPECT_NEAR(found[0].y_min, 72.0 + 12.0 * ((i - 1) % 3 + 1) - 7.18, 0.5);
        }
    }
}

// Text frames past the text budget are drawn empty and listed; the frames
// before them carry 64 MiB of lines. On a page of the largest size, 14,400
// pt square, a frame as large as the page holds 1,200 lines; a paragraph of
// 2,500 euro signs (7,500 bytes of UTF-8, 13,900 pt wide) is one line of it,
// so each frame carries 9,000,000 bytes.
TEST(Layout, TextFramesPastTheTextBudgetAreListed) {
    constexpr std::int32_t side_emu = 182880000;  // 14,400 pt
    constexpr std::size_t lines_per_frame = 1200;
    constexpr std::size_t frame_count = 9;
    std::u16string paragraph(2500, u'\u20ac');
    paragraph += u'\r';
    std::u16string text;
    text.reserve(paragraph.size() * lines_per_frame * frame_count);
    for (std::size_t i = 0; i < lines_per_frame * frame_count; ++i) text += paragraph;
    PubDocument document;
    document.page_width = side_emu;
    document.page_height = side_emu;
    document.stories = {{std::move(text), {}, 5}};
    FrameRecord linked = frame(FrameKind::Text, Rect{0, 0, side_emu, side_emu});
    linked.text_id = 5;
    document.frames.assign(frame_count, linked);
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    const auto& items = layout->pages.at(0).items;
    ASSERT_EQ(items.size(), frame_count);
    // Seven frames make 63,000,000 bytes; an eighth would pass 67,108,864.
    EXPECT_EQ(std::get<pdf::TextFrame>(items[6].kind).lines.size(), lines_per_frame);
    EXPECT_EQ(std::get<pdf::TextFrame>(items[6].kind).lines[0].size(), 7500u);
    EXPECT_TRUE(std::get<pdf::TextFrame>(items[7].kind).lines.empty());
    EXPECT_TRUE(std::get<pdf::TextFrame>(items[8].kind).lines.empty());
    // The frames past the budget took their lines all the same: the story is
    // not named as not fitting.
    ASSERT_EQ(layout->unplaced.size(), 2u);
    EXPECT_EQ(layout->unplaced[0],
              "text frame whose text is not drawn in the PDF because the text frames before it already carry 64 MiB of "
              "text; its text is in the RTF and DOCX exports");
    EXPECT_EQ(layout->overflowing_stories, 0u);
}

// The label and file extension of every picture kind; a GIF (stored in a
// PNG record) gets its own.
TEST(Layout, PictureKindTables) {
    struct Case {
        ImageKind kind;
        const char* label;
        const char* extension;
    };
    const Case cases[] = {
        {ImageKind::Png, "PNG", "png"},
        {ImageKind::Jpeg, "JPEG", "jpg"},
        {ImageKind::Tiff, "TIFF", "tif"},
        {ImageKind::Bmp, "BMP (rebuilt from embedded DIB)", "bmp"},
        {ImageKind::Wmf, "WMF (decompressed metafile)", "wmf"},
        {ImageKind::Emf, "EMF (decompressed metafile)", "emf"},
        {ImageKind::Pict, "PICT (decompressed metafile)", "pict"},
        {ImageKind::Gif, "GIF", "gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(picture_kind_label(c.kind), c.label);
        EXPECT_EQ(picture_extension(c.kind), c.extension);
    }
}

// A GIF is not drawn into the PDF: its notes-page line names it a GIF and
// says it is exported beside the PDF, framed or not.
TEST(Layout, GifPicturesAreListedAsGif) {
    const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 0x3B};
    PubDocument document;
    document.images = {{gif, 1, ImageKind::Gif}, {gif, 2, ImageKind::Gif}, {grey_png(), 3, ImageKind::Png}};
    document.frames = {picture_frame(1, inside), picture_frame(3, inside)};
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->images.size(), 1u);
    EXPECT_EQ(layout->drawn_picture_kinds.size(), 1u);
    EXPECT_FALSE(std::get<pdf::Picture>(layout->pages.at(0).items.at(0).kind).image.has_value());
    EXPECT_EQ(layout->undrawn,
              (std::vector<std::string>{
                  "picture 1 (GIF): this picture is stored in a format the PDF cannot show directly; it is exported "
                  "beside the PDF as its own file",
                  "picture 2 (exported beside this PDF as -img02.gif): no frame in this document displays it: it is "
                  "stored inside the file but unused by the layout"}));
}

// The pictures with transparency of one document share one decoding
// budget. Each of these costs 10,001 blocks of 32 KiB (10,000 empty ones
// before its pixel): the first spends 313 MiB of the 512, the second finds
// too little left and is listed instead, its frame an empty outline. A
// picture passed through costs nothing and is still drawn after them.
TEST(Layout, PicturesWithTransparencyPastTheDocumentBudgetAreListed) {
    using namespace test::picture;
    const ByteVec rgba = simple_png(1, 1, 8, 6, test::escher::empty_blocks_zlib(10000, {0, 10, 20, 30, 40}));
    PubDocument document;
    document.images = {{rgba, 1, ImageKind::Png}, {rgba, 2, ImageKind::Png}, {grey_png(), 3, ImageKind::Png}};
    document.frames = {picture_frame(1, inside), picture_frame(2, inside), picture_frame(3, inside)};
    auto layout = build_layout_render(document, "L");
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->images.size(), 2u);
    const auto& items = layout->pages.at(0).items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(std::get<pdf::Picture>(items[0].kind).image, 0u);
    EXPECT_FALSE(std::get<pdf::Picture>(items[1].kind).image.has_value());
    EXPECT_EQ(std::get<pdf::Picture>(items[2].kind).image, 1u);
    EXPECT_EQ(layout->undrawn, (std::vector<std::string>{
                                   "picture 2 (PNG): decoding this PNG would pass the 512 MiB allowed for the "
                                   "document's pictures with transparency, so it is not drawn; it is exported beside "
                                   "the PDF as its own file"}));
    EXPECT_EQ(layout->empty_picture_frames, 1u);
    EXPECT_EQ(layout->orphan_pictures, 0u);

    // Each document has a budget of its own.
    EXPECT_EQ(build_layout_render(document, "L")->images.size(), 2u);
}

TEST(Layout, PictureFileNames) {
    EXPECT_EQ(picture_file_suffix(1, ImageKind::Png), "-img01.png");
    EXPECT_EQ(picture_file_suffix(12, ImageKind::Jpeg), "-img12.jpg");
    EXPECT_EQ(picture_file_suffix(100, ImageKind::Pict), "-img100.pict");
    EXPECT_EQ(picture_file_suffix(9, ImageKind::Bmp), "-img09.bmp");
}

}  // namespace
}  // namespace korvane
