// The positioned page layout of a recovered Publisher document: turns the
// frames, page structures, page size, stories and pictures that the reader
// found into the LayoutRender that the PDF writer draws.
//
// Nothing is ever drawn at a guessed position: a frame without a rectangle,
// a frame outside the page area and a picture that no drawable frame shows
// each become a line for the notes page instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/pdf.hpp"
#include "reader/mspub/document.hpp"

namespace korvane {

// Fixed labels shared by the layout, the recovery notes and the exports,
// indexed by FrameKind and ImageKind.
[[nodiscard]] std::string_view frame_kind_label(mspub::FrameKind kind) noexcept;
[[nodiscard]] std::string_view picture_kind_label(mspub::ImageKind kind) noexcept;
[[nodiscard]] std::string_view picture_extension(mspub::ImageKind kind) noexcept;

// The picture file name of the n-th picture (from 1) without its stem:
// "-img01.png", "-img100.wmf".
[[nodiscard]] std::string picture_file_suffix(std::size_t number, mspub::ImageKind kind);

// The layout for `document`, titled `format_label`; nullopt when no frame can
// be placed on any page (the caller then writes a summary PDF instead).
// A frame without a page is on the page of a one-page document, and, in a
// document of more pages, on the only page that lists shapes; where more than
// one page (or none) lists shapes, it gets a notes-page line instead
// (pageless_frame_count counts them).
// Every distinct picture shown by a placed picture frame goes once through
// rasterimage::embeddable, all of them with one decoding budget; a refusal
// becomes a notes-page line and the frame is drawn as an empty outline. A
// picture that only other kinds of frame name is listed as one no frame
// draws. A story's paragraphs are broken into lines no wider than the frame
// that draws them (pdf::next_text_frame_line). Text frames linked to one
// story take its lines in turn, in reading order: by page; on a page, a frame
// wholly left of another first, and of two overlapping horizontally the
// higher one (pairs ordered neither way, or whose order loops, keep the order
// of `frames`). Each frame takes as many lines as
// pdf::text_frame_line_capacity gives its height, the next frame continuing
// from there and breaking the rest of the paragraph it starts in for its own
// width. A story whose frames cannot show all its
// lines gets one notes-page line saying how many did not fit, counted in
// overflowing_stories. The page size is the document's when known_page_size
// gives one, else A4. At most limits::layout_max_pages pages, and at most
// limits::layout_max_text_frame_bytes of text lines in all: a text frame past
// that is drawn empty with a notes-page line. The lines that say a story's
// whole text is in the text exports name the plain-text export only when
// `plain_text_written` says the run writes it. A picture that no file holds
// (an undecodable record, or one the file does not have) is counted in
// unsaved_undrawn_pictures; one no frame draws is listed with its decode
// reason and is not among the orphan_pictures, which count picture files.
// Cannot fail.
[[nodiscard]] std::optional<pdf::LayoutRender> build_layout_render(const mspub::PubDocument& document,
                                                                   std::string_view format_label,
                                                                   bool plain_text_written = false);

// The notes of a document for which build_layout_render gives no layout,
// for the summary PDF that stands in for its pages: a LayoutRender titled
// `format_label` without pages or pictures, whose unplaced list names the
// frames that sat outside the page area, on no known page or without a
// position, and
// whose undrawn list names every stored picture with the reason it is not
// drawn (for a decoded one, the picture file it is exported as; for an
// undecodable record, its decode reason), each
// line worded as build_layout_render words it. Meant only for such a
// document; cannot fail.
[[nodiscard]] pdf::LayoutRender build_summary_notes(const mspub::PubDocument& document, std::string_view format_label,
                                                    bool plain_text_written = false);

// How many frames of `document` have a rectangle but no page they can be
// drawn on: their page is unknown, and the document has more than one page
// and not exactly one page listing shapes. build_layout_render lists them
// instead of drawing them. Cannot fail.
[[nodiscard]] std::size_t pageless_frame_count(const mspub::PubDocument& document);

// The text exports a run writes, as the notes that send the reader to a
// story's whole text name them: "DOCX, RTF and plain-text exports", or
// "DOCX and RTF exports" when `plain_text_written` is false.
[[nodiscard]] std::string_view text_exports_named(bool plain_text_written) noexcept;

}  // namespace korvane
