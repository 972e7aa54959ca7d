// The text exports: RTF escaping, story paragraphs, run slicing, the RTF
// file, the DOCX body and the plain-text export.
#include <gtest/gtest.h>

#include <variant>

#include "recovery/text_export.hpp"
#include "support/test_support.hpp"

namespace korvane {
namespace {

TEST(EscapeRtf, Table) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"braces and backslash", "a{b}\\c", "a\\{b\\}\\\\c"},
        {"ASCII and controls pass", "x\ty\x01", "x\ty\x01"},
        {"latin", "é", "\\u233?"},
        {"em dash", "—", "\\u8212?"},
        {"U+7FFF stays positive", "\u7fff", "\\u32767?"},
        {"U+8000 wraps negative", "\u8000", "\\u-32768?"},
        {"replacement char", "\uFFFD", "\\u-3?"},
        {"beyond the BMP: surrogate pair", "😀", "\\u-10179?\\u-8704?"},
        {"invalid UTF-8 as U+FFFD", "\xff", "\\u-3?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_rtf(c.input), c.expected);
    }
}


using mspub::CharRun;
using mspub::PubDocument;
using mspub::Story;

constexpr const char* label_2002 = "Microsoft Publisher 2002\u20132019";

Story styled(std::u16string text, std::vector<CharRun> runs, std::optional<std::uint32_t> id = std::nullopt) {
    return Story{std::move(text), std::move(runs), id};
}

CharRun run_of(std::size_t length) {
    CharRun run;
    run.length = length;
    return run;
}

// A document of one story whose runs, of the given lengths, carry no
// formatting.
PubDocument with_plain_runs(const std::u16string& text, const std::vector<std::size_t>& run_lengths) {
    std::vector<CharRun> runs;
    for (std::size_t length : run_lengths) runs.push_back(run_of(length));
    PubDocument document;
    document.stories.push_back(styled(text, std::move(runs)));
    return document;
}

TEST(StoryParagraphs, Table) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"empty", u"", {}},
        {"CR LF is one break", u"a\r\nb", {"a", "b"}},
        {"LF CR is two breaks", u"a\n\rb", {"a", "", "b"}},
        {"trailing breaks dropped", u"a\rb\r\n\r\n", {"a", "b"}},
        {"only CRs", u"\r\r\r", {}},
        {"VT breaks", u"a\vb", {"a", "b"}},
        {"NUL and controls vanish", std::u16string(u"a\0b\x7f" u"c\x85", 7), {"abc"}},
        {"tab stays", u"a\tb", {"a\tb"}},
        {"surrogate pair and lone surrogate", std::u16string{0xD83D, 0xDE00, 'x', 0xDC00}, {"\xf0\x9f\x98\x80x\xef\xbf\xbd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(story_paragraphs(c.text), c.expected);
    }
}

TEST(TextHelpers, MillimetresAndCharacters) {
    EXPECT_EQ(emu_to_mm_text(7560000), "210");
    EXPECT_EQ(emu_to_mm_text(7772400), "215.9");
    EXPECT_EQ(emu_to_mm_text(10692396), "297.011");
    EXPECT_EQ(emu_to_mm_text(-1), "119304.647");  // the stored bits read as unsigned
    EXPECT_EQ(character_count(std::u16string{0xD83D, 0xDE00, 'a', 0xD800}), 3u);
}

TEST(SliceRuns, RunsCoverTheTextInOrderAndLeaveATail) {
    Story story = styled(u"abcdefgh", {run_of(2), run_of(3)});
    auto slices = slice_runs(story);
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[0].text, u"ab");
    EXPECT_EQ(slices[1].text, u"cde");
    EXPECT_EQ(slices[2].text, u"fgh");
    EXPECT_EQ(slices[2].run, nullptr);

    // A run longer than the rest of the story is cut at its end, even when
    // its length is the largest size.
    Story over = styled(u"abc", {run_of(2), run_of(SIZE_MAX), run_of(4)});
    slices = slice_runs(over);
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[1].text, u"c");
    EXPECT_EQ(slices[2].text, u"");
}

