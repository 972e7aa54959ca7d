// Recovery of a genuine Publisher document (an OLE2 compound file).
#pragma once

#include <filesystem>
#include <string_view>

#include "common/byte_reader.hpp"
#include "common/result.hpp"
#include "engine.hpp"

namespace korvane {

// Recovers the compound file `bytes` (borrowed for the call) into `export_dir`,
// naming the exports after `stem` (valid UTF-8). A preview writes only picture
// files; `extract_text` also writes the plain-text export. Every export goes
// through write_export_bytes, and the written paths are returned in writing
// order.
//
//
// Errors: the reader's refusals (Unsupported, or Failed for an unreadable
// container) with its message unchanged; Unsupported when no story holds a
// character other than white space and no picture record was found; the
// KorvaneError of the first export that cannot be written (files written
// before it stay on disk). Nothing is written before the file is accepted.
[[nodiscard]] Result<RecoveredFile, KorvaneError> recover_native(std::string_view stem,
                                                                 const std::filesystem::path& export_dir,
                                                                 bool extract_text, bool preview, Bytes bytes);

}  // namespace korvane
