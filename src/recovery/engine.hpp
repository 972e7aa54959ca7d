// The recovery engine's single entry and its shared records.
//
// `korvane::run` takes one input file, or every ".pub" file directly inside an
// input folder, recovers each into the export folder, fingerprints and hashes
// each source before and after its recovery, and writes one JSON recovery
// report for the whole run. A failure inside one file never stops the run: it
// becomes that file's report entry. The run is single-threaded, prints
// nothing and keeps no state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace korvane {

// One engine run's request, built by the shell and borrowed by `run`.
struct Cli {
    std::string input;        // the input file or folder, as the caller passed it
    std::string report;       // path of the recovery report to write
    std::string export_dir;   // folder that receives the export files
    bool extract_text = false;  // also write the plain-text export
    bool preview = false;       // preview run: only picture files are written
};

// The counts of a written report's entries; recovered + failed + unsupported
// always equals files.
struct RunSummary {
    std::size_t files = 0;
    std::size_t recovered = 0;
    std::size_t failed = 0;
    std::size_t unsupported = 0;
    // Of the failed files, those that failed because an export could not be
    // written (the folder or the disk, not the file); the rest failed while
    // being read.
    std::size_t write_failed = 0;
    // Of those, the ones whose write a file size limit stopped (EFBIG: the
    // limit set for the process, as with ulimit -f, or the largest file the
    // export folder's file system holds).
    std::size_t write_size_limited = 0;
    // Of the failed files, those that failed because memory ran out while
    // they were recovered (out_of_memory_error).
    std::size_t out_of_memory = 0;
    // Of the failed files, those refused for being longer than the input cap
    // (over_cap_error).
    std::size_t over_cap = 0;
    // Entries whose source is not shown unchanged: its two digests were not
    // both taken (a file that could not be read, an entry that is not a
    // regular file), or they differ.
    std::size_t sources_unverified = 0;
    // Export files the report's entries list (a failed file lists those it
    // wrote before it failed).
    std::size_t exports_listed = 0;
    // Where the report was written: the report path asked for, or the
    // numbered name beside it that it took instead (see `run`).
    std::filesystem::path report_path = {};
    // The report's whole text, as written there (UTF-8 JSON).
    std::string report_text = {};
};

// The engine's error value.
struct KorvaneError {
    enum class Kind {
        Io,            // a file-system step failed: `path` and `os_error` (an errno value)
        InvalidInput,  // the run's request cannot be served: `message`
        Failed,        // a file was refused or its recovery failed: `message`
        Unsupported,   // a file lies outside the supported formats: `message`
    };

    Kind kind = Kind::Failed;
    std::filesystem::path path;  // Io only
    int os_error = 0;            // Io only
    std::string message;         // every other kind

    // Set when the error stopped a recovery because one of its exports could
    // not be written (write_next_export), with the exports written before
    // it, which stay on disk. Unset, the error concerns the file itself.
    bool while_writing = false;
    // Set when memory ran out during the recovery (Failed, with
    // `out_of_memory_error` as its message); `written_before` then holds the
    // exports written before that, which stay on disk.
    bool out_of_memory = false;
    // Set when the file is longer than limits::max_source_bytes (Failed,
    // with `over_cap_error` as its message).
    bool over_cap = false;
    // Set on the Unsupported refusal of a Publisher document that holds no
    // text or picture to recover: its format is in scope.
    bool nothing_to_recover = false;
    std::vector<std::filesystem::path> written_before;
    // Set when the error is the report's final write, after every file was
    // recovered and its exports written: the run's summary, with the text the
    // report was to hold (`report_path` empty). A caller that keeps its
    // report elsewhere can still tell what was written.
    std::optional<RunSummary> finished_run;

    [[nodiscard]] static KorvaneError io(std::filesystem::path path, int os_error);
    [[nodiscard]] static KorvaneError invalid_input(std::string message);
    [[nodiscard]] static KorvaneError failed(std::string message);
    [[nodiscard]] static KorvaneError unsupported(std::string message);