TEST(BuildRtf, StyledStoryWithBreakInsideABoldRun) {
    PubDocument document;
    CharRun bold = run_of(3);
    bold.bold = true;
    document.stories.push_back(styled(u"x\ry", {bold}));
    EXPECT_EQ(build_rtf(document, "L"),
              "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\n"
              "\\b Recovered text \\u8212? L\\b0 \\par\n"
              "\\pard\\plain \\par \\b Story 1 of 1\\b0 \\par\n"
              "\\pard\\ql {\\b x\\par\ny\\b0 }\\par\n"
              "}\n");
}

// A styled story's VT and LF are line breaks (\\line), never dropped; CR LF
// is one paragraph break, also across a run's end.
TEST(BuildRtf, LineBreaksInsideStyledRuns) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::size_t> run_lengths;
        std::string body;  // what follows the story's "\\pard\\ql "
    };
    const Case cases[] = {
        {"VT inside a run", u"Hello\vWorld", {11}, "{Hello\\line World}\\par\n"},
        {"LF inside a run", u"Hello\nWorld", {11}, "{Hello\\line World}\\par\n"},
        {"CR LF inside a run", u"a\r\nb", {4}, "{a\\par\nb}\\par\n"},
        {"CR ends a run, LF opens the next", u"a\r\nb", {2, 2}, "{a\\par\n}{b}\\par\n"},
        {"CR ends a run, LF opens the tail", u"a\r\nb", {2}, "{a\\par\n}\\pard\\plain b\\par\n"},
        {"LF in the tail", u"a\nb", {1}, "{a}\\line b\\par\n"},
        {"other controls dropped", u"a\x01\tb", {4}, "{a\tb}\\par\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PubDocument document = with_plain_runs(c.text, c.run_lengths);
        const std::string rtf = build_rtf(document, "L");
        const std::string opening = "\\pard\\plain \\par \\b Story 1 of 1\\b0 \\par\n\\pard\\ql ";
        const auto at = rtf.find(opening);
        ASSERT_NE(at, std::string::npos) << rtf;
        EXPECT_EQ(rtf.substr(at + opening.size()), c.body + "}\n");
    }
}

TEST(BuildRtf, FontsColoursSizesAlignmentAndTail) {
    PubDocument document;
    document.fonts = {"Arial", "Times {New}"};
    CharRun first = run_of(2);
    first.font = 1;
    first.size = 10.25f;
    first.colour = mspub::RgbColour{0, 0, 255};
    first.alignment = mspub::alignment_centre;
    CharRun second = run_of(2);
    second.size = 11.0f;
    second.colour = mspub::RgbColour{255, 0, 0};
    second.italic = true;
    second.underline = true;
    second.alignment = mspub::alignment_right;
    CharRun third = run_of(1);
    third.colour = mspub::RgbColour{0, 0, 255};
    document.stories.push_back(styled(u"abcdefgh", {first, second, third}, 0x2A));
    EXPECT_EQ(build_rtf(document, "L"),
              "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}{\\f1 Arial;}{\\f2 Times \\{New\\};}}\n"
              "{\\colortbl;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}\n"
              "\\b Recovered text \\u8212? L\\b0 \\par\n"
              "\\pard\\plain \\par \\b Story 1 of 1 (id 0x2A)\\b0 \\par\n"
              "\\pard\\qc {\\f2 \\fs21 \\cf1 ab}"
              "\\par\n\\pard\\qr {\\i \\ul \\fs22 \\cf2 cd\\ulnone \\i0 }"
              "{\\cf1 e}"
              "fgh\\par\n"
              "}\n");
}

// Every run in its own colour: the table lists each once and the runs refer
// to their own entries, found quickly: scanning the table for every run
// would take minutes on a hostile document.
TEST(BuildRtf, ManyDistinctColoursAreNumberedInOrderQuickly) {
    constexpr std::size_t run_count = 1u << 17;
    PubDocument document;
    std::vector<CharRun> runs;
    for (std::size_t i = 0; i < run_count; ++i) {
        CharRun run = run_of(1);
        run.colour = mspub::RgbColour{static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                                      static_cast<std::uint8_t>(i)};
        runs.push_back(run);
    }
    runs.push_back(runs[1]);  // a colour seen before keeps its number
    document.stories.push_back(styled(std::u16string(run_count + 1, u'x'), std::move(runs)));

    const std::string rtf = build_rtf(document, "L");
    const std::string last_entry = "\\red1\\green255\\blue255;}\n";
    EXPECT_NE(rtf.find("{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue1;"), std::string::npos);
    EXPECT_NE(rtf.find(last_entry), std::string::npos);
    EXPECT_NE(rtf.find("{\\cf131072 x}{\\cf2 x}\\par\n}\n"), std::string::npos);
}

