/*
 * Builds a DOCX package in memory. Each of the five parts is produced as an XML string, and the
 * document part is made by walking the blocks and turning each one into paragraph XML. The strings
 * are added to a ZipWriter in a fixed order, and its finish yields the file. All caller text
 * passes through escape_xml. That function decodes UTF-8 step by step, so neither invalid bytes
 * nor characters XML cannot carry reach the output.
 */
#include "formats/docx.hpp"

#include <cmath>
#include <span>

#include "common/hex.hpp"
#include "common/utf.hpp"

namespace korvane::docx {

namespace {

// The identifiers are the URIs the standards publish: the Open Packaging
// Conventions (ECMA-376 Part 2), WordprocessingML (ECMA-376 Part 1,
// transitional) and the Dublin Core element set 1.1.
inline constexpr std::string_view xml_declaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
inline constexpr std::string_view ns_content_types = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view ns_relationships = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view ns_core_properties =
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
inline constexpr std::string_view ns_dublin_core = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view ns_wordprocessingml = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view rel_office_document =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view rel_core_properties =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

// An A4 page in twentieths of a point.
inline constexpr std::string_view section_properties = "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>";
inline constexpr std::string_view page_break_paragraph = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";

// Word's largest font size is 1638 pt; a larger w:sz is refused by word
// processors, so such a size (only ever a damaged value) is left out.
inline constexpr float max_half_points = 3276.0f;

std::string content_types_xml() {
    std::string s(xml_declaration);
    s += "<Types xmlns=\"";
    s += ns_content_types;
    s += "\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
         "<Override PartName=\"/docProps/core.xml\" "
         "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/></Types>";
    return s;
}

std::string package_relationships_xml() {
    std::string s(xml_declaration);
    s += "<Relationships xmlns=\"";
    s += ns_relationships;
    s += "\"><Relationship Id=\"rId1\" Type=\"";
    s += rel_office_document;
    s += "\" Target=\"word/document.xml\"/><Relationship Id=\"rId2\" Type=\"";
    s += rel_core_properties;
    s += "\" Target=\"docProps/core.xml\"/></Relationships>";
    return s;
}

std::string document_relationships_xml() {
    std::string s(xml_declaration);
    s += "<Relationships xmlns=\"";
    s += ns_relationships;
    s += "\"></Relationships>";
    return s;
}

std::string core_properties_xml(std::string_view title) {
    std::string s(xml_declaration);
    s += "<cp:coreProperties xmlns:cp=\"";
    s += ns_core_properties;
    s += "\" xmlns:dc=\"";
    s += ns_dublin_core;
    s += "\"><dc:title>";
    s += detail::escape_xml(title);
    s += "</dc:title><dc:creator>Korvane</dc:creator></cp:coreProperties>";
    return s;
}

// The w:sz value in half-points, or 0 when no size is to be written.
long half_points(float size) {
    const float doubled = std::round(size * 2.0f);  // halves away from zero
    // Points are doubled and then rounded. For example, 10.25 pt gives 20.5, which rounds to 21.
    // 0.2 pt gives 0.4, which rounds to 0 and falls below 1, so no size is written. 1638 pt gives
    // 3276, which is kept, while 1638.5 pt gives 3277, which is refused. NaN and infinity fail
    // isfinite.
    if (!std::isfinite(doubled) || doubled < 1.0f || doubled > max_half_points) return 0;
    return static_cast<long>(doubled);
}

// Maps to the w:jc keywords. Any value from alignment_none up yields an empty view, which
// document_xml reads as "write no w:pPr".
std::string_view alignment_value(std::uint8_t alignment) {
    switch (alignment) {
        case 0: return "left";
        case 1: return "center";
        case 2: return "right";
        case 3: return "both";
        default: return {};
    }
}

// The view is valid only while the string lives. build_docx keeps every part in a local variable
// until finish has run.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

namespace detail {

std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // next_utf8 advances pos by at least one byte on each call, so the loop always ends.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::optional<char32_t> c = utf::next_utf8(text, pos);
        // One U+FFFD is written per maximal invalid subpart. For example, the bytes C3 28 give
        // U+FFFD and then "(", because 28 cannot continue the sequence that C3 starts.
        if (!c) {
            utf::append_utf8(out, utf::replacement_char);
            continue;
        }
        switch (*c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // TAB, LF and CR pass unchanged; run_xml later turns each LF into a line break.
            case '\t': case '\n': case '\r': out.push_back(static_cast<char>(*c)); break;
            default:
                // XML 1.0 has no way to carry the other C0 controls, U+FFFE or
                // U+FFFF, not even as character references.
                if (*c < 0x20 || *c == 0xFFFE || *c == 0xFFFF) break;
                utf::append_utf8(out, *c);
        }
    }
    return out;
}

std::string paragraph_xml(std::string_view text, bool bold) {
    // An empty text gives a paragraph with no run, so the bold flag of an empty heading writes
    // nothing.
    if (text.empty()) return "<w:p/>";
    std::string s = "<w:p><w:r>";
    if (bold) s += "<w:rPr><w:b/></w:rPr>";
    s += "<w:t xml:space=\"preserve\">";
    s += escape_xml(text);
    s += "</w:t></w:r></w:p>";
    return s;
}

std::string run_xml(const Run& run) {
    // The order is fixed: font, bold, italic, underline, colour, size.
    std::string props;
    if (run.font) {
        const std::string name = escape_xml(*run.font);
        props += "<w:rFonts w:ascii=\"" + name + "\" w:hAnsi=\"" + name + "\"/>";
    }
    if (run.bold) props += "<w:b/>";
    if (run.italic) props += "<w:i/>";
    if (run.underline) props += "<w:u w:val=\"single\"/>";
    if (run.colour) {
        props += "<w:color w:val=\"";
        // The three channels are written in red, green, blue order, as the single w:color value.
        props += hex_upper(run.colour->red, 2);
        props += hex_upper(run.colour->green, 2);
        props += hex_upper(run.colour->blue, 2);
        props += "\"/>";
    }
    if (run.size) {
        // A size that half_points rejects comes back as 0, so only w:sz is left out; the other
        // properties are still written.
        if (const long hp = half_points(*run.size); hp > 0) props += "<w:sz w:val=\"" + std::to_string(hp) + "\"/>";
    }
    std::string s = "<w:r>";
    // With no property set, the run gets no w:rPr at all rather than an empty one.
    if (!props.empty()) s += "<w:rPr>" + props + "</w:rPr>";
    // A line feed is a line break inside the run: Word reads a line feed in
    // <w:t> as a space.
    const std::string text = escape_xml(run.text);
    // The split is made after escaping. This works because escape_xml keeps each line feed as one
    // byte and none of the entities it writes contains one.
    std::size_t start = 0;
    for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
        // A text piece is written only when it is non-empty, so two line feeds in a row give two
        // adjacent w:br elements.
        if (lf > start) s += "<w:t xml:space=\"preserve\">" + text.substr(start, lf - start) + "</w:t>";
        s += "<w:br/>";
        start = lf + 1;
    }
    // Examples: "a\nb" gives t(a), br, t(b); "a\n" gives t(a), br, with no trailing text; "\n"
    // gives br alone, since start becomes 1. An empty text keeps start at 0 and gets one empty
    // w:t.
    if (start < text.size() || start == 0) s += "<w:t xml:space=\"preserve\">" + text.substr(start) + "</w:t>";
    s += "</w:r>";
    return s;
}

