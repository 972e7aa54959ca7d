// The text fixture: its grammar and refusals, number parsing and printing,
// and its exports against golden files and real readers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>

#include "recovery/fixture.hpp"
#include "support/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Kind = KorvaneError::Kind;

// The smallest header that passes, with version 7 within the range v6 to v19 and one page
// declared. The cases add page and content lines after it.
const std::string header = "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 1\n";

// Recovers under the stem "doc", so any export would be named doc.pdf, doc.rtf or doc.txt;
// extract_text is on and preview is off unless the caller says otherwise.
Result<RecoveredFile, KorvaneError> recover_text(const std::string& text, const fs::path& dir, bool extract_text = true,
                                                 bool preview = false) {
    return recover_synthetic("doc", dir, extract_text, preview, as_bytes(text.data(), text.size()));
}

TEST(Fixture, RefusalTable) {
    struct Case {
        const char* name;
        std::string text;
        Kind kind;
        std::string message;
    };
    // The order of the checks shows in this table. The length check comes before the magic check.
    // The magic must end in a bare LF. UTF-8 is checked across the whole text, even well below the
    // header. The version range is checked before the lines that follow it, so version 5 with
    // garbage after it is Unsupported, not Failed. Pages must be between 1 and 4096. Number errors
    // quote the key with its colon, then ": " and the raw value.
    const Case cases[] = {
        {"empty file", "", Kind::Failed, "file is too short to be a supported Publisher document or fixture"},
        {"magic without LF", "KORVANE_SYNTHETIC_V1", Kind::Failed,
         "file is too short to be a supported Publisher document or fixture"},
        {"magic with CR LF", "KORVANE_SYNTHETIC_V1\r\npub_version: 7\n", Kind::Unsupported,
         "unrecognized container: neither an OLE2/CFB .pub nor a Korvane fixture"},
        {"other text", "hello world, this is not a fixture\n", Kind::Unsupported,
         "unrecognized container: neither an OLE2/CFB .pub nor a Korvane fixture"},
        {"invalid UTF-8 far below", header + "page 1 1\n" + std::string(500, ' ') + "\nrect 1 2 3 \xff\n", Kind::Failed,
         "synthetic fixture header is not valid UTF-8"},
        {"magic line only", "KORVANE_SYNTHETIC_V1\n", Kind::Failed, "missing line: pub_version: "},
        {"version key misspelt", "KORVANE_SYNTHETIC_V1\nversion: 7\n", Kind::Failed, "malformed line: pub_version: "},
        {"version without space", "KORVANE_SYNTHETIC_V1\npub_version:7\n", Kind::Failed, "malformed line: pub_version: "},
        {"version 7x", "KORVANE_SYNTHETIC_V1\npub_version: 7x\n", Kind::Failed, "invalid number for pub_version: : 7x"},
        {"version -7", "KORVANE_SYNTHETIC_V1\npub_version: -7\n", Kind::Failed, "invalid number for pub_version: : -7"},
        {"version 7.0", "KORVANE_SYNTHETIC_V1\npub_version: 7.0\n", Kind::Failed, "invalid number for pub_version: : 7.0"},
        {"version empty", "KORVANE_SYNTHETIC_V1\npub_version: \n", Kind::Failed, "invalid number for pub_version: : "},
        {"version overflows", "KORVANE_SYNTHETIC_V1\npub_version: 4294967296\n", Kind::Failed,
         "invalid number for pub_version: : 4294967296"},
        {"version 5, rest malformed", "KORVANE_SYNTHETIC_V1\npub_version: 5\ngarbage\n", Kind::Unsupported,
         "Publisher format version 5 is out of scope (supported: v6–19, i.e. Publisher 2000–2019)"},
        {"version 20", "KORVANE_SYNTHETIC_V1\npub_version: 20\n", Kind::Unsupported,
         "Publisher format version 20 is out of scope (supported: v6–19, i.e. Publisher 2000–2019)"},
        {"pages missing", "KORVANE_SYNTHETIC_V1\npub_version: 7\n", Kind::Failed, "missing line: pages: "},
        {"pages misspelt", "KORVANE_SYNTHETIC_V1\npub_version: 7\nPages: 1\n", Kind::Failed, "malformed line: pages: "},
        {"pages not a number", "KORVANE_SYNTHETIC_V1\npub_version: 7\npages:  one \n", Kind::Failed,
         "invalid number for pages: :  one "},
        {"pages 0", "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 0\n", Kind::Failed, "synthetic fixture declares zero pages"},
        {"pages 4097", "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 4097\n", Kind::Failed,
         "synthetic fixture declares an implausible page count"},
        {"no page", header, Kind::Failed, "synthetic fixture has no recoverable pages"},
        {"content before page", header + "rect 1 2 3 4\npage 1 1\n", Kind::Failed, "content declared before any page"},
        {"unknown kind before page", header + "circle 1\n", Kind::Failed, "content declared before any page"},
        {"indented page line", header + "page 1 1\n page 2 2\n", Kind::Failed, "unknown content kind: page"},
        {"upper-case kind", header + "page 1 1\nRECT 1 2 3 4\n", Kind::Failed, "unknown content kind: RECT"},
        {"page width 0", header + "page 0 297\n", Kind::Failed, "page has non-positive or non-finite dimensions"},
        {"page width -1", header + "page -1 297\n", Kind::Failed, "page has non-positive or non-finite dimensions"},
        {"page height inf", header + "page 210 inf\n", Kind::Failed, "non-finite page.height: inf"},
        {"page height missing", header + "page 210\n", Kind::Failed, "missing page.height"},
        {"rect value missing", header + "page 1 1\nrect 1 2 3\n", Kind::Failed, "missing rect.h"},
        {"ellipse value invalid", header + "page 1 1\nellipse 1 2 3e 4\n", Kind::Failed, "invalid ellipse.rx: 3e"},
        {"ellipse nan", header + "page 1 1\nellipse NaN 2 3 4\n", Kind::Failed, "non-finite ellipse.cx: NaN"},
        {"too large for a double", header + "page 1 1\nrect 1e309 2 3 4\n", Kind::Failed, "non-finite rect.x: 1e309"},
        {"text frame without words", header + "page 1 1\ntextframe 10 10 80 20   \n", Kind::Failed,
         "text frame has no content"},
        {"text frame value invalid", header + "page 1 1\ntextframe 10 ten 80 20 Hi\n", Kind::Failed,
         "invalid textframe.y: ten"},
        {"2 declared, 3 found", "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 2\npage 1 1\npage 1 1\npage 1 1\n",
         Kind::Failed, "declared 2 page(s) but found 3"},
        {"2 declared, 1 found", "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 2\npage 1 1\n", Kind::Failed,
         "declared 2 page(s) but found 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case lets the check below see any file a refused fixture
        // might have written.
        test::TempDir dir;
        auto r = recover_text(c.text, dir.path());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing is written for a refused fixture";
    }
}

TEST(Fixture, AcceptedEdgeCases) {
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t version;
        std::size_t pages;
    };
    // 4096 is the largest page count accepted; the refusal table shows 4097 refused.
    std::string many_pages = "KORVANE_SYNTHETIC_V1\npub_version: 19\npages: 4096\n";
    for (int i = 0; i < 4096; ++i) many_pages += "page 1 1\n";
    // The magic line needs a bare LF, but later lines may end in CR LF. The version accepts a
    // leading "+" and spaces around it, while "-7" is refused. The last line may lack its newline,
    // and blank lines are skipped. Extra tokens after the values are ignored, and a rect may have
    // negative size, since only page sizes must be positive.
    const Case cases[] = {
        {"version +7 with spaces", "KORVANE_SYNTHETIC_V1\npub_version:  +7 \npages: 1\npage 1 1", 7, 1},
        {"version 6, CR LF lines", "KORVANE_SYNTHETIC_V1\npub_version: 6\r\npages: 1\r\npage 1 1\r\n", 6, 1},
        {"pages 4096", many_pages, 19, 4096},
        {"blank and space-only lines", header + "\n   \npage 210 297 A4\n \t \nrect 0 0 -1 -2 extra\n", 7, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parses only, with no recovery, so nothing is written and no directory is needed.
        auto r = parse_synthetic_document(c.text);
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->pub_version, c.version);
        EXPECT_EQ(r->pages.size(), c.pages);
    }
    // U+3000 and U+00A0 count as white space: the run between the words collapses to one ASCII
    // space, and the trailing one is dropped.
    auto a4 = parse_synthetic_document(header + "page 210 297 A4\ntextframe 10 10 80 20 Hello \u3000  world\u00a0\n");
    ASSERT_TRUE(a4.ok()) << a4.error().message;
    EXPECT_EQ(a4->pages[0].width, 210);
    EXPECT_EQ(a4->pages[0].height, 297);
    ASSERT_EQ(a4->pages[0].text_frames.size(), 1u);
    EXPECT_EQ(a4->pages[0].text_frames[0].text, "Hello world") << "Unicode white space separates and trails";
}

