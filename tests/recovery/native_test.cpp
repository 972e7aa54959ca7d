// Native recovery: the integrity notes and limitations for hand-built
// documents, and real Publisher files end to end through the headless
// command, judged by qpdf, poppler, LibreOffice and the reader itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "common/utf.hpp"
#include "reader/mspub/delay.hpp"
#include "reader/mspub/pub.hpp"
#include "recovery/layout.hpp"
#include "recovery/native.hpp"
#include "recovery/text_export.hpp"
#include "support/contents_builder.hpp"
#include "support/escher_builder.hpp"
#include "support/png_builder.hpp"
#include "support/pub_builder.hpp"
#include "support/quill_builder.hpp"
#include "support/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using mspub::FrameKind;
using mspub::FrameRecord;
using mspub::ImageKind;
using mspub::PubDocument;

bool has(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool has_prefix(const std::vector<std::string>& list, const std::string& prefix) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

PubDocument with_stories(std::size_t count) {
    PubDocument document;
    document.is_2002_or_later = true;
    for (std::size_t i = 0; i < count; ++i) document.stories.push_back({u"text", {}, std::nullopt});
    return document;
}

TEST(NativeNotes, FixedNotesFrameTheList) {
    PubDocument document = with_stories(1);
    document.notes = {"reader note one", "reader note two"};
    const auto notes = detail::integrity_notes(document, std::nullopt, false, false);
    EXPECT_EQ(notes.front(),
              "Microsoft Publisher 2002\u20132019 document parsed natively (in-house OLE2/CFB + Quill + Escher reader).");
    ASSERT_GE(notes.size(), 4u);
    EXPECT_EQ(notes[notes.size() - 4], "reader note one");
    EXPECT_EQ(notes[notes.size() - 3], "reader note two");
    EXPECT_EQ(notes[notes.size() - 2], "Original source file was opened read-only and not rewritten.");
    EXPECT_EQ(notes.back(), "Pass --extract-text to also emit a plain-text flow.");
    EXPECT_EQ(detail::integrity_notes(document, std::nullopt, true, false).back(),
              "Plain-text flow also extracted alongside the RTF.");
    EXPECT_EQ(detail::integrity_notes(document, std::nullopt, true, true).back(),
              "A plain-text flow will be extracted alongside the RTF when you export.");
}

TEST(NativeNotes, StoriesFontsAndStyling) {
    struct Case {
        const char* name;
        std::size_t stories;
        std::size_t fonts;
        bool runs;
        std::vector<std::string> expected;
    };
    const std::string twelve = "F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12";
    const Case cases[] = {
        {"no story", 0, 0, false, {"No text stories could be recovered from the Quill text store."}},
        {"one story", 1, 0, false,
         {"1 text story recovered (4 characters) from the Quill store and written to the RTF flow.",
          "No character/paragraph format table could be decoded for this document; the recovered text is carried as a "
          "plain, text-faithful flow (never guessed styling)."}},
        {"two styled stories", 2, 12, true,
         {"2 text stories recovered (8 characters) from the Quill store and written to the RTF flow.",
          "Fonts referenced by the document: " + twelve + ". Font names are reported, not yet applied to the RTF.",
          "Character/paragraph styling recovered and applied to the .docx and RTF: 1 formatting run(s) across 1 of 2 "
          "stories (font, size, bold/italic/underline, colour, alignment where decoded). Stories with no decodable format "
          "table are carried as plain text and say so."}},
        {"thirteen fonts", 1, 13, false,
         {"Fonts referenced by the document: " + twelve + " (+1 more). Font names are reported, not yet applied to the RTF."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PubDocument document = with_stories(c.stories);
        for (std::size_t i = 1; i <= c.fonts; ++i) document.fonts.push_back("F" + std::to_string(i));
        if (c.runs) document.stories[0].runs.push_back({});
        const auto notes = detail::integrity_notes(document, std::nullopt, false, false);
        for (const auto& text : c.expected) EXPECT_TRUE(has(notes, text)) << text;
        const auto limits = detail::limitations(document, std::nullopt);
        EXPECT_EQ(limits[0].rfind(c.runs ? "Character/paragraph styling (font" : "No character/paragraph format table", 0), 0u);
    }
}

// Every place that reports or uses the page size treats a side outside 1 to
// 14,400 points as unknown: a positive size below one point would give a
// 0.00 media box, and 2,000,000,000 EMU a 157,480-point page that readers
// refuse.
TEST(NativeNotes, PageSizeIsBelievedOnlyFromOneTo14400Points) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        const char* mm;  // the size in millimetres, or null when unknown
        double points_w, points_h;
    };
    const Case cases[] = {
        {"letter", 7772400, 10058400, "215.9 x 279.4", 612, 792},
        {"one point", 12700, 12700, "0.353 x 0.353", 1, 1},
        {"just below one point", 12699, 10058400, nullptr, 595.28, 841.89},
        {"14,400 points", 182880000, 182880000, "5080 x 5080", 14400, 14400},
        {"just past 14,400 points", 7772400, 182880001, nullptr, 595.28, 841.89},
        {"2,000,000,000 EMU", 2000000000, 2000000000, nullptr, 595.28, 841.89},
        {"zero", 0, 10058400, nullptr, 595.28, 841.89},
        {"negative", 7772400, -1, nullptr, 595.28, 841.89},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PubDocument document = with_stories(1);
        document.page_width = c.width;
        document.page_height = c.height;
        FrameRecord frame;
        frame.kind = FrameKind::Shape;
        frame.rect = mspub::Rect{0, 0, 914400, 914400};
        frame.page = 0;
        document.frames = {frame};
        const auto layout = build_layout_render(document, "L");
        ASSERT_TRUE(layout.has_value());
        EXPECT_DOUBLE_EQ(layout->pages.at(0).width, c.points_w);
        EXPECT_DOUBLE_EQ(layout->pages.at(0).height, c.points_h);
        EXPECT_EQ(known_page_size(document).has_value(), c.mm != nullptr);

        const auto notes = detail::integrity_notes(document, layout, false, false);
        const std::string text = native_to_text(document, "L", layout);
        if (c.mm) {
            EXPECT_TRUE(has(notes, "Page size " + std::string(c.mm) + " mm read from the document chunk."));
            EXPECT_NE(text.find("\npage size: " + std::string(c.mm) + " mm\n"), std::string::npos) << text;
        } else {
            EXPECT_FALSE(has_prefix(notes, "Page size "));
            EXPECT_EQ(text.find("page size:"), std::string::npos) << text;
        }
        const std::string pdf = [&] {
            const auto bytes = pdf::render(*layout);
            return std::string(bytes.begin(), bytes.end());
        }();
        EXPECT_EQ(pdf.find("/MediaBox [0 0 0.00"), std::string::npos);
    }
}

TEST(NativeNotes, PagesSizeItemsAndPictures) {
    PubDocument document = with_stories(1);
    document.page_chunk_count = 5;
    // Only a master page's name stands beside the masters' count.
    document.pages = {{{}, "Background", true}, {{1}, "Front", false}, {{}, std::nullopt, false}};
    document.page_width = 7560000;
    document.page_height = 10692396;
    document.layout_item_count = 4;
    document.table_item_count = 1;
    document.group_item_count = 2;
    document.unpositioned_frame_count = 3;
    document.images = {{{1}, 1, ImageKind::Png}, {{1}, 2, ImageKind::Jpeg}, {{1}, 3, ImageKind::Png}};
    document.undecoded_images = {{"WMF metafile (record 4)", "the data ends early", 4}};
    const auto notes = detail::integrity_notes(document, std::nullopt, false, true);
    const std::vector<std::string> expected = {
        "5 page chunk(s) found in the layout directory. This is a count of internal structures, not a count of pages. "
        "Decoded from the file: 1 master/background page(s) (Background), 1 page(s) carrying shapes, and 3 further page "
        "structure(s) carrying nothing.",
        "No page of this document could be reconstructed, so the page count is reported as not determined rather than "
        "guessed, and the PDF is a summary page.",
        "Page size 210 x 297.011 mm read from the document chunk.",
        "3 embedded image(s) exported alongside the flows: 2 PNG, 1 JPEG.",
        "We're sorry \u2014 1 embedded image(s) couldn't be turned into a usable file this time. We've listed each one "
        "below with a plain reason so you know exactly what is and isn't recovered; nothing was dropped quietly, and your "
        "original file is untouched:",
        "  \u2022 WMF metafile (record 4) \u2014 the data ends early.",
        "4 shape/table item(s) found in the layout (1 table(s)). Table cell structure is not reconstructed.",
        "2 of those item(s) are grouped-shape holders: the group itself is not drawn, the shapes inside it are.",
        "3 shape(s) were recovered structurally but had no decodable position; they are listed on the PDF notes page "
        "rather than drawn at a guessed location.",
        "Recovered text will be written to a Word document (.docx) when you export: stories as headings, paragraphs "
        "preserved, page breaks between stories, with recovered character/paragraph styling applied where it could be "
        "decoded.",
    };
    for (const auto& text : expected) EXPECT_TRUE(has(notes, text)) << text;
    // In list order: the undecodable list follows its heading directly.
    auto heading = std::find(notes.begin(), notes.end(), expected[4]);
    ASSERT_NE(heading, notes.end());
    EXPECT_EQ(*(heading + 1), expected[5]);

    const auto limits = detail::limitations(document, std::nullopt);
    ASSERT_EQ(limits.size(), 7u);  // L8 only for Publisher 2000
    EXPECT_EQ(limits[5].rfind("No page of this document could be reconstructed", 0), 0u);

    document.is_2002_or_later = false;
    EXPECT_EQ(detail::limitations(document, std::nullopt).back(),
              "Publisher 2000 files: the page/shape layout directory uses an earlier encoding; where its geometry could not "
              "be decoded on this file, text and images are still recovered but shapes are not positioned in the PDF.");
    EXPECT_EQ(detail::integrity_notes(document, std::nullopt, false, false).front(),
              "Microsoft Publisher 2000 document parsed natively (in-house OLE2/CFB + Quill + Escher reader).");
}

// Beside a summary PDF the Word-export limitation does not point to a
// positioned layout, and the no-page limitation names only what the file
// yielded: text, pictures written as files, and a page size it holds.
TEST(NativeNotes, SummaryLimitationsNameOnlyWhatWasRecovered) {
    const std::string word = "The Word (.docx) export carries the recovered text flow with its recovered styling; it is "
                             "not a pixel replica of the original frame positions";
    const std::string no_page = "No page of this document could be reconstructed, so the number of pages is reported "
                                "as not determined rather than guessed.";
    struct Case {
        const char* name;
        std::size_t stories;
        std::size_t images;
        bool page_size;
        std::string recovered;  // the sentence after no_page, or empty for none
    };
    const Case cases[] = {
        {"text, pictures and page size", 1, 2, true, " Your text, images and page size are still recovered and reported "
                                                     "normally."},
        {"text and page size", 2, 0, true, " Your text and page size are still recovered and reported normally."},
        {"text alone", 1, 0, false, " Your text is still recovered and reported normally."},
        {"pictures alone", 0, 1, false, " Your images are still recovered and reported normally."},
        {"text and pictures", 1, 1, false, " Your text and images are still recovered and reported normally."},
        {"nothing but undecodable pictures", 0, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PubDocument document = with_stories(c.stories);
        document.images.resize(c.images);
        if (c.page_size) {
            document.page_width = 7772400;
            document.page_height = 10058400;
        }
        document.undecoded_images.push_back({"PNG image (record 1)", "r", 1});
        const auto limits = detail::limitations(document, std::nullopt);
        ASSERT_EQ(limits.size(), 7u);
        EXPECT_EQ(limits[4], word + ".");
        EXPECT_EQ(limits[5], no_page + c.recovered);
    }
    // With a positioned layout the PDF does show it.
    PubDocument document = with_stories(1);
    document.page_chunk_count = 1;
    FrameRecord positioned;
    positioned.rect = mspub::Rect{0, 0, 10, 10};
    document.frames = {positioned};
    pdf::LayoutRender layout;
    layout.pages.resize(1);
    EXPECT_EQ(detail::limitations(document, layout)[4], word + " (the PDF shows the positioned layout).");
}

TEST(NativeNotes, LayoutBookkeeping) {
    PubDocument document = with_stories(1);
    document.page_chunk_count = 2;
    FrameRecord positioned;
    positioned.rect = mspub::Rect{0, 0, 10, 10};
    document.frames = {positioned, positioned};
    pdf::LayoutRender layout;
    layout.pages.resize(3);
    layout.empty_page_structures = 1;
    layout.drawn_picture_kinds = {{"PNG", 2}, {"JPEG", 1}};
    layout.empty_picture_frames = 2;
    layout.orphan_pictures = 4;
    layout.fill_pictures = 1;
    layout.off_page_frames = 5;
    layout.captioned_frames = 6;
    layout.overflowing_stories = 1;
    const auto notes = detail::integrity_notes(document, layout, false, false);
    const std::vector<std::string> prefixes = {
        "3 page(s) of the document were reconstructed and written to the PDF.",
        "1 page structure(s) listed shapes but none of them could be drawn",
        "Layout PDF rendered with 2 shape(s) positioned",
        "3 picture(s) drawn into the PDF at their recovered frame rectangles: 2 PNG, 1 JPEG. Transparency",
        "2 picture frame(s) could not have their picture drawn",
        "4 picture(s) stored in this file are exported beside the PDF but are not drawn on any page, because no frame that "
        "we could draw displays them. 1 of them are pattern/texture fills of a shape rather than pictures in a frame, and "
        "shape fills and patterns are not reconstructed. Every one of them",
        "5 recovered frame(s) sat outside the page area",
        "6 frame(s) in the PDF are drawn as an outline captioned \"frame - contents not decoded\": we could position them",
        "1 text story had more lines than the PDF frame(s) showing them could hold; each is named on the PDF's notes "
        "page with how many of its lines did not fit, and the whole text is in the DOCX and RTF exports.",
    };
    for (const auto& prefix : prefixes) EXPECT_TRUE(has_prefix(notes, prefix)) << prefix;
    // The plain text is named where the whole story is only when the run
    // writes it.
    EXPECT_TRUE(has(detail::integrity_notes(document, layout, true, false),
                    "1 text story had more lines than the PDF frame(s) showing them could hold; each is named on the "
                    "PDF's notes page with how many of its lines did not fit, and the whole text is in the DOCX, RTF "
                    "and plain-text exports."));
    // Right after the captions' note.
    const auto captions = std::find_if(notes.begin(), notes.end(), [](const auto& n) { return n.rfind("6 frame(s)", 0) == 0; });
    ASSERT_NE(captions, notes.end());
    ASSERT_NE(captions + 1, notes.end());
    EXPECT_EQ((captions + 1)->rfind("1 text story had", 0), 0u);
    layout.overflowing_stories = 2;
    EXPECT_TRUE(has_prefix(detail::integrity_notes(document, layout, false, false), "2 text stories had more lines"));
    layout.overflowing_stories = 0;
    EXPECT_FALSE(has_prefix(detail::integrity_notes(document, layout, false, false), "0 text stor"));

    layout.drawn_picture_kinds.clear();
    EXPECT_TRUE(has_prefix(detail::integrity_notes(document, layout, false, false), "No picture could be drawn into the PDF"));

    // With nothing drawn, the note claims picture files only for the
    // pictures written as files: never for a record that could not be read.
    struct NothingDrawn {
        const char* name;
        std::vector<mspub::ExtractedImage> images;
        std::vector<mspub::UndecodedImage> undecoded;
        std::string note;
    };
    const NothingDrawn nothing_drawn[] = {
        {"every picture read", {{{1}, 1, ImageKind::Tiff}}, {},
         "No picture could be drawn into the PDF for this document. Any pictures found are still exported beside it as "
         "their own files, and each one that could not be embedded is listed on the PDF's notes page with the reason."},
        {"some read, some not", {{{1}, 1, ImageKind::Tiff}, {{1}, 3, ImageKind::Wmf}}, {{"PNG image (record 2)", "r", 2}},
         "No picture could be drawn into the PDF for this document. The 2 picture(s) that could be read are still "
         "exported beside it as their own files, and each picture that could not be embedded is listed on the PDF's "
         "notes page with the reason."},
        {"none read", {}, {{"PNG image (record 1)", "r", 1}},
         "No picture could be drawn into the PDF for this document, and none of the pictures found could be read into a "
         "file; each one is listed on the PDF's notes page with the reason."},
    };
    for (const auto& c : nothing_drawn) {
        SCOPED_TRACE(c.name);
        PubDocument pictures = document;
        pictures.images = c.images;
        pictures.undecoded_images = c.undecoded;
        EXPECT_TRUE(has(detail::integrity_notes(pictures, layout, false, false), c.note));
    }

    const auto limits = detail::limitations(document, layout);
    EXPECT_EQ(limits[1].rfind("The PDF is a positioned layout render", 0), 0u);
    EXPECT_EQ(limits[5].rfind("The page count reported is what was reconstructed, not a claim about the original: 3 page(s)", 0), 0u);
    EXPECT_NE(limits[5].find("separately lists 2 internal page structure(s)"), std::string::npos);
}

// The captions' note counts the frames drawn with a caption, its own or one
// shared with a frame on the same rectangle, and the outlines drawn alone,
// too small for the caption, where it would cross words or another caption,
// or past the limit on checks (said apart); a frame whose caption is left
// out is never counted as captioned.
TEST(NativeNotes, CaptionNoteCountsWhatIsDrawn) {
    const std::string captioned_note =
        " frame(s) in the PDF are drawn as an outline captioned \"frame - contents not decoded\": we could position "
        "them but could not read what they held, so the caption says exactly that rather than leaving a box you might "
        "read as deliberately empty. Where these sit over artwork we did draw, the page looks busier than your original "
        "\u2014 that is the cost of labelling every frame honestly instead of quietly hiding the ones that would spoil the "
        "picture.";
    const std::string shared = " of them lie on exactly the rectangle of another such frame and share its one caption.";
    const std::string bare =
        " more such frame(s) are drawn as a bare outline, because that caption would not fit inside them whole or "
        "would be printed across your text or another caption; a caption cut to pieces would read as text of your "
        "own, and one printed across words would hide them.";
    const std::string unchecked =
        " of those outlines are bare because the pages held more lines than we check captions against (16,777,216 "
        "comparisons in all): a caption is never drawn without that check.";
    const std::string every_outline_bare =
        "3 frame(s) in the PDF are drawn as a bare outline: we could position them but could not read what they held, "
        "and the caption \"frame - contents not decoded\" would not fit inside each of them whole or would be printed "
        "across your text or another caption, so it is left out rather than cut to pieces that would read as text of "
        "your own or printed over words it would hide.";
    struct Case {
        const char* name;
        std::size_t captioned, shared, uncaptioned, unchecked;
        std::vector<std::string> expected;  // the notes about captions
    };
    const Case cases[] = {
        {"captions drawn only", 26, 0, 0, 0, {"26" + captioned_note}},
        {"some outlines drawn alone", 2, 0, 24, 0, {"2" + captioned_note + " 24" + bare}},
        {"frames sharing captions", 5, 3, 0, 0, {"5" + captioned_note + " 3" + shared}},
        {"both", 5, 3, 1, 0, {"5" + captioned_note + " 3" + shared + " 1" + bare}},
        {"past the limit on checks", 5, 0, 4, 2, {"5" + captioned_note + " 4" + bare + " 2" + unchecked}},
        {"every outline drawn alone", 0, 0, 3, 0, {every_outline_bare}},
        {"every outline drawn alone, one unchecked", 0, 0, 3, 1, {every_outline_bare + " 1" + unchecked}},
        {"no shape frame", 0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PubDocument document = with_stories(1);
        pdf::LayoutRender layout;
        layout.pages.resize(1);
        layout.captioned_frames = c.captioned;
        layout.shared_captions = c.shared;
        layout.uncaptioned_frames = c.uncaptioned;
        layout.unchecked_captions = c.unchecked;
        std::vector<std::string> about_captions;
        for (const auto& note : detail::integrity_notes(document, layout, false, false))
            if (note.find("frame - contents not decoded") != std::string::npos) about_captions.push_back(note);
        EXPECT_EQ(about_captions, c.expected);
    }
}

// Frames with a rectangle but no page they can be drawn on (several pages
// list shapes) are not counted as positioned; a note of their own gives their
// number. When every frame is such a frame there is no layout, and the
// report says only that the PDF is a summary.
TEST(NativeNotes, FramesOnNoKnownPageAreNotPositioned) {
    const std::string pageless_note =
        " shape(s) were recovered with a position but no decodable page, in a document of several pages; they are "
        "listed on the PDF notes page rather than drawn on a guessed page.";
    FrameRecord on_page;
    on_page.kind = FrameKind::Shape;
    on_page.rect = mspub::Rect{0, 0, 914400, 914400};
    on_page.page = 0;
    FrameRecord pageless = on_page;
    pageless.page = std::nullopt;
    struct Case {
        const char* name;
        std::size_t pages_listing_shapes;
        std::vector<FrameRecord> frames;
        std::string positioned;  // the start of the layout note, or empty when there is none
        std::string pageless;    // the pageless note, or empty
    };
    const Case cases[] = {
        {"three pages list shapes", 3, {on_page, pageless, pageless}, "Layout PDF rendered with 1 shape(s) positioned",
         "2" + pageless_note},
        {"one page lists shapes: the frames are on it", 1, {on_page, pageless, pageless},
         "Layout PDF rendered with 3 shape(s) positioned", ""},
        {"no frame has a page", 3, {pageless, pageless}, "", "2" + pageless_note},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PubDocument document = with_stories(1);
        document.page_chunk_count = 4;
        document.pages = {{{}, "Master", true}};
        for (std::size_t p = 0; p < 3; ++p)
            document.pages.push_back({p < c.pages_listing_shapes ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{},
                                      std::nullopt, false});
        document.frames = c.frames;
        const auto layout = build_layout_render(document, "L");
        EXPECT_EQ(layout.has_value(), !c.positioned.empty());
        const auto notes = detail::integrity_notes(document, layout, false, false);
        const auto limits = detail::limitations(document, layout);
        if (c.positioned.empty()) {
            EXPECT_FALSE(has_prefix(notes, "Layout PDF rendered"));
            EXPECT_EQ(limits[1].rfind("No positionable shape geometry was decoded for this document, so the PDF is a "
                                      "summary page", 0),
                      0u);
            EXPECT_TRUE(has_prefix(notes, "No page of this document could be reconstructed"));
        } else {
            EXPECT_TRUE(has_prefix(notes, c.positioned));
            EXPECT_EQ(limits[1].rfind("The PDF is a positioned layout render", 0), 0u);
        }
        if (c.positioned.empty()) {
            for (const auto& limitation : limits)
                EXPECT_EQ(limitation.find("The PDF is a positioned layout render"), std::string::npos);
        }
        if (c.pageless.empty()) EXPECT_FALSE(has_prefix(notes, "2 shape(s) were recovered with a position"));
        else EXPECT_TRUE(has(notes, c.pageless));
    }
}

// A picture record the reader could not export is told once: by the
// apology and its list, not again by the reader's own lines on the same
// records, whose other notes stay.
TEST(NativeNotes, UnexportedPicturesAreToldOnce) {
    PubDocument document = with_stories(1);
    document.undecoded_images = {{"WMF metafile (record 1)", "deflate decompression failed (BadZlibHeader)", 1},
                                 {"PNG image (record 2)", "the data ends early", 2}};
    document.notes = {"reader note before"};
    for (auto& note : mspub::unexported_record_notes(document.undecoded_images)) document.notes.push_back(note);
    document.notes.push_back("reader note after");
    ASSERT_EQ(document.notes.size(), 5u);
    const auto notes = detail::integrity_notes(document, std::nullopt, false, false);
    std::size_t told = 0;
    for (const auto& note : notes)
        if (note.find("record 1") != std::string::npos) ++told;
    EXPECT_EQ(told, 1u);
    EXPECT_TRUE(has(notes, "  \u2022 WMF metafile (record 1) \u2014 deflate decompression failed (BadZlibHeader)."));
    EXPECT_FALSE(has_prefix(notes, "Not exported: "));
    EXPECT_FALSE(has_prefix(notes, "2 embedded image record(s) could not be exported"));
    const auto before = std::find(notes.begin(), notes.end(), "reader note before");
    ASSERT_NE(before, notes.end());
    EXPECT_EQ(*(before + 1), "reader note after");
}

// ---- end to end ----------------------------------------------------------

struct FileOutcome {
    const char* file;
    bool has_pictures;
};

const FileOutcome in_scope[] = {
    {"pub2000-text-format.pub", false}, {"pub2000-langs.pub", false},   {"pub2002-tables.pub", false},
    {"pub2002plus-pictures.pub", true}, {"pub2002plus-sample.pub", false}, {"pub2003-table-merged.pub", false},
    {"pub2007-text.pub", false},        {"pub2010-pictures.pub", true},  {"pub98-t1.pub", false},
};

std::string gui_binary() { return std::string(KORVANE_BINARY_DIR) + "/gui/korvane-gui"; }

struct Report {
    std::string status;
    std::optional<long> pages;
    std::vector<std::string> export_paths;
};

Report read_report(const fs::path& path) {
    const auto r = test::run_python(
        "import json,sys\n"
        "f=json.load(open(sys.argv[1]))['files'][0]\n"
        "print(f['status']); print(-1 if f['pages_recovered'] is None else f['pages_recovered'])\n"
        "for p in f['export_paths']: print(p)\n",
        {path.string()});
    std::istringstream in(r.out);
    Report report;
    std::string line;
    std::getline(in, report.status);
    std::getline(in, line);
    if (!line.empty() && line != "-1") report.pages = std::stol(line);
    while (std::getline(in, line)) report.export_paths.push_back(line);
    return report;
}

// The texts of one list ("integrity_notes" or "limitations") of the
// report's first entry.
std::vector<std::string> report_list(const fs::path& path, const std::string& key) {
    const auto r = test::run_python(
        "import json,sys\nsys.stdout.reconfigure(encoding='utf-8')\n"
        "for n in json.load(open(sys.argv[1], encoding='utf-8'))['files'][0][sys.argv[2]]: print(n)",
        {path.string(), key});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

std::string story_text(const PubDocument& document) {
    std::string all;
    for (const auto& story : document.stories)
        for (const auto& paragraph : story_paragraphs(story.text)) all += paragraph + "\n";
    return all;
}

TEST(NativeEndToEnd, EveryInScopeFileExportsCheckedByRealReaders) {
    test::TempDir dir;
    std::vector<std::string> office_inputs;
    for (const auto& c : in_scope) {
        SCOPED_TRACE(c.file);
        const fs::path source = dir / c.file;
        fs::copy_file(test::data_path(c.file), source);
        struct stat before {};
        ASSERT_EQ(stat(source.c_str(), &before), 0);
        const std::string digest = test::sha256sum_of(source);

        const fs::path out = dir / (std::string(c.file) + ".out");
        const fs::path report = dir / (std::string(c.file) + ".json");
        const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                          report.string(), "--export-dir", out.string(), "--extract-text"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");

        const Report entry = read_report(report);
        EXPECT_EQ(entry.status, "recovered");
        const std::string stem = fs::path(c.file).stem().string();
        const auto bytes = test::read_file(source);
        auto parsed = mspub::parse_pub(bytes);
        ASSERT_TRUE(parsed.ok());
        const auto& document = parsed.value();

        // The exports, in writing order, then one file per picture.
        std::vector<std::string> expected = {(out / (stem + ".pdf")).string(), (out / (stem + ".rtf")).string(),
                                             (out / (stem + ".docx")).string(), (out / (stem + ".txt")).string()};
        for (std::size_t i = 0; i < document.images.size(); ++i)
            expected.push_back((out / (stem + picture_file_suffix(i + 1, document.images[i].kind))).string());
        EXPECT_EQ(entry.export_paths, expected);
        EXPECT_EQ(!document.images.empty(), c.has_pictures);
        for (std::size_t i = 0; i < document.images.size(); ++i)
            EXPECT_EQ(test::read_file(expected[4 + i]), document.images[i].bytes) << expected[4 + i];

        // The PDF: valid, one page per recovered page plus the notes page(s),
        // at the document's page size.
        const fs::path pdf = out / (stem + ".pdf");
        const auto check = test::run_command({"qpdf", "--check", pdf.string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        const auto info = test::run_command({"pdfinfo", pdf.string()});
        long pdf_pages = 0;
        std::istringstream info_lines(info.out);
        std::string line;
        std::string size_line;
        while (std::getline(info_lines, line)) {
            if (line.rfind("Pages:", 0) == 0) pdf_pages = std::stol(line.substr(6));
            if (line.rfind("Page size:", 0) == 0) size_line = line;
        }
        if (entry.pages) {
            EXPECT_GE(pdf_pages, *entry.pages + 1);
            const auto layout = build_layout_render(document, format_label(document));
            ASSERT_TRUE(layout.has_value());
            double width = 0, height = 0;
            ASSERT_EQ(std::sscanf(size_line.c_str(), "Page size: %lf x %lf", &width, &height), 2) << size_line;
            EXPECT_NEAR(width, layout->pages[0].width, 0.01);
            EXPECT_NEAR(height, layout->pages[0].height, 0.01);
        } else {
            // The summary page and the notes pages.
            EXPECT_EQ(pdf_pages, 1 + static_cast<long>(
                                         pdf::notes_page_contents(build_summary_notes(document, format_label(document), true),
                                                                  detail::summary_notes_opening(true))
                                             .size()));
        }

        // The plain text holds every word of the stories.
        const std::string txt = test::read_text(out / (stem + ".txt"));
        for (const auto& word : words_of(story_text(document))) EXPECT_NE(txt.find(word), std::string::npos) << word;

        office_inputs.push_back((out / (stem + ".rtf")).string());
        office_inputs.push_back((out / (stem + ".docx")).string());

        // The source is untouched.
        struct stat after {};
        ASSERT_EQ(stat(source.c_str(), &after), 0);
        EXPECT_EQ(test::sha256sum_of(source), digest);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }

    // LibreOffice opens every RTF and DOCX, and their text holds the story
    // words. The two kinds go to separate folders, as both become {stem}.txt.
    for (const char* kind : {".rtf", ".docx"}) {
        SCOPED_TRACE(kind);
        const fs::path converted = dir / (std::string("converted") + kind);
        std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(),
                                         "--headless", "--convert-to", "txt:Text (encoded):UTF8", "--outdir",
                                         converted.string()};
        for (const auto& input : office_inputs)
            if (fs::path(input).extension() == kind) argv.push_back(input);
        const auto lo = test::run_command(argv);
        ASSERT_EQ(lo.exit_code, 0) << lo.err;
        for (const auto& c : in_scope) {
            SCOPED_TRACE(c.file);
            const std::string stem = fs::path(c.file).stem().string();
            auto parsed = mspub::parse_pub(test::read_file(test::data_path(c.file)));
            ASSERT_TRUE(parsed.ok());
            const std::string text = test::read_text(converted / (stem + ".txt"));
            for (const auto& word : words_of(story_text(parsed.value()))) EXPECT_NE(text.find(word), std::string::npos) << word;
        }
    }
}

// Documents with no page to rebuild: Publisher 2000 and 98 files whose
// layout directory is not decoded, and a real document whose drawing stream
// is lost. Their summary stays within the page's margins with every word
// whole ("stor(ies)", not "stor ies"), and notes pages follow it, since the
// report says their shapes "are listed on the PDF notes page".
TEST(NativeEndToEnd, DocumentsWithoutPagesGetAReadableSummaryAndTheirNotes) {
    test::pub::Streams damaged = test::pub::real_streams("pub2002plus-pictures.pub");
    damaged.drawing.clear();
    struct Case {
        const char* name;
        test::ByteVec file;
        std::vector<std::string> notes_lines;  // in the notes pages' text, words joined by single spaces
    };
    const Case cases[] = {
        {"pub2000-text-format", test::read_file(test::data_path("pub2000-text-format.pub")), {}},
        {"pub2000-langs", test::read_file(test::data_path("pub2000-langs.pub")), {}},
        {"pub98-t1", test::read_file(test::data_path("pub98-t1.pub")), {}},
        {"lost-drawing",
         test::pub::container_of(damaged).build(),
         {"Recovered but could not be placed on a page (listed, never dropped): - picture whose position could not be "
          "decoded on this file - shape whose position could not be decoded on this file",
          "Pictures found but not drawn into this PDF (each is saved beside it as a file): - picture 1 (exported beside "
          "this PDF as -img01.png): no frame in this document displays it: it is stored inside the file but unused by "
          "the layout Your original .pub file is untouched."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path source = dir / (std::string(c.name) + ".pub");
        test::write_file(source, c.file);
        const fs::path out = dir / "out";
        const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                          (dir / "r.json").string(), "--export-dir", out.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(read_report(dir / "r.json").pages.has_value());  // the path without a layout
        const fs::path pdf = out / (std::string(c.name) + ".pdf");
        const auto check = test::run_command({"qpdf", "--check", pdf.string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

        // The summary page: every word within the margins, the line whole.
        std::string summary;
        std::size_t last_page = 0;
        for (const auto& word : test::bbox_words(pdf)) {
            last_page = word.page;
            EXPECT_GE(word.x_min, 0.0) << word.text;
            EXPECT_LE(word.x_max, 612.0) << word.text;
            if (word.page != 1) continue;
            EXPECT_GE(word.x_min, 72.0 - 0.01) << word.text;
            EXPECT_LE(word.x_max, 540.0 + 0.01) << word.text;
            summary += word.text + " ";
        }
        EXPECT_GE(last_page, 2u);
        EXPECT_EQ(summary.rfind("Korvane native recovery - Microsoft Publisher 200", 0), 0u) << summary;
        for (const char* whole : {" page chunk(s) in the layout directory (internal structures, not a page count) - ",
                                  " text stor(ies) - ", " image(s) "})
            EXPECT_NE(summary.find(whole), std::string::npos) << whole << "\n" << summary;

        // The notes pages, as a layout PDF has them.
        const auto text = test::run_command({"pdftotext", "-f", "2", pdf.string(), "-"});
        ASSERT_EQ(text.exit_code, 0) << text.err;
        std::string notes;
        for (const auto& word : words_of(text.out)) notes += word + " ";
        EXPECT_EQ(notes.rfind("Korvane - recovery notes Document: Microsoft Publisher 200", 0), 0u) << notes;
        EXPECT_NE(notes.find(" No page of this document could be rebuilt, so this PDF holds no page and no story of it; "
                             "its stories are in the DOCX and RTF exports. "),
                  std::string::npos)
            << notes;
        // It renders no page, so it says nothing of what a render leaves out.
        for (const char* about_the_render : {"Not reconstructed in this render", "regions", "flow"})
            EXPECT_EQ(notes.find(about_the_render), std::string::npos) << about_the_render << "\n" << notes;
        EXPECT_NE(notes.find("Your original .pub file is untouched. Full detail is in the JSON report."), std::string::npos);
        for (const auto& line : c.notes_lines) EXPECT_NE(notes.find(line), std::string::npos) << line << "\n" << notes;

        // Every frame the report says is listed on the notes page is there.
        const auto unpositioned = test::run_python(
            "import json,re,sys\n"
            "for n in json.load(open(sys.argv[1]))['files'][0]['integrity_notes']:\n"
            "    m = re.match(r'(\\d+) shape\\(s\\) were recovered structurally but had no decodable position; they are "
            "listed on the PDF notes page', n)\n"
            "    if m: print(m.group(1))\n",
            {(dir / "r.json").string()});
        ASSERT_EQ(unpositioned.exit_code, 0) << unpositioned.err;
        std::size_t listed = 0;
        for (auto at = notes.find("whose position could not be decoded on this file"); at != std::string::npos;
             at = notes.find("whose position could not be decoded on this file", at + 1))
            ++listed;
        EXPECT_EQ(std::to_string(listed) + "\n", unpositioned.out.empty() ? "0\n" : unpositioned.out);
    }
}

// Pictures that land right: a GIF kept in a PNG record is written, counted
// and listed as a GIF; a metafile that decompresses to nothing is no picture
// file but an unexported record with its reason.
TEST(NativeEndToEnd, PictureRecordsLandAsWhatTheyHold) {
    namespace eb = test::escher;
    using test::ByteVec;
    const ByteVec gif = test::read_file(test::data_path("images/palette.gif"));
    struct Case {
        const char* name;
        ByteVec delay_stream;
        std::vector<std::string> picture_files;
        std::string images_note;
        std::string undecoded_note;  // empty: none
        std::string pdf_line;
    };
    const Case cases[] = {
        {"GIF in a PNG record", eb::raster_blip(0xF01E, 0x6E0, 17, gif), {"doc-img01.gif"},
         "1 embedded image(s) exported alongside the flows: 1 GIF.", "",
         "picture 1 (GIF): this picture is stored in a format the PDF cannot show directly"},
        {"metafile that decompresses to nothing",
         eb::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0x00, eb::stored_deflate({})}), {},
         "No exportable embedded images found in the Escher delay stream.",
         "  \u2022 WMF metafile (record 1) \u2014 the metafile decompressed to no data.",
         "picture 1: the metafile decompressed to no data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path source = dir / "doc.pub";
        test::write_file(source, test::picture_document(c.delay_stream));
        const fs::path out = dir / "out";
        const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                          (dir / "r.json").string(), "--export-dir", out.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;

        std::vector<std::string> pictures;
        for (const auto& entry : fs::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            if (name.find("-img") != std::string::npos) pictures.push_back(name);
        }
        EXPECT_EQ(pictures, c.picture_files);
        const auto entry = test::run_python(
            "import json,sys\nf=json.load(open(sys.argv[1]))['files'][0]\nprint(f['status'],f['images_recovered'])\n"
            "print('\\n'.join(f['integrity_notes']))",
            {(dir / "r.json").string()});
        ASSERT_EQ(entry.exit_code, 0) << entry.err;
        EXPECT_EQ(entry.out.rfind("recovered " + std::to_string(c.picture_files.size()) + "\n", 0), 0u) << entry.out;
        EXPECT_NE(entry.out.find("\n" + c.images_note + "\n"), std::string::npos) << entry.out;
        if (!c.undecoded_note.empty()) {
            EXPECT_NE(entry.out.find("\n" + c.undecoded_note + "\n"), std::string::npos) << entry.out;
        }

        // The PDF's notes page lists the picture with what it is.
        const auto text = test::run_command({"pdftotext", "-layout", (out / "doc.pdf").string(), "-"});
        ASSERT_EQ(text.exit_code, 0) << text.err;
        EXPECT_NE(text.out.find(c.pdf_line), std::string::npos) << text.out;

        // Every picture file opens in an independent reader as what its
        // name says.
        for (const std::string& name : c.picture_files) {
            const auto judged = test::run_python(
                "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\nim.load()\nprint(im.format,im.size)",
                {(out / name).string()});
            EXPECT_EQ(judged.out, "GIF (24, 16)\n") << judged.err;
        }
    }
}

// Three frames show three copies of a PNG with transparency whose image
// data starts with 7,000 empty DEFLATE blocks: decoding each for the PDF
// costs 219 MiB of the document's 512 MiB, so the third is not drawn. Its
// frame's line on the notes page says why, and all three are exported.
TEST(NativeEndToEnd, PicturesWithTransparencyPastTheBudgetAreListedAndStillExported) {
    const test::ByteVec rgba =
        test::picture::simple_png(1, 1, 8, 6, test::escher::empty_blocks_zlib(7000, {0, 10, 20, 30, 40}));
    test::TempDir dir;
    const fs::path source = dir / "alpha.pub";
    test::write_file(source, test::pub::container_of(test::pub::framed_pictures(rgba, 3)).build());
    const fs::path out = dir / "out";
    const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                      (dir / "r.json").string(), "--export-dir", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* name : {"alpha-img01.png", "alpha-img02.png", "alpha-img03.png"}) {
        EXPECT_EQ(test::read_file(out / name), rgba) << name;
    }
    const auto notes = test::run_python("import json,sys\nfor n in json.load(open(sys.argv[1]))['files'][0]['integrity_notes']: print(n)",
                                        {(dir / "r.json").string()});
    EXPECT_NE(notes.out.find("\n2 picture(s) drawn into the PDF at their recovered frame rectangles: 2 PNG."),
              std::string::npos) << notes.out;
    EXPECT_NE(notes.out.find("\n1 picture frame(s) could not have their picture drawn into the PDF"), std::string::npos)
        << notes.out;
    const auto text = test::run_command({"pdftotext", (out / "alpha.pdf").string(), "-"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const std::string flat = [&] {
        std::string joined;
        for (const auto& word : words_of(text.out)) joined += word + " ";
        return joined;
    }();
    EXPECT_NE(flat.find("Pictures found but not drawn into this PDF (each is saved beside it as a file): - picture 3 "
                        "(PNG): decoding this PNG would pass the 512 MiB allowed for the document's pictures with "
                        "transparency, so it is not drawn; it is exported beside the PDF as its own file"),
              std::string::npos)
        << flat;
}

// Text is broken to fit its frames: no line runs past its frame or off the
// page, linked frames take the story in turn, and lines past a frame's
// height are named on the notes page rather than left out without a word.
// Here a built document is exported by the headless command and poppler reads
// the PDF back: a narrow frame with one long paragraph, three linked frames
// of different widths sharing one story, and a frame two lines high for a
// story of five.
TEST(NativeEndToEnd, TextIsBrokenToFitItsFramesAndWhatDoesNotFitIsNamed) {
    const auto numbered = [](const std::string& stem, int from, int to) {
        std::string out;
        for (int i = from; i <= to; ++i) {
            std::string digits = std::to_string(i);
            digits.insert(0, 3 - digits.size(), '0');
            out += (i > from ? " " : "") + stem + digits;
        }
        return out;
    };
    // Story 1, one paragraph of 60 words; story 2, three paragraphs of 70, 40
    // and 40 words; story 3, five one-word paragraphs.
    const std::string narrow_text = numbered("one", 1, 60);
    const std::string linked_text =
        numbered("two", 1, 70) + "\r" + numbered("two", 71, 110) + "\r" + numbered("two", 111, 150) + "\r";
    const std::string short_text = "three1\rthree2\rthree3\rthree4\rthree5\r";
    struct Frame {
        double x, y, w, h;
    };
    const Frame narrow{40, 40, 80, 400}, first{150, 40, 200, 120}, second{370, 40, 120, 120}, third{150, 200, 300, 240},
                tight{40, 500, 200, 30};
    const Frame all_frames[] = {narrow, first, second, third, tight};
    const std::uint32_t story_of_frame[] = {1, 2, 2, 2, 3};
    std::vector<test::pub::TextFrameSpec> specs;
    for (std::size_t f = 0; f < std::size(all_frames); ++f)
        specs.push_back({all_frames[f].x, all_frames[f].y, all_frames[f].w, all_frames[f].h, story_of_frame[f]});
    const std::vector<std::u16string> stories = {utf::utf8_to_utf16(narrow_text), utf::utf8_to_utf16(linked_text),
                                                 utf::utf8_to_utf16(short_text)};
    test::TempDir dir;
    const fs::path source = dir / "frames.pub";
    test::write_file(source, test::pub::container_of(test::pub::text_frames(stories, specs)).build());
    const fs::path out = dir / "out";
    const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                      (dir / "r.json").string(), "--export-dir", out.string(), "--extract-text"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path pdf = out / "frames.pdf";

    const auto check = test::run_command({"qpdf", "--check", pdf.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

    // Every word box lies inside its page; on the layout page each word is
    // given to the frame holding its middle, and ends inside the frame's
    // inner width (poppler measures with its own Helvetica metrics).
    const auto words = test::bbox_words(pdf);
    ASSERT_FALSE(words.empty());
    std::vector<std::string> in_frame[std::size(all_frames)];
    std::string notes_pages;
    for (const auto& w : words) {
        SCOPED_TRACE(w.text);
        EXPECT_GE(w.x_min, 0.0);
        EXPECT_GE(w.y_min, 0.0);
        EXPECT_LE(w.x_max, w.page_width);
        EXPECT_LE(w.y_max, w.page_height);
        if (w.page > 1) {
            notes_pages += w.text + " ";
            continue;
        }
        const double x = (w.x_min + w.x_max) / 2, y = (w.y_min + w.y_max) / 2;
        for (std::size_t f = 0; f < std::size(all_frames); ++f) {
            const Frame& frame = all_frames[f];
            if (x < frame.x || x > frame.x + frame.w || y < frame.y || y > frame.y + frame.h) continue;
            EXPECT_LE(w.x_max, frame.x + frame.w - 2 + 0.01) << "frame " << f;
            in_frame[f].push_back(w.text);
        }
    }
    // pdftotext reads each frame's lines in order, frame after frame.
    EXPECT_EQ(in_frame[0], words_of(narrow_text));
    std::vector<std::string> columns = in_frame[1];
    columns.insert(columns.end(), in_frame[2].begin(), in_frame[2].end());
    columns.insert(columns.end(), in_frame[3].begin(), in_frame[3].end());
    EXPECT_EQ(columns, words_of(numbered("two", 1, 150)));
    // Ten lines of five words, then ten of three: the second frame breaks the
    // rest of the first paragraph for its own width.
    EXPECT_EQ(in_frame[1].size(), 50u);
    EXPECT_EQ(in_frame[2].size(), 29u);
    EXPECT_EQ(in_frame[4], (std::vector<std::string>{"three1", "three2"}));

    EXPECT_NE(notes_pages.find("Recovered but could not be placed on a page (listed, never dropped): - story 3 of 3 "
                               "(id 0x3): 3 of 5 lines did not fit its frame(s); the whole story is in the DOCX, RTF "
                               "and plain-text exports. Your original"),
              std::string::npos)
        << notes_pages;

    const auto notes = test::run_python(
        "import json,sys\nfor n in json.load(open(sys.argv[1]))['files'][0]['integrity_notes']: print(n)",
        {(dir / "r.json").string()});
    EXPECT_NE(notes.out.find("\n1 text story had more lines than the PDF frame(s) showing them could hold; each is "
                             "named on the PDF's notes page with how many of its lines did not fit, and the whole text "
                             "is in the DOCX, RTF and plain-text exports.\n"),
              std::string::npos)
        << notes.out;
    // The plain text still has every line of the short story.
    const std::string txt = test::read_text(out / "frames.txt");
    EXPECT_NE(txt.find("three3\nthree4\nthree5\n"), std::string::npos) << txt;
}

// Shapes inside a group are not listed by any page: only the group is. Each
// member is drawn on its group's page, judged by poppler (word boxes and the
// pictures each page draws); a member whose group no page lists has no page
// in a document of several, and is named on the notes page instead.
TEST(NativeEndToEnd, GroupMembersAreDrawnOnTheirGroupsPage) {
    using test::pub::FrameSpec;
    using test::pub::GroupSpec;
    const std::vector<std::u16string> stories = {u"Firstpage", u"Secondpage", u"Thirdpage", u"Unlisted"};
    const std::vector<FrameSpec> first_page = {{40, 40, 200, 40, 1, std::nullopt}};
    const std::vector<GroupSpec> groups = {
        {1, {{40, 40, 200, 40, 2, std::nullopt}, {40, 100, 100, 100, std::nullopt, 1}}},
        {2, {{300, 300, 200, 40, 3, std::nullopt}, {300, 400, 100, 100, std::nullopt, 2}}},
        {std::nullopt, {{40, 600, 200, 40, 4, std::nullopt}, {300, 600, 100, 100, std::nullopt, 3}}},
    };
    const test::ByteVec png = test::pub::solid_rgba_png(2, 2);
    test::TempDir dir;
    const fs::path source = dir / "groups.pub";
    test::write_file(source,
                     test::pub::container_of(test::pub::grouped_frames(stories, 3, first_page, groups, png, 3)).build());
    const fs::path out = dir / "out";
    const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                      (dir / "r.json").string(), "--export-dir", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path pdf = out / "groups.pdf";
    EXPECT_EQ(read_report(dir / "r.json").pages, 3);

    // Each story's word on its page only; the unlisted group's text on none.
    const auto words = test::bbox_words(pdf);
    std::map<std::string, std::set<std::size_t>> pages_of;
    std::string notes_pages;
    for (const auto& w : words) {
        pages_of[w.text].insert(w.page);
        if (w.page > 3) notes_pages += w.text + " ";
    }
    EXPECT_EQ(pages_of["Firstpage"], (std::set<std::size_t>{1}));
    EXPECT_EQ(pages_of["Secondpage"], (std::set<std::size_t>{2}));
    EXPECT_EQ(pages_of["Thirdpage"], (std::set<std::size_t>{3}));
    EXPECT_TRUE(pages_of["Unlisted"].empty());
    EXPECT_NE(notes_pages.find("Recovered but could not be placed on a page (listed, never dropped): - text frame whose "
                               "page could not be decoded on this file - picture whose page could not be decoded on "
                               "this file"),
              std::string::npos)
        << notes_pages;
    EXPECT_NE(notes_pages.find("- picture 3 (exported beside this PDF as -img03.png): the only frame displaying it had no "
                               "decodable page in this document of several pages"),
              std::string::npos)
        << notes_pages;

    // The pictures each page draws, as poppler lists them: none on page 1.
    const auto images = test::run_command({"pdfimages", "-list", pdf.string()});
    ASSERT_EQ(images.exit_code, 0) << images.err;
    std::multiset<std::string> image_pages;
    std::istringstream rows(images.out);
    std::string row;
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        std::string page, number, type;
        fields >> page >> number >> type;
        if (type == "image") image_pages.insert(page);
    }
    EXPECT_EQ(image_pages, (std::multiset<std::string>{"2", "3"}));
}

// A stem long enough to be shortened for the pictures' names: when the
// folder already holds them (a second export into it), the numbered names
// keep "-img01" and "-img02" whole, so the two pictures stay apart.
// A styled story breaks its lines where its plain text does: the soft line
// break (VT) and LF inside a run, read back by LibreOffice from the RTF, by
// python-docx from the DOCX and from the plain text, leave every word whole;
// a CR LF whose LF opens the unformatted tail is one paragraph break.
TEST(NativeEndToEnd, StyledLineBreaksKeepWordsApartInEveryExport) {
    const std::u16string story = u"Hello\vWorld and\nmore\r\nEnd";
    test::pub::Streams streams = test::pub::text_frames({story}, {{40, 40, 300, 200, 1}});
    // A bold run over "Hello<VT>Wo", an italic one over "rld and<LF>more<CR>",
    // then the tail "<LF>End" that no run covers.
    streams.quill = test::QuillBuilder()
                        .text(story)
                        .story_lengths({static_cast<std::uint32_t>(story.size())})
                        .story_ids({1})
                        .char_formats({{0, 8, 0x01, 0, 0}, {8, 13, 0x02, 0, 0}})
                        .build();
    test::TempDir dir;
    const fs::path source = dir / "breaks.pub";
    test::write_file(source, test::pub::container_of(streams).build());
    {
        auto parsed = mspub::parse_pub(test::read_file(source));
        ASSERT_TRUE(parsed.ok());
        ASSERT_EQ(parsed.value().stories.size(), 1u);
        ASSERT_EQ(parsed.value().stories[0].runs.size(), 2u);  // the story is styled
    }
    const fs::path out = dir / "out";
    const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                      (dir / "r.json").string(), "--export-dir", out.string(), "--extract-text"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string words = "Hello World and more End";
    const auto joined = [](const std::string& text) {
        std::string all;
        for (const auto& word : words_of(text)) all += (all.empty() ? "" : " ") + word;
        return all;
    };

    EXPECT_NE(joined(test::read_text(out / "breaks.txt")).find(words), std::string::npos);

    const auto lo = test::run_command({"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(),
                                       "--headless", "--convert-to", "txt:Text (encoded):UTF8", "--outdir",
                                       (dir / "lo").string(), (out / "breaks.rtf").string()});
    ASSERT_EQ(lo.exit_code, 0) << lo.out << lo.err;
    EXPECT_NE(joined(test::read_text(dir / "lo" / "breaks.txt")).find(words), std::string::npos)
        << test::read_text(dir / "lo" / "breaks.txt");

    // python-docx gives a break inside a run as a line feed.
    const auto docx = test::run_python(
        "import sys, docx\n"
        "for p in docx.Document(sys.argv[1]).paragraphs: print(repr(p.text))\n",
        {(out / "breaks.docx").string()});
    ASSERT_EQ(docx.exit_code, 0) << docx.err;
    EXPECT_NE(docx.out.find("'Hello\\nWorld and\\nmore'\n'End'\n"), std::string::npos) << docx.out;
}

// A page name is UTF-16LE text: a Czech master page name reaches the
// report's note exactly as the document has it, beside the masters' count,
// where the name of the document's own page ("One") is not.
TEST(NativeEndToEnd, PageNamesReachTheReportAsWritten) {
    const std::string czech = "Str\u00E1nka p\u0159edlohy A";
    test::TempDir dir;
    const fs::path source = dir / "names.pub";
    test::write_file(source,
                     test::pub::container_of(test::pub::text_frames({u"Hello"}, {{40, 40, 300, 200, 1}}, czech)).build());
    const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                      (dir / "r.json").string(), "--export-dir", (dir / "out").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto notes = test::run_python(
        "import json,sys\nsys.stdout.reconfigure(encoding='utf-8')\n"
        "for n in json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]['integrity_notes']: print(n)",
        {(dir / "r.json").string()});
    ASSERT_EQ(notes.exit_code, 0) << notes.err;
    EXPECT_NE(notes.out.find("2 page chunk(s) found in the layout directory. This is a count of internal structures, "
                             "not a count of pages. Decoded from the file: 1 master/background page(s) (" + czech +
                             "), 1 page(s) carrying shapes, and 0 further page structure(s) carrying nothing.\n"),
              std::string::npos)
        << notes.out;
}

// A picture record that could not be decoded is no file: when no frame
// shows it, the notes page gives its decode reason under a heading that
// claims no saved file, and the report counts it among no pictures exported
// beside the PDF. Only the decoded picture is written.
TEST(NativeEndToEnd, UndecodablePicturesNoFrameShowsClaimNoFile) {
    namespace eb = test::escher;
    const test::ByteVec grey = test::picture::simple_png(1, 1, 8, 0, test::picture::zlib_compress({0, 0x80}));
    const test::ByteVec drawn = eb::raster_blip(0xF01E, 0x6E0, 17, grey);  // record 1, in the frame
    const test::ByteVec empty = eb::raster_blip(0xF01E, 0x6E0, 17, {});    // record 2, no data, no frame
    test::ByteVec delay = drawn;
    delay.insert(delay.end(), empty.begin(), empty.end());
    test::TempDir dir;
    const fs::path source = dir / "unread.pub";
    test::write_file(source, test::picture_document(delay));
    const fs::path out = dir / "out";
    const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                      (dir / "r.json").string(), "--export-dir", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(out)) written.insert(entry.path().filename().string());
    EXPECT_EQ(written, (std::set<std::string>{"unread.docx", "unread.pdf", "unread.rtf", "unread-img01.png"}));

    const auto text = test::run_command({"pdftotext", (out / "unread.pdf").string(), "-"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    std::string flat;
    for (const auto& word : words_of(text.out)) flat += word + " ";
    EXPECT_NE(flat.find("Pictures found but not drawn into this PDF (none of them could be saved as a file): - picture "
                        "2: record header present but the image payload was empty or truncated Your original"),
              std::string::npos)
        << flat;
    EXPECT_EQ(flat.find("saved beside"), std::string::npos) << flat;

    const auto notes = test::run_python(
        "import json,sys\nfor n in json.load(open(sys.argv[1]))['files'][0]['integrity_notes']: print(n)",
        {(dir / "r.json").string()});
    ASSERT_EQ(notes.exit_code, 0) << notes.err;
    EXPECT_NE(notes.out.find("\n1 embedded image(s) exported alongside the flows: 1 PNG.\n"), std::string::npos)
        << notes.out;
    EXPECT_NE(notes.out.find("\n1 picture(s) drawn into the PDF"), std::string::npos) << notes.out;
    EXPECT_EQ(notes.out.find("are exported beside the PDF"), std::string::npos) << notes.out;
}

// The summary PDF of a document none of whose pages could be rebuilt: its
// notes pages say so where a layout PDF says what its pages show, and name
// the exports that hold the stories, the plain text only when it is written.
TEST(NativeEndToEnd, SummaryNotesSayNoPageWasRebuiltAndWhereTheStoriesAre) {
    for (const bool extract_text : {false, true}) {
        SCOPED_TRACE(extract_text);
        test::TempDir dir;
        const fs::path out = dir / "out";
        std::vector<std::string> argv = {gui_binary(), "--korvane-run", "--input",
                                         test::data_path("pub2000-text-format.pub").string(), "--report",
                                         (dir / "r.json").string(), "--export-dir", out.string()};
        if (extract_text) argv.push_back("--extract-text");
        const auto r = test::run_command(argv);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(fs::exists(out / "pub2000-text-format.txt"), extract_text);
        EXPECT_FALSE(read_report(dir / "r.json").pages.has_value());  // the summary PDF

        const auto text = test::run_command({"pdftotext", "-f", "2", (out / "pub2000-text-format.pdf").string(), "-"});
        ASSERT_EQ(text.exit_code, 0) << text.err;
        std::string notes;
        for (const auto& word : words_of(text.out)) notes += word + " ";
        const std::string exports = extract_text ? "DOCX, RTF and plain-text exports." : "DOCX and RTF exports.";
        EXPECT_EQ(notes, "Korvane - recovery notes Document: Microsoft Publisher 2000 No page of this document could be "
                         "rebuilt, so this PDF holds no page and no story of it; its stories are in the " +
                             exports + " Your original .pub file is untouched. Full detail is in the JSON report. ");
        EXPECT_EQ(notes.find("This PDF shows the pages"), std::string::npos) << notes;

        const auto report = test::run_python(
            "import json,sys\nf=json.load(open(sys.argv[1]))['files'][0]\n"
            "for n in f['integrity_notes'] + f['limitations']: print(n)",
            {(dir / "r.json").string()});
        ASSERT_EQ(report.exit_code, 0) << report.err;
        EXPECT_EQ(report.out.find("plain-text export"), std::string::npos) << report.out;
    }
}

// The Publisher 2000 samples, whose PDFs are summary pages: no limitation
// points to a positioned layout in the PDF, and the no-page limitation names
// pictures only where some were written and a page size only where one was
// read (the integrity notes say which).
TEST(NativeEndToEnd, SummaryReportsOfPublisher2000FilesClaimNothingTheyLack) {
    test::TempDir dir;
    for (const char* name : {"pub2000-text-format.pub", "pub2000-langs.pub"}) {
        fs::create_directories(dir / "in");
        fs::copy_file(test::data_path(name), dir / "in" / name);
    }
    const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", (dir / "in").string(), "--report",
                                      (dir / "r.json").string(), "--export-dir", (dir / "out").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto check = test::run_python(
        "import json, sys\n"
        "files = json.load(open(sys.argv[1], encoding='utf-8'))['files']\n"
        "assert len(files) == 2, files\n"
        "for f in files:\n"
        "    assert f['status'] == 'recovered' and f['pages_recovered'] is None, f\n"
        "    word = [l for l in f['limitations'] if l.startswith('The Word (.docx) export')]\n"
        "    assert word == ['The Word (.docx) export carries the recovered text flow with its recovered styling; it '\n"
        "                    'is not a pixel replica of the original frame positions.'], word\n"
        "    lead = 'No page of this document could be reconstructed, so the number of pages is reported as not '\n"
        "    lead += 'determined rather than guessed.'\n"
        "    no_page = [l for l in f['limitations'] if l.startswith(lead)]\n"
        "    assert len(no_page) == 1, f['limitations']\n"
        "    said = no_page[0][len(lead):]\n"
        "    size_read = any(n.startswith('Page size ') for n in f['integrity_notes'])\n"
        "    assert ('page size' in said) == size_read, (said, f['integrity_notes'])\n"
        "    assert ('images' in said) == (f['images_recovered'] > 0), (said, f['images_recovered'])\n"
        "    assert ('text' in said) == (f['text_frames_recovered'] > 0), said\n",
        {(dir / "r.json").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

// A text frame with shape frames lying over it, a second text frame whose
// lines end above the shape over it, four shape frames stacked on one
// rectangle and one crossing their caption, and one too small for a
// caption. Read back by poppler: no word of a caption overlaps a word of the
// text or of another caption, every line of the text is drawn, and the
// report's caption note counts what is drawn.
TEST(NativeEndToEnd, CaptionsNeverCrossTextAndTheReportCountsThem) {
    using test::pub::FrameSpec;
    std::u16string full, short_story;
    std::vector<std::string> text_words;
    for (int i = 1; i <= 10; ++i) {
        const std::string word = "Linea" + std::to_string(i);
        full += utf::utf8_to_utf16(word) + u" " + utf::utf8_to_utf16(word + "z") + u"\r";
        text_words.push_back(word);
        text_words.push_back(word + "z");
    }
    for (int i = 1; i <= 2; ++i) {
        const std::string word = "Lineb" + std::to_string(i);
        short_story += utf::utf8_to_utf16(word) + u"\r";
        text_words.push_back(word);
    }
    const auto shape = [](double x, double y, double w, double h) { return FrameSpec{x, y, w, h, std::nullopt, std::nullopt}; };
    const std::vector<FrameSpec> frames = {
        {40, 40, 300, 120, 1, std::nullopt},  // ten lines, filling it
        shape(60, 60, 200, 40),               // over its lines: the outline alone
        {40, 200, 300, 120, 2, std::nullopt},  // two lines at its top
        shape(60, 260, 200, 40),              // over it, below its lines: captioned
        shape(350, 400, 150, 40), shape(350, 400, 150, 40), shape(350, 400, 150, 40), shape(350, 400, 150, 40),
        shape(380, 405, 150, 40),  // across the stacked frames' caption: the outline alone
        shape(40, 500, 30, 30),    // too small for the caption: the outline alone
    };
    test::TempDir dir;
    const fs::path source = dir / "captions.pub";
    test::write_file(source, test::pub::container_of(test::pub::grouped_frames({full, short_story}, 1, frames, {},
                                                                               test::pub::solid_rgba_png(2, 2), 0))
                                 .build());
    const fs::path out = dir / "out";
    const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                      (dir / "r.json").string(), "--export-dir", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const auto read = test::label_and_text_words(out / "captions.pdf", 1, "frame - contents not decoded", "Line");
    // Every line of the text, each word once.
    std::sort(text_words.begin(), text_words.end());
    EXPECT_EQ(read.text_sorted, text_words);
    EXPECT_EQ(test::words_laid_over(read.label, read.text), std::vector<std::string>{});
    const auto drawn_captions = static_cast<std::size_t>(
        std::count_if(read.label.begin(), read.label.end(), [](const auto& w) { return w.text == "decoded"; }));
    EXPECT_EQ(drawn_captions, 2u);  // the one below the short text and the stacked frames' one

    // The report: 5 frames under a caption (3 of them sharing the stacked
    // frames' one), 3 outlines alone; 8 shape frames in all.
    std::string about_captions;
    for (const auto& note : report_list(dir / "r.json", "integrity_notes"))
        if (note.find("frame - contents not decoded") != std::string::npos) about_captions += note;
    EXPECT_EQ(about_captions.rfind("5 frame(s) in the PDF are drawn as an outline captioned", 0), 0u) << about_captions;
    EXPECT_NE(about_captions.find(" 3 of them lie on exactly the rectangle of another such frame and share its one "
                                  "caption."),
              std::string::npos)
        << about_captions;
    EXPECT_NE(about_captions.find(" 3 more such frame(s) are drawn as a bare outline"), std::string::npos)
        << about_captions;
    EXPECT_EQ(5u - 3u, drawn_captions);
}

// One picture shown by two frames, which the PDF cannot draw (a palette
// PNG): the report counts two empty frames, and the notes page lists the
// picture once.
TEST(NativeEndToEnd, PictureFramesDrawnEmptyAreCountedAsFrames) {
    using test::pub::FrameSpec;
    const test::ByteVec palette = test::picture::simple_png(1, 1, 8, 3, test::picture::zlib_compress({0, 0}));
    const std::vector<FrameSpec> frames = {{40, 40, 100, 100, std::nullopt, 1}, {200, 40, 100, 100, std::nullopt, 1}};
    test::TempDir dir;
    const fs::path source = dir / "twice.pub";
    test::write_file(source,
                     test::pub::container_of(test::pub::grouped_frames({u"Hello"}, 1, frames, {}, palette, 1)).build());
    const fs::path out = dir / "out";
    const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                      (dir / "r.json").string(), "--export-dir", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_prefix(report_list(dir / "r.json", "integrity_notes"),
                           "2 picture frame(s) could not have their picture drawn into the PDF"));
    const auto text = test::run_command({"pdftotext", (out / "twice.pdf").string(), "-"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    std::size_t listed = 0;
    for (auto at = text.out.find("picture 1 (PNG)"); at != std::string::npos; at = text.out.find("picture 1 (PNG)", at + 1))
        ++listed;
    EXPECT_EQ(listed, 1u) << text.out;
}

// Frames whose page is unknown, in documents of three page structures: with
// every page listing shapes they are named on the notes page, counted apart
// from the positioned frames and their picture given that reason; with one
// page listing shapes they are drawn on it. When no frame of the document
// has a page (frames of the layout directory without a page reference,
// where no page lists shapes), nothing is drawn and the report says only
// that the PDF is a summary.
TEST(NativeEndToEnd, FramesOnNoKnownPageAreReportedAsSuch) {
    using test::pub::FrameSpec;
    using test::pub::GroupSpec;
    const std::vector<FrameSpec> unlisted = {{40, 600, 200, 40, 4, std::nullopt}, {300, 600, 100, 100, std::nullopt, 1}};
    struct Case {
        const char* name;
        std::vector<FrameSpec> first_page;
        std::vector<GroupSpec> groups;
        std::optional<long> pages;
        std::vector<std::string> notes;        // present, whole or as the start of a note
        std::vector<std::string> not_present;  // starts of notes and limitations that must be absent
        std::string limitation;                // the start of the second limitation
        std::string notes_page;                // on the notes page, or empty
    };
    const std::string pageless = "2 shape(s) were recovered with a position but no decodable page, in a document of "
                                 "several pages; they are listed on the PDF notes page rather than drawn on a guessed page.";
    const Case cases[] = {
        {"every page lists shapes",
         {{40, 40, 200, 40, 1, std::nullopt}},
         {{1, {{40, 40, 200, 40, 2, std::nullopt}}}, {2, {{40, 40, 200, 40, 3, std::nullopt}}}, {std::nullopt, unlisted}},
         3,
         {"Layout PDF rendered with 3 shape(s) positioned", pageless},
         {},
         "The PDF is a positioned layout render",
         "- picture 1 (exported beside this PDF as -img01.png): the only frame displaying it had no decodable page in "
         "this document of several pages, so there is no page it could honestly be drawn on"},
        {"one page lists shapes", {{40, 40, 200, 40, 1, std::nullopt}}, {{std::nullopt, unlisted}}, 1,
         {"Layout PDF rendered with 3 shape(s) positioned", "1 picture(s) drawn into the PDF"},
         {"2 shape(s) were recovered with a position"},
         "The PDF is a positioned layout render",
         ""},
        {"no frame has a page", {}, {}, std::nullopt,
         {pageless, "No page of this document could be reconstructed"},
         {"Layout PDF rendered", "The PDF is a positioned layout render"},
         "No positionable shape geometry was decoded for this document, so the PDF is a summary page",
         "Recovered but could not be placed on a page (listed, never dropped): - shape whose page could not be decoded "
         "on this file - shape whose page could not be decoded on this file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path source = dir / "pageless.pub";
        if (c.pages) {
            test::write_file(source, test::pub::container_of(test::pub::grouped_frames(
                                                                 {u"First", u"Second", u"Third", u"Unlisted"}, 3,
                                                                 c.first_page, c.groups, test::pub::solid_rgba_png(2, 2), 1))
                                         .build());
        } else {
            // A master page, three pages listing no shape, and two shape
            // frames of the layout directory, without a page reference.
            test::ContentsBuilder contents(0x2C);
            contents.entry(0x43, contents.add_chunk(test::page_blocks({}, "Master", 3)), 1);
            for (std::uint32_t p = 0; p < 3; ++p) contents.entry(0x43, contents.add_chunk(test::page_blocks({})), p + 2);
            contents.entry(0x44, contents.add_chunk(test::document_blocks(7772400, 10058400)));
            for (std::int32_t k = 1; k <= 2; ++k)
                contents.entry(32, contents.add_chunk(test::frame_blocks(
                                       test::FrameRectSpec{k * 914400, 914400, k * 914400 + 457200, 2 * 914400})));
            test::pub::Streams streams;
            streams.contents = contents.build();
            streams.quill = test::QuillBuilder().text(u"Hello").story_lengths({5}).build();
            test::write_file(source, test::pub::container_of(streams).build());
        }
        const fs::path out = dir / "out";
        const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                          (dir / "r.json").string(), "--export-dir", out.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_report(dir / "r.json").pages, c.pages);
        const auto notes = report_list(dir / "r.json", "integrity_notes");
        const auto limitations = report_list(dir / "r.json", "limitations");
        for (const auto& note : c.notes) EXPECT_TRUE(has_prefix(notes, note)) << note;
        for (const auto& absent : c.not_present) {
            EXPECT_FALSE(has_prefix(notes, absent)) << absent;
            EXPECT_FALSE(has_prefix(limitations, absent)) << absent;
        }
        ASSERT_GE(limitations.size(), 2u);
        EXPECT_EQ(limitations[1].rfind(c.limitation, 0), 0u) << limitations[1];
        if (!c.notes_page.empty()) {
            const auto text = test::run_command({"pdftotext", (out / "pageless.pdf").string(), "-"});
            ASSERT_EQ(text.exit_code, 0) << text.err;
            std::string flat;
            for (const auto& word : words_of(text.out)) flat += word + " ";
            EXPECT_NE(flat.find(c.notes_page), std::string::npos) << flat;
        }
    }
}

// A Publisher document whose stories hold only white space and which has no
// picture is refused with status 3, and its limitation says it holds
// nothing to recover, not that its format is out of scope.
TEST(NativeEndToEnd, DocumentsWithNothingToRecoverAreSaidToHoldNothing) {
    test::TempDir dir;
    const fs::path source = dir / "blank.pub";
    test::write_file(source,
                     test::pub::container_of(test::pub::text_frames({u"  \r\t\r"}, {{40, 40, 300, 200, 1}})).build());
    const auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                      (dir / "r.json").string(), "--export-dir", (dir / "out").string()});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(read_report(dir / "r.json").status, "unsupported");
    EXPECT_EQ(report_list(dir / "r.json", "limitations"),
              (std::vector<std::string>{
                  "No conversion was attempted: this document holds no text or picture to recover (see error)."}));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(NativeEndToEnd, LongStemPicturesKeepTheirNumbersWhenTheirNamesAreTaken) {
    const test::ByteVec png = test::pub::solid_rgba_png(2, 2);
    const test::ByteVec file = test::pub::container_of(test::pub::framed_pictures(png, 2)).build();
    const std::string stem(250, 's');
    test::TempDir dir;
    std::vector<std::vector<fs::path>> runs;
    for (int run = 0; run < 2; ++run) {
        auto r = recover_native(stem, dir.path(), false, true, as_bytes(file.data(), file.size()));
        ASSERT_TRUE(r.ok()) << r.error().display_text();
        runs.push_back(r.value().export_paths);
    }
    const std::string head(245, 's');
    const std::string shorter(241, 's');
    EXPECT_EQ(runs[0], (std::vector<fs::path>{dir / (head + "-img01.png"), dir / (head + "-img02.png")}));
    EXPECT_EQ(runs[1],
              (std::vector<fs::path>{dir / (shorter + "-img01 (2).png"), dir / (shorter + "-img02 (2).png")}));
    for (const auto& path : runs[1]) EXPECT_EQ(test::read_file(path), png) << path;
}

// Many small pictures with transparency: each is split into two planes that
// are compressed for the PDF, and the document keeps every plane until the
// PDF is written. A plane of one colour compresses to a few dozen bytes, so
// the whole export stays within 4 times the file's size plus 64 MiB (peak
// resident memory of the child, by Python's resource module); a compressed
// plane that kept the room it was built in (the plane's own size) would not.
TEST(NativeEndToEnd, ManySmallTransparentPicturesKeepTheExportsMemorySmall) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory makes the peak say nothing about the program's";
#endif
    test::TempDir dir;
    const fs::path source = dir / "many.pub";
    const test::ByteVec png = test::pub::solid_rgba_png(180, 180);
    test::write_file(source, test::pub::container_of(test::pub::framed_pictures(png, 1024)).build());
    const auto size = fs::file_size(source);
    const auto r = test::run_python(
        "import resource, subprocess, sys\n"
        "run = subprocess.run(sys.argv[1:], capture_output=True)\n"
        "print(run.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n",
        {gui_binary(), "--korvane-run", "--input", source.string(), "--report", (dir / "r.json").string(),
         "--export-dir", (dir / "out").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream in(r.out);
    int status = -1;
    std::uintmax_t peak_kib = 0;
    in >> status >> peak_kib;
    EXPECT_EQ(status, 0) << r.out;
    const std::uintmax_t bound_kib = (4 * size + 64 * 1024 * 1024) / 1024;
    EXPECT_LE(peak_kib, bound_kib) << "file of " << size << " bytes";
    EXPECT_EQ(read_report(dir / "r.json").status, "recovered");
    EXPECT_EQ(test::read_file(dir / "out" / "many-img1024.png"), png);
}

TEST(NativeEndToEnd, PreviewWritesOnlyPicturesAndOutOfScopeFilesAreRefused) {
    test::TempDir dir;
    const fs::path source = dir / "pics.pub";
    fs::copy_file(test::data_path("pub2010-pictures.pub"), source);
    const fs::path out = dir / "out";
    auto r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                                (dir / "p.json").string(), "--export-dir", out.string(), "--extract-text", "--preview"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names.size(), 17u);
    for (const auto& name : names) EXPECT_TRUE(name.rfind("pics-img", 0) == 0) << name;
    const Report preview = read_report(dir / "p.json");

    r = test::run_command({gui_binary(), "--korvane-run", "--input", source.string(), "--report",
                           (dir / "e.json").string(), "--export-dir", (dir / "e").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_report(dir / "e.json").pages, preview.pages);

    struct Refusal {
        const char* file;
        const char* error_start;
        const char* limitation;
    };
    const Refusal refusals[] = {
        {"pub97-test.pub", "Publisher 97 document detected (no Quill text store)",
         "No conversion was attempted: this file's format variant is outside the supported scope (see error)."},
        {"pub2010-metadata.pub", "This is a genuine Microsoft Publisher container (Microsoft Publisher 2002\u20132019), but "
                                 "no text stories or images could be read out of it in this release.",
         "No conversion was attempted: this document holds no text or picture to recover (see error)."},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.file);
        const fs::path report = dir / (std::string(refusal.file) + ".json");
        const fs::path folder = dir / (std::string(refusal.file) + ".out");
        r = test::run_command({gui_binary(), "--korvane-run", "--input", test::data_path(refusal.file).string(), "--report",
                               report.string(), "--export-dir", folder.string()});
        EXPECT_EQ(r.exit_code, 3);
        const auto error = test::run_python("import json,sys;f=json.load(open(sys.argv[1]))['files'][0];print(f['status']);print(f['error'])",
                                            {report.string()});
        EXPECT_EQ(error.out.rfind("unsupported\n" + std::string(refusal.error_start), 0), 0u) << error.out;
        EXPECT_EQ(report_list(report, "limitations"), (std::vector<std::string>{refusal.limitation}));
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

}  // namespace
}  // namespace korvane
