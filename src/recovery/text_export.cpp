#include "recovery/text_export.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "common/hex.hpp"
#include "common/limits.hpp"
#include "common/utf.hpp"

namespace korvane {
namespace {

void append_unicode_escape(std::string& out, char16_t unit) {
    // RTF's \uN takes a signed 16-bit number; the "?" is the fallback shown
    // by readers that do not understand \u.
    const int value = unit > 0x7FFF ? static_cast<int>(unit) - 0x10000 : static_cast<int>(unit);
    out += "\\u";
    out += std::to_string(value);
    out += '?';
}

}  // namespace

std::string escape_rtf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto decoded = utf::next_utf8(text, pos);
        const char32_t c = decoded ? *decoded : utf::replacement_char;
        if (c == U'\\' || c == U'{' || c == U'}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c > 0xFFFF) {
            const char32_t v = c - 0x10000;
            append_unicode_escape(out, static_cast<char16_t>(0xD800 + (v >> 10)));
            append_unicode_escape(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            append_unicode_escape(out, static_cast<char16_t>(c));
        }
    }
    return out;
}

namespace {

constexpr char16_t cr = 0x0D;
constexpr char16_t lf = 0x0A;
constexpr char16_t vt = 0x0B;

bool is_control(char16_t unit) {
    if (unit == 0x09) return false;
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

// Splits at every unit for which `is_break` holds; the text after the last
// break is a piece too.
template <class IsBreak>
std::vector<std::u16string_view> split_units(std::u16string_view text, IsBreak is_break) {
    std::vector<std::u16string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_break(text[i])) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(text.substr(start));
    return pieces;
}


std::string plain(std::u16string_view units) { return utf::utf16_to_utf8(strip_controls(units)); }

// A paragraph's share of a styled run as UTF-8, with a line feed for each
// line break: VT (a soft line break) and LF break the line where the plain
// text breaks its paragraph, except an LF right after CR, which belongs to
// that CR's paragraph break (`after_cr` tells whether the unit before
// `units` in the story is a CR). Every other control is dropped.
std::string styled_piece(std::u16string_view units, bool after_cr) {
    std::u16string kept;
    kept.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit == lf && (i == 0 ? after_cr : units[i - 1] == cr)) continue;
        if (unit == vt || unit == lf) kept.push_back(lf);
        else if (!is_control(unit)) kept.push_back(unit);
    }
    return utf::utf16_to_utf8(kept);
}

// Whether the story's last unit up to the end of the slice `text` is a CR;
// `before` says so for the story up to the slice's start.
bool ends_in_cr(std::u16string_view text, bool before) { return text.empty() ? before : text.back() == cr; }

const char* rtf_alignment_word(std::uint8_t alignment) {
    switch (alignment) {
        case mspub::alignment_centre: return "\\qc";
        case mspub::alignment_right: return "\\qr";
        case mspub::alignment_justify: return "\\qj";
        default: return "\\ql";
    }
}

// Half-points for \fs: size x 2 rounded half away from zero, saturated so a
// wild size cannot overflow the conversion.
long long half_points(float size) {
    double doubled = static_cast<double>(size) * 2.0;
    if (std::isnan(doubled)) return 0;
    constexpr double max = 1e15;
    doubled = std::clamp(doubled, -max, max);
    return std::llround(doubled);
}

}  // namespace

std::u16string strip_controls(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t unit : text) {
        if (!is_control(unit)) out.push_back(unit);
    }
    return out;
}

std::vector<std::string> story_paragraphs(std::u16string_view text) {
    std::u16string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == cr && i + 1 < text.size() && text[i + 1] == lf) continue;  // CR LF is one break
        joined.push_back(text[i]);
    }
    std::vector<std::string> paragraphs;
    if (joined.empty()) return paragraphs;
    for (auto piece : split_units(joined, [](char16_t u) { return u == cr || u == lf || u == vt; }))
        paragraphs.push_back(plain(piece));
    while (!paragraphs.empty() && paragraphs.back().empty()) paragraphs.pop_back();
    return paragraphs;
}

std::size_t character_count(std::u16string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++count) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    }
    return count;
}

std::string emu_to_mm_text(std::int32_t emu) {
    const double mm = static_cast<double>(static_cast<std::uint32_t>(emu)) / 36000.0;
    if (mm == std::floor(mm)) return std::to_string(static_cast<std::uint64_t>(mm));
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, mm, std::chars_format::fixed, 3);
    std::string out(buffer, end);
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

