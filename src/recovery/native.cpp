/*
 * Turns a parsed Publisher document into a run's exports and the notes that describe them.
 * recover_native parses the bytes and refuses a file with nothing readable. It builds the layout
 * once, then writes the PDF (a positioned layout, or a summary page when there is none), the RTF,
 * the DOCX and, on request, plain text, followed by every decoded picture. Each file goes through
 * write_next_export, and the first failed write returns its error, skipping every later export.
 * The detail helpers read the same document and optional layout, so the counts in integrity_notes
 * and limitations match what the PDF draws.
 */
#include "recovery/native.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/limits.hpp"
#include "common/path_parts.hpp"
#include "common/utf.hpp"
#include "formats/docx.hpp"
#include "formats/pdf.hpp"
#include "reader/mspub/delay.hpp"
#include "reader/mspub/pub.hpp"
#include "recovery/export_writer.hpp"
#include "recovery/layout.hpp"
#include "recovery/summary_pdf.hpp"
#include "recovery/text_export.hpp"

namespace korvane {

// The label is chosen only by is_2002_or_later. The same string titles the layout, the summary PDF
// and the DOCX, and it opens the notes that name the format.
std::string format_label(const mspub::PubDocument& document) {
    return document.is_2002_or_later ? "Microsoft Publisher 2002\u20132019" : "Microsoft Publisher 2000";
}

namespace {

using mspub::PubDocument;

// The fonts note names at most this many fonts. For example, 15 fonts give the first 12 followed
// by " (+3 more)".
constexpr std::size_t max_fonts_named = 12;

std::string n(std::size_t value) { return std::to_string(value); }

// Joins at most first_n parts with ", ". The SIZE_MAX default takes all of them. For example,
// {"A", "B", "C"} with first_n 2 gives "A, B", and an empty vector gives "".
std::string joined(const std::vector<std::string>& parts, std::size_t first_n = SIZE_MAX) {
    std::string out;
    for (std::size_t i = 0; i < parts.size() && i < first_n; ++i) out += (i ? ", " : "") + parts[i];
    return out;
}

// Hands a built RTF or plain-text string to the export writer as bytes, keeping its size.
Bytes bytes_of(const std::string& text) { return as_bytes(text.data(), text.size()); }

// The counts several notes share.
struct Counts {
    // Every story is counted here, including one whose text is empty.
    std::size_t stories = 0;
    // The total number of formatting runs over all stories. A zero here makes both the notes and
    // the limitations report plain, unstyled text.
    std::size_t runs = 0;
    // Stories with at least one run, reported as "N of M" beside the total.
    std::size_t styled_stories = 0;
    std::size_t positioned_frames = 0;
    // The sum of character_count over every story's text, quoted in the stories note.
    std::size_t characters = 0;
};

// positioned_frames is the number of frames with a rectangle, minus those that
// pageless_frame_count finds have no page to be drawn on. For example, 8 frames with rectangles, 2
// of them pageless, give 6. A frame outside the page area still has its rectangle, so it is not
// subtracted here.
Counts count(const PubDocument& document) {
    Counts c;
    c.stories = document.stories.size();
    for (const auto& story : document.stories) {
        c.runs += story.runs.size();
        if (!story.runs.empty()) ++c.styled_stories;
        c.characters += character_count(story.text);
    }
    // A frame with a rectangle but no page it can be drawn on is not
    // positioned on any page.
    c.positioned_frames = static_cast<std::size_t>(std::count_if(document.frames.begin(), document.frames.end(),
                                                                 [](const auto& f) { return f.rect.has_value(); })) -
                          pageless_frame_count(document);
    return c;
}

}  // namespace

namespace detail {

// Opens the notes of the summary PDF. text_exports_named names the plain-text export only when
// this run writes it, so the line never points to a file that does not exist.
std::string summary_notes_opening(bool plain_text_written) {
    return "No page of this document could be rebuilt, so this PDF holds no page and no story of it; its stories are "
           "in the " +
           std::string(text_exports_named(plain_text_written)) + ".";
}

// Builds the user-facing notes in a fixed order. A nullopt layout means the PDF is the summary
// page, and then every note about drawn pages, pictures, captions and overflow is left out.
// extract_text decides whether the plain-text export is named, and preview switches the DOCX and
// text lines into the future tense.
std::vector<std::string> integrity_notes(const PubDocument& document, const std::optional<pdf::LayoutRender>& layout,
                                         bool extract_text, bool preview) {
    const std::string label = format_label(document);
    const Counts c = count(document);
    std::vector<std::string> notes;
    // Appended to "stor". One story gives "story", while zero or two give "stories". The overflow
    // note makes its own choice from its own count.
    const std::string story_word = c.stories == 1 ? "y" : "ies";

    notes.push_back(label + " document parsed natively (in-house OLE2/CFB + Quill + Escher reader).");

    // Both page-count notes sit inside this branch, so a document whose page chunk count is
    // unknown gets neither the chunk note nor a page-count note.
    if (document.page_chunk_count) {
        const auto [chunks, masters, carrying, further] = page_census(document, *document.page_chunk_count);
        // The names of the master pages only: they stand beside their count.
        std::vector<std::string> names;
        // Only master pages that carry a name are listed, for example " (A, B)" after the master
        // count. An unnamed master still counts but adds no name.
        for (const auto& page : document.pages)
            if (page.is_master && page.name) names.push_back(*page.name);
        const std::string name_part = names.empty() ? "" : " (" + joined(names) + ")";
        notes.push_back(n(chunks) + " page chunk(s) found in the layout directory. This is a count of internal structures, "
                        "not a count of pages. Decoded from the file: " + n(masters) + " master/background page(s)" +
                        name_part + ", " + n(carrying) + " page(s) carrying shapes, and " + n(further) +
                        " further page structure(s) carrying nothing.");
        // Without a layout the page count is reported as not determined. With one, it is the
        // number of layout pages, which is the same figure recover_native stores as
        // pages_recovered.
        if (!layout) {
            notes.push_back("No page of this document could be reconstructed, so the page count is reported as not "
                            "determined rather than guessed, and the PDF is a summary page.");
        } else {
            notes.push_back(n(layout->pages.size()) + " page(s) of the document were reconstructed and written to the PDF. "
                            "That is the number reported as pages_recovered, and it is exactly the number of layout pages in "
                            "the exported PDF (the recovery-notes page at the end is not one of your document's pages).");
            if (layout->empty_page_structures > 0)
                notes.push_back(n(layout->empty_page_structures) +
                                " page structure(s) listed shapes but none of them could be drawn, so no page was written for "
                                "them rather than a blank page you could mistake for one of your own.");
        }
    }

    // This note appears only when known_page_size gives a size. Otherwise the layout falls back to
    // A4, and no size is claimed as read from the document.
    if (auto size = known_page_size(document))
        notes.push_back("Page size " + emu_to_mm_text(size->width) + " x " + emu_to_mm_text(size->height) +
                        " mm read from the document chunk.");

    if (c.stories > 0)
        notes.push_back(n(c.stories) + " text stor" + story_word + " recovered (" + n(c.characters) +
                        " characters) from the Quill store and written to the RTF flow.");
    else
        notes.push_back("No text stories could be recovered from the Quill text store.");

    if (!document.fonts.empty()) {
        const std::string more = document.fonts.size() > max_fonts_named
                                     ? " (+" + n(document.fonts.size() - max_fonts_named) + " more)"
                                     : "";
        notes.push_back("Fonts referenced by the document: " + joined(document.fonts, max_fonts_named) + more +
                        ". Font names are reported, not yet applied to the RTF.");
    }

    // Tallies pictures by kind label in the order each label is first met. For example, kinds A,
    // B, A give "2 A, 1 B".
    if (!document.images.empty()) {
        std::vector<std::pair<std::string, std::size_t>> kinds;
        for (const auto& image : document.images) {
            const std::string kind_label(picture_kind_label(image.kind));
            auto at = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind_label; });
            if (at != kinds.end()) ++at->second;
            else kinds.emplace_back(kind_label, 1);
        }
        std::vector<std::string> parts;
        for (const auto& [kind_label, kind_count] : kinds) parts.push_back(n(kind_count) + " " + kind_label);
        notes.push_back(n(document.images.size()) + " embedded image(s) exported alongside the flows: " + joined(parts) + ".");
    } else {
        notes.push_back("No exportable embedded images found in the Escher delay stream.");
    }

