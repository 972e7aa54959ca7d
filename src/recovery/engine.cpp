#include "recovery/engine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/file_io.hpp"
#include "common/limits.hpp"
#include "common/path_parts.hpp"
#include "common/utf.hpp"
#include "recovery/export_writer.hpp"
#include "recovery/file_digest.hpp"
#include "recovery/fixture.hpp"
#include "recovery/native.hpp"
#include "recovery/report.hpp"

namespace korvane {

KorvaneError KorvaneError::io(std::filesystem::path path, int os_error) {
    KorvaneError e;
    e.kind = Kind::Io;
    e.path = std::move(path);
    e.os_error = os_error;
    return e;
}

KorvaneError KorvaneError::invalid_input(std::string message) {
    KorvaneError e;
    e.kind = Kind::InvalidInput;
    e.message = std::move(message);
    return e;
}

KorvaneError KorvaneError::failed(std::string message) {
    KorvaneError e;
    e.kind = Kind::Failed;
    e.message = std::move(message);
    return e;
}

KorvaneError KorvaneError::unsupported(std::string message) {
    KorvaneError e;
    e.kind = Kind::Unsupported;
    e.message = std::move(message);
    return e;
}

std::string os_error_text(int os_error) {
    return std::generic_category().message(os_error) + " (os error " + std::to_string(os_error) + ")";
}

std::string KorvaneError::display_text() const {
    if (kind == Kind::Io) return utf::sanitize_utf8(path.native()) + ": " + os_error_text(os_error);
    return message;
}


}  // namespace korvane

// ---------------------------------------------------------------------------
// The run.

namespace korvane {
namespace {

// The OLE2 compound-file signature that sends a file to the native recovery.
constexpr std::array<std::uint8_t, 8> compound_file_signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The bytes that tell the two readers' files apart: the compound-file
// signature, or the fixture's magic line and its line break.
constexpr std::size_t recognition_len = std::max(compound_file_signature.size(), synthetic_magic.size() + 1);

KorvaneError over_cap_refusal() {
    KorvaneError error = KorvaneError::failed(std::string(over_cap_error));
    error.over_cap = true;
    return error;
}

bool starts_as_compound_file(Bytes start) {
    return start.size() >= compound_file_signature.size() &&
           std::equal(compound_file_signature.begin(), compound_file_signature.end(), start.begin());
}

// False when the first `recognition_len` bytes of a file (fewer when it is
// shorter) already settle that neither reader can recover it.
bool may_be_recoverable(const std::vector<std::uint8_t>& start) {
    const Bytes bytes(start.data(), start.size());
    return starts_as_compound_file(bytes) || starts_as_fixture(bytes);
}

// One file of the run, as listed: its path, and whether it is a regular file
// (symbolic links followed). Only regular files are opened.
struct ListedFile {
    std::string path;
    bool regular = true;
};

// The input's files: one level of a folder, every entry with the "pub"
// extension, in byte order of their names. Those that are not regular files
// (a folder, a FIFO, a device, a dangling link) are listed too, so that the
// report can say why they were not read.
Result<std::vector<ListedFile>, KorvaneError> list_folder(const std::string& input) {
    DIR* dir = ::opendir(input.c_str());
    if (dir == nullptr) return fail(KorvaneError::io(input, errno));
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            const int err = errno;
            ::closedir(dir);
            if (err != 0) return fail(KorvaneError::io(input, err));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!path_parts::has_pub_extension(name)) continue;
        names.emplace_back(name);
    }
    // Within one folder, comparing the joined paths component by component is
    // comparing the names by their bytes (std::string compares as unsigned).
    std::sort(names.begin(), names.end());
    std::vector<ListedFile> files;
    for (const auto& name : names) {
        std::string path = (std::filesystem::path(input) / name).native();
        struct stat st {};
        const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        files.push_back(ListedFile{std::move(path), regular});
    }
    return files;
}

struct DevIno {
    dev_t dev;
    ino_t ino;
    bool operator==(const DevIno&) const = default;
};

// The file `path` names, symbolic links followed; nullopt when it cannot be
// looked up.
std::optional<DevIno> identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return DevIno{st.st_dev, st.st_ino};
}

enum class Links { Follow, Keep };

