// Recovery of a genuine Publisher document (an OLE2 compound file).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_reader.hpp"
#include "common/result.hpp"
#include "formats/pdf.hpp"
#include "reader/mspub/document.hpp"
#include "recovery/engine.hpp"

namespace korvane {

// Recovers the compound file `bytes` (borrowed for the call) into `export_dir`,
// naming the exports after `stem` (valid UTF-8). A preview writes only picture
// files; `extract_text` also writes the plain-text export. Every export goes
// through write_next_export, and the written paths are returned in writing
// order. A picture's name "{stem}-img{nn}.{ext}" that would be too long for
// a file name is shortened at the stem, keeping the number, also when the
// name is taken and a numbered one is chosen: "{stem}-img{nn} (2).{ext}".
//
// Errors: the reader's refusals (Unsupported, or Failed for an unreadable
// container) with its message unchanged; Unsupported when no story holds a
// character other than white space and no picture record was found; the
// KorvaneError of the first export that cannot be written, marked
// `while_writing` and carrying the exports written before it (they stay on
// disk). Nothing is written before the file is accepted.
[[nodiscard]] Result<RecoveredFile, KorvaneError> recover_native(std::string_view stem,
                                                                 const std::filesystem::path& export_dir,
                                                                 bool extract_text, bool preview, Bytes bytes);

// The clauses of this recovery's texts that tell the user the original file
// is untouched: in the note that introduces the pictures that could not be
// exported, and in the refusal of a file with nothing readable. The run takes
// them out of a file's entry when the file's digests show that it changed
// while it was recovered.
inline constexpr std::string_view untouched_clause_in_note = ", and your original file is untouched";
inline constexpr std::string_view untouched_clause_in_refusal = "; your original file is untouched";

// The label of a native document's format: "Microsoft Publisher 2002–2019"
// (with an en dash) or "Microsoft Publisher 2000".
[[nodiscard]] std::string format_label(const mspub::PubDocument& document);

namespace detail {

// The report's account of one recovered document: the integrity notes (what
// was done and proven) and the limitations (what remained undone), chosen by
// what the reader found and what the layout placed.
[[nodiscard]] std::vector<std::string> integrity_notes(const mspub::PubDocument& document,
                                                       const std::optional<pdf::LayoutRender>& layout,
                                                       bool extract_text, bool preview);
[[nodiscard]] std::vector<std::string> limitations(const mspub::PubDocument& document,
                                                   const std::optional<pdf::LayoutRender>& layout);

// The line that opens the notes pages of a summary PDF, in place of the
// lines a layout PDF opens them with: no page of the document was rebuilt,
// so the PDF holds none of its pages and stories, and the text exports that
// hold the stories, the plain text named only when `plain_text_written`.
[[nodiscard]] std::string summary_notes_opening(bool plain_text_written);

}  // namespace detail

}  // namespace korvane