    // The text shown to people and written into the report's "error" key:
    //   Io            "{path}: {description} (os error {n})", the path with each
    //                 invalid UTF-8 sequence shown as U+FFFD and the description
    //                 the operating system's text for the error number;
    //   other kinds   the message alone.
    [[nodiscard]] std::string display_text() const;
};

// The error of a file whose recovery ran out of memory.
inline constexpr std::string_view out_of_memory_error = "there was not enough memory to recover this file";

// The error of a file longer than limits::max_source_bytes.
inline constexpr std::string_view over_cap_error = "file exceeds the 512 MiB input cap";

// The text of an I/O error: the operating system's description of the error
// number followed by " (os error {n})".
[[nodiscard]] std::string os_error_text(int os_error);

// The outcome of one successfully recovered file.
struct RecoveredFile {
    std::string format;                             // label of the recognised format
    std::optional<std::uint32_t> pub_version;       // format version, where known
    std::optional<std::uint64_t> pages_recovered;   // pages rebuilt, where the format has pages
    std::uint64_t text_frames_recovered = 0;        // text frames or stories recovered
    std::uint64_t images_recovered = 0;             // pictures recovered
    std::vector<std::filesystem::path> export_paths;  // every file written, in writing order
    std::vector<std::string> integrity_notes;       // what was done and proven
    std::vector<std::string> limitations;           // what remained undone
};

// A point in time with the platform's full resolution.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

// What `source_modified` compares: the modification time, the length and the
// creation time (from statx where the file system records one). A time is
// absent when the platform cannot report it.
struct FileFingerprint {
    std::optional<FileTime> modified;
    std::uint64_t len = 0;
    std::optional<FileTime> created;
    friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;
};

// The fingerprint of the file at `path`, symbolic links followed; nullopt when
// its metadata cannot be read.
[[nodiscard]] std::optional<FileFingerprint> file_fingerprint(const std::filesystem::path& path);