// `path` made absolute with the symbolic links of its folders resolved, and
// with Links::Follow of its last component too when that exists, keeping the
// spelling each name is given in (realpath resolves links, never letter
// case); nullopt when its folder cannot be resolved. Two spellings of one
// name on a file system that ignores letter case come out equal ignoring case.
std::optional<std::string> resolved_spelling(const std::string& path, Links links = Links::Follow) {
    const auto resolved = [](const char* p) -> std::optional<std::string> {
        char* real = ::realpath(p, nullptr);
        if (real == nullptr) return std::nullopt;
        std::string out(real);
        std::free(real);
        return out;
    };
    if (links == Links::Follow) {
        if (auto whole = resolved(path.c_str())) return whole;
    }
    const auto name = path_parts::file_name(path);
    if (!name) return std::nullopt;
    const std::string folder(path_parts::parent(path));
    const auto real_folder = resolved(folder.empty() ? "." : folder.c_str());
    if (!real_folder) return std::nullopt;
    return path_parts::join(*real_folder, *name);
}

// True when `a` and `b` may name one file: the same file now, or resolved
// paths equal ignoring letter case, as FAT and exFAT compare names.
// Through FUSE those give each spelling of a name its own inode number, so
// the inode alone cannot tell.
bool may_be_same_file(const std::optional<DevIno>& a_id, const std::optional<std::string>& a_resolved,
                      const std::string& b) {
    if (a_id && identity_of(b) == a_id) return true;
    if (!a_resolved) return false;
    const auto b_resolved = resolved_spelling(b);
    return b_resolved && path_parts::equal_ignoring_case(*a_resolved, *b_resolved);
}

FileReport entry_for(const std::string& path, Result<RecoveredFile, KorvaneError>& outcome) {
    FileReport entry;
    entry.source_path = path;
    if (outcome.ok()) {
        RecoveredFile& file = outcome.value();
        entry.status = FileStatus::Recovered;
        entry.format = std::move(file.format);
        entry.pub_version = file.pub_version;
        entry.pages_recovered = file.pages_recovered;
        entry.text_frames_recovered = file.text_frames_recovered;
        entry.images_recovered = file.images_recovered;
        for (auto& p : file.export_paths) entry.export_paths.push_back(p.native());
        entry.integrity_notes = std::move(file.integrity_notes);
        entry.limitations = std::move(file.limitations);
        return entry;
    }
    const KorvaneError& error = outcome.error();
    if (error.out_of_memory) {
        // What was written before memory ran out is complete and stays.
        entry.status = FileStatus::Failed;
        for (const auto& p : error.written_before) entry.export_paths.push_back(p.native());
        entry.integrity_notes = {
            "There was not enough memory to recover this file, so its recovery stopped part way; the memory it "
            "had taken was given back before the next file.",
            std::to_string(error.written_before.size()) +
                " export file(s) were written in full before that and are listed with this file; the remaining "
                "exports were not written.",
            "Original source file was opened read-only."};
        entry.limitations = {
            "The recovery did not complete for this file: it needed more memory than this program could get. With "
            "more memory available to it, it may complete."};
        entry.error = error.message;
        return entry;
    }
    if (error.while_writing) {
        // The file was read and recovered; the export folder or its disk
        // failed. The files written before that are complete and stay, so
        // they are listed.
        entry.status = FileStatus::Failed;
        for (const auto& p : error.written_before) entry.export_paths.push_back(p.native());
        entry.integrity_notes = {
            "The exports of this file could not all be written: " + error.display_text() + ".",
            std::to_string(error.written_before.size()) +
                " export file(s) were written in full before that and are listed with this file; the remaining "
                "exports were not written.",
            "Original source file was opened read-only."};
        // A write past a file size limit fails with EFBIG (the headless face
        // ignores SIGXFSZ, so that limit ends a write, not the process).
        entry.limitations = {
            error.kind == KorvaneError::Kind::Io && error.os_error == EFBIG
                ? "The export did not complete for this file: a file size limit stopped the write, either the "
                  "limit set for this program (as with ulimit -f) or the largest file the export folder's file "
                  "system can hold. Raise the limit or choose another export folder, then export again."
                : "The export did not complete for this file. Check that the export folder can be written to and "
                  "that its disk has free space, then export again."};
        entry.error = error.display_text();
        return entry;
    }
    if (error.kind == KorvaneError::Kind::Unsupported) {
        entry.status = FileStatus::Unsupported;
        entry.integrity_notes = {"No export was written.", "Original source file was opened read-only."};
        entry.limitations = {
            error.nothing_to_recover
                ? "No conversion was attempted: this document holds no text or picture to recover (see error)."
                : "No conversion was attempted: this file's format variant is outside the supported scope (see error)."};
        entry.error = error.message;
    } else {
        entry.status = FileStatus::Failed;
        entry.integrity_notes = {"Malformed or hostile input was rejected without panic.",
                                 "Original source file was opened read-only."};
        entry.limitations = {"No recovery attempted after validation failure."};
        entry.error = error.display_text();
    }
    return entry;
}