std::optional<PageSizeEmu> known_page_size(const mspub::PubDocument& document) {
    if (!document.page_width || !document.page_height) return std::nullopt;
    const auto believable = [](std::int32_t side) {
        return side >= limits::layout_min_page_side_emu && side <= limits::layout_max_page_side_emu;
    };
    if (!believable(*document.page_width) || !believable(*document.page_height)) return std::nullopt;
    return PageSizeEmu{*document.page_width, *document.page_height};
}

PageCensus page_census(const mspub::PubDocument& document, std::size_t chunk_count) {
    PageCensus census;
    census.chunks = chunk_count;
    for (const auto& page : document.pages) {
        if (page.is_master) ++census.masters;
        else if (!page.shape_ids.empty()) ++census.carrying;
    }
    const std::size_t after_masters = chunk_count > census.masters ? chunk_count - census.masters : 0;
    census.further = after_masters > census.carrying ? after_masters - census.carrying : 0;
    return census;
}

std::vector<StorySlice> slice_runs(const mspub::Story& story) {
    std::vector<StorySlice> slices;
    const std::size_t total = story.text.size();
    std::size_t cursor = 0;
    for (const auto& run : story.runs) {
        const std::size_t end = run.length > total - cursor ? total : cursor + run.length;
        slices.push_back({story.text.substr(cursor, end - cursor), &run});
        cursor = end;
    }
    if (cursor < total) slices.push_back({story.text.substr(cursor), nullptr});
    return slices;
}

std::string recovered_text_title(std::string_view format_label) {
    return "Recovered text \u2014 " + std::string(format_label);
}

std::string story_title(std::string_view word, std::size_t index, std::size_t count, const mspub::Story& story) {
    std::string title = std::string(word) + " " + std::to_string(index + 1) + " of " + std::to_string(count);
    if (story.id) title += " (id 0x" + hex_upper(*story.id) + ")";
    return title;
}