std::string document_xml(const std::vector<Block>& blocks) {
    std::string s(xml_declaration);
    s += "<w:document xmlns:w=\"";
    s += ns_wordprocessingml;
    s += "\"><w:body>";
    for (const Block& block : blocks) {
        // The variant's alternatives are tested one at a time, and each of the four has a branch.
        if (const auto* heading = std::get_if<Heading>(&block)) {
            s += paragraph_xml(heading->text, true);
        } else if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
            s += paragraph_xml(paragraph->text, false);
        } else if (std::holds_alternative<PageBreak>(block)) {
            s += page_break_paragraph;
        } else if (const auto* styled = std::get_if<StyledParagraph>(&block)) {
            s += "<w:p>";
            if (const std::string_view jc = alignment_value(styled->alignment); !jc.empty()) {
                s += "<w:pPr><w:jc w:val=\"";
                s += jc;
                s += "\"/></w:pPr>";
            }
            for (const Run& run : styled->runs) s += run_xml(run);
            s += "</w:p>";
        }
    }
    // The sectPr comes after every block as the body's last child, setting an A4 page.
    s += section_properties;
    s += "</w:body></w:document>";
    return s;
}

}  // namespace detail

// All parts are built before the ZIP writer exists. They are added in the listed order, content
// types first, and the first failed add ends the build with that add's error.
Result<std::vector<std::uint8_t>, DocxError> build_docx(std::string_view title, const std::vector<Block>& blocks) {
    const std::string content_types = content_types_xml();
    const std::string package_rels = package_relationships_xml();
    const std::string core = core_properties_xml(title);
    const std::string document_rels = document_relationships_xml();
    const std::string document = detail::document_xml(blocks);

    zip::ZipWriter zip;
    const std::pair<std::string_view, const std::string*> parts[] = {
        {"[Content_Types].xml", &content_types},
        {"_rels/.rels", &package_rels},
        {"docProps/core.xml", &core},
        {"word/_rels/document.xml.rels", &document_rels},
        {"word/document.xml", &document},
    };
    for (const auto& [name, data] : parts) {
        if (auto added = zip.add(name, as_bytes(*data)); !added) return fail(added.error());
    }
    return zip.finish();
}

}  // namespace korvane::docx