// A listed entry that is not a regular file: never opened, so no digests.
FileReport entry_for_non_regular(const std::string& path) {
    FileReport entry;
    entry.source_path = path;
    entry.status = FileStatus::Failed;
    entry.integrity_notes = {
        "This entry is not a regular file (it may be a folder, a pipe, a device or a link that leads nowhere), so "
        "it was not opened or read.",
        "No export was written."};
    entry.limitations = {"No recovery attempted: only regular files can be recovered."};
    entry.error = "not a regular file";
    return entry;
}

// When the digest after recovery could not be taken, `source_modified` can
// only say what the fingerprint saw; the note says that the rest is unknown.
std::string unreadable_after_note(int os_error) {
    return "The original file could not be read again after the recovery (" + os_error_text(os_error) +
           "), so whether it changed during the recovery is not known.";
}

// The digests before and after were both taken and differ: the file's bytes
// changed while it was recovered, whatever its size and times say.
bool digests_differ(const std::optional<std::string>& before, const std::optional<std::string>& after) {
    return before && after && *before != *after;
}

// Makes an entry of a source whose digests differ say so, and takes out of
// its texts the clauses that call the original untouched: that is no longer
// true of the file on disk, although this program only read it.
void tell_source_changed(FileReport& entry) {
    const auto withdraw = [](std::string& text) {
        for (const std::string_view clause : {untouched_clause_in_note, untouched_clause_in_refusal}) {
            for (auto at = text.find(clause); at != std::string::npos; at = text.find(clause, at))
                text.erase(at, clause.size());
        }
    };
    for (auto& note : entry.integrity_notes) withdraw(note);
    for (auto& limitation : entry.limitations) withdraw(limitation);
    if (entry.error) withdraw(*entry.error);
    entry.integrity_notes.push_back(
        "The original file changed while it was being recovered: its SHA-256 digest after the recovery differs "
        "from the one taken before. This program opens it for reading only, so something else wrote to it; what "
        "is recovered here comes from the contents read in between.");
}

// The start's refusal of a report path that names something other than a
// regular file.
KorvaneError not_a_regular_file(const std::string& report) {
    return KorvaneError::invalid_input(utf::sanitize_utf8(report) +
                                       " is not a regular file (it may be a device, a pipe or a socket), and the "
                                       "report replaces only a regular file; choose another report path");
}

// True when `path` ends in "/" or in a "." or ".." component: whatever
// comes before, it names a folder, never a file the report can be moved
// onto (the move would fail with ENOTDIR or EISDIR, after the exports).
bool names_a_folder(std::string_view path) {
    if (path.empty()) return false;
    if (path.back() == '/') return true;
    const std::string_view last = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
    return last == "." || last == "..";
}

// True when `path` is in /proc, or is a symbolic link that leads there
// through its chain of links: /dev/stdout (to /proc/self/fd/1), /dev/fd/1
// (its folder is /proc/self/fd). The move would replace the link itself
// with a regular file, and what the descriptor names is not the report's to
// replace.
bool leads_into_proc(const std::string& path) {
    std::string at = path;
    for (std::size_t hop = 0; hop <= limits::report_max_link_hops; ++hop) {
        const std::string folder(path_parts::parent(at));
        struct statfs where {};
        if (::statfs(folder.empty() ? "." : folder.c_str(), &where) == 0 && where.f_type == PROC_SUPER_MAGIC) {
            return true;
        }
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        std::array<char, PATH_MAX> target{};
        const ssize_t len = ::readlink(at.c_str(), target.data(), target.size());
        if (len <= 0 || static_cast<std::size_t>(len) == target.size()) return false;
        const std::string_view to(target.data(), static_cast<std::size_t>(len));
        at = to.front() == '/' ? std::string(to) : path_parts::join(folder, to);
    }
    return false;
}

