// Writing one export file without ever replacing an existing one.
#pragma once

#include <filesystem>

#include "common/byte_reader.hpp"
#include "common/result.hpp"
#include "engine.hpp"

namespace korvane {

// Writes `bytes` (borrowed) as a new file at `target`, or, when any directory
// entry already exists there (a file, a folder, a dangling symbolic link), at
// the first free name of "{stem} ({n}).{ext}" for n = 2..1000 ("{stem} ({n})"
// when the name has no extension; "recovered" stands in for a stem that is
// not UTF-8). The bytes go first to "{final name}.partial-{pid}" beside the
// final file, which is then moved into place; the move replaces nothing, and
// when a file appears at the chosen name meanwhile the next number is taken.
// Missing parent folders are created (mode 0777 before the umask).
//
// Returns the path actually written. Errors, all KorvaneError::Io:
//   for the parent folder     it cannot be created
//   for the target (EEXIST)   the target and all 999 numbered names are taken
//   for the temporary path    it cannot be created or written; a symbolic
//                             link there is not followed (ELOOP) and the file
//                             is left as it was
//   for the final path        the move fails (the temporary file is removed)
[[nodiscard]] Result<std::filesystem::path, KorvaneError> write_export_bytes(const std::filesystem::path& target,
                                                                             Bytes bytes);

}  // namespace korvane
