// Writing one export file without ever replacing an existing one.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_reader.hpp"
#include "common/file_io.hpp"
#include "common/result.hpp"
#include "recovery/engine.hpp"

namespace korvane {

// Writes `bytes` (borrowed) as a new file at `target`, or, when any directory
// entry already exists there (a file, a folder, a dangling symbolic link), at
// the first free name of "{stem} ({n}).{ext}" for n = 2..1000 ("{stem} ({n})"
// when the name has no extension; "recovered" stands in for a stem that is
// not UTF-8). A name longer than limits::max_file_name_bytes is shortened at
// its stem (path_parts::fit_name), keeping the extension and the number, and
// `kept_stem_end` when the stem ends with it: the part that tells this export
// from its siblings (a picture's "-img03"), so that a shortened name cut
// before it gives "{head}-img03 (2).png", never "{head}-i (2).png".
// The bytes go first to a new temporary file beside the final one
// (file_io::TemporaryFile, named after the final name), which is then moved
// into place; the move replaces nothing (file_io::rename_no_replace, which
// also serves file systems without the no-replace rename and hard links),
// and when a file appears at the chosen name meanwhile the next number is
// taken. Missing parent folders are created (mode 0777 before the umask).
//
// Returns the path actually written. Errors, all KorvaneError::Io:
//   for the parent folder     it cannot be created
//   for the target (EEXIST)   the target and all 999 numbered names are taken
//   for the temporary path    it cannot be created, or not written in full
//                             (a full disk): the torn file is removed
//   for the final path        the move fails (the temporary file is removed)
// Whatever exists at a temporary name is left alone.
[[nodiscard]] Result<std::filesystem::path, KorvaneError> write_export_bytes(const std::filesystem::path& target,
                                                                             Bytes bytes,
                                                                             std::string_view kept_stem_end = {});

// One export of a recovery: writes it with write_export_bytes and appends
// the path written to `written`, the recovery's list of exports. When it
// cannot be written, the error is returned with `while_writing` set and
// `written_before` holding `written` (the exports already on disk), so that
// the report can say what happened and list them.
[[nodiscard]] Status<KorvaneError> write_next_export(std::vector<std::filesystem::path>& written,
                                                     const std::filesystem::path& target, Bytes bytes,
                                                     std::string_view kept_stem_end = {});

// Collects, while it lives, the path of every file that write_export_bytes
// writes on this thread, so that a recovery that ends by an exception (memory
// that ran out) can still list the exports it left on disk. Logs nest: the
// newest one living collects the paths; every living one counts the files,
// without allocating, so that a whole run can say how many it left, and
// whether its report was moved into place before the exception.
class ExportLog {
public:
    ExportLog();
    ~ExportLog();
    ExportLog(const ExportLog&) = delete;
    ExportLog& operator=(const ExportLog&) = delete;

    [[nodiscard]] const std::vector<std::filesystem::path>& written() const noexcept { return written_; }
    // Files written while this log lived, those of newer logs included.
    [[nodiscard]] std::size_t written_count() const noexcept { return written_count_; }
    // Whether a recovery report was moved to its final name while this log
    // lived (note_report_in_place).
    [[nodiscard]] bool report_in_place() const noexcept { return report_in_place_; }

    // Tells every living log on this thread that the run's report is now
    // whole under its final name. Allocates nothing.
    static void note_report_in_place() noexcept;

private:
    friend Result<std::filesystem::path, KorvaneError> write_export_bytes(const std::filesystem::path&, Bytes,
                                                                           std::string_view);
    ExportLog* outer_;
    std::vector<std::filesystem::path> written_;
    std::size_t written_count_ = 0;
    bool report_in_place_ = false;
};

// Moves the written `temporary` (in the target's folder) to the first free
// numbered name of `target`, by the rule of write_export_bytes, replacing
// nothing. `before_move` is called with each name just before the move onto
// it is tried (a name taken meanwhile is passed over, and the next one
// follows), so the last call names the file's new path; after the move that
// succeeds nothing is allocated. On success `temporary` no longer owns the
// file. Errors, KorvaneError::Io: for the target (EEXIST) when every
// numbered name is taken; for the name chosen when the move fails. The
// temporary file stays `temporary`'s then. Whatever `before_move` throws
// passes through, the file still `temporary`'s.
[[nodiscard]] Status<KorvaneError> move_to_numbered_name(
    file_io::TemporaryFile& temporary, const std::filesystem::path& target,
    const std::function<void(const std::string& name)>& before_move);

}  // namespace korvane