// Runs the engine once.
//
// Every ".pub" entry of an input folder gets a report entry; one that is not
// a regular file (a folder, a FIFO, a device, a dangling link) is never
// opened and is reported failed with "not a regular file". A file whose
// export cannot be written is reported failed with a note giving the reason
// and with the exports written before it; it is counted in `write_failed`.
// A write that a file size limit stopped (EFBIG) is such a failure, and its
// limitation names that limit.
// When a digest after recovery cannot be taken, a note gives the reason.
// `source_modified` is true when the fingerprints differ, and also whenever
// both digests were taken and differ, whatever the fingerprints say (a
// program can put a file's size and times back after changing it); the
// entry then says so in a note, and its texts no longer call the original
// untouched.
// A file whose recovery runs out of memory (an allocation that fails) is
// reported failed with out_of_memory_error and the exports written before
// that; the memory is given back and the run goes on with the next file.
//
// The report's folder and its temporary file are made before the first
// export is written, so a report that cannot be written ends the run before
// anything is exported. The report replaces any file at its path, except
// one that may be a file of this run: then it is written under that path's
// first free numbered name, "{stem} ({n}).{ext}", instead, and
// `report_path` says so. A file there counts as one of this run's exports
// when it is the same file (device and inode), when the two resolved paths
// are equal ignoring letter case (path_parts::equal_ignoring_case), or when
// it has an export's length and bytes (only exports of its length are
// read), and as one of its sources when it has a source's length and
// SHA-256 digest: FAT and exFAT file systems mounted through FUSE give one
// file a new inode number for each spelling of its name, and a second mount
// of one file system (a bind mount) gives it a second path, so neither the
// inode nor the spelling alone can tell.
//
// Memory that runs out outside one file's recovery (listing the folder,
// collecting the entries, building the report's text) ends the run with
// Failed, `out_of_memory` set and the message "there was not enough memory
// to build the recovery report, so it was not written; {n} export file(s)
// were written into {export_dir} before that", where n counts every export
// this run left on disk. Once the report is in place nothing is allocated
// any more (the summary is moved out, never copied); should memory still
// run out there, the message says instead that the report was written.
//
// `before_report_move`, when given, is called just before the report is
// moved onto each name it tries (the report path, or one numbered name after
// another), with the summary `run` returns should that move succeed: its
// `report_path` is that name. A caller that has something to say about the
// run prepares its text there, while running out of memory still means
// only that no report was written (what it throws ends the run as if the
// run had thrown it, the report not moved); after the move nothing is
// allocated, so only text made beforehand can be told safely.
//
// Returns the summary when the report was written. Errors, each ending the run
// with no report written (files exported before it stay on disk):
//   Io for the input          its metadata cannot be read, or the folder cannot be listed
//   InvalidInput              "{input} is neither a file nor a directory" (a pipe, device, socket),
//                             or "{report} is one of the files being recovered; choose another
//                             report path so the original is not overwritten" (checked before
//                             anything is written: the report path names a source's file, or
//                             its resolved path equals a source's ignoring letter case),
//                             or "{report} is not a regular file (it may be a device, a pipe or
//                             a socket), and the report replaces only a regular file; choose
//                             another report path" (checked before anything is written, links
//                             followed, the path never opened),
//                             or "{report} leads through /proc to an open file descriptor (such
//                             as standard output), which the report never replaces; give the
//                             report a file path of its own instead, such as report.json" (the
//                             path, or a link in its chain of links, is in /proc: /dev/stdout,
//                             /dev/fd/1), or "{report} is in the device folder /dev, where the
//                             report is never written; choose a report path in an ordinary
//                             folder" (its folder, or the nearest ancestor of it that exists,
//                             is /dev or below it on /dev's file system; a file system mounted
//                             below /dev, such as /dev/shm, is an ordinary folder); both
//                             checked before anything is made or written
//   Io for the report's folder or the report path
//                             the report cannot be written: its folder cannot be made, the
//                             path names a folder (EISDIR; also one that ends in "/" or in a
//                             "." or ".." component, before any folder is made) or cannot be
//                             looked up (a name past the length limit), the temporary file
//                             cannot be created (these before any export) or written in full,
//                             or the final move fails; the temporary file is removed, and the
//                             error names the report path, never the temporary one
//   Io for export_dir         the export folder cannot be created
// When the report's final write fails, the error carries `finished_run`.
// Each source is opened read-only and is never written. A file longer than
// limits::max_source_bytes is refused from the length of the open file,
// before it is read; recovery reads at most limits::max_source_bytes + 1
// bytes. The digests cover all of a file, read through one bounded buffer.
using BeforeReportMove = std::function<void(const RunSummary& summary)>;
[[nodiscard]] Result<RunSummary, KorvaneError> run(const Cli& cli, const BeforeReportMove& before_report_move = {});

// Checks, reads and dispatches one file: the ".pub" extension test, a
// read-only non-blocking open that must find a regular file, the 512 MiB cap
// (on the open file's length, then on what was read), then the native
// recovery for a compound file and the text fixture recovery for everything
// else. Errors:
//   Unsupported "{path} is not a .pub file"
//   Io for the path                          it cannot be opened, is not a regular file, or a read fails
//   Failed "file exceeds the 512 MiB input cap"
//   whatever the recovery returns
[[nodiscard]] Result<RecoveredFile, KorvaneError> recover_file_inner(const std::filesystem::path& path,
                                                                     const std::filesystem::path& export_dir,
                                                                     bool extract_text, bool preview);

namespace detail {

// The engine's per-file boundary around `recover` (one file's recovery):
// returns what it returns, or, when it throws std::bad_alloc or
// std::length_error (a size no container can hold), Failed with
// out_of_memory_error, `out_of_memory` set and the exports written through
// write_export_bytes meanwhile in `written_before`. Nothing else is caught.
[[nodiscard]] Result<RecoveredFile, KorvaneError> recover_within_memory(
    const std::function<Result<RecoveredFile, KorvaneError>()>& recover);

}  // namespace detail

}  // namespace korvane