    // Each undecoded record gets its own bullet. The reader's notes about these same records are
    // dropped further down, so each one is told only once.
    if (!document.undecoded_images.empty()) {
        notes.push_back("We're sorry \u2014 " + n(document.undecoded_images.size()) +
                        " embedded image(s) couldn't be turned into a usable file this time. We've listed each one below "
                        "with a plain reason so you know exactly what is and isn't recovered; nothing was dropped quietly" +
                        std::string(untouched_clause_in_note) + ":");
        for (const auto& undecoded : document.undecoded_images)
            notes.push_back("  \u2022 " + undecoded.label + " \u2014 " + undecoded.reason + ".");
    }

    if (document.layout_item_count > 0)
        notes.push_back(n(document.layout_item_count) + " shape/table item(s) found in the layout (" +
                        n(document.table_item_count) + " table(s)). Table cell structure is not reconstructed.");
    // Group holders are a part of the layout items counted just above, which is why the note says
    // "of those".
    if (document.group_item_count > 0)
        notes.push_back(n(document.group_item_count) +
                        " of those item(s) are grouped-shape holders: the group itself is not drawn, the shapes inside it are.");

    // When there are runs, the styled note is chosen. When there are stories but no runs, the
    // plain-flow note is chosen. A document with no stories gets neither.
    if (c.stories > 0 && c.runs > 0)
        notes.push_back("Character/paragraph styling recovered and applied to the .docx and RTF: " + n(c.runs) +
                        " formatting run(s) across " + n(c.styled_stories) + " of " + n(c.stories) + " stor" + story_word +
                        " (font, size, bold/italic/underline, colour, alignment where decoded). Stories with no decodable "
                        "format table are carried as plain text and say so.");
    else if (c.stories > 0)
        notes.push_back("No character/paragraph format table could be decoded for this document; the recovered text is "
                        "carried as a plain, text-faithful flow (never guessed styling).");