// True when the report's temporary file would be made in /dev itself: the
// report's folder, or the nearest of its ancestors that exists (the rest
// would be created below it), resolved, is /dev or a folder below it on
// /dev's own file system. A file system mounted below /dev (/dev/shm) is a
// folder like any other.
bool in_device_folder(std::string folder) {
    std::string real;
    for (;;) {  // ends: each round makes `folder` shorter
        if (char* resolved = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr)) {
            real = resolved;
            std::free(resolved);
            break;
        }
        if (errno != ENOENT || folder.empty()) return false;
        std::string up(path_parts::parent(folder));
        if (up.size() >= folder.size()) return false;
        folder = std::move(up);
    }
    if (real != "/dev" && real.rfind("/dev/", 0) != 0) return false;
    struct stat here {}, devices {};
    return ::stat(real.c_str(), &here) == 0 && ::stat("/dev", &devices) == 0 && here.st_dev == devices.st_dev;
}

// Makes sure the report can be written where asked before any export is:
// creates its folder and its temporary file there, and refuses a path that
// names anything but a regular file (links followed) or cannot be looked
// up, as the final move would; a path that names a folder by its spelling
// (EISDIR); one that leads into /proc, such as /dev/stdout; and one whose
// temporary file would be made in /dev. Errors are those of writing the
// report, not_a_regular_file, and the refusals of a path into /proc and of
// one in /dev.
Result<file_io::TemporaryFile, KorvaneError> prepare_report(const std::string& report) {
    if (names_a_folder(report)) return fail(KorvaneError::io(report, EISDIR));
    if (leads_into_proc(report)) {
        return fail(KorvaneError::invalid_input(
            utf::sanitize_utf8(report) +
            " leads through /proc to an open file descriptor (such as standard output), which the report never "
            "replaces; give the report a file path of its own instead, such as report.json"));
    }
    const std::string folder(path_parts::parent(report));
    if (in_device_folder(folder)) {
        return fail(KorvaneError::invalid_input(utf::sanitize_utf8(report) +
                                                " is in the device folder /dev, where the report is never written; "
                                                "choose a report path in an ordinary folder"));
    }
    if (!folder.empty()) {
        if (const int err = file_io::create_dir_all(folder); err != 0) return fail(KorvaneError::io(folder, err));
    }
    const auto name = path_parts::file_name(report);
    // A path without a file name ("", ".", "dir/..") names no file to move onto.
    if (!name) return fail(KorvaneError::io(report, report.empty() ? ENOENT : EISDIR));
    // What the final move would meet at the report path: a folder (EISDIR),
    // or a path it cannot use at all (a name past the length limit, a loop
    // of links); only a path that does not exist yet is fine as it is. The
    // move would also replace a device node, a pipe or a socket (/dev/null
    // made a regular file), so only a regular file is replaced; a link is
    // judged by what it leads to, and one that leads nowhere is replaced.
    // Nothing here opens the path, so a pipe cannot hold the run up.
    struct stat st {};
    if (::lstat(report.c_str(), &st) == 0) {
        struct stat target = st;
        const bool leads_somewhere = !S_ISLNK(st.st_mode) || ::stat(report.c_str(), &target) == 0;
        if (leads_somewhere && S_ISDIR(target.st_mode)) return fail(KorvaneError::io(report, EISDIR));
        if (leads_somewhere && !S_ISREG(target.st_mode)) return fail(not_a_regular_file(report));
    } else if (errno != ENOENT) {
        return fail(KorvaneError::io(report, errno));
    }
    // "recovery-report.json" gets "recovery-report.partial-{pid}". Its
    // failure is the report's: the temporary name would mean nothing to
    // anyone, and the file is gone by the time the error is read.
    auto temporary = file_io::TemporaryFile::create(folder, path_parts::stem(*name));
    if (temporary.error() != 0) return fail(KorvaneError::io(report, temporary.error()));
    return temporary;
}

// A source's length and digest as one of its digests was taken.
struct SourceContent {
    std::uint64_t len = 0;
    std::string sha256;
};