std::string build_rtf(const mspub::PubDocument& document, std::string_view format_label) {
    std::string out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}";
    for (std::size_t i = 0; i < document.fonts.size(); ++i)
        out += "{\\f" + std::to_string(i + 1) + " " + escape_rtf(document.fonts[i]) + ";}";
    out += "}\n";

    // Distinct colours in order of first use; a run's \cf is its position + 1.
    // Looked up by value: a document may hold a million runs in as many
    // colours, and a scan of the list per run would take hours.
    std::vector<mspub::RgbColour> colours;
    std::unordered_map<std::uint32_t, std::size_t> colour_number;  // packed RGB -> \cf number
    const auto packed = [](const mspub::RgbColour& c) {
        return static_cast<std::uint32_t>(c.red) << 16 | static_cast<std::uint32_t>(c.green) << 8 | c.blue;
    };
    for (const auto& story : document.stories)
        for (const auto& run : story.runs)
            if (run.colour && colour_number.emplace(packed(*run.colour), colours.size() + 1).second)
                colours.push_back(*run.colour);
    if (!colours.empty()) {
        out += "{\\colortbl;";
        for (const auto& c : colours)
            out += "\\red" + std::to_string(c.red) + "\\green" + std::to_string(c.green) + "\\blue" + std::to_string(c.blue) + ";";
        out += "}\n";
    }

    out += "\\b " + escape_rtf(recovered_text_title(format_label)) + "\\b0 \\par\n";

    if (document.stories.empty()) {
        out += "\\par (no recoverable text stories in this document)\\par\n}\n";
        return out;
    }

    // Whether text has been written into the paragraph in progress since its
    // \pard: a \pard there would restyle the text already in it.
    bool paragraph_has_text = false;
    // A run's text split at CR into paragraphs; VT and LF inside them are
    // line breaks (\line), an LF after CR being part of the CR's break.
    // `opening` is written once, where the first paragraph of these pieces
    // that holds no text yet begins (at the first piece when the paragraph in
    // progress is still empty, else after the first break). `after_cr` says
    // whether the story's unit before `units` is a CR.
    const auto write_text = [&out, &paragraph_has_text](std::u16string_view units, bool after_cr,
                                                        std::string_view opening = {}) {
        bool first = true;
        for (auto piece : split_units(units, [](char16_t u) { return u == cr; })) {
            if (!first) {
                out += "\\par\n";
                paragraph_has_text = false;
            }
            const bool first_piece = first;
            first = false;
            if (!paragraph_has_text && !opening.empty()) {
                out += opening;
                opening = {};
            }
            std::string text;
            // escape_rtf passes a line feed through; each one is a line break.
            for (const char c : escape_rtf(styled_piece(piece, first_piece ? after_cr : true))) {
                if (c == '\n') text += "\\line ";
                else text.push_back(c);
            }
            if (!text.empty()) paragraph_has_text = true;
            out += text;
        }
    };

    const std::size_t n = document.stories.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& story = document.stories[i];
        const std::string heading = story_title("Story", i, n, story);
        // \pard\plain drops whatever paragraph and character formatting the
        // story before left, so the heading and an unstyled story are plain.
        out += "\\pard\\plain \\par \\b " + escape_rtf(heading) + "\\b0 \\par\n";

        if (story.runs.empty()) {
            out += "\\pard\\plain ";
            for (const auto& paragraph : story_paragraphs(story.text)) out += escape_rtf(paragraph) + "\\par\n";
            continue;
        }
        const std::uint8_t first_alignment = story.runs.front().alignment;
        out += std::string("\\pard") + rtf_alignment_word(first_alignment) + " ";
        paragraph_has_text = false;
        std::uint8_t current = first_alignment == mspub::alignment_none ? mspub::alignment_left : first_alignment;
        bool after_cr = false;
        for (const auto& slice : slice_runs(story)) {
            const bool slice_after_cr = after_cr;
            after_cr = ends_in_cr(slice.text, after_cr);
            if (slice.run == nullptr) {
                // The tail has no formatting of its own: its paragraphs start
                // plain, so a centred or right-aligned run's alignment does
                // not carry into them. Tail text that ends a paragraph a run
                // began stays in that paragraph, with the run's alignment.
                write_text(slice.text, slice_after_cr, "\\pard\\plain ");
                continue;
            }
            const auto& run = *slice.run;
            if (run.alignment != mspub::alignment_none && run.alignment != current) {
                out += std::string("\\par\n\\pard") + rtf_alignment_word(run.alignment) + " ";
                paragraph_has_text = false;
                current = run.alignment;
            }
            // Each run in its own group: its formatting ends with it and
            // never reaches the next run, the tail or the next story.
            out += "{";
            if (run.bold) out += "\\b ";
            if (run.italic) out += "\\i ";
            if (run.underline) out += "\\ul ";
            if (run.font) out += "\\f" + std::to_string(*run.font + 1) + " ";
            if (run.size) out += "\\fs" + std::to_string(half_points(*run.size)) + " ";
            if (run.colour) out += "\\cf" + std::to_string(colour_number.at(packed(*run.colour))) + " ";
            write_text(slice.text, slice_after_cr);
            if (run.underline) out += "\\ulnone ";
            if (run.italic) out += "\\i0 ";
            if (run.bold) out += "\\b0 ";
            out += "}";
        }
        out += "\\par\n";
    }
    out += "}\n";
    return out;
}

