#include "formats/pdf.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/limits.hpp"
#include "common/utf.hpp"
#include "support/test_support.hpp"

namespace {

using korvane::pdf::FilterKind;
using korvane::pdf::Item;
using korvane::pdf::LabelledFrame;
using korvane::pdf::LabelShown;
using korvane::pdf::LayoutRender;
using korvane::pdf::Page;
using korvane::pdf::PdfImage;
using korvane::pdf::Picture;
using korvane::pdf::TableRegion;
using korvane::pdf::TextFrame;
using korvane::pdf::render;
namespace test = korvane::test;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& raw) {
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> out(len);
    EXPECT_EQ(compress2(out.data(), &len, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    out.resize(len);
    return out;
}

// The body of object `n`: between "n 0 obj\n" and "\nendobj\n".
std::string object_body(const std::string& pdf, std::size_t n) {
    const std::string open = "\n" + std::to_string(n) + " 0 obj\n";
    const std::size_t start = pdf.find(open);
    if (start == std::string::npos) return "<missing object " + std::to_string(n) + ">";
    const std::size_t body = start + open.size();
    return pdf.substr(body, pdf.find("\nendobj\n", body) - body);
}

// The data of a stream object's body.
std::string stream_data(const std::string& body) {
    const std::size_t start = body.find(">>\nstream\n");
    if (start == std::string::npos) return "<not a stream>";
    const std::size_t data = start + 10;
    return body.substr(data, body.rfind("\nendstream") - data);
}

// Runs of spaces made one, for matching the column output of the readers.
std::string squeeze(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
    return out;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
    return n;
}

LayoutRender one_page(std::vector<Item> items, double width = 612, double height = 792) {
    LayoutRender layout;
    layout.title = "Test";
    layout.pages.push_back(Page{std::move(items), std::nullopt, width, height});
    return layout;
}

// The content of the first layout page of a layout without pictures (object 4).
std::string first_page_content(const LayoutRender& layout) { return stream_data(object_body(text_of(render(layout)), 4)); }

PdfImage gray_image() {
    PdfImage image;
    image.data = zlib_compress({0x00, 0x80, 0xFF, 0x40});
    image.width = 2;
    image.height = 2;
    image.gray = true;
    image.filter = FilterKind::Flate;
    image.bits = 8;
    return image;
}

// A 2 x 1 RGB picture with PNG row filters and a soft mask.
PdfImage rgb_image_with_mask() {
    PdfImage image;
    image.data = zlib_compress({0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF});  // filter byte, red, blue
    image.alpha = zlib_compress({0xFF, 0x40});
    image.width = 2;
    image.height = 1;
    image.gray = false;
    image.filter = FilterKind::FlatePng;
    image.alpha_filter = FilterKind::Flate;
    image.bits = 8;
    return image;
}

// One page holding every kind of item and a two-line note, with one picture.
LayoutRender every_item_layout() {
    LayoutRender layout = one_page(
        {
            Item{TextFrame{{"a(b)", "second", "third"}}, 10, 10, 80, 30},
            Item{Picture{0}, 100, 0, 50, 40},
            Item{Picture{}, 100, 50, 20, 10},
            Item{TableRegion{}, 0, 60, 100, 40},
            Item{LabelledFrame{"frame\nlabel"}, 150, 60, 40, 20.5},
        },
        200, 100);
    layout.pages[0].note = "first\r\nsecond\n";
    layout.images.push_back(gray_image());
    return layout;
}

// Writes the PDF to a temporary folder for the outside readers.
struct PdfFile {
    test::TempDir dir;
    std::filesystem::path path;
    explicit PdfFile(const std::vector<std::uint8_t>& pdf) : path(dir / "out.pdf") { test::write_file(path, pdf); }
};

// --- Exact bytes -----------------------------------------------------------

TEST(PdfRender, EmptyLayoutHasFiveObjectsAndTheNotesPage) {
    LayoutRender layout;
    layout.title = "Empty";
    const std::vector<std::uint8_t> pdf = render(layout);
    EXPECT_EQ(test::compare_golden("pdf_empty.pdf", pdf), "");

    const std::string text = text_of(pdf);
    EXPECT_EQ(text.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    EXPECT_EQ(object_body(text, 1), "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(object_body(text, 2), "<< /Type /Pages /Kids [5 0 R] /Count 1 >>");
    EXPECT_EQ(object_body(text, 3), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    EXPECT_EQ(object_body(text, 5),
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.00 792.00] /Resources << /Font << /F1 3 0 R >> >> "
              "/Contents 4 0 R >>");
    EXPECT_NE(text.find("xref\n0 6\n0000000000 65535 f \n"), std::string::npos);
    EXPECT_NE(text.find("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "%%EOF\n");

    // The notes page, written out by hand from its plan.
    const std::string expected_notes =
        "0 0 0 rg\nBT\n/F1 14 Tf\n1 0 0 1 54 740 Tm (Korvane - recovery notes) Tj\n/F1 10 Tf\n"
        "1 0 0 1 54 712.00 Tm (Document: Empty) Tj\n"
        "1 0 0 1 54 698.00 Tm (This PDF shows the pages the way Korvane could rebuild them:) Tj\n"
        "1 0 0 1 54 684.00 Tm (text frames and images at their recovered positions on correctly-sized pages.) Tj\n"
        "1 0 0 1 54 670.00 Tm () Tj\n"
        "1 0 0 1 54 656.00 Tm (Not reconstructed in this render \\(by design\\):) Tj\n"
        "1 0 0 1 54 642.00 Tm (  - WordArt, master-page artwork, colour schemes) Tj\n"
        "1 0 0 1 54 628.00 Tm (  - the visual layout of tables \\(their regions are shown, not their cells\\)) Tj\n"
        "1 0 0 1 54 614.00 Tm (  - shape fills and patterns \\(a picture used as a shape's pattern fill is listed, not "
        "drawn\\)) Tj\n"
        "1 0 0 1 54 600.00 Tm (  - print-fidelity typography \\(fonts/sizes approximate the flow\\)) Tj\n"
        "1 0 0 1 54 586.00 Tm () Tj\n"
        "1 0 0 1 54 572.00 Tm (Your original .pub file is untouched. Full detail is in the JSON report.) Tj\n"
        "ET\n";
    const std::string content_object = object_body(text, 4);
    EXPECT_EQ(content_object, "<< /Length " + std::to_string(expected_notes.size()) + " >>\nstream\n" + expected_notes +
                                  "\nendstream");
}

TEST(PdfRender, PageWithEveryItemKind) {
    const LayoutRender layout = every_item_layout();
    const std::vector<std::uint8_t> pdf = render(layout);
    EXPECT_EQ(test::compare_golden("pdf_every_item.pdf", pdf), "");

    const std::string text = text_of(pdf);
    // 4 the picture, 5 the page's content, 6 the page, 7 and 8 the notes page.
    EXPECT_EQ(object_body(text, 2), "<< /Type /Pages /Kids [6 0 R 8 0 R] /Count 2 >>");
    EXPECT_EQ(object_body(text, 6),
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200.00 100.00] /Resources << /Font << /F1 3 0 R >> "
              "/XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>");
    EXPECT_EQ(stream_data(object_body(text, 5)),
              "0.6 0.6 0.6 RG\n0.5 w\n"
              // text frame: top 90, bottom 60; the third line's baseline (54) is below the frame
              "10.00 60.00 80.00 30.00 re S\n0 0 0 rg\nBT\n/F1 10 Tf\n"
              "1 0 0 1 12.00 78.00 Tm (a\\(b\\)) Tj\n1 0 0 1 12.00 66.00 Tm (second) Tj\nET\n"
              // picture: stretched, no outline
              "q\n50.00 0 0 40.00 100.00 60.00 cm\n/Im0 Do\nQ\n"
              // picture frame without a picture: outline only
              "100.00 40.00 20.00 10.00 re S\n"
              "0.00 0.00 100.00 40.00 re S\n0.3 0.3 0.3 rg\nBT\n/F1 9 Tf\n"
              "1 0 0 1 2.00 20.00 Tm (table region - structure not reconstructed) Tj\nET\n"
              // labelled frame: "frame label" is 44.51 pt wide at 9 pt, more than
              // the 36 inside the frame, so it takes two lines, and its 20.5 pt
              // hold one: the outline alone rather than half the label
              "150.00 19.50 40.00 20.50 re S\n"
              // the note: last line on baseline 22, the one before 10 pt higher
              "0.35 0.35 0.35 rg\nBT\n/F1 8 Tf\n"
              "1 0 0 1 18.00 22.00 Tm (second) Tj\n1 0 0 1 18.00 32.00 Tm (first) Tj\nET\n");
}

TEST(PdfRender, RgbPictureWithSoftMask) {
    LayoutRender layout = one_page({Item{Picture{0}, 0, 0, 100, 50}});
    layout.images.push_back(rgb_image_with_mask());
    const std::vector<std::uint8_t> pdf = render(layout);
    EXPECT_EQ(test::compare_golden("pdf_soft_mask.pdf", pdf), "");

    const std::string text = text_of(pdf);
    const PdfImage& image = layout.images[0];
    EXPECT_EQ(object_body(text, 4),
              "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
              "/Filter /FlateDecode /Length " +
                  std::to_string(image.alpha->size()) + " >>\nstream\n" + text_of(*image.alpha) + "\nendstream");
    EXPECT_EQ(object_body(text, 5),
              "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
              "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns 2 >> "
              "/SMask 4 0 R /Length " +
                  std::to_string(image.data.size()) + " >>\nstream\n" + text_of(image.data) + "\nendstream");
    EXPECT_NE(object_body(text, 7).find("/XObject << /Im0 5 0 R >> >> /Contents 6 0 R"), std::string::npos);
    EXPECT_EQ(object_body(text, 2), "<< /Type /Pages /Kids [7 0 R 9 0 R] /Count 2 >>");
    EXPECT_NE(text.find("trailer\n<< /Size 10 /Root 1 0 R >>"), std::string::npos);
}

// A page's resources name only the pictures it draws: naming every picture
// of the file on every page would grow the file with pages times pictures.
TEST(PdfRender, EachPageNamesOnlyThePicturesItDraws) {
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::string resources;  // the page's XObject clause, empty for none
    };
    const Case cases[] = {
        {"draws both, one twice, out of order",
         {Item{Picture{1}, 0, 0, 10, 10}, Item{Picture{0}, 0, 0, 10, 10}, Item{Picture{1}, 20, 0, 10, 10}},
         " /XObject << /Im0 4 0 R /Im1 6 0 R >>"},
        {"draws the second only", {Item{Picture{1}, 0, 0, 10, 10}}, " /XObject << /Im1 6 0 R >>"},
        {"draws none", {Item{TextFrame{{"x"}}, 0, 0, 10, 20}, Item{Picture{}, 0, 0, 10, 10}}, ""},
        {"an index past the pictures names nothing", {Item{Picture{7}, 0, 0, 10, 10}}, ""},
    };
    LayoutRender layout;
    for (const Case& c : cases) layout.pages.push_back(Page{c.items, std::nullopt, 612, 792});
    layout.images = {gray_image(), rgb_image_with_mask()};
    const std::string text = text_of(render(layout));
    // 4 grey image, 5 mask, 6 RGB image, then a content stream and a page
    // object per page, then the notes page.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::size_t contents = 7 + 2 * i;
        EXPECT_EQ(object_body(text, contents + 1),
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.00 792.00] /Resources << /Font << /F1 3 0 R >>" +
                      cases[i].resources + " >> /Contents " + std::to_string(contents) + " 0 R >>");
    }
    EXPECT_EQ(object_body(text, 16).find("/XObject"), std::string::npos);  // the notes page
    EXPECT_EQ(object_body(text, 2), "<< /Type /Pages /Kids [8 0 R 10 0 R 12 0 R 14 0 R 16 0 R] /Count 5 >>");
    EXPECT_EQ(text_of(render(layout)), text);  // nothing varies between runs

    PdfFile file(render(layout));
    const test::CommandResult check = test::run_command({"qpdf", "--check", file.path.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(PdfRender, CrossReferenceOffsetsPointAtTheirObjects) {
    const std::string text = text_of(render(every_item_layout()));
    const std::size_t xref = text.rfind("\nxref\n") + 1;
    const std::string tail = text.substr(text.rfind("startxref\n") + 10);
    EXPECT_EQ(std::stoul(tail), xref);
    const std::size_t entries = xref + std::string("xref\n0 9\n").size() + 20;
    for (std::size_t n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const std::string entry = text.substr(entries + (n - 1) * 20, 20);
        EXPECT_EQ(entry.substr(10), " 00000 n \n");
        const std::size_t offset = std::stoul(entry.substr(0, 10));
        EXPECT_EQ(text.compare(offset, std::to_string(n).size() + 7, std::to_string(n) + " 0 obj\n"), 0);
    }
}

// --- Drawing rules ---------------------------------------------------------

TEST(PdfRender, TextFrameLineCapacity) {
    struct Case {
        const char* name;
        double height;
        std::size_t expected;
    };
    const Case cases[] = {
        {"shorter than a line", 11.99, 0},
        {"one line", 12, 1},
        {"just short of three", 35.999, 2},
        {"three", 36, 3},
        {"zero", 0, 0},
        {"negative", -24, 0},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
        {"infinite is capped, not undefined", std::numeric_limits<double>::infinity(), 1000000000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(korvane::pdf::text_frame_line_capacity(c.height), c.expected);
    }
}

TEST(PdfRender, TextFrameLines) {
    struct Case {
        const char* name;
        double h;
        std::size_t line_count;
        std::size_t expected_shown;
    };
    const Case cases[] = {
        {"shorter than a line", 11.99, 3, 0},
        {"exactly one line", 12, 3, 1},
        {"30 pt shows two of five", 30, 5, 2},
        {"36 pt shows three", 36, 5, 3},
        {"tall frame shows all", 500, 5, 5},
        {"no lines", 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < c.line_count; ++i) lines.push_back("line" + std::to_string(i));
        const std::string content = first_page_content(one_page({Item{TextFrame{lines}, 0, 0, 100, c.h}}));
        EXPECT_EQ(count_of(content, " Tj\n"), c.expected_shown);
        EXPECT_NE(content.find("0 0 0 rg\nBT\n/F1 10 Tf\n"), std::string::npos);
        if (c.expected_shown == 0) {
            EXPECT_NE(content.find("/F1 10 Tf\nET\n"), std::string::npos);
        }
    }
    // The baseline drops 12 pt per line, starting 12 pt below the frame's top.
    const std::string content = first_page_content(one_page({Item{TextFrame{{"a", "b"}}, 5, 100, 100, 50}}));
    EXPECT_NE(content.find("1 0 0 1 7.00 680.00 Tm (a) Tj\n1 0 0 1 7.00 668.00 Tm (b) Tj\n"), std::string::npos);
}

TEST(PdfRender, NumbersAndEscaping) {
    struct NumberCase {
        double value;
        const char* expected;
    };
    const NumberCase numbers[] = {
        {612, "612.00"},
        {0.5, "0.50"},
        {595.3, "595.30"},
        {841.9, "841.90"},
        {-3.25, "-3.25"},
        {-0.001, "-0.00"},
        {-0.0, "-0.00"},
        {1e7, "10000000.00"},
        {1.005, "1.00"},  // 1.005 is stored as 1.00499999...
        {0.125, "0.12"},  // exact halves go to the even digit
        {0.375, "0.38"},
        {std::numeric_limits<double>::quiet_NaN(), "0.00"},
        {std::numeric_limits<double>::infinity(), "0.00"},
        {-std::numeric_limits<double>::infinity(), "0.00"},
    };
    for (const NumberCase& c : numbers) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(korvane::pdf::detail::fixed2(c.value), c.expected);
    }
    EXPECT_EQ(korvane::pdf::detail::fixed2(1e300).size(), 304u);  // no exponent

    struct TextCase {
        const char* name;
        std::string input;
        std::string expected;
    };
    const TextCase texts[] = {
        {"parentheses", "a(b)", "a\\(b\\)"},
        {"backslash", "c:\\x", "c:\\\\x"},
        {"tab and line feed", "a\tb\nc", "a b c"},
        {"CR LF is two spaces", "a\r\nb", "a  b"},
        {"Latin-1 letter as octal", "caf\xC3\xA9", "caf\\351"},
        {"digit after an escape stays a digit", "\xC3\xA9" "1", "\\3511"},
        {"curly apostrophe", "It\xE2\x80\x99s", "It\\222s"},
        {"en dash", "2002\xE2\x80\x93" "2019", "2002\\2262019"},
        {"euro sign", "\xE2\x82\xAC" "5", "\\2005"},
        {"no-break space and y diaeresis", "\xC2\xA0\xC3\xBF", "\\240\\377"},
        {"Y diaeresis from 0x9F", "\xC5\xB8", "\\237"},
        {"C1 control is no WinAnsi character", "a\xC2\x85" "b", "a b"},
        {"Greek letter outside WinAnsi", "\xCE\xB1", " "},
        {"four-byte character", "x\xF0\x9F\x98\x80y", "x y"},
        {"DEL", "a\x7F", "a "},
        {"printable ASCII kept", " ~!'\"", " ~!'\""},
        {"lone continuation byte", "a\x80z", "a z"},
        {"truncated sequence", "a\xE2\x82", "a "},
        {"overlong form", "\xC0\xAF", "  "},
        {"surrogate in UTF-8", "\xED\xA0\x80", "   "},
        {"empty", "", ""},
    };
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(korvane::pdf::detail::escape_pdf_text(c.input), c.expected);
    }

    EXPECT_EQ(korvane::pdf::detail::image_filter_clause(FilterKind::Dct, 3, 8, 10), "/Filter /DCTDecode");
    EXPECT_EQ(korvane::pdf::detail::image_filter_clause(FilterKind::Flate, 3, 8, 10), "/Filter /FlateDecode");
    EXPECT_EQ(korvane::pdf::detail::image_filter_clause(FilterKind::FlatePng, 1, 4, 17),
              "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 1 /BitsPerComponent 4 /Columns 17 >>");

    // A page of 595.3 x 841.9 points.
    const std::string text = text_of(render(one_page({}, 595.3, 841.9)));
    EXPECT_NE(object_body(text, 5).find("/MediaBox [0 0 595.30 841.90]"), std::string::npos);
}

TEST(PdfRender, DamagedValuesStillGiveAValidFile) {
    // A picture index past the picture list, and a NaN position: the frame is
    // an outline, the number is 0.00.
    LayoutRender layout = one_page({
        Item{Picture{7}, 10, 20, 30, 40},
        Item{TableRegion{}, std::numeric_limits<double>::quiet_NaN(), 0, 10, 10},
    });
    layout.pages[0].note = "bad \xFF byte";
    const std::vector<std::uint8_t> pdf = render(layout);
    const std::string content = stream_data(object_body(text_of(pdf), 4));
    EXPECT_NE(content.find("10.00 732.00 30.00 40.00 re S\n"), std::string::npos);
    EXPECT_EQ(content.find("/Im7"), std::string::npos);
    EXPECT_NE(content.find("0.00 782.00 10.00 10.00 re S\n"), std::string::npos);
    EXPECT_EQ(content.find("nan"), std::string::npos);
    EXPECT_NE(content.find("(bad   byte)"), std::string::npos);

    PdfFile file(pdf);
    const test::CommandResult check = test::run_command({"qpdf", "--check", file.path.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(PdfRender, NoteLines) {
    struct Case {
        const char* name;
        std::string note;
        std::vector<std::string> expected;  // in the order written: last line first
    };
    const Case cases[] = {
        {"CR LF then LF", "first\r\nsecond\n", {"22.00 Tm (second)", "32.00 Tm (first)"}},
        {"no final break", "one\ntwo", {"22.00 Tm (two)", "32.00 Tm (one)"}},
        {"empty middle line", "a\n\nb", {"22.00 Tm (b)", "32.00 Tm ()", "42.00 Tm (a)"}},
        {"lone CR stays a space", "a\rb", {"22.00 Tm (a b)"}},
        {"empty note", "", {}},
        {"only a break", "\n", {"22.00 Tm ()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutRender layout = one_page({});
        layout.pages[0].note = c.note;
        std::string expected = "0.6 0.6 0.6 RG\n0.5 w\n0.35 0.35 0.35 rg\nBT\n/F1 8 Tf\n";
        for (const std::string& line : c.expected) expected += "1 0 0 1 18.00 " + line + " Tj\n";
        expected += "ET\n";
        EXPECT_EQ(first_page_content(layout), expected);
    }
}

// --- Notes pages -----------------------------------------------------------

struct NotesPages {
    std::vector<std::string> contents;
};

// The contents of the notes pages of a layout without layout pages.
NotesPages notes_of(std::size_t unplaced, std::size_t undrawn) {
    LayoutRender layout;
    for (std::size_t i = 0; i < unplaced; ++i) layout.unplaced.push_back("frame " + std::to_string(i));
    for (std::size_t i = 0; i < undrawn; ++i) layout.undrawn.push_back("picture " + std::to_string(i));
    const std::string text = text_of(render(layout));
    NotesPages notes;
    for (std::size_t n = 4;; n += 2) {
        const std::string body = object_body(text, n);
        if (body.rfind("<< /Length", 0) != 0) break;
        notes.contents.push_back(stream_data(body));
    }
    return notes;
}

// Every entry of both lists is shown, on as many notes pages as they take:
// the report only counts them, so a list cut short would lose entries.
TEST(PdfRender, NotesPagesShowEveryEntry) {
    struct Case {
        const char* name;
        std::size_t unplaced, undrawn;
        std::vector<std::array<std::size_t, 2>> pages;  // per notes page: unplaced entries, undrawn entries
    };
    const Case cases[] = {
        {"36 entries fit the first page", 36, 0, {{36, 0}}},
        {"the 37th continues", 37, 0, {{36, 0}, {1, 0}}},
        {"second list alone starts as high", 0, 37, {{0, 36}, {0, 1}}},
        {"second list shares the page, then continues", 10, 45, {{10, 24}, {0, 21}}},
        {"second list gets one entry there", 33, 3, {{33, 1}, {0, 2}}},
        {"second list with no room for its first entry moves", 34, 3, {{34, 0}, {0, 3}}},
        {"both long: 47 entries on each further page", 100, 100, {{36, 0}, {47, 0}, {17, 28}, {0, 47}, {0, 25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NotesPages notes = notes_of(c.unplaced, c.undrawn);
        ASSERT_EQ(notes.contents.size(), c.pages.size());
        std::string all;
        for (std::size_t p = 0; p < c.pages.size(); ++p) {
            SCOPED_TRACE(p);
            const std::string& content = notes.contents[p];
            all += content;
            EXPECT_EQ(count_of(content, "Tm (  - frame "), c.pages[p][0]);
            EXPECT_EQ(count_of(content, "Tm (  - picture "), c.pages[p][1]);
            EXPECT_EQ(content.find("more listed"), std::string::npos);
            EXPECT_EQ(content.substr(content.size() - 3), "ET\n");
            if (p > 0) {
                EXPECT_EQ(content.find("0 0 0 rg\nBT\n/F1 14 Tf\n1 0 0 1 54 740 Tm (Korvane - recovery notes "
                                       "\\(continued\\)) Tj\n/F1 10 Tf\n1 0 0 1 54 712.00 Tm ("),
                          0u);
            }
            // No entry below the list floor, no line below the bottom margin.
            for (std::size_t pos = content.find("1 0 0 1 54 "); pos != std::string::npos;
                 pos = content.find("1 0 0 1 54 ", pos + 1)) {
                const double y = std::stod(content.substr(pos + 11));
                EXPECT_GE(y, 18.0);
                if (content.compare(content.find("Tm (", pos) + 4, 4, "  - ") == 0) {
                    EXPECT_GE(y, 60.0);
                }
            }
        }
        // Every entry once, in order.
        std::size_t from = 0;
        for (std::size_t i = 0; i < c.unplaced; ++i) {
            from = all.find("Tm (  - frame " + std::to_string(i) + ") Tj\n", from);
            ASSERT_NE(from, std::string::npos) << i;
        }
        for (std::size_t i = 0; i < c.undrawn; ++i) {
            from = all.find("Tm (  - picture " + std::to_string(i) + ") Tj\n", from);
            ASSERT_NE(from, std::string::npos) << i;
        }
        EXPECT_EQ(count_of(notes.contents.back(), "Full detail is in the JSON report."), 1u);
    }

    // The first list directly after the fixed lines starts at 558 and ends
    // at 68; the closing lines follow the last entry.
    const NotesPages full = notes_of(36, 0);
    EXPECT_NE(full.contents[0].find("1 0 0 1 54 572.00 Tm (Recovered but could not be placed on a page \\(listed, "
                                    "never dropped\\):) Tj\n1 0 0 1 54 558.00 Tm (  - frame 0) Tj\n"),
              std::string::npos);
    EXPECT_NE(full.contents[0].find("1 0 0 1 54 68.00 Tm (  - frame 35) Tj\n"
                                    "1 0 0 1 54 54.00 Tm () Tj\n"
                                    "1 0 0 1 54 40.00 Tm (Your original .pub file is untouched."),
              std::string::npos);
    const NotesPages moved = notes_of(34, 3);
    EXPECT_NE(moved.contents[1].find("/F1 10 Tf\n1 0 0 1 54 712.00 Tm () Tj\n1 0 0 1 54 698.00 Tm (Pictures found"),
              std::string::npos);
}

// The undrawn list's heading claims a file beside the PDF only for the
// pictures a file holds: by the count of entries no file holds, each one is
// saved, some are (how many), or none is.
TEST(PdfRender, UndrawnHeadingClaimsOnlyTheSavedFiles) {
    struct Case {
        const char* name;
        std::size_t undrawn, unsaved;
        std::string heading;
    };
    const Case cases[] = {
        {"all saved", 3, 0, "Pictures found but not drawn into this PDF \\(each is saved beside it as a file\\):"},
        {"some saved", 3, 1, "Pictures found but not drawn into this PDF \\(2 of them saved beside it as files\\):"},
        {"one saved", 2, 1, "Pictures found but not drawn into this PDF \\(1 of them saved beside it as files\\):"},
        {"none saved", 2, 2, "Pictures found but not drawn into this PDF \\(none of them could be saved as a file\\):"},
        {"a count past the list is all of it", 2, 5,
         "Pictures found but not drawn into this PDF \\(none of them could be saved as a file\\):"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutRender layout;
        for (std::size_t i = 0; i < c.undrawn; ++i) layout.undrawn.push_back("picture " + std::to_string(i));
        layout.unsaved_undrawn_pictures = c.unsaved;
        const std::vector<std::string> contents = notes_page_contents(layout);
        ASSERT_EQ(contents.size(), 1u);
        EXPECT_NE(contents[0].find("Tm (" + c.heading + ") Tj\n"), std::string::npos) << contents[0];
        EXPECT_EQ(count_of(contents[0], "Pictures found"), 1u);
    }
}

// A PDF without layout pages opens its notes with its own line, wrapped like
// any notes line, where a layout PDF says what its pages show. It renders
// no page, so the lines on what the render does not reconstruct (table
// regions, the flow of fonts) are left out; the lists and the closing line
// are the same.
TEST(PdfRender, NotesOpenWithTheCallersLine) {
    LayoutRender layout;
    layout.title = "T";
    layout.unplaced = {"frame 0"};
    const std::string opening = "No page here. " + std::string(60, 'w') + " " + std::string(60, 'v');
    const std::vector<std::string> own = notes_page_contents(layout, opening);
    const std::vector<std::string> render_notes = notes_page_contents(layout);
    ASSERT_EQ(own.size(), 1u);
    ASSERT_EQ(render_notes.size(), 1u);
    EXPECT_EQ(own[0].find("This PDF shows"), std::string::npos);
    for (const char* about_the_render : {"Not reconstructed in this render", "regions", "flow"})
        EXPECT_EQ(own[0].find(about_the_render), std::string::npos) << about_the_render;
    EXPECT_EQ(own[0].substr(own[0].find("1 0 0 1 54 712.00")),
              "1 0 0 1 54 712.00 Tm (Document: T) Tj\n"
              "1 0 0 1 54 698.00 Tm (No page here. " + std::string(60, 'w') + ") Tj\n"
              "1 0 0 1 54 684.00 Tm (    " + std::string(60, 'v') + ") Tj\n"
              "1 0 0 1 54 670.00 Tm () Tj\n"
              "1 0 0 1 54 656.00 Tm (Recovered but could not be placed on a page \\(listed, never dropped\\):) Tj\n"
              "1 0 0 1 54 642.00 Tm (  - frame 0) Tj\n"
              "1 0 0 1 54 628.00 Tm () Tj\n"
              "1 0 0 1 54 614.00 Tm (Your original .pub file is untouched. Full detail is in the JSON report.) Tj\nET\n");
    // The layout PDF's notes say what its render leaves out before the lists.
    EXPECT_NE(render_notes[0].find("1 0 0 1 54 656.00 Tm (Not reconstructed in this render \\(by design\\):) Tj\n"),
              std::string::npos);
}

// A notes line longer than the page's text width wraps, so no line runs off
// the page's right edge, and an entry stays whole on one page.
TEST(PdfRender, NotesPageLinesWrapWholeEntriesOnAPage) {
    LayoutRender layout;
    layout.title = "A title long enough to wrap: " + std::string(60, 'x') + " " + std::string(60, 'y');
    for (std::size_t i = 0; i < 60; ++i) {
        std::string entry = "picture " + std::to_string(i) + " (PNG):";
        for (int word = 0; word < 40; ++word) entry += " word" + std::to_string(word);
        layout.undrawn.push_back(entry + " end" + std::to_string(i));
    }
    const std::string text = text_of(render(layout));
    std::size_t entries = 0;
    for (std::size_t n = 4;; n += 2) {
        const std::string body = object_body(text, n);
        if (body.rfind("<< /Length", 0) != 0) break;
        SCOPED_TRACE(n);
        const std::string content = stream_data(body);
        // Each entry starts and ends on the same page.
        EXPECT_EQ(count_of(content, "Tm (  - picture "), count_of(content, " end"));
        entries += count_of(content, "Tm (  - picture ");
        // Continuation lines are indented.
        EXPECT_NE(content.find("Tm (    word"), std::string::npos);
    }
    EXPECT_EQ(entries, 60u);
    EXPECT_NE(text.find("Tm (Document: A title long enough to wrap: " + std::string(60, 'x') + ") Tj\n1 0 0 1 54 698.00 Tm (    " +
                        std::string(60, 'y') + ") Tj\n"),
              std::string::npos);
}

TEST(PdfRender, WrapText) {
    using korvane::pdf::detail::text_width;
    using korvane::pdf::detail::wrap_text;
    const auto width_of = [&](const char* text) { return text_width(text, 10) + 0.001; };
    struct Case {
        const char* name;
        std::string text;
        double width;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"fits", "aaa bbb", 100, {"aaa bbb"}},
        {"breaks after the last word that fits", "aaa bbb ccc", width_of("aaa bbb c"), {"aaa bbb", "    ccc"}},
        {"a space past the edge is the break", "aaa bbb ccc", width_of("aaa bbb"), {"aaa bbb", "    ccc"}},
        {"the spaces at a break are dropped", "aaa   bbb", width_of("    bbb"), {"aaa", "    bbb"}},
        {"a word longer than a line is cut, indent counted", "aaaaaaaaaa", width_of("aaaa"),
         {"aaaa", "    aa", "    aa", "    aa"}},
        {"leading spaces kept", "  - aaa bbb", width_of("  - aaa"), {"  - aaa", "    bbb"}},
        {"trailing spaces make no line", "aaa      ", width_of("aaa"), {"aaa"}},
        {"empty", "", 100, {""}},
        {"narrower than a character: one each", "ab", 1, {"a", "    b"}},
        {"wide letters by their own widths", "\xC3\x86\xC3\x86 \xC3\x86\xC3\x86", width_of("\xC3\x86\xC3\x86 \xC3\x86"),
         {"\xC3\x86\xC3\x86", "    \xC3\x86\xC3\x86"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrap_text(c.text, 10, c.width, "    "), c.expected);
    }
    EXPECT_DOUBLE_EQ(text_width("Wi\xC3\xA9", 10), 9.44 + 2.22 + 5.56);
    EXPECT_DOUBLE_EQ(text_width("\xCE\xB1", 10), 2.78);  // outside WinAnsi: drawn as a space
}

// A paragraph broken for a text frame: the frame's width less 2 pt on each
// side, Helvetica at 10 pt; each line starts where the one before left off.
TEST(PdfRender, ParagraphsBrokenForTextFrames) {
    using korvane::pdf::detail::text_width;
    using korvane::pdf::next_text_frame_line;
    using korvane::pdf::text_frame_line_fits;
    // The frame whose inner width is exactly `text` (plus 0.001 pt).
    const auto frame_for = [&](const char* text) { return text_width(text, 10) + 4 + 0.001; };
    const auto lines_of = [&](const std::string& paragraph, double frame_width) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        do {
            const auto span = next_text_frame_line(paragraph, start, frame_width);
            lines.push_back(paragraph.substr(start, span.end - start));
            if (!paragraph.empty()) {
                EXPECT_GT(span.next, start) << "no progress";
            }
            EXPECT_GE(span.next, span.end);
            start = span.next;
        } while (start < paragraph.size() && lines.size() < 100);
        return lines;
    };
    struct Case {
        const char* name;
        std::string paragraph;
        double frame_width;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"fits", "aaa bbb", 100, {"aaa bbb"}},
        {"breaks after the last word that fits", "aaa bbb ccc", frame_for("aaa bbb c"), {"aaa bbb", "ccc"}},
        {"exactly the inner width fits", "aaa bbb ccc", frame_for("aaa bbb"), {"aaa bbb", "ccc"}},
        {"the 2 pt insets count", "aaa bbb ccc", frame_for("aaa bbb") - 0.002, {"aaa", "bbb ccc"}},
        {"the spaces at a break belong to no line", "aaa    bbb", frame_for("aaa"), {"aaa", "bbb"}},
        {"a word wider than a line is broken between characters", "aaaaaaaaaa bb", frame_for("aaaa"),
         {"aaaa", "aaaa", "aa", "bb"}},
        {"leading spaces stay on the first line", "  aaa bbb", frame_for("  aaa"), {"  aaa", "bbb"}},
        {"accented letters by their own widths", "\xC3\x86\xC3\x86 \xC3\x86\xC3\x86",
         frame_for("\xC3\x86\xC3\x86 \xC3\x86"), {"\xC3\x86\xC3\x86", "\xC3\x86\xC3\x86"}},
        {"an empty paragraph is one empty line", "", 100, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = lines_of(c.paragraph, c.frame_width);
        EXPECT_EQ(lines, c.expected);
        for (const auto& line : lines) EXPECT_TRUE(text_frame_line_fits(line, c.frame_width)) << line;
    }

    // A frame narrower than one character still moves on, one character a
    // line, and says that the line does not fit.
    EXPECT_EQ(lines_of("WW", 8), (std::vector<std::string>{"W", "W"}));
    EXPECT_FALSE(text_frame_line_fits("W", 8));    // 9.44 pt in 4
    EXPECT_TRUE(text_frame_line_fits("W", 13.44));  // exactly
    // An empty line needs a frame of the two insets.
    EXPECT_TRUE(text_frame_line_fits("", 4));
    EXPECT_FALSE(text_frame_line_fits("", 3.99));
    EXPECT_FALSE(text_frame_line_fits("", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_DOUBLE_EQ(korvane::pdf::text_frame_line_width(80), 76);
}

// A frame's caption is broken to the frame's width like text frame lines,
// centred on the half height 12 pt apart. It is drawn whole or not at all:
// a caption cut to its first lines, or with a word broken inside, reads as
// fragments ("fr", "frame -") that look like the document's own text.
TEST(PdfRender, CaptionsAreWholeInsideTheirFramesOrLeftOut) {
    using korvane::pdf::detail::text_width;
    const std::string caption = "frame - contents not decoded";  // 117.06 pt at 9 pt
    const auto block = [](const std::vector<std::pair<std::string, std::string>>& lines) {
        std::string out = "0.3 0.3 0.3 rg\nBT\n/F1 9 Tf\n";
        for (const auto& [baseline, text] : lines) out += "1 0 0 1 12.00 " + baseline + " Tm (" + text + ") Tj\n";
        return out + "ET\n";
    };
    struct Case {
        const char* name;
        double w, h;
        std::string text_block;  // after the outline; empty for none
    };
    const Case cases[] = {
        {"wide enough: one line on the half height", 125, 40, block({{"80.00", caption}})},
        {"narrow: two lines centred", 90, 40, block({{"86.00", "frame - contents not"}, {"74.00", "decoded"}})},
        {"narrower: four lines, the height holds four", 40, 48,
         block({{"98.00", "frame -"}, {"86.00", "contents"}, {"74.00", "not"}, {"62.00", "decoded"}})},
        {"narrower: four lines, the height holds three: the outline alone", 40, 36, ""},
        {"a word wider than the line (\"decoded\", 34.52 pt, in 34.50): the outline alone", 38.5, 120, ""},
        {"the widest word just fits", 38.53, 48,
         block({{"98.00", "frame -"}, {"86.00", "contents"}, {"74.00", "not"}, {"62.00", "decoded"}})},
        {"the height of exactly one line", 125, 12, block({{"80.00", caption}})},
        {"lower than one line: the outline alone", 125, 11.9, ""},
        {"narrower than a character: the outline alone", 8, 40, ""},
        {"narrower than the insets: the outline alone", 3, 40, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame's half height lies 80 pt above the page's lower edge.
        const double y = 200 - 80 - c.h / 2;
        const LayoutRender layout = one_page({Item{LabelledFrame{caption}, 10, y, c.w, c.h}}, 300, 200);
        std::string outline = korvane::pdf::detail::fixed2(10) + " " + korvane::pdf::detail::fixed2(80 - c.h / 2) + " " +
                              korvane::pdf::detail::fixed2(c.w) + " " + korvane::pdf::detail::fixed2(c.h) + " re S\n";
        EXPECT_EQ(first_page_content(layout), "0.6 0.6 0.6 RG\n0.5 w\n" + outline + c.text_block);
        // The layout asks the same rule to count the captions it draws.
        EXPECT_EQ(korvane::pdf::labelled_frame_lines(caption, c.w, c.h).empty(), c.text_block.empty());
    }
    // A line break in the label is a space like any other.
    EXPECT_EQ(korvane::pdf::labelled_frame_lines("frame -\ncontents", 125, 12),
              (std::vector<std::string>{"frame -\ncontents"}));
    EXPECT_DOUBLE_EQ(text_width("decoded", 9), 34.524);
    // The widths the cases rest on: 121 pt and 86 pt between the insets.
    EXPECT_LE(text_width(caption, 9), 121);
    EXPECT_GT(text_width(caption, 9), 116);
    EXPECT_LE(text_width("frame - contents not", 9), 86);
}

// A label is drawn only where none of its lines crosses a line a text frame
// draws on the page, or a label drawn before it; frames on one rectangle with
// the same label share one. Text is never moved or left out for a label.
// The page is 300 x 200; the text frame's lines have their baselines at 178,
// 166, 154, ... (12 pt apart from 12 pt below its top), and a one-line
// label sits on its frame's half height.
TEST(PdfRender, LabelsNeverCrossAWord) {
    const std::string caption = "frame - contents not decoded";  // one line in a frame 125 pt wide
    const auto text = [](std::vector<std::string> lines, double x, double y, double w, double h) {
        return Item{TextFrame{std::move(lines)}, x, y, w, h};
    };
    // A label frame 125 x 24 whose caption sits on the baseline 200 - y - 12.
    const auto label = [&](double x, double y, std::string label_text = "") {
        return Item{LabelledFrame{label_text.empty() ? caption : label_text}, x, y, 125, 24};
    };
    const std::vector<std::string> eight = {"Alpha one", "Alpha two", "Alpha three", "Alpha four",
                                            "Alpha five", "Alpha six", "Alpha seven", "Alpha eight"};
    using S = LabelShown;
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<LabelShown> expected;
    };
    const Case cases[] = {
        {"over a line of text", {text(eight, 10, 10, 200, 100), label(20, 34)}, {S::NotLabelled, S::OutlineOnly}},
        {"over a text frame listed after it", {label(20, 34), text(eight, 10, 10, 200, 100)},
         {S::OutlineOnly, S::NotLabelled}},
        {"inside a text frame, below its last line", {text({"Alpha one", "Alpha two"}, 10, 10, 200, 100), label(20, 58)},
         {S::NotLabelled, S::Drawn}},
        {"beside a short line", {text({"Hi", "Hi", "Hi"}, 10, 10, 200, 100), label(40, 34)}, {S::NotLabelled, S::Drawn}},
        {"over a line of spaces", {text({"", "    ", "    "}, 10, 10, 200, 100), label(20, 34)},
         {S::NotLabelled, S::Drawn}},
        {"over lines past the text frame's height: they are not drawn",
         {text(eight, 10, 10, 200, 20), label(20, 34)}, {S::NotLabelled, S::Drawn}},
        {"crossing a label drawn before it", {label(20, 34), label(60, 38)}, {S::Drawn, S::OutlineOnly}},
        {"a label's height apart", {label(20, 34), label(20, 46)}, {S::Drawn, S::Drawn}},
        {"four frames on one rectangle", {label(20, 34), label(20, 34), label(20, 34), label(20, 34)},
         {S::Drawn, S::Shared, S::Shared, S::Shared}},
        {"one rectangle, another label", {label(20, 34), label(20, 34, "another label")}, {S::Drawn, S::OutlineOnly}},
        {"the same label, a rectangle one point wider",
         {label(20, 34), Item{LabelledFrame{caption}, 20, 34, 126, 24}}, {S::Drawn, S::OutlineOnly}},
        {"sharing only a label that is drawn",
         {text(eight, 10, 10, 200, 100), label(20, 34), label(20, 34)},
         {S::NotLabelled, S::OutlineOnly, S::OutlineOnly}},
        {"too small for the label", {Item{LabelledFrame{caption}, 20, 34, 60, 11}}, {S::OutlineOnly}},
        {"other items", {Item{Picture{}, 20, 34, 125, 24}, Item{TableRegion{}, 20, 34, 125, 24}, label(20, 34)},
         {S::NotLabelled, S::NotLabelled, S::Drawn}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LayoutRender layout = one_page(c.items, 300, 200);
        const auto shown = korvane::pdf::labels_shown(layout);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], c.expected);
        // The page draws each label said to be drawn, and every text line
        // that fits its frame.
        const std::string content = first_page_content(layout);
        std::size_t drawn_lines = 0;  // of text frames and table regions
        for (const Item& item : c.items) {
            if (const auto* lines = std::get_if<TextFrame>(&item.kind)) {
                const std::size_t fit = std::min(lines->lines.size(), korvane::pdf::text_frame_line_capacity(item.h));
                for (std::size_t i = 0; i < fit; ++i)
                    EXPECT_NE(content.find("(" + lines->lines[i] + ") Tj"), std::string::npos) << lines->lines[i];
                drawn_lines += fit;
            }
            if (std::holds_alternative<TableRegion>(item.kind)) ++drawn_lines;
        }
        const auto drawn = static_cast<std::size_t>(std::count(c.expected.begin(), c.expected.end(), S::Drawn));
        EXPECT_EQ(count_of(content, " Tm ("), drawn_lines + drawn);
        // One outline per item but a picture with its picture.
        EXPECT_EQ(count_of(content, " re S\n"), c.items.size());
    }
}

// Labels and text frames strewn over a page, many of them overlapping: read
// back by poppler, no word of a label overlaps a word of the text or of
// another label, and every word of the text is there, once.
TEST(PdfRender, PopplerFindsNoLabelOverAWord) {
    std::vector<Item> items;
    std::vector<std::string> text_words;
    std::uint32_t seed = 12345;
    const auto next = [&](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) % below);
    };
    for (int i = 0; i < 60; ++i) {
        const double x = next(450), y = next(650);
        if (i % 3 == 0) {
            std::vector<std::string> lines;
            for (int l = 0; l < 4; ++l) {
                const std::string word = "w" + std::to_string(i) + "x" + std::to_string(l);
                lines.push_back(word + " " + word + "b");
                text_words.push_back(word);
                text_words.push_back(word + "b");
            }
            items.push_back(Item{TextFrame{lines}, x, y, 150, 60});
        } else {
            items.push_back(Item{LabelledFrame{"frame - contents not decoded"}, x, y, 40 + next(160), 12 + next(80)});
        }
    }
    // Four frames on one rectangle.
    for (int i = 0; i < 4; ++i) items.push_back(Item{LabelledFrame{"frame - contents not decoded"}, 30, 700, 130, 40});
    const LayoutRender layout = one_page(items);
    const auto shown = korvane::pdf::labels_shown(layout);
    ASSERT_EQ(shown.size(), 1u);
    const auto drawn = std::count(shown[0].begin(), shown[0].end(), LabelShown::Drawn);
    EXPECT_GT(drawn, 3);  // the page is busy, but not everywhere
    EXPECT_GT(std::count(shown[0].begin(), shown[0].end(), LabelShown::OutlineOnly), 3);
    EXPECT_EQ(std::count(shown[0].begin(), shown[0].end(), LabelShown::Shared), 3);

    PdfFile file(render(layout));
    const auto read = test::label_and_text_words(file.path, 1, "frame - contents not decoded", "w");
    // Each label drawn has one "decoded".
    EXPECT_EQ(std::count_if(read.label.begin(), read.label.end(), [](const auto& w) { return w.text == "decoded"; }),
              drawn);
    std::sort(text_words.begin(), text_words.end());
    EXPECT_EQ(read.text_sorted, text_words);
    EXPECT_EQ(test::words_laid_over(read.label, read.text), std::vector<std::string>{});
}

// The checks of labels against the lines of their page are bounded for the
// whole document: past limits::pdf_max_label_line_checks comparisons a label
// that needs one more shows its outline alone, never a label that was not
// checked. 4,096 one-line text frames in one band, and 4,096 labels to the
// right of them in that band: the k-th label is compared with 4,096 + k - 1
// lines. On a second page, a label with no line near it needs no
// comparison and is drawn; one beside a line is not.
TEST(PdfRender, LabelChecksPastTheLimitLeaveTheLabelsOut) {
    std::vector<Item> items;
    for (int i = 0; i < 4096; ++i) items.push_back(Item{TextFrame{{"w"}}, 10.0 * i, 10, 10, 12});
    const double right_of_text = 10.0 * 4096 + 10;
    for (int i = 0; i < 4096; ++i)
        items.push_back(Item{LabelledFrame{"label"}, right_of_text + 40.0 * i, 10, 30, 12});
    LayoutRender layout = one_page(items);
    layout.pages.push_back(Page{{Item{TextFrame{{"w"}}, 10, 10, 10, 12}, Item{LabelledFrame{"label"}, 40, 10, 30, 12},
                                 Item{LabelledFrame{"label"}, 40, 300, 30, 12}},
                                std::nullopt, 612, 792});
    const auto shown = korvane::pdf::labels_shown(layout);
    ASSERT_EQ(shown.size(), 2u);
    std::size_t first_left_out = shown[0].size();
    for (std::size_t i = 4096; i < shown[0].size(); ++i) {
        if (shown[0][i] != LabelShown::Drawn && first_left_out == shown[0].size()) first_left_out = i;
        if (first_left_out == shown[0].size()) EXPECT_EQ(shown[0][i], LabelShown::Drawn) << i;
        else EXPECT_EQ(shown[0][i], LabelShown::Unchecked) << i;
    }
    EXPECT_EQ(shown[1], (std::vector<LabelShown>{LabelShown::NotLabelled, LabelShown::Unchecked, LabelShown::Drawn}));
    // k labels cost 4,096 k + k (k - 1) / 2 comparisons: 2,998 fit in
    // 16,777,216 (16,772,311), 2,999 do not (16,779,405).
    static_assert(korvane::limits::pdf_max_label_line_checks == 16777216);
    EXPECT_EQ(first_left_out - 4096, 2998u);
}

// --- Real readers ----------------------------------------------------------

TEST(PdfRender, PopplerAndQpdfReadTheFile) {
    test::TempDir dir;
    // A real JPEG made by PIL, embedded as it is.
    const std::filesystem::path jpeg_path = dir / "photo.jpg";
    const test::CommandResult made = test::run_python(
        "import sys\nfrom PIL import Image\n"
        "im = Image.new('RGB', (16, 8))\n"
        "for x in range(16):\n"
        "    for y in range(8): im.putpixel((x, y), (x * 16, y * 32, 128))\n"
        "im.save(sys.argv[1], 'JPEG', quality=90)\n",
        {jpeg_path.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    PdfImage jpeg;
    jpeg.data = test::read_file(jpeg_path);
    jpeg.width = 16;
    jpeg.height = 8;
    jpeg.filter = FilterKind::Dct;
    jpeg.bits = 8;

    LayoutRender layout = every_item_layout();  // page 1: 200 x 100, grey picture
    layout.title = "Caf\xC3\xA9 (draft)";
    layout.images.push_back(rgb_image_with_mask());
    layout.images.push_back(jpeg);
    layout.pages.push_back(Page{{Item{Picture{1}, 10, 10, 100, 50}, Item{Picture{2}, 10, 100, 160, 80},
                                 Item{TextFrame{{"Hello frame"}}, 10, 200, 200, 40},
                                 Item{TableRegion{}, 10, 300, 300, 40}},
                                std::nullopt,
                                595.3,
                                841.9});
    layout.unplaced = {"text frame whose position could not be decoded on this file"};
    for (int i = 0; i < 45; ++i) layout.undrawn.push_back("picture " + std::to_string(i) + ": unused");
    layout.unplaced.resize(35, "another frame");
    const std::vector<std::uint8_t> pdf = render(layout);
    const std::filesystem::path path = dir / "layout.pdf";
    test::write_file(path, pdf);

    const test::CommandResult check = test::run_command({"qpdf", "--check", path.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;

    // Two layout pages and two notes pages (the second list moves on).
    const test::CommandResult info = test::run_command({"pdfinfo", "-f", "1", "-l", "4", path.string()});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const std::string info_text = squeeze(info.out);
    for (const char* expected : {"Pages: 4\n", "Page 1 size: 200 x 100 pts\n", "Page 2 size: 595.3 x 841.9 pts",
                                 "Page 3 size: 612 x 792 pts", "Page 4 size: 612 x 792 pts"}) {
        SCOPED_TRACE(expected);
        EXPECT_NE(info_text.find(expected), std::string::npos) << info.out;
    }
    EXPECT_EQ(info.err, "");

    const test::CommandResult text = test::run_command({"pdftotext", "-layout", path.string(), "-"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    for (const char* expected : {"a(b)", "second", "table region - structure not reconstructed", "frame\n",
                                 "Hello frame", "Korvane - recovery notes", "Document: Caf\xC3\xA9 (draft)",
                                 "Recovered but could not be placed on a page", "Korvane - recovery notes (continued)",
                                 "picture 0: unused", "picture 44: unused", "Your original .pub file is untouched."}) {
        SCOPED_TRACE(expected);
        EXPECT_NE(text.out.find(expected), std::string::npos);
    }
    EXPECT_EQ(text.out.find("third"), std::string::npos);  // below its frame's edge
    EXPECT_EQ(text.out.find("label"), std::string::npos);  // the caption's second line, below its frame's edge
    EXPECT_EQ(text.out.find("more listed"), std::string::npos);

    const test::CommandResult list = test::run_command({"pdfimages", "-list", path.string()});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    // Poppler lists the pictures drawn: page 1 the grey one, page 2 the masked
    // RGB one with its mask, and the JPEG. Columns: page, num, type, width,
    // height, colour, components, bits, encoding.
    std::vector<std::string> rows;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word, row;
        for (int column = 0; column < 9 && words >> word; ++column) row += (column ? " " : "") + word;
        rows.push_back(row);
    }
    const std::vector<std::string> expected_rows = {
        "1 0 image 2 2 gray 1 8 image",
        "2 1 image 2 1 rgb 3 8 image",
        "2 2 smask 2 1 gray 1 8 image",
        "2 3 image 16 8 rgb 3 8 jpeg",
    };
    ASSERT_EQ(rows.size(), 2 + expected_rows.size()) << list.out;
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 2, rows.end()), expected_rows) << list.out;

    const test::CommandResult extracted =
        test::run_command({"pdfimages", "-j", "-f", "2", "-l", "2", path.string(), (dir / "x").string()});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    std::vector<std::filesystem::path> jpgs;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().extension() == ".jpg" && entry.path().filename() != "photo.jpg") jpgs.push_back(entry.path());
    ASSERT_EQ(jpgs.size(), 1u);
    EXPECT_EQ(test::read_file(jpgs[0]), jpeg.data);
}

// Every character WinAnsiEncoding holds, drawn by the writer, reads back as
// itself through poppler, and is as wide as poppler's own Helvetica metrics
// say. Rows of 16 codes, each row one word (no space, no-break space or
// unassigned code in it).
TEST(PdfRender, WinAnsiTextReadsBackWithHelveticaWidths) {
    // Python's Windows-1252 codec as the independent table of 0x80-0x9F: the
    // Unicode value of each code, 0 where the code is unassigned.
    const test::CommandResult cp1252 = test::run_python(
        "for b in range(0x80, 0xA0):\n"
        "    try: print(ord(bytes([b]).decode('cp1252')))\n"
        "    except UnicodeDecodeError: print(0)\n");
    ASSERT_EQ(cp1252.exit_code, 0) << cp1252.err;
    std::istringstream values(cp1252.out);
    std::vector<char32_t> additions;
    for (std::uint32_t value; values >> value;) additions.push_back(value);
    ASSERT_EQ(additions.size(), 32u);

    std::vector<std::string> rows;
    for (std::uint32_t row = 0x20; row < 0x100; row += 0x10) {
        std::string line;
        for (std::uint32_t code = row; code < row + 0x10; ++code) {
            const char32_t c = code >= 0x80 && code < 0xA0 ? additions[code - 0x80] : code;
            if (c == 0) {
                EXPECT_FALSE(korvane::pdf::winansi_code(static_cast<char32_t>(code)).has_value()) << code;
                continue;
            }
            if (c == 0x7F) {
                EXPECT_FALSE(korvane::pdf::winansi_code(c).has_value());
                continue;
            }
            EXPECT_EQ(korvane::pdf::winansi_code(c), std::optional<std::uint8_t>(static_cast<std::uint8_t>(code))) << code;
            // Spaces would split the row's word; poppler reads the soft
            // hyphen as nothing.
            if (c != 0x20 && c != 0xA0 && c != 0xAD) korvane::utf::append_utf8(line, c);
        }
        rows.push_back(line);
    }
    PdfFile file(render(one_page({Item{TextFrame{rows}, 0, 0, 900, 300}}, 1000, 400)));
    const std::vector<test::BoxWord> words = test::bbox_words(file.path);
    ASSERT_GE(words.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        EXPECT_EQ(words[i].text, rows[i]);
        EXPECT_NEAR(words[i].x_min, 2.0, 0.001);
        EXPECT_NEAR(words[i].x_max - words[i].x_min, korvane::pdf::detail::text_width(rows[i], 10), 0.004);
    }
}

// Each run of white space made one space.
std::string collapse_white_space(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
        if (!space) out.push_back(c);
        else if (!out.empty() && out.back() != ' ') out.push_back(' ');
    }
    return out;
}

// 200 entries in each list, the refused-picture lines long enough to wrap,
// and a French text frame: poppler reads every entry whole, every accent, and
// no word reaches past the notes pages' right margin.
TEST(PdfRender, LongListsAndAccentsForRealReaders) {
    const std::string french = "Caf\xC3\xA9 cr\xC3\xA8me \xC3\xA0 l\xE2\x80\x99\xC3\xA9t\xC3\xA9 \xE2\x80\x93 d\xC3\xA9j\xC3\xA0 vu, "
                               "No\xC3\xABl 2002\xE2\x80\x93" "2019 \xE2\x82\xAC" "5";
    LayoutRender layout = one_page({Item{TextFrame{{french}}, 20, 20, 500, 40}});
    for (std::size_t i = 0; i < 200; ++i) {
        layout.unplaced.push_back("frame " + std::to_string(i) + " that sat outside the page area (Publisher's off-page workspace)");
        layout.undrawn.push_back("picture " + std::to_string(i) +
                                 " (PNG): it is a palette picture, which this PDF cannot carry losslessly as it is; it is "
                                 "exported beside this PDF as -img" + std::to_string(i) + ".png, untouched");
    }
    PdfFile file(render(layout));

    const test::CommandResult check = test::run_command({"qpdf", "--check", file.path.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

    const test::CommandResult text = test::run_command({"pdftotext", file.path.string(), "-"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const std::string read = collapse_white_space(text.out);
    EXPECT_NE(read.find(french), std::string::npos) << text.out.substr(0, 200);
    for (const auto* list : {&layout.unplaced, &layout.undrawn}) {
        for (const std::string& entry : *list) {
            SCOPED_TRACE(entry);
            EXPECT_EQ(count_of(read, "- " + entry + " "), 1u);
        }
    }
    EXPECT_EQ(read.find("more listed"), std::string::npos);

    std::size_t notes_words = 0;
    for (const test::BoxWord& word : test::bbox_words(file.path)) {
        if (word.page < 2) continue;
        ++notes_words;
        EXPECT_LE(word.x_max, 612.0 - 54.0 + 0.01) << word.text << " on page " << word.page;
        EXPECT_GE(word.x_min, 54.0 - 0.01) << word.text;
    }
    EXPECT_GT(notes_words, 200u * 20);
}

TEST(PdfRender, GoldenFilesPassQpdf) {
    for (const char* name : {"pdf_empty.pdf", "pdf_every_item.pdf", "pdf_soft_mask.pdf"}) {
        SCOPED_TRACE(name);
        const test::CommandResult check = test::run_command({"qpdf", "--check", test::golden_path(name).string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    }
}

}  // namespace
