// The one-line summary PDF: its exact structure, and qpdf and pdftotext as
// independent readers.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "recovery/summary_pdf.hpp"
#include "support/test_support.hpp"

namespace korvane {
namespace {

std::string pdf_text(std::string_view line) {
    const auto bytes = summary_pdf(line);
    return std::string(bytes.begin(), bytes.end());
}

// The drawn string and the /Length, read back from the file.
struct Stream {
    std::string content;
    std::size_t length = 0;
};

Stream stream_of(const std::string& pdf) {
    const auto start = pdf.find(">> stream\n") + 10;
    const auto end = pdf.find("\nendstream", start);
    const auto len_at = pdf.find("/Length ") + 8;
    return {pdf.substr(start, end - start), std::stoul(pdf.substr(len_at))};
}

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
        EXPECT_EQ(s.content, "BT /F1 12 Tf 72 720 Td (" + c.drawn + " ) Tj ET");
        EXPECT_EQ(s.length, s.content.size());
        EXPECT_EQ(s.length, c.drawn.size() + 32);
        for (char byte : s.content) EXPECT_TRUE(byte >= 0x20 && byte <= 0x7E) << c.name;
    }
}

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
    EXPECT_EQ(std::stoul(pdf.substr(startxref)), xref);
    EXPECT_EQ(summary_pdf("same"), summary_pdf("same"));
}

// The fixture's summary, byte for byte: the one-line summary keeps this
// exact file whatever else the PDF writers learn.
TEST(SummaryPdf, OneLineSummaryBytesArePinned) {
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

}  // namespace
}  // namespace korvane