// True when the entry at `report` (not followed) may be one of the files
// this run exported, or holds exactly the bytes of one of its exports or
// of one of its sources (a file of the run reached by a path that the start
// did not catch): replacing it could destroy that file.
bool names_a_file_of_the_run(const std::string& report, const std::vector<FileReport>& entries,
                             const std::vector<SourceContent>& sources) {
    struct stat st {};
    if (::lstat(report.c_str(), &st) != 0) return false;
    const std::optional<DevIno> report_id = DevIno{st.st_dev, st.st_ino};
    // The move replaces a symbolic link at the report path, not the file it
    // leads to: the entry itself is what is compared.
    const auto report_resolved = resolved_spelling(report, Links::Keep);
    const auto report_name = path_parts::file_name(report);
    for (const auto& entry : entries) {
        for (const auto& path : entry.export_paths) {
            // An export is a file this run made, never a link: only one whose
            // name matches needs its folders resolved.
            const auto name = path_parts::file_name(path);
            const bool named_alike = report_name && name && path_parts::equal_ignoring_case(*report_name, *name);
            if (may_be_same_file(report_id, named_alike ? report_resolved : std::nullopt, path)) return true;
        }
    }
    if (!S_ISREG(st.st_mode)) return false;
    const auto len = static_cast<std::uint64_t>(st.st_size);
    // An export reached through a second mount of its file system (a bind
    // mount, a stick mounted twice) has another path, and through FUSE
    // another inode number for another spelling; a source may be reached so
    // too. Their contents still tell: the report path's digest, taken once,
    // against the sources' digests and those of the exports of its length.
    std::vector<const std::string*> exports_this_long;
    for (const auto& entry : entries) {
        for (const auto& path : entry.export_paths) {
            struct stat export_st {};
            if (::stat(path.c_str(), &export_st) == 0 && S_ISREG(export_st.st_mode) &&
                static_cast<std::uint64_t>(export_st.st_size) == len) {
                exports_this_long.push_back(&path);
            }
        }
    }
    const auto source_this_long = [len](const SourceContent& s) { return s.len == len; };
    if (exports_this_long.empty() && std::none_of(sources.begin(), sources.end(), source_this_long)) return false;
    file_digest::FileDigester digester;
    const auto digest = digester.digest_file(report);
    if (!digest) return false;
    for (const auto* path : exports_this_long) {
        if (digester.digest_file(*path) == digest) return true;
    }
    return std::any_of(sources.begin(), sources.end(),
                       [&](const SourceContent& s) { return source_this_long(s) && s.sha256 == *digest; });
}

// Writes `summary.report_text` into its temporary file and moves it onto
// the report path, replacing what is there, except what may be a file of
// this run: then the report takes the first free numbered name beside it
// instead ("{stem} ({n}).{ext}", as an export would), so that nothing is
// lost. `summary.report_path` is set to each name before the move onto it is
// tried, and `before_move` is told then (see `run`); after a failure it is
// empty again. A failure names the report path. Once the report is in place
// nothing more is allocated on the way out, and the ExportLog is told
// (ExportLog::note_report_in_place).
Status<KorvaneError> write_report(file_io::TemporaryFile temporary, const std::string& report, RunSummary& summary,
                                  const std::vector<FileReport>& entries, const std::vector<SourceContent>& sources,
                                  const BeforeReportMove& before_move) {
    // On every failure `temporary` removes its file as it goes.
    const std::string& text = summary.report_text;
    if (const int err = temporary.write_and_close(as_bytes(text.data(), text.size())); err != 0) {
        return fail(KorvaneError::io(report, err));
    }
    const auto about_to_move = [&](const std::string& name) {
        summary.report_path = name;
        if (before_move) before_move(summary);
    };
    if (names_a_file_of_the_run(report, entries, sources)) {
        auto moved = move_to_numbered_name(temporary, report, about_to_move);
        if (!moved) {
            summary.report_path.clear();
            return moved;
        }
        ExportLog::note_report_in_place();
        return Ok{};
    }
    about_to_move(report);
    if (const int err = temporary.move_replace(report); err != 0) {
        summary.report_path.clear();
        return fail(KorvaneError::io(report, err));
    }
    ExportLog::note_report_in_place();
    return Ok{};
}

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::optional<FileFingerprint> file_fingerprint(const std::filesystem::path& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &stx) == 0) {
        FileFingerprint fp;
        fp.len = stx.stx_size;
        if (stx.stx_mask & STATX_MTIME) fp.modified = FileTime{stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
        if (stx.stx_mask & STATX_BTIME) fp.created = FileTime{stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec};
        return fp;
    }
    if (errno != ENOSYS) return std::nullopt;
    // Kernels before statx: no creation time.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileFingerprint fp;
    fp.len = static_cast<std::uint64_t>(st.st_size);
    fp.modified = FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    return fp;
}

