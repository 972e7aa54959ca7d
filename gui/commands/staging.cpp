// Staging folders, one per window process.
//
// Several copies of the window may run at once (a second start while the
// first scans, or a new window while a closed one still finishes its export),
// so no process may touch another's files. Each process works in a folder of
// its own under the staging root, "run-{pid}-XXXXXX" made by mkdtemp (mode
// 0700, a name no other process can take), and holds an exclusive flock on
// that folder for as long as it uses it. The kernel drops the lock when the
// process ends, however it ends, so "no process holds the lock" is the test
// for an abandoned folder: unlike a pid it cannot be fooled by pid reuse.
//
// The race between making a folder and locking it: a clean-up in another
// process may take the lock of a folder that was just made and delete it.
// The maker therefore locks without waiting, then checks that the path still
// names the folder it locked (same device and inode); if either fails it
// starts over with a new name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "commands.hpp"
#include "commands/detail.hpp"
#include "recovery/engine.hpp"

namespace korvane::shell {

namespace {

namespace fs = std::filesystem;

// Tries before giving up on making a folder: each failed try means another
// process's clean-up got in between, which cannot go on for long.
constexpr int acquire_tries = 8;

struct Held {
    fs::path root;
    fs::path folder;
    int fd = -1;  // open on `folder`, holding its flock
};

std::mutex& held_mutex() {
    static std::mutex mutex;
    return mutex;
}

Held& held() {
    static Held state;
    return state;
}

int open_folder(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes whatever is at the staging root unless it is a real folder: a
// symbolic link (a user pointing the root at /tmp or a scratch disk) goes
// itself, and what it points to is never looked at. True when a real folder
// is there afterwards.
bool keep_only_a_real_root(const fs::path& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    std::error_code ec;
    fs::remove(root, ec);  // the link or file itself
    return false;
}

// True when `path` still names the folder open as `fd`.
bool still_names(const fs::path& path, int fd) {
    struct stat by_path {};
    struct stat by_fd {};
    return ::lstat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
           by_path.st_ino == by_fd.st_ino;
}

// Removes the folder first and lets go of its lock after, so that no other
// process can take the lock of a half-deleted folder. Then the root goes too
// when nothing else is left in it (rmdir refuses a folder that is not empty).
void drop(Held& h) {
    if (h.fd < 0) return;
    std::error_code ec;
    fs::remove_all(h.folder, ec);
    ::close(h.fd);
    ::rmdir(h.root.c_str());
    h = Held{};
}

Result<Held, std::string> acquire(const fs::path& root) {
    int err = 0;
    for (int i = 0; i < acquire_tries; ++i) {
        std::error_code ec;
        // A clean-up elsewhere may remove an empty root at any time; and a
        // link found in its place is replaced by a real folder, never used.
        if (!keep_only_a_real_root(root)) fs::create_directories(root, ec);
        std::string name = (root / ("run-" + std::to_string(::getpid()) + "-XXXXXX")).native();
        if (::mkdtemp(name.data()) == nullptr) {
            err = errno;
            if (err == ENOENT) continue;
            return fail(os_error_text(err));
        }
        const int fd = open_folder(name);
        if (fd < 0) {
            err = errno;
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_names(name, fd)) return Held{root, fs::path(name), fd};
        // Another process's clean-up holds it or has removed it.
        err = errno != 0 ? errno : ENOENT;
        ::close(fd);
    }
    return fail(os_error_text(err != 0 ? err : EAGAIN));
}

}  // namespace

Result<fs::path, std::string> process_staging_dir() {
    auto root = staging_dir();
    if (!root) return fail(root.error());
    std::lock_guard lock(held_mutex());
    Held& h = held();
    // The folder is kept while the root stays the same and the folder is
    // still the one this process locked (someone may have deleted it).
    if (h.fd >= 0 && (h.root != *root || !still_names(h.folder, h.fd))) drop(h);
    if (h.fd < 0) {
        auto made = acquire(*root);
        if (!made) return fail(made.error());
        h = *made;
    }
    return h.folder;
}

void release_process_staging() {
    std::lock_guard lock(held_mutex());
    drop(held());
}

void remove_abandoned_staging() {
    auto root = staging_dir();
    if (!root) return;
    // A link or file at the root is removed as it stands; only a real
    // folder's entries are looked at.
    if (!keep_only_a_real_root(*root)) return;
    std::error_code ec;
    fs::directory_iterator it(*root, ec);
    if (ec) return;
    for (const fs::directory_entry& entry : it) {
        std::error_code type_ec;
        const fs::path path = entry.path();
        if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) {
            // Files and links are never a process's folder: what an earlier
            // version of the program left directly in the root.
            fs::remove(path, type_ec);
            continue;
        }
        const int fd = open_folder(path);
        if (fd < 0) continue;
        // Held by a living process: not ours to touch. Otherwise the lock is
        // kept while the folder is removed, so no maker can adopt it midway.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) fs::remove_all(path, type_ec);
        ::close(fd);
    }
    ::rmdir(root->c_str());
}

}  // namespace korvane::shell