    if (c.positioned_frames > 0)
        notes.push_back("Layout PDF rendered with " + n(c.positioned_frames) +
                        " shape(s) positioned at their recovered frame rectangles on correctly-sized pages (text frames show "
                        "their linked text). WordArt, master-page art, colour schemes, shape fills/patterns and table cell "
                        "layout are not reconstructed and are listed on the PDF's notes page.");

    // Every note from here to the end of this block depends on the layout's counters, so the
    // summary-page case leaves them all out.
    if (layout) {
        // drawn is the sum over drawn_picture_kinds, and the per-kind parts become the list quoted
        // after the total.
        std::size_t drawn = 0;
        std::vector<std::string> parts;
        for (const auto& kind : layout->drawn_picture_kinds) {
            drawn += kind.count;
            parts.push_back(n(kind.count) + " " + kind.label);
        }
        if (drawn > 0)
            notes.push_back(n(drawn) + " picture(s) drawn into the PDF at their recovered frame rectangles: " + joined(parts) +
                            ". Transparency is carried through where the picture had it. No pixel is altered and nothing is "
                            "re-compressed lossily, so no quality is lost \u2014 a JPEG's own compressed data is passed "
                            "straight through untouched, and a PNG's pixels are carried across exactly, re-packed losslessly "
                            "into the form PDF requires.");
        else if (document.undecoded_images.empty())
            notes.push_back("No picture could be drawn into the PDF for this document. Any pictures found are still exported "
                            "beside it as their own files, and each one that could not be embedded is listed on the PDF's "
                            "notes page with the reason.");
        else if (!document.images.empty())
            notes.push_back("No picture could be drawn into the PDF for this document. The " + n(document.images.size()) +
                            " picture(s) that could be read are still exported beside it as their own files, and each "
                            "picture that could not be embedded is listed on the PDF's notes page with the reason.");
        else
            notes.push_back("No picture could be drawn into the PDF for this document, and none of the pictures found could "
                            "be read into a file; each one is listed on the PDF's notes page with the reason.");
        if (layout->empty_picture_frames > 0)
            notes.push_back(n(layout->empty_picture_frames) +
                            " picture frame(s) could not have their picture drawn into the PDF (the reason for each is on the "
                            "PDF's notes page). The frame outline is still shown where it sat, with nothing drawn inside it "
                            "that could be mistaken for the missing picture.");
        // fill_pictures is a part of orphan_pictures, so the fills sentence is added only after
        // the orphan total has been given.
        if (layout->orphan_pictures > 0) {
            const std::string fills = layout->fill_pictures > 0
                                          ? " " + n(layout->fill_pictures) +
                                                " of them are pattern/texture fills of a shape rather than pictures in a "
                                                "frame, and shape fills and patterns are not reconstructed."
                                          : "";
            notes.push_back(n(layout->orphan_pictures) +
                            " picture(s) stored in this file are exported beside the PDF but are not drawn on any page, "
                            "because no frame that we could draw displays them." + fills +
                            " Every one of them is listed individually on the PDF's notes page with its own reason \u2014 "
                            "none is dropped quietly, and none is stood in for.");
        }
        if (layout->off_page_frames > 0)
            notes.push_back(n(layout->off_page_frames) +
                            " recovered frame(s) sat outside the page area, in Publisher's off-page workspace. They are listed "
                            "on the PDF's notes page rather than drawn past the page edge where you would never see them.");
        // Frames are counted by what the PDF draws: a caption of its own or
        // one shared with a frame on the same rectangle, or the outline
        // alone where the caption would not fit whole or would cross words.
        const std::string shared =
            layout->shared_captions > 0
                ? " " + n(layout->shared_captions) +
                      " of them lie on exactly the rectangle of another such frame and share its one caption."
                : "";
        const std::string bare =
            layout->uncaptioned_frames > 0
                ? " " + n(layout->uncaptioned_frames) +
                      " more such frame(s) are drawn as a bare outline, because that caption would not fit inside them "
                      "whole or would be printed across your text or another caption; a caption cut to pieces would "
                      "read as text of your own, and one printed across words would hide them."
                : "";
        // Past the writer's limit on checks, captions are left out unchecked.
        static_assert(limits::pdf_max_label_line_checks == 16777216, "the note quotes the limit");
        // The note quotes 16,777,216 in its text. The static_assert above ties that figure to
        // limits::pdf_max_label_line_checks, so changing the limit stops the build until this
        // wording is updated.
        const std::string unchecked =
            layout->unchecked_captions > 0
                ? " " + n(layout->unchecked_captions) +
                      " of those outlines are bare because the pages held more lines than we check captions against "
                      "(16,777,216 comparisons in all): a caption is never drawn without that check."
                : "";
        // The captioned note takes priority. The bare-outline note is used only when no frame got
        // a caption but some were left bare.
        if (layout->captioned_frames > 0)
            notes.push_back(n(layout->captioned_frames) +
                            " frame(s) in the PDF are drawn as an outline captioned \"frame - contents not decoded\": we could "
                            "position them but could not read what they held, so the caption says exactly that rather than "
                            "leaving a box you might read as deliberately empty. Where these sit over artwork we did draw, the "
                            "page looks busier than your original \u2014 that is the cost of labelling every frame honestly "
                            "instead of quietly hiding the ones that would spoil the picture." +
                            shared + bare + unchecked);
        else if (layout->uncaptioned_frames > 0)
            notes.push_back(n(layout->uncaptioned_frames) +
                            " frame(s) in the PDF are drawn as a bare outline: we could position them but could not read "
                            "what they held, and the caption \"frame - contents not decoded\" would not fit inside each of "
                            "them whole or would be printed across your text or another caption, so it is left out rather "
                            "than cut to pieces that would read as text of your own or printed over words it would hide." +
                            unchecked);
        // extract_text is the same value recover_native passes to build_layout_render as
        // plain_text_written. This keeps this note's export names in line with those on the PDF's
        // notes page.
        if (layout->overflowing_stories > 0)
            notes.push_back(n(layout->overflowing_stories) + " text stor" +
                            (layout->overflowing_stories == 1 ? "y" : "ies") +
                            " had more lines than the PDF frame(s) showing them could hold; each is named on the PDF's "
                            "notes page with how many of its lines did not fit, and the whole text is in the " +
                            std::string(text_exports_named(extract_text)) + ".");
    }