TEST(Fixture, NextF64Table) {
    struct Case {
        const char* token;
        // Refused tokens carry the exact message: "invalid v: …" for a malformed number and
        // "non-finite v: …" for infinities, NaN and overflow.
        std::optional<double> value;  // nullopt: refused
        const char* message;
    };
    // 1e-400 underflows to 0 and is accepted, while 1e400 overflows and is refused. The largest
    // double is accepted, but the negative value with a larger last digit rounds past it to
    // infinity and is refused. Hex, a decimal comma and the spellings "INF" and "nan" are refused.
    const Case cases[] = {
        {"12", 12, ""},
        {"-3.5", -3.5, ""},
        {"+.5", 0.5, ""},
        {"5.", 5, ""},
        {"1e3", 1000, ""},
        {"2.5E-1", 0.25, ""},
        {"1e-400", 0, ""},
        {"-0", -0.0, ""},
        {".", std::nullopt, "invalid v: ."},
        {"1,5", std::nullopt, "invalid v: 1,5"},
        {"0x10", std::nullopt, "invalid v: 0x10"},
        {"1e", std::nullopt, "invalid v: 1e"},
        {"--1", std::nullopt, "invalid v: --1"},
        {"INF", std::nullopt, "non-finite v: INF"},
        {"-Infinity", std::nullopt, "non-finite v: -Infinity"},
        {"nan", std::nullopt, "non-finite v: nan"},
        {"1e400", std::nullopt, "non-finite v: 1e400"},
        {"1.7976931348623157e308", 1.7976931348623157e308, ""},
        {"-1.7976931348623159e308", std::nullopt, "non-finite v: -1.7976931348623159e308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        Tokens tokens(c.token);
        auto r = next_f64(tokens, "v");
        if (c.value) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            // EXPECT_EQ sees -0.0 and 0.0 as equal, so the sign check on the next line is what
            // shows that "-0" gives negative zero.
            EXPECT_EQ(*r, *c.value);
            EXPECT_EQ(std::signbit(*r), std::signbit(*c.value));
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, Kind::Failed);
            EXPECT_EQ(r.error().message, c.message);
        }
    }
    // A token list of only spaces yields no token, so the message says the value is missing rather
    // than invalid.
    Tokens none("   ");
    EXPECT_EQ(next_f64(none, "w").error().message, "missing w");
}

