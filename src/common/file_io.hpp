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
//     at its final name.
// Every step returns 0 or the errno value of its failure; the callers attach
// the path the failure concerns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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
// goes, unless `release()` said it has been moved away.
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

    // The file has been moved away from `path()`: nothing is removed later.
    void release() noexcept { owned_ = false; }

    // Removes the file now, if it is still this object's (its own failure is
    // ignored: there is nothing better to do with it).
    void discard() noexcept;

private:
    Fd fd_;
    std::string path_;
    int error_ = 0;
    bool owned_ = false;
};

// Renames `from` to `to` only if `to` does not exist, not even as a dangling
// symbolic link (EEXIST). Uses renameat2(RENAME_NOREPLACE), and on file
// systems without it a hard link followed by removal of `from`.
[[nodiscard]] int rename_no_replace(const std::string& from, const std::string& to);

// Renames `from` onto `to`, replacing what is there.
[[nodiscard]] int rename_replace(const std::string& from, const std::string& to);

// Whether any directory entry exists at `path` (symbolic links not followed):
// 1 yes, 0 no (ENOENT), or -errno when that cannot be told.
[[nodiscard]] int entry_exists(const std::string& path);

// The process id in decimal.
[[nodiscard]] std::string process_id_text();

}  // namespace korvane::file_io