    // This count comes from the document, not the layout, so the note still appears when there is
    // no layout.
    if (const std::size_t pageless = pageless_frame_count(document); pageless > 0)
        notes.push_back(n(pageless) +
                        " shape(s) were recovered with a position but no decodable page, in a document of several pages; "
                        "they are listed on the PDF notes page rather than drawn on a guessed page.");

    if (document.unpositioned_frame_count > 0)
        notes.push_back(n(document.unpositioned_frame_count) +
                        " shape(s) were recovered structurally but had no decodable position; they are listed on the PDF "
                        "notes page rather than drawn at a guessed location.");

    // In a preview no DOCX is written, so the line says the text will be written when the user
    // exports.
    if (c.stories > 0) {
        const std::string tail = " to a Word document (.docx)" ;
        notes.push_back(preview ? "Recovered text will be written" + tail +
                                      " when you export: stories as headings, paragraphs preserved, page breaks between "
                                      "stories, with recovered character/paragraph styling applied where it could be decoded."
                                : "Recovered text also written" + tail +
                                      ": stories as headings, paragraphs preserved, page breaks between stories, with "
                                      "recovered character/paragraph styling applied where it could be decoded.");
    }

    // The reader's notes, but for its lines on the picture records it could
    // not export: the apology above already tells each of them.
    std::unordered_multiset<std::string> told;
    // A multiset, because two records can yield the same note. Each reader note equal to one in
    // told is dropped once and erased from told. For example, if told holds one copy of a note and
    // the reader gave it twice, the second copy is kept.
    for (std::string& note : mspub::unexported_record_notes(document.undecoded_images)) told.insert(std::move(note));
    for (const auto& note : document.notes) {
        if (auto at = told.find(note); at != told.end()) {
            told.erase(at);
            continue;
        }
        notes.push_back(note);
    }