Result<RecoveredFile, KorvaneError> recover_file_inner(const std::filesystem::path& path_value,
                                                       const std::filesystem::path& export_dir, bool extract_text,
                                                       bool preview) {
    const std::string& path = path_value.native();
    const auto name = path_parts::file_name(path);
    if (!name || !path_parts::has_pub_extension(*name)) {
        return fail(KorvaneError::unsupported(utf::sanitize_utf8(path) + " is not a .pub file"));
    }

    const std::string_view stem_bytes = path_parts::stem(*name);
    const std::string stem = utf::is_valid_utf8(stem_bytes) ? std::string(stem_bytes) : std::string("recovered");

    std::vector<std::uint8_t> bytes;
    {
        auto opened = file_io::open_source(path);
        if (opened.error != 0) return fail(KorvaneError::io(path, opened.error));
        // The length of the open file decides before anything is read, so a
        // file over the cap costs no memory. The read stops one byte past the
        // cap as well, for a file that grows meanwhile.
        if (opened.size > limits::max_source_bytes) return fail(over_cap_refusal());
        // Which reader a file goes to is decided by its first bytes, and the
        // fixture reader refuses a file from those bytes alone when they are
        // not its magic line. Such a file is refused from its start, so a
        // large file of some other kind is never read whole (its digests,
        // taken apart from this, still cover every byte).
        auto start = file_io::read_up_to(opened.fd.get(), recognition_len, recognition_len);
        if (start.error != 0) return fail(KorvaneError::io(path, start.error));
        if (!may_be_recoverable(start.bytes)) {
            return recover_synthetic(stem, export_dir, extract_text, preview, Bytes(start.bytes.data(), start.bytes.size()));
        }
        if (::lseek(opened.fd.get(), 0, SEEK_SET) != 0) return fail(KorvaneError::io(path, errno));
        auto read = file_io::read_up_to(opened.fd.get(), opened.size, limits::max_source_bytes + 1);
        if (read.error != 0) return fail(KorvaneError::io(path, read.error));
        bytes = std::move(read.bytes);
    }
    if (bytes.size() > limits::max_source_bytes) return fail(over_cap_refusal());

    const Bytes view(bytes.data(), bytes.size());
    if (starts_as_compound_file(view)) return recover_native(stem, export_dir, extract_text, preview, view);
    return recover_synthetic(stem, export_dir, extract_text, preview, view);
}

namespace detail {

Result<RecoveredFile, KorvaneError> recover_within_memory(
    const std::function<Result<RecoveredFile, KorvaneError>()>& recover) {
    std::optional<ExportLog> log;
    try {
        log.emplace();
        return recover();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
        // A container asked for more than it can ever hold: a size taken
        // from the file that no memory could serve.
    }
    // The recovery's buffers went with the unwinding; the few bytes below
    // are there again.
    KorvaneError error = KorvaneError::failed(std::string(out_of_memory_error));
    error.out_of_memory = true;
    if (log) error.written_before = log->written();
    return fail(std::move(error));
}

}  // namespace detail

