// A file-system seam for the tests of writing: the engine's write and move
// calls (file_io::WriteCalls) replaced for as long as the object lives.
#pragma once

#include <cerrno>
#include <filesystem>

#include "common/file_io.hpp"

namespace korvane::test {

// Plays a file system for as long as it lives: the no-replace rename fails
// with `rename_error` and a hard link with `link_error` (0 lets the real call
// through), and every write fails with `write_error` when that is not 0.
// The refusals are those of FAT and exFAT through FUSE (EINVAL, then EPERM)
// and of network shares; ENOSPC is a full disk.
struct RefusingFileSystem {
    static inline int rename_error = 0;
    static inline int link_error = 0;
    static inline int write_error = 0;
    static inline int links_tried = 0;
    file_io::WriteCalls before;

    RefusingFileSystem(int rename_err, int link_err, int write_err = 0) {
        rename_error = rename_err;
        link_error = link_err;
        write_error = write_err;
        links_tried = 0;
        before = file_io::replace_write_calls(file_io::WriteCalls{
            [](const char* from, const char* to) {
                if (rename_error == 0) return file_io::real_write_calls().rename_noreplace(from, to);
                errno = rename_error;
                return -1;
            },
            [](const char* from, const char* to) {
                ++links_tried;
                if (link_error == 0) return file_io::real_write_calls().link(from, to);
                errno = link_error;
                return -1;
            },
            [](int fd, const void* data, std::size_t len) -> ssize_t {
                if (write_error == 0) return file_io::real_write_calls().write(fd, data, len);
                errno = write_error;
                return -1;
            }});
    }
    ~RefusingFileSystem() { file_io::replace_write_calls(before); }
    RefusingFileSystem(const RefusingFileSystem&) = delete;
    RefusingFileSystem& operator=(const RefusingFileSystem&) = delete;
};

// Removes `folder` with everything in it just before the first export is
// moved into place (a clean-up tool, or a user clearing ~/.local/share, in
// the middle of a run), then lets every call through; for as long as it
// lives.
struct FolderRemovedAtFirstExport {
    static inline std::filesystem::path folder;
    file_io::WriteCalls before;

    explicit FolderRemovedAtFirstExport(std::filesystem::path doomed) {
        folder = std::move(doomed);
        before = file_io::replace_write_calls(file_io::WriteCalls{
            [](const char* from, const char* to) {
                remove_now();
                return file_io::real_write_calls().rename_noreplace(from, to);
            },
            [](const char* from, const char* to) {
                remove_now();
                return file_io::real_write_calls().link(from, to);
            },
            [](int fd, const void* data, std::size_t len) { return file_io::real_write_calls().write(fd, data, len); }});
    }
    ~FolderRemovedAtFirstExport() { file_io::replace_write_calls(before); }
    FolderRemovedAtFirstExport(const FolderRemovedAtFirstExport&) = delete;
    FolderRemovedAtFirstExport& operator=(const FolderRemovedAtFirstExport&) = delete;

    static void remove_now() {
        if (folder.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        folder.clear();
    }
};

}  // namespace korvane::test
