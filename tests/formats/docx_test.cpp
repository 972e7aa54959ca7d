/*
 * Checks the DOCX packages that build_docx makes, and the XML pieces in detail that they are built
 * from. package() builds a package, and unpack() has Python's zipfile check it and split it into
 * its parts in archive order. The tests compare exact bytes with golden files and pin the five
 * parts and the ZIP end record. They match the escaping, paragraph and run XML piece by piece, and
 * then have xmllint, python-docx and LibreOffice read the output.
 */
#include "formats/docx.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_reader.hpp"
#include "support/test_support.hpp"

namespace {

using korvane::docx::Block;
using korvane::docx::Heading;
using korvane::docx::PageBreak;
using korvane::docx::Paragraph;
using korvane::docx::Rgb;
using DocxRun = korvane::docx::Run;
using korvane::docx::StyledParagraph;
using korvane::docx::build_docx;
namespace detail = korvane::docx::detail;
namespace test = korvane::test;

// Every part starts with this declaration and, as FixedPartsAndOrder checks, ends without a
// newline.
constexpr const char* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// The five parts in the archive order that every package must keep.
constexpr const char* part_names[] = {"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                                      "word/_rels/document.xml.rels", "word/document.xml"};

// A failed build is recorded as a test failure, but an empty vector is still returned, so the
// calling test runs on and shows its own mismatches.
std::vector<std::uint8_t> package(std::string_view title, const std::vector<Block>& blocks) {
    auto built = build_docx(title, blocks);
    EXPECT_TRUE(built.ok());
    return built.ok() ? built.value() : std::vector<std::uint8_t>{};
}

// A document using every block kind and every run property.
std::vector<Block> sample_blocks() {
    // Fields in order are text, font, size in points, colour, bold, italic and underline; nullopt
    // and false leave that property out of the run's XML.
    DocxRun plain{"Plain run", std::nullopt, std::nullopt, std::nullopt, false, false, false};
    // 10.25 pt is written as 21 half-points, which python-docx reads back as 10.5; Rgb{255, 0, 10}
    // is written as FF000A.
    DocxRun styled{"Styled & \"quoted\"", "Times New Roman", 10.25f, Rgb{255, 0, 10}, true, true, true};
    DocxRun italic{"italic", "Arial", 12.0f, std::nullopt, false, true, false};
    // Alignments 0 to 3 are left, center, right and both. alignment_none writes no alignment, and
    // the paragraph with it and no runs reads back as empty text.
    return {
        Heading{"Recovered <story> 1"},
        Paragraph{"A plain paragraph."},
        Paragraph{""},
        PageBreak{},
        StyledParagraph{{plain, styled}, 1},
        StyledParagraph{{italic}, 3},
        StyledParagraph{{}, korvane::docx::alignment_none},
        StyledParagraph{{DocxRun{"right", std::nullopt, 8.0f, Rgb{0, 128, 255}, false, false, false}}, 2},
        StyledParagraph{{DocxRun{"left", std::nullopt, std::nullopt, std::nullopt, true, false, false}}, 0},
    };
}

// The parts of a package as python's zipfile reads them (after testzip()),
// in archive order.
std::vector<std::pair<std::string, std::string>> unpack(const std::vector<std::uint8_t>& docx) {
    // The script rejects a bad CRC, any compressed entry and any date other than the fixed
    // 1980-01-01 one. It writes each part to a file named by its index and prints the part names
    // one per line.
    test::TempDir dir;
    test::write_file(dir / "p.docx", docx);
    const test::CommandResult r = test::run_python(
        "import sys, zipfile, os\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None, 'bad CRC'\n"
        "for n, i in enumerate(z.infolist()):\n"
        "    assert i.compress_type == zipfile.ZIP_STORED and i.date_time == (1980, 1, 1, 0, 0, 0)\n"
        "    open(os.path.join(sys.argv[2], str(n)), 'wb').write(z.read(i))\n"
        "    print(i.filename)\n",
        {(dir / "p.docx").string(), dir.path().string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> parts;
    std::istringstream names(r.out);
    std::size_t n = 0;
    // n counts the printed lines, so the n-th name pairs with the file the script wrote as n, and
    // a part name containing '/' never has to become a path.
    for (std::string name; std::getline(names, name); ++n) parts.emplace_back(name, test::read_text(dir / std::to_string(n)));
    return parts;
}

// --- Exact bytes -----------------------------------------------------------

TEST(DocxPackage, GoldenPackages) {
    // An empty string from compare_golden means the bytes matched the golden file; the sample's
    // title holds an ampersand and quotes that must be escaped.
    EXPECT_EQ(test::compare_golden("docx_empty.docx", package("Empty", {})), "");
    EXPECT_EQ(test::compare_golden("docx_sample.docx", package("Sample & \"title\"", sample_blocks())), "");
}

TEST(DocxPackage, FixedPartsAndOrder) {
    const auto empty = unpack(package("One", {}));
    const auto sample = unpack(package("Two <2>", sample_blocks()));
    ASSERT_EQ(empty.size(), 5u);
    ASSERT_EQ(sample.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(part_names[i]);
        EXPECT_EQ(empty[i].first, part_names[i]);
        EXPECT_EQ(sample[i].first, part_names[i]);
        // rfind from position 0 can match only at the start, so this is a starts-with check.
        EXPECT_EQ(empty[i].second.rfind(declaration, 0), 0u);
        EXPECT_NE(empty[i].second.back(), '\n');
    }
    // The three fixed parts are the same in every package, at their known sizes.
    const std::size_t fixed[] = {0, 1, 3};
    // Parts 0, 1 and 3 (content types, package relationships, document relationships) do not
    // depend on title or blocks, so their byte lengths pin them exactly.
    const std::size_t fixed_len[] = {544, 443, 156};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(part_names[fixed[k]]);
        EXPECT_EQ(empty[fixed[k]].second, sample[fixed[k]].second);
        EXPECT_EQ(empty[fixed[k]].second.size(), fixed_len[k]);
    }
    EXPECT_EQ(empty[3].second, std::string(declaration) +
                                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                   "relationships\"></Relationships>");
    EXPECT_EQ(empty[2].second, std::string(declaration) +
                                   "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/"
                                   "metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                                   "<dc:title>One</dc:title><dc:creator>Korvane</dc:creator></cp:coreProperties>");
    // The title is escaped inside core.xml: "<2>" becomes "&lt;2&gt;".
    EXPECT_NE(sample[2].second.find("<dc:title>Two &lt;2&gt;</dc:title>"), std::string::npos);
    // An empty block list: only the section properties in the body.
    EXPECT_EQ(empty[4].second, std::string(declaration) +
                                   "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
                                   "main\"><w:body><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>"
                                   "</w:body></w:document>");
}

TEST(DocxPackage, EndRecordAddsUp) {
    const std::vector<std::uint8_t> docx = package("Title", sample_blocks());
    const auto parts = unpack(docx);
    std::size_t locals = 0, names = 0;
    for (const auto& [name, data] : parts) {
        // A stored entry's local record is a 30-byte header, its name and its data unchanged, so
        // these sums give the archive's layout.
        locals += 30 + name.size() + data.size();
        names += name.size();
    }
    const korvane::Bytes b(docx);
    // The end record is taken as the archive's last 22 bytes, which holds only while the archive
    // carries no comment.
    const std::size_t end = docx.size() - 22;
    EXPECT_EQ(korvane::read_u32_le(b, end), 0x06054b50u);
    // Entries on this disk and in total: the five parts.
    EXPECT_EQ(korvane::read_u16_le(b, end + 8), 5);
    EXPECT_EQ(korvane::read_u16_le(b, end + 10), 5);
    EXPECT_EQ(korvane::read_u32_le(b, end + 12), 5 * 46 + names);  // directory size
    // The central directory, 46 bytes plus the name for each entry, starts right after the last
    // local record, so its offset is the sum of those records.
    EXPECT_EQ(korvane::read_u32_le(b, end + 16), locals);          // directory offset
    EXPECT_EQ(docx.size(), locals + 5 * 46 + names + 22);
    EXPECT_EQ(package("Title", sample_blocks()), docx);  // nothing varies between runs
}

// --- XML pieces --------------------------------------------------------------

TEST(DocxXml, Escaping) {
    // Tab, line feed and carriage return are the only C0 controls XML 1.0 allows, so the other
    // controls are dropped. Broken UTF-8 becomes U+FFFD: once for a truncated sequence, but three
    // times for the three bytes of an encoded surrogate.
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The control case is built with an explicit length of 7 because it holds a zero byte, where
    // the char* constructor would stop.
    const Case cases[] = {
        {"markup characters", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"TAB LF CR stay", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"other controls dropped", std::string("a\x01" "b\x1F" "c\x00" "d", 7), "abcd"},
        {"DEL and C1 kept", "\x7F\xC2\x85", "\x7F\xC2\x85"},
        {"non-ASCII kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"U+FFFE and U+FFFF dropped", "a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c", "abc"},
        {"U+FFFD kept", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"invalid byte becomes U+FFFD", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"truncated sequence becomes one U+FFFD", "a\xE2\x82", "a\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::escape_xml(c.input), c.expected);
    }
}

TEST(DocxXml, Paragraphs) {
    struct Case {
        const char* name;
        std::string text;
        bool bold;
        std::string expected;
    };
    // Empty text gives "<w:p/>" even when bold, but text that escapes to nothing still gets its
    // run: the choice follows the input, not the escaped result.
    const Case cases[] = {
        {"plain", "Hi", false, "<w:p><w:r><w:t xml:space=\"preserve\">Hi</w:t></w:r></w:p>"},
        {"heading", "Hi", true, "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Hi</w:t></w:r></w:p>"},
        {"empty plain", "", false, "<w:p/>"},
        {"empty heading", "", true, "<w:p/>"},
        {"escapes to nothing", "\x01\x02", false, "<w:p><w:r><w:t xml:space=\"preserve\"></w:t></w:r></w:p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::paragraph_xml(c.text, c.bold), c.expected);
    }
    const std::string body_start = "<w:body>";
    // Cuts the document XML down to what lies between <w:body> and the section properties that end
    // every body.
    const auto body = [&](const std::vector<Block>& blocks) {
        const std::string xml = detail::document_xml(blocks);
        const std::size_t start = xml.find(body_start) + body_start.size();
        return xml.substr(start, xml.find("<w:sectPr>") - start);
    };
    EXPECT_EQ(body({PageBreak{}}), "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>");
    EXPECT_EQ(body({StyledParagraph{{}, korvane::docx::alignment_none}}), "<w:p></w:p>");
    // An alignment past 3, such as 9 here, writes no <w:pPr> at all.
    EXPECT_EQ(body({StyledParagraph{{}, 9}}), "<w:p></w:p>");  // out of range: no alignment
    const char* alignments[] = {"left", "center", "right", "both"};
    for (std::uint8_t a = 0; a < 4; ++a) {
        SCOPED_TRACE(alignments[a]);
        EXPECT_EQ(body({StyledParagraph{{}, a}}),
                  std::string("<w:p><w:pPr><w:jc w:val=\"") + alignments[a] + "\"/></w:pPr></w:p>");
    }
}

TEST(DocxXml, RunPropertiesAndSizes) {
    const auto run = [](std::optional<std::string> font, std::optional<float> size, std::optional<Rgb> colour, bool b,
                        bool i, bool u) { return DocxRun{"x", std::move(font), size, colour, b, i, u}; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        DocxRun run;
        std::string properties;  // inside <w:rPr>, or empty for none
    };
    // Property order is fixed: rFonts, b, i, u, color, sz. Sizes are half-points with halves
    // rounded up, so 10.25 gives 21, 10.75 gives 22 and 0.25 gives 1. A size rounding to 0, a
    // negative, NaN or infinite size, or one past 3276 half-points (1638 pt) writes no w:sz.
    const Case cases[] = {
        {"nothing", run(std::nullopt, std::nullopt, std::nullopt, false, false, false), ""},
        {"everything in order", run("Arial", 10.0f, Rgb{255, 0, 10}, true, true, true),
         "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/><w:b/><w:i/><w:u w:val=\"single\"/>"
         "<w:color w:val=\"FF000A\"/><w:sz w:val=\"20\"/>"},
        {"underline before colour", run(std::nullopt, std::nullopt, Rgb{1, 2, 3}, false, false, true),
         "<w:u w:val=\"single\"/><w:color w:val=\"010203\"/>"},
        {"escaped font name", run("A&B \"<x>\" 'y'", std::nullopt, std::nullopt, false, false, false),
         "<w:rFonts w:ascii=\"A&amp;B &quot;&lt;x&gt;&quot; &apos;y&apos;\" "
         "w:hAnsi=\"A&amp;B &quot;&lt;x&gt;&quot; &apos;y&apos;\"/>"},
        {"empty font name", run("", std::nullopt, std::nullopt, false, false, false),
         "<w:rFonts w:ascii=\"\" w:hAnsi=\"\"/>"},
        {"10.25 pt", run(std::nullopt, 10.25f, std::nullopt, false, false, false), "<w:sz w:val=\"21\"/>"},
        {"10.75 pt", run(std::nullopt, 10.75f, std::nullopt, false, false, false), "<w:sz w:val=\"22\"/>"},
        {"0.25 pt", run(std::nullopt, 0.25f, std::nullopt, false, false, false), "<w:sz w:val=\"1\"/>"},
        {"0.2 pt", run(std::nullopt, 0.2f, std::nullopt, false, false, false), ""},
        {"negative", run(std::nullopt, -12.0f, std::nullopt, false, false, false), ""},
        {"NaN", run(std::nullopt, nan, std::nullopt, false, false, false), ""},
        {"infinite", run(std::nullopt, inf, std::nullopt, false, false, false), ""},
        {"1638 pt, the largest", run(std::nullopt, 1638.0f, std::nullopt, false, false, false),
         "<w:sz w:val=\"3276\"/>"},
        {"absurd", run(std::nullopt, 1e30f, std::nullopt, false, false, false), ""},
        {"1638.5 pt", run(std::nullopt, 1638.5f, std::nullopt, false, false, false), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a case with properties expects a <w:rPr>; none is written when every property is
        // left out.
        const std::string props = c.properties.empty() ? "" : "<w:rPr>" + c.properties + "</w:rPr>";
        EXPECT_EQ(detail::run_xml(c.run), "<w:r>" + props + "<w:t xml:space=\"preserve\">x</w:t></w:r>");
    }
    EXPECT_EQ(detail::run_xml(DocxRun{"", std::nullopt, std::nullopt, std::nullopt, false, false, false}),
              "<w:r><w:t xml:space=\"preserve\"></w:t></w:r>");
    // The control byte is dropped and the tab kept, as in escape_xml.
    EXPECT_EQ(detail::run_xml(DocxRun{"a\x01\tb", std::nullopt, std::nullopt, std::nullopt, false, false, false}),
              "<w:r><w:t xml:space=\"preserve\">a\tb</w:t></w:r>");
}

// A line feed in a run's text is a line break of its own, <w:br/>: inside
// <w:t> a word processor would read it as a space and join the lines.
TEST(DocxXml, LineFeedsInARunAreLineBreaks) {
    struct Case {
        const char* name;
        std::string text;
        std::string inner;  // between <w:r> and </w:r>
    };
    const std::string t = "<w:t xml:space=\"preserve\">";
    // Each line feed becomes its own <w:br/>, and a <w:t> is written only for the text between
    // them, so a lone line feed gives no <w:t> at all.
    const Case cases[] = {
        {"between words", "Hello\nWorld", t + "Hello</w:t><w:br/>" + t + "World</w:t>"},
        {"two in a row", "a\n\nb", t + "a</w:t><w:br/><w:br/>" + t + "b</w:t>"},
        {"first and last", "\na\n", "<w:br/>" + t + "a</w:t><w:br/>"},
        {"alone", "\n", "<w:br/>"},
        {"none", "a<b", t + "a&lt;b</w:t>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::run_xml(DocxRun{c.text, std::nullopt, std::nullopt, std::nullopt, true, false, false}),
                  "<w:r><w:rPr><w:b/></w:rPr>" + c.inner + "</w:r>");
    }
}

// --- Real readers --------------------------------------------------------

// Text that the escaping must make safe: every kind of hostile character.
std::vector<Block> hostile_blocks() {
    // Covers raw markup, the CDATA terminator "]]>", C0 controls, invalid and dropped byte
    // sequences, a vertical tab, a NaN size and a font name that needs escaping.
    return {
        Heading{"<b>&amp;</b> ]]> \x01\x02"},
        Paragraph{"bad \xFF\xFE bytes \xEF\xBF\xBE\xEF\xBF\xBF and \x0B vertical tab"},
        StyledParagraph{{DocxRun{"x\x1B", "Font \"<&>\"", std::numeric_limits<float>::quiet_NaN(), std::nullopt, true,
                             false, false}},
                        1},
    };
}

TEST(DocxPackage, EveryPartIsWellFormedXml) {
    for (const auto& [title, blocks] :
         std::vector<std::pair<std::string, std::vector<Block>>>{{"Empty", {}},
                                                                  {"Sample", sample_blocks()},
                                                                  {"Hostile \x01 <title> \xC0", hostile_blocks()}}) {
        SCOPED_TRACE(title);
        test::TempDir dir;
        for (const auto& [name, data] : unpack(package(title, blocks))) {
            SCOPED_TRACE(name);
            test::write_text(dir / "part.xml", data);
            // xmllint --noout prints nothing for a well-formed file, so the empty stderr checked
            // below also rules out warnings.
            const test::CommandResult lint = test::run_command({"xmllint", "--noout", (dir / "part.xml").string()});
            EXPECT_EQ(lint.exit_code, 0) << lint.err;
            EXPECT_EQ(lint.err, "");
        }
    }
}

TEST(DocxPackage, PythonDocxReadsFormattingBack) {
    test::TempDir dir;
    // The hostile blocks are appended so python-docx also reads what the escaping made of them.
    std::vector<Block> blocks = sample_blocks();
    const std::vector<Block> hostile = hostile_blocks();
    blocks.insert(blocks.end(), hostile.begin(), hostile.end());
    test::write_file(dir / "s.docx", package("Sample title", blocks));
    const test::CommandResult r = test::run_python(
        "import sys, docx\n"
        "d = docx.Document(sys.argv[1])\n"
        "print('title', d.core_properties.title, '|', d.core_properties.author)\n"
        "s = d.sections[0]\n"
        "print('page', s.page_width.twips, s.page_height.twips)\n"
        "for p in d.paragraphs:\n"
        "    a = None if p.alignment is None else int(p.alignment)\n"
        "    print('P', a, repr(p.text))\n"
        "    for r in p.runs:\n"
        "        f = r.font\n"
        "        size = None if f.size is None else f.size.pt\n"
        "        colour = None if f.color.type is None else str(f.color.rgb)\n"
        "        print(' R', r.bold, r.italic, r.underline, f.name, size, colour, repr(r.text))\n",
        {(dir / "s.docx").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The page break reads back as a paragraph of "\n", and 10.25 pt as 10.5. The hostile
    // paragraph keeps two replacement characters, and the dropped characters leave double spaces.
    // alignment_none, 9 and the NaN size all read as None.
    EXPECT_EQ(r.out,
              "title Sample title | Korvane\n"
              "page 11906 16838\n"
              "P None 'Recovered <story> 1'\n"
              " R True None None None None None 'Recovered <story> 1'\n"
              "P None 'A plain paragraph.'\n"
              " R None None None None None None 'A plain paragraph.'\n"
              "P None ''\n"
              "P None '\\n'\n"
              " R None None None None None None '\\n'\n"
              "P 1 'Plain runStyled & \"quoted\"'\n"
              " R None None None None None None 'Plain run'\n"
              " R True True True Times New Roman 10.5 FF000A 'Styled & \"quoted\"'\n"
              "P 3 'italic'\n"
              " R None True None Arial 12.0 None 'italic'\n"
              "P None ''\n"
              "P 2 'right'\n"
              " R None None None None 8.0 0080FF 'right'\n"
              "P 0 'left'\n"
              " R True None None None None None 'left'\n"
              "P None '<b>&amp;</b> ]]> '\n"
              " R True None None None None None '<b>&amp;</b> ]]> '\n"
              "P None 'bad \xEF\xBF\xBD\xEF\xBF\xBD" " bytes  and  vertical tab'\n"
              " R None None None None None None 'bad \xEF\xBF\xBD\xEF\xBF\xBD" " bytes  and  vertical tab'\n"
              "P 1 'x'\n"
              " R True None None Font \"<&>\" None None 'x'\n");
}

TEST(DocxPackage, LibreOfficeConvertsToTheSameText) {
    test::TempDir dir;
    test::write_file(dir / "sample.docx", package("Sample", sample_blocks()));
    // -env:UserInstallation gives soffice a profile inside the temporary directory instead of the
    // user's own.
    const test::CommandResult r = test::run_command(
        {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless", "--convert-to",
         "txt:Text (encoded):UTF8", "--outdir", dir.path().string(), (dir / "sample.docx").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string text = test::read_text(dir / "sample.txt");
    // The mark is removed so the first word compares equal to "Recovered".
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // byte-order mark
    std::istringstream words(text);
    std::vector<std::string> got;
    // Comparing whitespace-separated words ignores line layout. Empty paragraphs and the page
    // break leave no word, and the two runs of one paragraph join into "runStyled".
    for (std::string w; words >> w;) got.push_back(w);
    const std::vector<std::string> expected = {"Recovered", "<story>", "1", "A", "plain", "paragraph.",
                                               "Plain", "runStyled", "&", "\"quoted\"", "italic", "right", "left"};
    EXPECT_EQ(got, expected) << text;
}

}  // namespace