TEST(Fixture, FmtNumTable) {
    struct Case {
        double x;
        const char* text;
    };
    // fmt_num rounds to three decimals and drops trailing zeros and a bare point, and a carry can
    // reach the units: 99.9999 gives "100". A negative value that rounds to zero keeps its sign
    // ("-0"), but negative zero itself prints "0". Huge values clamp to the 64-bit integer range.
    // The literal 9007199254740993.0 is already 2^53, which is 9007199254740992, as a double.
    const Case cases[] = {
        {210, "210"},
        {12.5, "12.5"},
        {1.23456, "1.235"},
        {0.0004, "0"},
        {-0.0004, "-0"},
        {-0.0, "0"},
        {100.25, "100.25"},
        {99.9999, "100"},
        {3.0, "3"},
        {-7.1, "-7.1"},
        {0.0625, "0.062"},  // an exact tie rounds to even
        {0.1875, "0.188"},
        {1e300, "9223372036854775807"},
        {-1e300, "-9223372036854775808"},
        {9007199254740993.0, "9007199254740992"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fmt_num(c.x), c.text);
    }
}

TEST(Fixture, SampleExportsMatchGoldenFiles) {
    test::TempDir dir;
    const auto bytes = test::read_file(test::data_path("fixture-sample.pub"));
    auto r = recover_synthetic("fixture-sample", dir.path(), true, false, bytes);
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    const fs::path pdf = dir / "fixture-sample.pdf", rtf = dir / "fixture-sample.rtf", txt = dir / "fixture-sample.txt";
    EXPECT_EQ(r->export_paths, (std::vector<fs::path>{pdf, rtf, txt}));
    // compare_golden returns an empty string when the file matches its golden copy.
    EXPECT_EQ(test::compare_golden("fixture-sample.pdf", test::read_file(pdf)), "");
    EXPECT_EQ(test::compare_golden("fixture-sample.rtf", test::read_file(rtf)), "");
    EXPECT_EQ(test::compare_golden("fixture-sample.txt", test::read_file(txt)), "");
    EXPECT_EQ(r->format, "synthetic Korvane fixture (declared format v12)");
    EXPECT_EQ(r->pub_version, 12u);
    EXPECT_EQ(r->pages_recovered, 3u);
    EXPECT_EQ(r->text_frames_recovered, 3u);
    EXPECT_EQ(r->images_recovered, 0u);
    ASSERT_EQ(r->integrity_notes.size(), 6u);
    EXPECT_EQ(r->integrity_notes[1], "3 page(s) laid out into the PDF bundle; 3 text frame(s) recovered.");
    EXPECT_EQ(r->integrity_notes[4], "Plain-text flow also extracted alongside the RTF.");
    EXPECT_EQ(r->integrity_notes[5],
              "4 decorative shape(s) present; no embedded raster images were present in this synthetic fixture.");
    EXPECT_EQ(r->limitations.size(), 4u);

    // qpdf checks the PDF's structure, and pdftotext shows that the summary line can be read back
    // as text.
    const auto check = test::run_command({"qpdf", "--check", pdf.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const auto text = test::run_command({"pdftotext", pdf.string(), "-"});
    EXPECT_NE(text.out.find("Korvane synthetic bundle - PUB v12 - 3 page s - 3 text frame s - 4 shape s"),
              std::string::npos)
        << text.out;
}

// LibreOffice is the independent RTF reader: the escaped text, including
// characters beyond the BMP, must come back as written.
TEST(Fixture, LibreOfficeReadsTheSampleRtf) {
    test::TempDir dir;
    const auto bytes = test::read_file(test::data_path("fixture-sample.pub"));
    // extract_text is off, because only the RTF is read here.
    auto r = recover_synthetic("fixture-sample", dir.path(), false, false, bytes);
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    // The UserInstallation option gives LibreOffice a profile of its own inside the temporary
    // directory; the RTF is converted to UTF-8 text in "lo".
    const auto lo = test::run_command({"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(),
                                       "--headless", "--convert-to", "txt:Text (encoded):UTF8", "--outdir",
                                       (dir / "lo").string(), (dir / "fixture-sample.rtf").string()});
    ASSERT_EQ(lo.exit_code, 0) << lo.out << lo.err;
    const std::string text = test::read_text(dir / "lo" / "fixture-sample.txt");
    // The expected text holds braces and a backslash, which RTF must escape, and an emoji outside
    // the BMP.
    for (const char* expected : {"Page 1 (210 x 297 mm)\nCafé menu — spring {specials} \\ 2024\n",
                                 "Page 2 (148.5 x 210.25 mm)\nGrüße aus Köln 😀\nSecond frame\n",
                                 "Page 3 (100 x 100 mm)\n\n(no text frames on this page)"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

TEST(Fixture, PreviewWritesNothingAndKeepsTheNotes) {
    test::TempDir dir;
    const auto bytes = test::read_file(test::data_path("fixture-sample.pub"));
    // Both runs write into the same directory under the stem "s"; since the preview writes
    // nothing, the full run gets the plain, unnumbered names.
    auto preview = recover_synthetic("s", dir.path(), false, true, bytes);
    auto full = recover_synthetic("s", dir.path(), false, false, bytes);
    ASSERT_TRUE(preview.ok() && full.ok());
    EXPECT_TRUE(preview->export_paths.empty());
    EXPECT_EQ(full->export_paths.size(), 2u) << "no plain text without extract_text";
    // The notes do not depend on preview, and both runs have extract_text off, so note 4 suggests
    // --extract-text.
    EXPECT_EQ(preview->integrity_notes, full->integrity_notes);
    EXPECT_EQ(preview->integrity_notes[4], "Pass --extract-text to also emit a plain-text flow.");
    // Two entries are only the full run's PDF and RTF.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
}

TEST(Fixture, WriteErrorEndsTheRecoveryAndKeepsEarlierFiles) {
    test::TempDir dir;
    // Every name the RTF could take is taken.
    test::take_every_export_name(dir.path(), "doc", "rtf");
    auto r = recover_text(header + "page 1 1\n", dir.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Io);
    EXPECT_EQ(r.error().os_error, EEXIST);
    // while_writing and written_before tell the caller that the failure happened partway through
    // the exports and which files it already has.
    EXPECT_TRUE(r.error().while_writing);
    EXPECT_EQ(r.error().written_before, std::vector<fs::path>{dir / "doc.pdf"});
    EXPECT_TRUE(fs::exists(dir / "doc.pdf"));
    // The text export comes after the RTF, so it is never attempted.
    EXPECT_FALSE(fs::exists(dir / "doc.txt")) << "nothing after the failed export is written";
    // "0" is what take_every_export_name put there: the failed RTF replaced nothing.
    EXPECT_EQ(test::read_text(dir / "doc.rtf"), "0");
}

}  // namespace
}  // namespace korvane