namespace {

Result<RunSummary, KorvaneError> run_within(const Cli& cli, const BeforeReportMove& before_report_move) {
    struct stat st {};
    if (::stat(cli.input.c_str(), &st) != 0) return fail(KorvaneError::io(cli.input, errno));

    std::vector<ListedFile> files;
    if (S_ISDIR(st.st_mode)) {
        auto listed = list_folder(cli.input);
        if (!listed) return fail(std::move(listed).error());
        files = std::move(listed).value();
    } else if (S_ISREG(st.st_mode)) {
        files.push_back(ListedFile{cli.input, true});
    } else {
        return fail(KorvaneError::invalid_input(utf::sanitize_utf8(cli.input) + " is neither a file nor a directory"));
    }

    // Writing the report onto one of the sources would destroy the very file
    // being recovered; refuse before anything is written.
    // The report path may spell a source's name in other letter case, which
    // FAT and exFAT take for the same name.
    const auto report_id = identity_of(cli.report);
    const auto report_resolved = resolved_spelling(cli.report);
    if (report_id || report_resolved) {
        for (const auto& file : files) {
            if (!file.regular) continue;
            if (may_be_same_file(report_id, report_resolved, file.path)) {
                return fail(KorvaneError::invalid_input(
                    utf::sanitize_utf8(cli.report) +
                    " is one of the files being recovered; choose another report path so the original is not "
                    "overwritten"));
            }
        }
    }

    // A report that cannot be written must end the run before the exports
    // are written, not after them with nothing listing them.
    auto report_file = prepare_report(cli.report);
    if (!report_file) return fail(std::move(report_file).error());

    if (const int err = file_io::create_dir_all(cli.export_dir); err != 0) {
        return fail(KorvaneError::io(cli.export_dir, err));
    }

    RecoveryReport report;
    report.input = cli.input;
    report.export_dir = cli.export_dir;
    RunSummary summary;
    std::vector<SourceContent> sources;
    for (const auto& file : files) {
        if (!file.regular) {
            report.files.push_back(entry_for_non_regular(file.path));
            ++summary.failed;
            ++summary.sources_unverified;
            continue;
        }
        const auto before = file_fingerprint(file.path);
        file_digest::FileDigester digester;  // one read buffer for both passes over this file
        const auto digest_before = digester.digest_file(file.path);
        auto outcome = detail::recover_within_memory(
            [&] { return recover_file_inner(file.path, cli.export_dir, cli.extract_text, cli.preview); });
        const auto after = file_fingerprint(file.path);
        const auto digest_after = digester.digest_file(file.path);
        const bool while_writing = !outcome.ok() && outcome.error().while_writing;
        const bool out_of_memory = !outcome.ok() && outcome.error().out_of_memory;
        const bool over_cap = !outcome.ok() && outcome.error().over_cap;
        if (before && digest_before) sources.push_back(SourceContent{before->len, *digest_before});
        if (after && digest_after) sources.push_back(SourceContent{after->len, *digest_after});

        const bool size_limited = while_writing && outcome.error().kind == KorvaneError::Kind::Io &&
                                  outcome.error().os_error == EFBIG;
        FileReport entry = entry_for(file.path, outcome);
        // A program can change a file and put its size and times back (sync
        // tools do); the digests still tell.
        const bool changed = digests_differ(digest_before, digest_after);
        entry.source_modified = (before && after && !(*before == *after)) || changed;
        entry.source_sha256_before = digest_before;
        entry.source_sha256_after = digest_after;
        if (!digest_after) entry.integrity_notes.push_back(unreadable_after_note(digester.last_error()));
        if (changed) tell_source_changed(entry);
        switch (entry.status) {
            case FileStatus::Recovered: ++summary.recovered; break;
            case FileStatus::Failed: ++summary.failed; break;
            case FileStatus::Unsupported: ++summary.unsupported; break;
        }
        if (while_writing) ++summary.write_failed;
        if (size_limited) ++summary.write_size_limited;
        if (out_of_memory) ++summary.out_of_memory;
        if (over_cap) ++summary.over_cap;
        summary.exports_listed += entry.export_paths.size();
        if (!digest_before || !digest_after || changed) ++summary.sources_unverified;
        report.files.push_back(std::move(entry));
    }
    summary.files = report.files.size();
    report.generated_unix_seconds = unix_seconds_now();

    summary.report_text = build_report_text(report);
    auto written =
        write_report(std::move(report_file).value(), cli.report, summary, report.files, sources, before_report_move);
    if (!written) {
        KorvaneError error = std::move(written).error();
        error.finished_run = std::move(summary);
        return fail(std::move(error));
    }
    return summary;
}

}  // namespace

Result<RunSummary, KorvaneError> run(const Cli& cli, const BeforeReportMove& before_report_move) {
    // Counts every export of the run, so that a run that cannot finish for
    // lack of memory can still say what it left on disk.
    std::optional<ExportLog> log;
    try {
        log.emplace();
        return run_within(cli, before_report_move);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // The run's entries, its report text and the report's temporary file
    // went with the unwinding. A report already in place stays, whole.
    const std::size_t exports = log ? log->written_count() : 0;
    const std::string where = std::to_string(exports) + " export file(s) were written into " +
                              utf::sanitize_utf8(cli.export_dir);
    KorvaneError error = KorvaneError::failed(
        log && log->report_in_place()
            ? "there was not enough memory to finish the run after the recovery report was written; the report "
              "says what happened to each file, and " + where
            : "there was not enough memory to build the recovery report, so it was not written; " + where +
                  " before that");
    error.out_of_memory = true;
    return fail(std::move(error));
}

}  // namespace korvane