std::vector<docx::Block> build_docx_blocks(const mspub::PubDocument& document, std::string_view format_label) {
    std::vector<docx::Block> blocks;
    blocks.push_back(docx::Heading{recovered_text_title(format_label)});
    blocks.push_back(docx::Paragraph{
        "Recovered by Korvane. Your text is here, ready to use in Word. We've kept the words faithfully; the original "
        "page layout, fonts and colours aren't reproduced in this Word copy. Your original .pub file is exactly as it "
        "was \u2014 nothing has been changed."});
    if (document.stories.empty()) {
        blocks.push_back(docx::Paragraph{
            "We couldn't find any readable text in this document. That doesn't mean anything is wrong with it \u2014 "
            "the recovery report explains what we did find, and your original file is untouched."});
        return blocks;
    }
    const std::size_t n = document.stories.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& story = document.stories[i];
        blocks.push_back(docx::PageBreak{});
        const std::string heading = story_title("Story", i, n, story);
        blocks.push_back(docx::Heading{heading});

        if (story.runs.empty()) {
            const auto paragraphs = story_paragraphs(story.text);
            if (paragraphs.empty()) blocks.push_back(docx::Paragraph{"(empty story)"});
            for (const auto& paragraph : paragraphs) blocks.push_back(docx::Paragraph{paragraph});
            continue;
        }

        std::vector<docx::Run> current;
        std::uint8_t alignment = story.runs.front().alignment;
        bool after_cr = false;
        for (const auto& slice : slice_runs(story)) {
            const bool slice_after_cr = after_cr;
            after_cr = ends_in_cr(slice.text, after_cr);
            const std::uint8_t slice_alignment = slice.run ? slice.run->alignment : mspub::alignment_none;
            const auto make_run = [&](std::string text) {
                docx::Run run;
                run.text = std::move(text);
                if (slice.run != nullptr) {
                    const auto& source = *slice.run;
                    if (source.font && *source.font < document.fonts.size()) run.font = document.fonts[*source.font];
                    run.size = source.size;
                    if (source.colour) run.colour = docx::Rgb{source.colour->red, source.colour->green, source.colour->blue};
                    run.bold = source.bold;
                    run.italic = source.italic;
                    run.underline = source.underline;
                }
                return run;
            };
            // Paragraphs end at CR; VT and LF are line breaks inside the run
            // (a line feed, which the DOCX writer turns into a break).
            bool first = true;
            for (auto piece : split_units(slice.text, [](char16_t u) { return u == cr; })) {
                std::string text = styled_piece(piece, first ? slice_after_cr : true);
                if (!first) {
                    blocks.push_back(docx::StyledParagraph{std::move(current), alignment});
                    current.clear();
                    alignment = slice_alignment;
                }
                first = false;
                if (!text.empty()) current.push_back(make_run(std::move(text)));
            }
        }
        blocks.push_back(docx::StyledParagraph{std::move(current), alignment});
    }
    return blocks;
}

std::string native_to_text(const mspub::PubDocument& document, std::string_view format_label,
                           const std::optional<pdf::LayoutRender>& layout) {
    std::string out = "Korvane text extraction \u2014 " + std::string(format_label) + "\n";
    if (document.page_chunk_count) {
        const auto [chunks, masters, carrying, further] = page_census(document, *document.page_chunk_count);
        out += "page chunks in layout directory: " + std::to_string(chunks) +
               " (internal structures, not a page count) \u2014 " + std::to_string(masters) + " master/background, " +
               std::to_string(carrying) + " carrying shapes, " + std::to_string(further) +
               " unused/empty template page structure(s)\n";
        if (masters + carrying > chunks)
            out += "note: the groups above do not sum to the chunk total \u2014 this file's layout directory is structured "
                   "unusually; the per-group figures are each measured, the set may be incomplete\n";
        if (layout)
            out += "pages reconstructed: " + std::to_string(layout->pages.size()) +
                   " (the same number of layout pages is in the PDF)\n";
        else
            out += "pages reconstructed: none; page count not determined\n";
        const std::size_t drawn = layout ? layout->pages.size() + layout->empty_page_structures : 0;
        if (drawn < carrying)
            out += "note: " + std::to_string(carrying - drawn) +
                   " shape-carrying structure(s) produced no page and were not reported as having nothing drawable\n";
        else if (carrying < drawn)
            out += "note: " + std::to_string(drawn - carrying) +
                   " more page(s) were reconstructed than there are shape-carrying structures\n";
    }
    if (auto size = known_page_size(document))
        out += "page size: " + emu_to_mm_text(size->width) + " x " + emu_to_mm_text(size->height) + " mm\n";
    if (!document.fonts.empty()) {
        out += "fonts referenced: ";
        for (std::size_t i = 0; i < document.fonts.size(); ++i) out += (i ? ", " : "") + document.fonts[i];
        out += "\n";
    }
    const std::size_t n = document.stories.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& story = document.stories[i];
        out += "--- story " + std::to_string(i + 1) + " of " + std::to_string(n);
        if (story.id) out += ", id 0x" + hex_upper(*story.id);
        out += " (" + std::to_string(character_count(story.text)) + " characters) ---\n";
        for (const auto& paragraph : story_paragraphs(story.text)) out += paragraph + "\n";
    }
    if (n == 0) out += "(no recoverable text stories in this document)\n";
    return out;
}

}  // namespace korvane
