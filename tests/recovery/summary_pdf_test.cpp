// The summary PDFs: the one-line summary's exact structure, the summary of a
// document without pages (wrapped text, then the notes pages), and qpdf and
// pdftotext as independent readers.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "recovery/summary_pdf.hpp"
#include "support/test_support.hpp"

namespace korvane {
namespace {

// Copies summary_pdf's bytes into a std::string so tests can search and slice the file as text.
std::string pdf_text(std::string_view line) {
    const auto bytes = summary_pdf(line);
    return std::string(bytes.begin(), bytes.end());
}

// The drawn string and the /Length, read back from the file.
struct Stream {
    // The bytes between the first ">> stream\n" and the following "\nendstream".
    std::string content;
    // The number after the first "/Length " in the given text.
    std::size_t length = 0;
};

// Both searches start at the beginning of the given text, so a caller wanting a later stream
// passes a substring starting at that object. The offsets 10 and 8 are the lengths of ">>
// stream\n" and "/Length ". std::stoul stops at the first non-digit.
Stream stream_of(const std::string& pdf) {
    const auto start = pdf.find(">> stream\n") + 10;
    const auto end = pdf.find("\nendstream", start);
    const auto len_at = pdf.find("/Length ") + 8;
    return {pdf.substr(start, end - start), std::stoul(pdf.substr(len_at))};
}

// The one-line summary's text rules. Parentheses become spaces. WinAnsi characters outside ASCII
// become three-digit octal escapes, for example en dash \226, ü \374, ß \337 and € \200.
// Characters outside WinAnsi, invalid UTF-8 and controls are dropped. The fixed three digits keep
// the '5' after \200 from joining the escape.
TEST(SummaryPdf, DrawnTextTable) {
    struct Case {
        const char* name;
        std::string input;
        std::string drawn;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"parentheses become spaces", "3 page(s)", "3 page s "},
        {"WinAnsi characters as octal escapes", "v6–19 Grüße", "v6\\22619 Gr\\374\\337e"},
        {"curly quote, euro sign, digit after an escape", "It’s €5", "It\\222s \\2005"},
        {"characters outside WinAnsi dropped", "α→x😀", "x"},
        {"invalid UTF-8 dropped", "a\xff\xc3" "b", "ab"},
        {"controls dropped", "a\tb\nc\x7f\u0085", "abc"},
        {"backslash copied", "a\\b\\", "a\\b\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Stream s = stream_of(pdf_text(c.input));
        // A space is always added before the closing parenthesis.
        EXPECT_EQ(s.content, "BT /F1 12 Tf 72 720 Td (" + c.drawn + " ) Tj ET");
        EXPECT_EQ(s.length, s.content.size());
        // 32 is the 24 bytes of "BT /F1 12 Tf 72 720 Td (" plus the 8 bytes of " ) Tj ET".
        EXPECT_EQ(s.length, c.drawn.size() + 32);
        // Every stream byte must be printable ASCII, which is why non-ASCII text appears only as
        // octal escapes.
        for (char byte : s.content) EXPECT_TRUE(byte >= 0x20 && byte <= 0x7E) << c.name;
    }
}

// The 38-byte header puts object 1 at offset 38. "xref\n0 6\n" plus the 20-byte free entry makes
// 29 bytes, after which each in-use entry is 20 bytes. Entry i must give the offset at which "i 0
// obj " starts.
TEST(SummaryPdf, CrossReferenceOffsetsPointAtObjects) {
    const std::string pdf = pdf_text("Korvane synthetic bundle - PUB v7 - 1 page(s)");
    EXPECT_EQ(pdf.substr(0, 38), "%PDF-1.4\n% Korvane placeholder bundle\n");
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
    const auto xref = pdf.find("xref\n0 6\n0000000000 65535 f \n");
    ASSERT_NE(xref, std::string::npos);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        const std::string entry = pdf.substr(xref + 29 + 20 * static_cast<std::size_t>(i - 1), 20);
        EXPECT_TRUE(std::regex_match(entry, std::regex("[0-9]{10} 00000 n \n")));
        const auto offset = std::stoul(entry.substr(0, 10));
        EXPECT_EQ(pdf.substr(offset, 8), std::to_string(i) + " 0 obj ");
    }
    const auto startxref = pdf.find("startxref\n") + 10;
    // startxref must give the byte offset of the "xref" keyword.
    EXPECT_EQ(std::stoul(pdf.substr(startxref)), xref);
    // Equal input must give identical bytes, so the output carries no timestamp or other varying
    // data.
    EXPECT_EQ(summary_pdf("same"), summary_pdf("same"));
}

// The fixture's summary, byte for byte: the one-line summary keeps this
// exact file whatever else the PDF writers learn.
TEST(SummaryPdf, OneLineSummaryBytesArePinned) {
    // The input is 77 bytes, and 77 + 32 gives the /Length of 109. Its three "(s)" become "s "
    // followed by the separator's space. Any change to the header, an object's text or the stream
    // shifts the pinned offsets 38 to 430 and startxref 527.
    EXPECT_EQ(pdf_text("Korvane synthetic bundle - PUB v12 - 2 page(s) - 3 text frame(s) - 1 shape(s)"),
              "%PDF-1.4\n"
              "% Korvane placeholder bundle\n"
              "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
              "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
              "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
              "/Contents 4 0 R >> endobj\n"
              "4 0 obj << /Length 109 >> stream\n"
              "BT /F1 12 Tf 72 720 Td (Korvane synthetic bundle - PUB v12 - 2 page s  - 3 text frame s  - 1 shape s  ) "
              "Tj ET\n"
              "endstream endobj\n"
              "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> endobj\n"
              "xref\n"
              "0 6\n"
              "0000000000 65535 f \n"
              "0000000038 00000 n \n"
              "0000000087 00000 n \n"
              "0000000144 00000 n \n"
              "0000000270 00000 n \n"
              "0000000430 00000 n \n"
              "trailer << /Size 6 /Root 1 0 R >>\n"
              "startxref\n"
              "527\n"
              "%%EOF\n");
}

// qpdf --check validates the structure. pdftotext decodes the octal escapes through
// WinAnsiEncoding, so the en dashes and é come back as UTF-8, and '%' is copied unchanged.
TEST(SummaryPdf, QpdfAcceptsAndPdftotextReadsTheLine) {
    test::TempDir dir;
    const auto bytes = summary_pdf("Hello (world) – caf\u00e9 100% – Publisher 2002\u20132019");
    test::write_file(dir / "s.pdf", bytes);
    const auto check = test::run_command({"qpdf", "--check", (dir / "s.pdf").string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const auto text = test::run_command({"pdftotext", (dir / "s.pdf").string(), "-"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("Hello world"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("– caf\u00e9 100% – Publisher 2002\u20132019"), std::string::npos) << text.out;
}

// ---- the summary of a document without pages -----------------------------

// The native recovery's opening of the notes, which takes two lines there.
const std::string opening =
    "No page of this document could be rebuilt, so this PDF holds no page and no story of it; its stories are in the "
    "DOCX and RTF exports.";

// The three-argument summary_pdf adds notes pages from the given render notes, opened by the given
// text.
std::string notes_pdf_text(std::string_view line, const pdf::LayoutRender& notes) {
    const auto bytes = summary_pdf(line, notes, opening);
    return std::string(bytes.begin(), bytes.end());
}

// The native recovery's line, with the largest counts it can hold.
const std::string native_line =
    "Korvane native recovery - Microsoft Publisher 2002\u20132019 - no page of this document could be reconstructed - "
    "18446744073709551615 page chunk(s) in the layout directory (internal structures, not a page count) - "
    "18446744073709551615 text stor(ies) - 18446744073709551615 image(s)";

// Builds notes with the given number of unplaced and undrawn entries. Undrawn entries are numbered
// from 1, and each names the image file -img(i+10).png. The entries are long enough to take two
// lines each on a notes page.
pdf::LayoutRender notes_with(std::size_t unplaced, std::size_t undrawn) {
    pdf::LayoutRender notes;
    notes.title = "Microsoft Publisher 2000";
    for (std::size_t i = 1; i <= unplaced; ++i) notes.unplaced.push_back("shape whose position could not be decoded on this file");
    for (std::size_t i = 1; i <= undrawn; ++i)
        notes.undrawn.push_back("picture " + std::to_string(i) + " (exported beside this PDF as -img" + std::to_string(i + 10) +
                                ".png): no frame in this document displays it: it is stored inside the file but unused "
                                "by the layout");
    return notes;
}

// Splits on any whitespace and rejoins with single spaces, so line breaks and -layout padding do
// not affect comparisons.
std::string words_joined(const std::string& text) {
    std::istringstream in(text);
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

// With notes, the summary page follows different rules. Parentheses and backslashes are escaped,
// not replaced. Characters outside WinAnsi and controls become spaces. No trailing space is added.
// Text wraps within 468 points (612 minus two 72-point margins), and each later line starts with
// "0 -16 Td". Seventy digits take 467.04 points, while 71 would take 473.71.
TEST(SummaryPdfWithNotes, SummaryPageContent) {
    struct Case {
        const char* name;
        std::string input;
        std::string content;
    };
    const Case cases[] = {
        {"empty", "", "BT /F1 12 Tf 72 720 Td () Tj ET"},
        {"parentheses kept, escaped", "3 stor(ies) a\\b", "BT /F1 12 Tf 72 720 Td (3 stor\\(ies\\) a\\\\b) Tj ET"},
        {"WinAnsi as octal, the rest as spaces", "v6\u201319 a\u2192b\tc", "BT /F1 12 Tf 72 720 Td (v6\\22619 a b c) Tj ET"},
        // 468 points hold 70 digits (6.672 points each at 12 points) and a bit.
        {"broken after a word that fits", std::string(66, '1') + " " + std::string(10, '2') + " 3",
         "BT /F1 12 Tf 72 720 Td (" + std::string(66, '1') + ") Tj 0 -16 Td (" + std::string(10, '2') + " 3) Tj ET"},
        {"a word longer than a line broken inside", std::string(100, '1'),
         "BT /F1 12 Tf 72 720 Td (" + std::string(70, '1') + ") Tj 0 -16 Td (" + std::string(30, '1') + ") Tj ET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = notes_pdf_text(c.input, notes_with(0, 0));
        // Object 4 holds the summary page's stream, and starting there makes stream_of read that
        // stream's /Length rather than a notes page's.
        const auto start = pdf.find("4 0 obj << /Length ");
        ASSERT_NE(start, std::string::npos);
        const Stream s = stream_of(pdf.substr(start));
        EXPECT_EQ(s.content, c.content);
        EXPECT_EQ(s.length, s.content.size());
    }
}

// The same page and the same structure as the one-line summary; the notes
// pages follow as objects 6 on, and every offset points at its object.
TEST(SummaryPdfWithNotes, NotesPagesFollowTheSummaryPage) {
    // Two unplaced entries and fifty undrawn entries give three notes pages.
    const pdf::LayoutRender notes = notes_with(2, 50);
    const std::vector<std::string> contents = pdf::notes_page_contents(notes, opening);
    ASSERT_EQ(contents.size(), 3u);  // fifty two-line entries take two continued pages
    const std::string pdf = notes_pdf_text("summary", notes);
    EXPECT_EQ(pdf.substr(0, 38), "%PDF-1.4\n% Korvane placeholder bundle\n");
    // The page tree lists the summary page 3, then the notes pages 7, 9 and 11.
    EXPECT_NE(pdf.find("\n2 0 obj << /Type /Pages /Kids [3 0 R 7 0 R 9 0 R 11 0 R] /Count 4 >> endobj\n"),
              std::string::npos);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(i);
        // Notes page i uses content object 6+2i and page object 7+2i, for example 10 and 11 when i
        // is 2. Each page object follows its stream directly.
        const std::string number = std::to_string(6 + 2 * i);
        EXPECT_NE(pdf.find("\n" + number + " 0 obj << /Length " + std::to_string(contents[i].size()) + " >> stream\n" +
                           contents[i] + "\nendstream endobj\n" + std::to_string(7 + 2 * i) +
                           " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 "
                           "R >> >> /Contents " + number + " 0 R >> endobj\n"),
                  std::string::npos);
    }
    // Twelve entries (0 to 11) make this header 30 bytes, one more than the one-line file's,
    // because "12" has two digits.
    const auto xref = pdf.find("xref\n0 12\n0000000000 65535 f \n");
    ASSERT_NE(xref, std::string::npos);
    for (std::size_t i = 1; i <= 11; ++i) {
        SCOPED_TRACE(i);
        const std::string entry = pdf.substr(xref + 30 + 20 * (i - 1), 20);
        EXPECT_TRUE(std::regex_match(entry, std::regex("[0-9]{10} 00000 n \n")));
        // "i 0 obj " is the digit count plus 7 bytes: 8 for objects 1 to 9 and 9 for objects 10
        // and 11.
        EXPECT_EQ(pdf.substr(std::stoul(entry.substr(0, 10)), std::to_string(i).size() + 7), std::to_string(i) + " 0 obj ");
    }
    EXPECT_NE(pdf.find("trailer << /Size 12 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"),
              std::string::npos);
    // The output with notes must also be identical for identical input.
    EXPECT_EQ(summary_pdf("same", notes, opening), summary_pdf("same", notes, opening));
}

// The independent readers: qpdf accepts the file; pdftotext finds the whole
// summary, words unbroken, within the page's margins, and after it the same
// notes pages, word for word, as a layout PDF with the same lists ends with,
// except that the summary's own opening stands where the layout PDF says
// what its pages show and what they leave out (table regions, the flow of
// fonts): the summary renders no page.
TEST(SummaryPdfWithNotes, ReadersSeeTheWrappedSummaryAndTheLayoutPdfsNotes) {
    // The native line carries the largest 64-bit count three times, so it is the longest summary
    // the native recovery writes. 30 + 40 entries spread over three notes pages.
    struct Case {
        const char* name;
        std::string line;
        std::size_t unplaced, undrawn;
    };
    const Case cases[] = {
        {"the native line, no lists", native_line, 0, 0},
        {"the native line, both lists over three notes pages", native_line, 30, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const pdf::LayoutRender notes = notes_with(c.unplaced, c.undrawn);
        test::write_file(dir / "s.pdf", summary_pdf(c.line, notes, opening));
        // The layout PDF rendered from the same notes serves as the reference text for the notes
        // pages.
        test::write_file(dir / "layout.pdf", pdf::render(notes));
        const auto check = test::run_command({"qpdf", "--check", (dir / "s.pdf").string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

        const std::size_t notes_pages = pdf::notes_page_contents(notes, opening).size();
        const auto words = test::bbox_words(dir / "s.pdf");
        ASSERT_FALSE(words.empty());
        // The last word must lie on the last notes page, so the file holds exactly notes_pages
        // pages after the summary.
        EXPECT_EQ(words.back().page, 1 + notes_pages);
        std::string summary;
        for (const auto& word : words) {
            EXPECT_GE(word.x_min, 0.0) << word.text;
            EXPECT_LE(word.x_max, 612.0) << word.text;
            if (word.page != 1) continue;
            // The summary page's words must stay within the 72-point margins. The 0.01 allows for
            // rounding in the reported coordinates.
            EXPECT_GE(word.x_min, 72.0 - 0.01) << word.text;
            EXPECT_LE(word.x_max, 540.0 + 0.01) << word.text;
            summary += (summary.empty() ? "" : " ") + word.text;
        }
        // The summary page's words must match the line's words, so wrapping neither splits nor
        // drops a word.
        EXPECT_EQ(summary, words_joined(c.line));
        EXPECT_NE(summary.find(" stor(ies) "), std::string::npos);

        // Extracts pages first to last with -layout and writes the text to stdout.
        const auto text_of = [&](const char* file, int first, int last) {
            const auto r = test::run_command({"pdftotext", "-f", std::to_string(first), "-l", std::to_string(last),
                                              "-layout", (dir / file).string(), "-"});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            return r.out;
        };
        const int last = static_cast<int>(notes_pages);
        // The default opening must give the same page count, so the same page range is read from
        // the layout PDF.
        ASSERT_EQ(pdf::notes_page_contents(notes).size(), notes_pages);
        // The layout PDF's notes, with the summary's opening in place of the
        // lines on what the render shows and leaves out. The summary's notes
        // are shorter by those lines, so their pages may break elsewhere: the
        // titles of the further pages are not compared.
        const auto without_further_titles = [](std::string text) {
            const std::string title = " Korvane - recovery notes (continued)";
            // The search restarts from the beginning after each erase and stops when no title
            // remains.
            for (auto at = text.find(title); at != std::string::npos; at = text.find(title)) text.erase(at, title.size());
            return text;
        };
        std::string expected = without_further_titles(words_joined(text_of("layout.pdf", 1, last)));
        const std::string render_opening =
            "This PDF shows the pages the way Korvane could rebuild them: text frames and images at their recovered "
            "positions on correctly-sized pages. Not reconstructed in this render (by design): - WordArt, master-page "
            "artwork, colour schemes - the visual layout of tables (their regions are shown, not their cells) - shape "
            "fills and patterns (a picture used as a shape's pattern fill is listed, not drawn) - print-fidelity "
            "typography (fonts/sizes approximate the flow)";
        const auto at = expected.find(render_opening);
        ASSERT_NE(at, std::string::npos) << expected;
        // After the swap, expected is the layout PDF's notes with the summary's opening in place
        // of the render's.
        expected.replace(at, render_opening.size(), opening);
        // Page 1 is the summary, so the notes occupy pages 2 to last+1.
        const std::string summary_notes = words_joined(text_of("s.pdf", 2, last + 1));
        EXPECT_EQ(without_further_titles(summary_notes), expected);
        // rfind at position 0 tests that the text starts with the notes heading, the document
        // title and the summary's opening.
        EXPECT_EQ(summary_notes.rfind("Korvane - recovery notes Document: Microsoft Publisher 2000 " + opening + " ", 0), 0u);
        // None of the render's own phrases may appear in the summary's notes.
        for (const char* about_the_render : {"Not reconstructed in this render", "regions", "flow"})
            EXPECT_EQ(summary_notes.find(about_the_render), std::string::npos) << about_the_render;
    }
}

}  // namespace
}  // namespace korvane
