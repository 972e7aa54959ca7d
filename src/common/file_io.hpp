// The engine's file-system steps, on POSIX calls so that each one can be made
// safe against a file being swapped underneath it:
//   - sources are opened read-only and non-blocking and must turn out to be
//     regular files once open (a FIFO put in a source's place cannot hang a
//     run, and nothing is ever opened for writing);
//   - temporary files are always new files, created under a name that was
//     free (O_EXCL), so nothing found at a temporary name (a user's file, a
//     planted link, a FIFO) is ever opened, truncated, followed or renamed;
//     a temporary that cannot be written in full is removed again;
//   - an export is moved into place without replacing any entry that exists
//     at its final name, also on file systems that offer neither the
//     no-replace rename nor hard links (FAT and exFAT through FUSE, some
//     network shares);
//   - the temporary files the process holds are listed where a signal
//     handler can read them, so that an interrupted run can remove them.
// Every step returns 0 or the errno value of its failure; the callers attach
// the path the failure concerns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace korvane::file_io {

// An open file descriptor, closed when the object goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    [[nodiscard]] int get() const noexcept { return fd_; }
    // Closes now and returns close's errno (0 on success).
    int close() noexcept;

private:
    int fd_ = -1;
};

struct OpenResult {
    Fd fd;
    int error = 0;           // errno; EISDIR for a folder, EINVAL for any other non-regular file
    std::uint64_t size = 0;  // the file's length when it was opened
};

// Opens a source read-only and non-blocking; it must be a regular file.
[[nodiscard]] OpenResult open_source(const std::string& path);

struct ReadResult {
    std::vector<std::uint8_t> bytes;
    int error = 0;
};

// Reads from `fd` until its end or until `max_len` bytes have been read.
// `size_hint` (the length when it was opened) sizes the buffer; the file may
// still grow or shrink while it is read.
[[nodiscard]] ReadResult read_up_to(int fd, std::uint64_t size_hint, std::uint64_t max_len);

// Creates `path` and any missing ancestors with mode 0777 (before the umask).
// An existing folder is accepted; an existing non-folder gives EEXIST.
[[nodiscard]] int create_dir_all(const std::string& path);

// A new file beside a final one, open for writing until its bytes are in,
// then moved into place by the caller. It is removed again when the object
// goes, unless it has been moved away (move_no_replace, move_replace). While
// it is this object's, remove_open_temporaries can find it. Its folder is
// held open meanwhile, and the file is made and removed through it, so that
// the removal finds it wherever the folder has been moved or renamed; the
// moves go by path().
class TemporaryFile {
public:
    // Creates the file in `folder` ("" for the current folder) under the
    // first free name of "{base}.partial-{pid}", "{base}.partial-{pid}-2",
    // "-3", ... (limits::temporary_max_names names). Each is created with
    // O_EXCL, so an entry of any kind at a name is left alone and the next
    // name is tried. `base` is shortened (path_parts::fit_name) where a name
    // would pass limits::max_file_name_bytes; the process id and the counter
    // are always kept, so names stay distinct.
    //
    // On failure `error()` is the errno and `path()` the name that failed
    // (the last one tried, with EEXIST, when all were taken).
    [[nodiscard]] static TemporaryFile create(std::string_view folder, std::string_view base);

    TemporaryFile() = default;
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    [[nodiscard]] int error() const noexcept { return error_; }

    // Writes all of `bytes` and closes the file: 0, or the errno of the write
    // or close that failed, in which case the file has been removed.
    [[nodiscard]] int write_and_close(std::span<const std::uint8_t> bytes);

    // Moves the written file to `to` by rename_no_replace: 0, after which
    // the file is no longer this object's, or that errno (EEXIST when `to`
    // is taken), after which it still is.
    [[nodiscard]] int move_no_replace(const std::string& to);

    // Moves the written file onto `to`, replacing what is there: 0 (the file
    // is no longer this object's) or rename's errno.
    [[nodiscard]] int move_replace(const std::string& to);

    // Removes the file now, if it is still this object's (its own failure is
    // ignored: there is nothing better to do with it).
    void discard() noexcept;

private:
    void disown() noexcept;

    Fd fd_;
    Fd folder_;         // the folder the file was made in, while it is this object's
    std::string name_;  // its name in that folder
    std::string path_;
    int error_ = 0;
    bool owned_ = false;
    int slot_ = -1;  // its place among the open temporaries, or -1
};

// Renames `from` to `to` only if `to` does not exist, not even as a dangling
// symbolic link (EEXIST). Uses renameat2(RENAME_NOREPLACE). Where the file
// system refuses that (EINVAL, ENOSYS, EPERM, EOPNOTSUPP), a hard link to
// `to` followed by removal of `from`; where hard links cannot be made either,
// `to` is reserved by creating it (O_CREAT | O_EXCL, so an existing entry is
// still never replaced) and `from` is renamed onto the reservation. When
// that rename fails, the reservation is removed again and its errno returned.
// A step interrupted by SIGINT, SIGTERM or SIGHUP cannot leave a reservation
// behind: those signals wait until the move is over.
[[nodiscard]] int rename_no_replace(const std::string& from, const std::string& to);

// Removes every temporary file this process holds (TemporaryFile objects not
// yet moved or discarded), as a signal handler must before the process ends:
// async-signal-safe, no allocation, no lock. Each is removed through its
// folder's descriptor, wherever that folder is now, and only while its name
// still names the very file that was created there (same device and inode),
// so a file moved into place, or anyone else's file put at the name, stays.
// The creation and the move of a temporary hold those three signals back for
// the instant of the step, so the list matches what is on disk whenever a
// handler can run. Meant for a single-threaded process (the headless face).
void remove_open_temporaries() noexcept;

// The system calls that write and move the engine's new files. Tests put
// their own in place to play a file system that refuses some of them (a FAT
// stick through FUSE refuses the no-replace rename and hard links; a full
// disk fails a write with ENOSPC). Each behaves like the system call: 0 (for
// write, the count written) or -1 with errno set.
struct WriteCalls {
    int (*rename_noreplace)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    ssize_t (*write)(int fd, const void* data, std::size_t len);
};

// The real system calls.
[[nodiscard]] WriteCalls real_write_calls() noexcept;

// Puts `calls` in place for the whole process and returns those it replaces.
// For tests only; not safe while another thread writes.
WriteCalls replace_write_calls(const WriteCalls& calls) noexcept;

// Renames `from` onto `to`, replacing what is there.
[[nodiscard]] int rename_replace(const std::string& from, const std::string& to);

// Whether any directory entry exists at `path` (symbolic links not followed):
// 1 yes, 0 no (ENOENT), or -errno when that cannot be told.
[[nodiscard]] int entry_exists(const std::string& path);

// The process id in decimal.
[[nodiscard]] std::string process_id_text();

}  // namespace korvane::file_io