TEST(BuildRtf, UnstyledAndEmptyStoriesAndNoStories) {
    PubDocument document;
    document.stories.push_back(styled(u"one\r\ntwo", {}));
    document.stories.push_back(styled(u"", {}, 7));
    EXPECT_EQ(build_rtf(document, "L"),
              "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\n"
              "\\b Recovered text \\u8212? L\\b0 \\par\n"
              "\\pard\\plain \\par \\b Story 1 of 2\\b0 \\par\n"
              "\\pard\\plain one\\par\ntwo\\par\n"
              "\\pard\\plain \\par \\b Story 2 of 2 (id 0x7)\\b0 \\par\n"
              "\\pard\\plain }\n");
    EXPECT_EQ(build_rtf(PubDocument{}, "L"),
              "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\n"
              "\\b Recovered text \\u8212? L\\b0 \\par\n"
              "\\par (no recoverable text stories in this document)\\par\n"
              "}\n");
}

// A run's font, size, colour and centring end with the run: none of them
// reaches the next run that has none of them, the next story's heading or
// an unstyled story.
TEST(BuildRtf, FormattingEndsWithItsRun) {
    CharRun styled_run = run_of(2);
    styled_run.bold = true;
    styled_run.font = 0;
    styled_run.size = 12.0f;
    styled_run.colour = mspub::RgbColour{255, 0, 0};
    styled_run.alignment = mspub::alignment_centre;
    const CharRun plain_run = run_of(2);
    const auto tail_stop = [&](std::size_t length) {
        CharRun run = styled_run;
        run.length = length;
        return run;
    };
    struct Case {
        const char* name;
        std::vector<Story> stories;
        std::string body;  // everything after the title line
    };
    const Case cases[] = {
        {"a run without formatting after a styled one",
         {styled(u"abcd", {styled_run, plain_run})},
         "\\pard\\plain \\par \\b Story 1 of 1\\b0 \\par\n"
         "\\pard\\qc {\\b \\f1 \\fs24 \\cf1 ab\\b0 }{cd}\\par\n"},
        {"the tail after a styled run",
         {styled(u"abcd", {styled_run})},
         "\\pard\\plain \\par \\b Story 1 of 1\\b0 \\par\n"
         "\\pard\\qc {\\b \\f1 \\fs24 \\cf1 ab\\b0 }cd\\par\n"},
        // A centred run's alignment does not carry into the tail's paragraphs.
        {"the tail after a styled run's paragraph break",
         {styled(u"ab\rcd", {tail_stop(3)})},
         "\\pard\\plain \\par \\b Story 1 of 1\\b0 \\par\n"
         "\\pard\\qc {\\b \\f1 \\fs24 \\cf1 ab\\par\n\\b0 }\\pard\\plain cd\\par\n"},
        {"a tail that ends a styled run's paragraph, then opens its own",
         {styled(u"abcd\ref\rgh", {styled_run})},
         "\\pard\\plain \\par \\b Story 1 of 1\\b0 \\par\n"
         "\\pard\\qc {\\b \\f1 \\fs24 \\cf1 ab\\b0 }cd\\par\n\\pard\\plain ef\\par\ngh\\par\n"},
        {"a tail of paragraph breaks only",
         {styled(u"ab\r\r", {styled_run})},
         "\\pard\\plain \\par \\b Story 1 of 1\\b0 \\par\n"
         "\\pard\\qc {\\b \\f1 \\fs24 \\cf1 ab\\b0 }\\par\n\\pard\\plain \\par\n\\par\n"},
        {"an unstyled story after a styled one",
         {styled(u"ab", {styled_run}), styled(u"plain", {})},
         "\\pard\\plain \\par \\b Story 1 of 2\\b0 \\par\n"
         "\\pard\\qc {\\b \\f1 \\fs24 \\cf1 ab\\b0 }\\par\n"
         "\\pard\\plain \\par \\b Story 2 of 2\\b0 \\par\n"
         "\\pard\\plain plain\\par\n"},
        {"a styled story's heading after a styled one",
         {styled(u"ab", {styled_run}), styled(u"cd", {plain_run})},
         "\\pard\\plain \\par \\b Story 1 of 2\\b0 \\par\n"
         "\\pard\\qc {\\b \\f1 \\fs24 \\cf1 ab\\b0 }\\par\n"
         "\\pard\\plain \\par \\b Story 2 of 2\\b0 \\par\n"
         "\\pard\\ql {cd}\\par\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PubDocument document;
        document.fonts = {"Courier New"};
        document.stories = c.stories;
        EXPECT_EQ(build_rtf(document, "L"),
                  "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}{\\f1 Courier New;}}\n"
                  "{\\colortbl;\\red255\\green0\\blue0;}\n"
                  "\\b Recovered text \\u8212? L\\b0 \\par\n" +
                      c.body + "}\n");
    }
}

// LibreOffice as the independent RTF reader: after a bold, red, 20 pt,
// centred Courier New run, the plain run, the next heading, an unstyled
// story and the paragraphs of a styled story's unformatted tail come back
// with none of it. Its DOCX conversion is read with
// python-docx: per paragraph its alignment, then per run its text, bold,
// size, font and colour.
TEST(BuildRtf, LibreOfficeReadsPlainTextAfterStyledTextUnstyled) {
    CharRun loud = run_of(6);
    loud.bold = true;
    loud.font = 0;
    loud.size = 20.0f;
    loud.colour = mspub::RgbColour{255, 0, 0};
    loud.alignment = mspub::alignment_centre;
    CharRun quiet = run_of(6);
    CharRun loud_line = loud;  // "Centred" and its paragraph break
    loud_line.length = 8;
    CharRun loud_word = loud;  // "Mid "
    loud_word.length = 4;
    PubDocument document;
    document.fonts = {"Courier New"};
    document.stories = {styled(u"Styled quiet", {loud, quiet}), styled(u"Unstyled story", {}),
                        styled(u"Centred\rtail one\rtail two", {loud_line}), styled(u"Mid tail\rnext", {loud_word})};
    test::TempDir dir;
    test::write_text(dir / "leak.rtf", build_rtf(document, "L"));
    const auto lo = test::run_command({"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(),
                                       "--headless", "--convert-to", "docx", "--outdir", (dir / "lo").string(),
                                       (dir / "leak.rtf").string()});
    ASSERT_EQ(lo.exit_code, 0) << lo.out << lo.err;
    const auto read = test::run_python(
        "import sys, docx\n"
        "from docx.oxml.ns import qn\n"
        "for p in docx.Document(sys.argv[1]).paragraphs:\n"
        "    if not p.text.strip(): continue\n"
        "    jc = p._p.find('./' + qn('w:pPr') + '/' + qn('w:jc'))\n"
        "    print('P', None if jc is None else jc.get(qn('w:val')))\n"
        "    for r in p.runs:\n"
        "        if r.text.strip():\n"
        "            c = r.font.color.rgb if r.font.color and r.font.color.type else None\n"
        "            print(' R', repr(r.text.strip()), r.bold, r.font.size.pt if r.font.size else None, r.font.name, c)\n",
        {(dir / "lo" / "leak.docx").string()});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    // The default font of the file (font 0) is Helvetica; "start" is left.
    EXPECT_NE(read.out.find("P center\n"
                            " R 'Styled' True 20.0 Courier New FF0000\n"
                            " R 'quiet' False None Helvetica None\n"
                            "P start\n"
                            " R 'Story 2 of 4' True None Helvetica None\n"
                            "P start\n"
                            " R 'Unstyled story' None None Helvetica None\n"),
              std::string::npos)
        << read.out;
    // The unformatted tail after a centred run: its own paragraphs are left
    // aligned; tail text that ends the run's paragraph stays centred with it.
    EXPECT_NE(read.out.find("P center\n"
                            " R 'Centred' True 20.0 Courier New FF0000\n"
                            "P start\n"
                            " R 'tail one' None None Helvetica None\n"
                            "P start\n"
                            " R 'tail two' None None Helvetica None\n"),
              std::string::npos)
        << read.out;
    EXPECT_NE(read.out.find("P center\n"
                            " R 'Mid' True 20.0 Courier New FF0000\n"
                            " R 'tail' False None Helvetica None\n"
                            "P start\n"
                            " R 'next' None None Helvetica None\n"),
              std::string::npos)
        << read.out;
}

TEST(BuildDocxBlocks, StyledParagraphsFollowBreaksAndAlignment) {
    PubDocument document;
    document.fonts = {"Arial"};
    CharRun first = run_of(2);  // "a\r"
    first.font = 0;
    first.bold = true;
    first.alignment = mspub::alignment_centre;
    CharRun second = run_of(5);  // "b\vc\rx"
    second.alignment = mspub::alignment_right;
    second.size = 9.5f;
    document.stories.push_back(styled(u"a\rb\vc\rx\nd", {first, second}, 0xAB));  // tail "\nd"

    const auto blocks = build_docx_blocks(document, label_2002);
    ASSERT_EQ(blocks.size(), 7u);
    EXPECT_EQ(std::get<docx::Heading>(blocks[0]).text, std::string("Recovered text \u2014 ") + label_2002);
    EXPECT_TRUE(std::holds_alternative<docx::Paragraph>(blocks[1]));
    EXPECT_TRUE(std::holds_alternative<docx::PageBreak>(blocks[2]));
    EXPECT_EQ(std::get<docx::Heading>(blocks[3]).text, "Story 1 of 1 (id 0xAB)");

    const auto& p1 = std::get<docx::StyledParagraph>(blocks[4]);
    ASSERT_EQ(p1.runs.size(), 1u);
    EXPECT_EQ(p1.runs[0].text, "a");
    EXPECT_EQ(p1.runs[0].font, "Arial");
    EXPECT_TRUE(p1.runs[0].bold);
    EXPECT_EQ(p1.alignment, mspub::alignment_centre);

    // The CR belongs to the first run, so the paragraph it opens takes the
    // first run's alignment. The VT inside run 2 is a line break in its run.
    const auto& p2 = std::get<docx::StyledParagraph>(blocks[5]);
    ASSERT_EQ(p2.runs.size(), 1u);
    EXPECT_EQ(p2.runs[0].text, "b\nc");
    EXPECT_EQ(p2.runs[0].size, 9.5f);
    EXPECT_EQ(p2.alignment, mspub::alignment_centre);

    // The CR inside run 2 opens one with run 2's alignment; the LF opening
    // the tail is a line break in the tail's own run.
    const auto& p3 = std::get<docx::StyledParagraph>(blocks[6]);
    ASSERT_EQ(p3.runs.size(), 2u);
    EXPECT_EQ(p3.runs[0].text, "x");
    EXPECT_EQ(p3.runs[1].text, "\nd");
    EXPECT_FALSE(p3.runs[1].bold);
    EXPECT_FALSE(p3.runs[1].size.has_value());
    EXPECT_EQ(p3.alignment, mspub::alignment_right);
}

// A styled story breaks where its plain text does: CR ends a paragraph, VT
// and LF are line breaks inside the run (a line feed in the run's text), and
// CR LF is one paragraph break, also when the CR ends one run and the LF
// opens the next or the tail. No break is ever dropped.
TEST(BuildDocxBlocks, LineBreaksInsideStyledRuns) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::size_t> run_lengths;
        std::vector<std::vector<std::string>> paragraphs;  // the runs' texts of each paragraph
    };
    const Case cases[] = {
        {"VT inside a run", u"Hello\vWorld", {11}, {{"Hello\nWorld"}}},
        {"LF inside a run", u"Hello\nWorld", {11}, {{"Hello\nWorld"}}},
        {"VT and LF together", u"a\v\nb", {4}, {{"a\n\nb"}}},
        {"CR LF inside a run", u"a\r\nb", {4}, {{"a"}, {"b"}}},
        {"CR ends a run, LF opens the next", u"a\r\nb", {2, 2}, {{"a"}, {"b"}}},
        {"CR ends a run, LF opens the tail", u"a\r\nb", {2}, {{"a"}, {"b"}}},
        {"CR ends a run, an empty run, then LF", u"a\r\nb", {2, 0, 2}, {{"a"}, {"b"}}},
        {"LF CR", u"a\n\rb", {4}, {{"a\n"}, {"b"}}},
        {"LF opening a run after text", u"a\nb", {1, 2}, {{"a", "\nb"}}},
        {"other controls dropped", u"a\x01\tb\x0C", {5}, {{"a\tb"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PubDocument document = with_plain_runs(c.text, c.run_lengths);
        const auto blocks = build_docx_blocks(document, "L");
        std::vector<std::vector<std::string>> paragraphs;
        for (std::size_t i = 4; i < blocks.size(); ++i) {
            paragraphs.emplace_back();
            for (const auto& run : std::get<docx::StyledParagraph>(blocks[i]).runs) paragraphs.back().push_back(run.text);
        }
        EXPECT_EQ(paragraphs, c.paragraphs);
    }
}

TEST(BuildDocxBlocks, EdgeStories) {
    PubDocument document;
    CharRun run = run_of(2);
    document.stories.push_back(styled(u"x\r", {run}));
    document.stories.push_back(styled(u"", {}));
    const auto blocks = build_docx_blocks(document, "L");
    ASSERT_EQ(blocks.size(), 9u);
    EXPECT_EQ(std::get<docx::Heading>(blocks[3]).text, "Story 1 of 2");
    EXPECT_EQ(std::get<docx::StyledParagraph>(blocks[4]).runs.size(), 1u);
    EXPECT_TRUE(std::get<docx::StyledParagraph>(blocks[5]).runs.empty());
    EXPECT_TRUE(std::holds_alternative<docx::PageBreak>(blocks[6]));
    EXPECT_EQ(std::get<docx::Paragraph>(blocks[8]).text, "(empty story)");

    const auto none = build_docx_blocks(PubDocument{}, "L");
    ASSERT_EQ(none.size(), 3u);
    EXPECT_EQ(std::get<docx::Paragraph>(none[2]).text,
              "We couldn't find any readable text in this document. That doesn't mean anything is wrong with it \u2014 "
              "the recovery report explains what we did find, and your original file is untouched.");
}

TEST(NativeToText, LayoutAccountPageSizeFontsAndStories) {
    PubDocument document;
    document.page_chunk_count = 4;
    document.pages = {{{}, "Master A", true}, {{}, std::nullopt, true}, {{1}, std::nullopt, false},
                      {{2}, std::nullopt, false}, {{3}, std::nullopt, false}};
    document.page_width = 7772400;
    document.page_height = 10058400;
    document.fonts = {"Arial", "Courier"};
    document.stories.push_back(styled(u"a\rb", {}, 0x1F));
    pdf::LayoutRender layout;
    layout.pages.resize(2);
    EXPECT_EQ(native_to_text(document, "L", layout),
              "Korvane text extraction \u2014 L\n"
              "page chunks in layout directory: 4 (internal structures, not a page count) \u2014 2 master/background, "
              "3 carrying shapes, 0 unused/empty template page structure(s)\n"
              "note: the groups above do not sum to the chunk total \u2014 this file's layout directory is structured "
              "unusually; the per-group figures are each measured, the set may be incomplete\n"
              "pages reconstructed: 2 (the same number of layout pages is in the PDF)\n"
              "note: 1 shape-carrying structure(s) produced no page and were not reported as having nothing drawable\n"
              "page size: 215.9 x 279.4 mm\n"
              "fonts referenced: Arial, Courier\n"
              "--- story 1 of 1, id 0x1F (3 characters) ---\n"
              "a\nb\n");

    PubDocument empty;
    empty.page_width = 0;  // a zero side is an unknown size: no page-size line
    empty.page_height = 100;
    EXPECT_EQ(native_to_text(empty, "L", std::nullopt),
              "Korvane text extraction \u2014 L\n(no recoverable text stories in this document)\n");
}

}  // namespace
}  // namespace korvane