    notes.push_back("Original source file was opened read-only and not rewritten.");

    // The last note depends on extract_text and preview: a hint to pass --extract-text, a
    // future-tense line, or a line saying the text was extracted.
    if (!extract_text) notes.push_back("Pass --extract-text to also emit a plain-text flow.");
    else if (preview) notes.push_back("A plain-text flow will be extracted alongside the RTF when you export.");
    else notes.push_back("Plain-text flow also extracted alongside the RTF.");
    return notes;
}

// Lists what this recovery does not reconstruct. Most entries are fixed text, switched only by the
// run count, by positioned_frames and by whether a layout exists.
std::vector<std::string> limitations(const PubDocument& document, const std::optional<pdf::LayoutRender>& layout) {
    const Counts c = count(document);
    std::vector<std::string> out;
    if (c.runs == 0)
        out.push_back("No character/paragraph format table could be decoded for this document, so the text is carried as a "
                      "plain, text-faithful flow (styling never guessed).");
    else
        out.push_back("Character/paragraph styling (font, size, bold/italic/underline, colour, alignment) is applied to the "
                      ".docx and RTF where it was decoded; any run whose format could not be read is carried as plain text "
                      "and reported, never guessed.");
    // The choice rests on the frame count from count(), not on the layout, so it describes the
    // geometry that was decoded.
    if (c.positioned_frames == 0)
        out.push_back("No positionable shape geometry was decoded for this document, so the PDF is a summary page rather "
                      "than a positioned layout render (nothing is drawn at a guessed position).");
    else
        out.push_back("The PDF is a positioned layout render: text frames are drawn at their recovered frame rectangles on "
                      "correctly-sized pages, and recovered photographs and pictures are drawn inside their own frames. It "
                      "is not print-fidelity typography and does not reconstruct WordArt, master-page art, colour schemes, "
                      "shape fills/patterns or table cell layout (each is listed on the PDF notes page).");
    out.push_back("Pictures are drawn into the PDF where the format allows it losslessly: JPEG photographs pass straight "
                  "through, and PNG pictures are embedded with their transparency carried over. A picture stored as a vector "
                  "metafile (WMF/EMF/PICT), a palette or 16-bit PNG, a TIFF, or an embedded DIB bitmap is NOT drawn into "
                  "the PDF: it is exported beside the PDF as its own real file, and it is listed on the PDF's notes page "
                  "with the reason, so nothing is lost quietly. Opening a metafile may need a metafile-aware viewer (Word, "
                  "LibreOffice, or an image tool).");
    out.push_back("Tables' cell/visual layout, WordArt, master-page resolution, colour schemes, and shape fills/patterns "
                  "are not reconstructed. A picture the document uses as a shape's pattern fill is still exported as its "
                  "own file and listed on the PDF's notes page with that reason, rather than being drawn.");
    // Without a layout the PDF is the one-page summary, which shows no
    // positioned layout.
    out.push_back(std::string("The Word (.docx) export carries the recovered text flow with its recovered styling; it is "
                              "not a pixel replica of the original frame positions") +
                  (layout ? " (the PDF shows the positioned layout)." : "."));
    // Lists only what was actually recovered. For example, {"text"} gives "Your text is",
    // {"images"} gives "Your images are", and {"text", "images", "page size"} gives "Your text,
    // images and page size are".
    if (!layout) {
        // Only what this file did yield: a document may hold no picture, and
        // its page size may be unknown.
        std::vector<std::string> recovered;
        if (c.stories > 0) recovered.push_back("text");
        if (!document.images.empty()) recovered.push_back("images");
        if (known_page_size(document)) recovered.push_back("page size");
        std::string text = "No page of this document could be reconstructed, so the number of pages is reported as not "
                           "determined rather than guessed.";
        if (!recovered.empty()) {
            text += " Your ";
            for (std::size_t i = 0; i < recovered.size(); ++i) {
                // Puts " and " before the last item and ", " before the others. The first item
                // gets no separator.
                if (i > 0) text += i + 1 == recovered.size() ? " and " : ", ";
                text += recovered[i];
            }
            // "is" is used only for one item that is not the plural word "images".
            text += recovered.size() == 1 && recovered.front() != "images" ? " is" : " are";
            text += " still recovered and reported normally.";
        }
        out.push_back(std::move(text));
    } else
        out.push_back("The page count reported is what was reconstructed, not a claim about the original: " +
                      n(layout->pages.size()) +
                      " page(s) of this document were rebuilt, and the exported PDF holds exactly that many layout pages. "
                      "A page of the original that carried nothing we could place is reported as such and is not counted, "
                      "so if your document has more pages than that, the difference is pages we could not rebuild rather "
                      "than pages you do not have. The file's layout directory separately lists " +
                      n(document.page_chunk_count.value_or(0)) +
                      " internal page structure(s), which is not a page count and is reported as chunks.");
    out.push_back("These notes are generated fresh for every file: anything that could not be read is reported here in "
                  "plain words \u2014 never guessed, never invented.");
    // Added only for a Publisher 2000 file in which no frame could be positioned.
    if (c.positioned_frames == 0 && !document.is_2002_or_later)
        out.push_back("Publisher 2000 files: the page/shape layout directory uses an earlier encoding; where its geometry "
                      "could not be decoded on this file, text and images are still recovered but shapes are not "
                      "positioned in the PDF.");
    return out;
}

}  // namespace detail

// The steps run in order. First it parses, then refuses an unreadable file, then builds the
// layout, writes the document exports unless previewing, and writes the pictures. The notes are
// built last. A failed parse or a failed write returns at once with its error.
Result<RecoveredFile, KorvaneError> recover_native(std::string_view stem, const std::filesystem::path& export_dir,
                                                   bool extract_text, bool preview, Bytes bytes) {
    // 1. Parse.
    auto parsed = mspub::parse_pub(bytes);
    // A parse error of kind Unsupported becomes an unsupported refusal. Every other parse error
    // becomes a failure.
    if (!parsed.ok()) {
        const auto& error = parsed.error();
        if (error.kind == mspub::PubParseError::Kind::Unsupported) return fail(KorvaneError::unsupported(error.message));
        return fail(KorvaneError::failed(error.message));
    }
    const PubDocument& document = parsed.value();
    const std::string label = format_label(document);

    // 2. Something must be readable: a story with a character other than white
    //    space, a decoded picture or at least one picture record that failed.
    const bool readable_story = std::any_of(document.stories.begin(), document.stories.end(),
                                            [](const auto& story) { return !utf::is_all_white_space(story.text); });
    // A story made only of white space does not count as readable. A picture record that could not
    // be decoded does count, because its reason is still reported.
    if (!readable_story && document.images.empty() && document.undecoded_images.empty()) {
        KorvaneError refusal = KorvaneError::unsupported(
            "This is a genuine Microsoft Publisher container (" + label +
            "), but no text stories or images could be read out of it in this release. Nothing was written" +
            std::string(untouched_clause_in_refusal) + ".");
        // Marks this refusal as a file with nothing to recover, not a parse failure.
        refusal.nothing_to_recover = true;
        return fail(std::move(refusal));
    }

    // 3. Layout, in previews too: its counts feed the notes.
    const std::optional<pdf::LayoutRender> layout = build_layout_render(document, label, extract_text);
    const Counts counts = count(document);

    RecoveredFile recovered;
    recovered.format = label;
    // Set only when there is a layout. Without one, pages_recovered keeps RecoveredFile's default.
    if (layout) recovered.pages_recovered = layout->pages.size();
    recovered.text_frames_recovered = counts.stories;
    recovered.images_recovered = document.images.size();

    const std::string stem_text(stem);
    // Every export goes through write_next_export, which records the written path in
    // recovered.export_paths. kept_stem_end is the end of the stem that must survive when the
    // writer picks a numbered name because this one is taken.
    const auto write = [&](const std::string& name, Bytes data, std::string_view kept_stem_end = {}) -> Status<KorvaneError> {
        return write_next_export(recovered.export_paths, export_dir / name, data, kept_stem_end);
    };

    // 4. The document exports, each built whole and written before the next.
    if (!preview) {
        {
            std::vector<std::uint8_t> pdf_bytes;
            // A layout is drawn as its pages by pdf::render. Without one, summary_pdf writes the
            // summary page, whose title line gives the chunk, story and image counts, followed by
            // the notes from build_summary_notes.
            if (layout) {
                pdf_bytes = pdf::render(*layout);
            } else {
                // No page to draw: the summary page, then the notes pages
                // naming what the document holds that no page shows. They
                // open by saying where the stories are instead.
                pdf_bytes = summary_pdf("Korvane native recovery - " + label +
                                        " - no page of this document could be reconstructed - " +
                                        n(document.page_chunk_count.value_or(0)) +
                                        " page chunk(s) in the layout directory (internal structures, not a page count) - " +
                                        n(counts.stories) + " text stor(ies) - " + n(document.images.size()) + " image(s)",
                                        build_summary_notes(document, label, extract_text),
                                        detail::summary_notes_opening(extract_text));
            }
            if (auto s = write(stem_text + ".pdf", pdf_bytes); !s.ok()) return fail(std::move(s).error());
        }
        {
            const std::string rtf = build_rtf(document, label);
            if (auto s = write(stem_text + ".rtf", bytes_of(rtf)); !s.ok()) return fail(std::move(s).error());
        }
        {
            // A packing failure is reported as a failed recovery with the zip error's text.
            // Earlier exports have already been written by then.
            auto package = docx::build_docx(recovered_text_title(label), build_docx_blocks(document, label));
            if (!package.ok())
                return fail(KorvaneError::failed("the Word document could not be packed: " + std::string(zip::error_text(package.error()))));
            if (auto s = write(stem_text + ".docx", package.value()); !s.ok()) return fail(std::move(s).error());
        }
        // native_to_text receives the layout as well as the document.
        if (extract_text) {
            const std::string text = native_to_text(document, label, layout);
            if (auto s = write(stem_text + ".txt", bytes_of(text)); !s.ok()) return fail(std::move(s).error());
        }
    }

    // 5. Every decoded picture, unchanged, in both kinds of run.
    for (std::size_t i = 0; i < document.images.size(); ++i) {
        const auto& image = document.images[i];
        // A long stem gives way before the picture's number does, here and
        // in the numbered name the writer picks when this one is taken.
        const std::string suffix = picture_file_suffix(i + 1, image.kind);
        // fit_name shortens the stem so that stem plus suffix fits limits::max_file_name_bytes.
        // The suffix is kept whole, so the picture's number always survives.
        const std::string name = path_parts::fit_name(stem_text, suffix, limits::max_file_name_bytes);
        // The suffix's stem part, such as "-img01", is passed as kept_stem_end, so a numbered name
        // picked for a clash keeps it too.
        if (auto s = write(name, image.bytes, path_parts::stem(suffix)); !s.ok()) return fail(std::move(s).error());
    }

    // 6-7. What was done and what was not.
    recovered.integrity_notes = detail::integrity_notes(document, layout, extract_text, preview);
    recovered.limitations = detail::limitations(document, layout);
    return recovered;
}

}  // namespace korvane
