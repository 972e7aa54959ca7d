#include "common/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/limits.hpp"
#include "common/path_parts.hpp"

namespace korvane::file_io {
namespace {

// Linux's RENAME_NOREPLACE, spelled out for C libraries whose headers lack it.
constexpr unsigned rename_noreplace_flag = 1;

int real_rename_noreplace(const char* from, const char* to) {
#ifdef SYS_renameat2
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, rename_noreplace_flag));
#else
    (void)from;
    (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

int real_link(const char* from, const char* to) { return ::link(from, to); }

ssize_t real_write(int fd, const void* data, std::size_t len) { return ::write(fd, data, len); }

WriteCalls write_calls{real_rename_noreplace, real_link, real_write};

// Holds SIGINT, SIGTERM and SIGHUP back on this thread for the length of one
// step (creating a temporary and listing it; moving it and taking it off the
// list), so that a handler never meets a temporary that exists but is not
// listed, nor a reservation that is neither finished nor removed. A signal
// that arrives meanwhile is delivered as soon as the step is over.
class InterruptionHold {
public:
    InterruptionHold() noexcept {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGHUP);
        active_ = pthread_sigmask(SIG_BLOCK, &held, &before_) == 0;
    }
    ~InterruptionHold() {
        if (active_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    InterruptionHold(const InterruptionHold&) = delete;
    InterruptionHold& operator=(const InterruptionHold&) = delete;

private:
    sigset_t before_{};
    bool active_ = false;
};

// The list of open temporaries that remove_open_temporaries walks. A slot is
// taken and given back with atomic stores only, so a handler that interrupts
// either sees a complete entry or a free slot.
enum SlotState : int { slot_free, slot_filling, slot_held };

struct OpenTemporary {
    std::atomic<int> state{slot_free};
    int folder_fd = -1;  // the folder it was made in, held open while the slot is
    dev_t device = 0;
    ino_t inode = 0;
    char name[limits::max_file_name_bytes + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots' states");

OpenTemporary open_temporaries[limits::open_temporaries_max];

// Lists the file just created as `name` in the folder open as `folder_fd`
// (the file open as `fd`); the slot, or -1 when the list is full (then it is
// written as usual but not removed on interruption).
int list_temporary(int folder_fd, const std::string& name, int fd) noexcept {
    if (name.size() > limits::max_file_name_bytes) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    for (std::size_t i = 0; i < limits::open_temporaries_max; ++i) {
        OpenTemporary& slot = open_temporaries[i];
        int expected = slot_free;
        if (!slot.state.compare_exchange_strong(expected, slot_filling, std::memory_order_acq_rel)) continue;
        slot.folder_fd = folder_fd;
        slot.device = st.st_dev;
        slot.inode = st.st_ino;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.state.store(slot_held, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void unlist_temporary(int slot) noexcept {
    if (slot >= 0) open_temporaries[slot].state.store(slot_free, std::memory_order_release);
}

// The no-replace rename refused for lack of support, not for the names.
bool rename_noreplace_unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP;
}

// For file systems with neither the no-replace rename nor hard links: `to`
// is created as a new empty file, which fails with EEXIST when any entry is
// there, and the finished file is renamed onto that reservation, the only
// thing the rename can replace.
int move_onto_reservation(const std::string& from, const std::string& to) {
    int raw;
    do {
        raw = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return errno;
    ::close(raw);
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    const int err = errno;
    ::unlink(to.c_str());
    return err;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Fd::~Fd() { close(); }

int Fd::close() noexcept {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    // After EINTR the descriptor is gone on Linux; the data is not lost.
    return rc == 0 || errno == EINTR ? 0 : errno;
}

OpenResult open_source(const std::string& path) {
    OpenResult out;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    out.fd = Fd(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.error = errno;
        out.fd.close();
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        out.fd.close();
        return out;
    }
    out.size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    return out;
}

ReadResult read_up_to(int fd, std::uint64_t size_hint, std::uint64_t max_len) {
    ReadResult out;
    // One byte more than the hint lets the end be seen without growing.
    std::uint64_t capacity = size_hint > 0 ? size_hint + 1 : 64 * 1024;
    capacity = std::min(capacity, max_len);
    std::size_t filled = 0;
    out.bytes.resize(static_cast<std::size_t>(capacity));
    while (filled < max_len) {
        if (filled == out.bytes.size()) {
            const std::uint64_t grown = std::min<std::uint64_t>(max_len, std::max<std::uint64_t>(2 * filled, 4096));
            out.bytes.resize(static_cast<std::size_t>(grown));
        }
        const ssize_t n = ::read(fd, out.bytes.data() + filled, out.bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = errno;
            out.bytes.clear();
            return out;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    out.bytes.resize(filled);
    return out;
}

int create_dir_all(const std::string& path) {
    if (path.empty()) return 0;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int err = errno;
    if (err == ENOENT) {
        // Make the missing ancestors first, then try again. Depth is bounded
        // by the number of components of the path.
        const std::string parent_folder(path_parts::parent(path));
        if (parent_folder.empty() || parent_folder == path) return err;
        if (const int parent_err = create_dir_all(parent_folder); parent_err != 0) return parent_err;
        if (::mkdir(path.c_str(), 0777) == 0) return 0;
        err = errno;
    }
    // An existing folder (or one made by someone else meanwhile) is fine.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
}

TemporaryFile TemporaryFile::create(std::string_view folder, std::string_view base) {
    TemporaryFile out;
    const std::string tag = ".partial-" + process_id_text();
    out.name_ = path_parts::fit_name(base, tag, limits::max_file_name_bytes);
    out.path_ = path_parts::join(folder, out.name_);
    // The folder stays open while the file is this object's: the file is
    // made and removed through it, so it is found wherever the folder is
    // moved or renamed meanwhile. O_PATH needs no permission on the folder.
    int dir;
    do {
        dir = ::open(folder.empty() ? "." : std::string(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (dir < 0 && errno == EINTR);
    if (dir < 0) {
        out.error_ = errno;
        return out;
    }
    out.folder_ = Fd(dir);
    for (std::size_t n = 1; n <= limits::temporary_max_names; ++n) {
        const std::string suffix = n == 1 ? tag : tag + "-" + std::to_string(n);
        out.name_ = path_parts::fit_name(base, suffix, limits::max_file_name_bytes);
        out.path_ = path_parts::join(folder, out.name_);
        const InterruptionHold hold;
        int raw;
        do {
            // O_EXCL: only a file made here and now is ever written, and with
            // O_CREAT it also refuses a symbolic link, dangling or not.
            // O_NONBLOCK keeps the open from waiting on anything odd.
            raw = ::openat(out.folder_.get(), out.name_.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        } while (raw < 0 && errno == EINTR);
        if (raw >= 0) {
            out.fd_ = Fd(raw);
            out.error_ = 0;
            out.owned_ = true;
            out.slot_ = list_temporary(out.folder_.get(), out.name_, raw);
            return out;
        }
        out.error_ = errno;
        if (out.error_ != EEXIST) break;
    }
    out.folder_.close();
    return out;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      error_(other.error_),
      owned_(other.owned_),
      slot_(other.slot_) {
    other.owned_ = false;
    other.slot_ = -1;
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        error_ = other.error_;
        owned_ = other.owned_;
        slot_ = other.slot_;
        other.owned_ = false;
        other.slot_ = -1;
    }
    return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::disown() noexcept {
    unlist_temporary(slot_);
    slot_ = -1;
    owned_ = false;
    // Closed only once the slot that names it is free.
    folder_.close();
}

void TemporaryFile::discard() noexcept {
    fd_.close();
    if (owned_) ::unlinkat(folder_.get(), name_.c_str(), 0);
    disown();
}

int TemporaryFile::write_and_close(std::span<const std::uint8_t> bytes) {
    if (!owned_) return error_ != 0 ? error_ : EBADF;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write_calls.write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            // A full disk or a file size limit: what is there is a torn copy.
            discard();
            return err;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write-back only here.
    if (const int err = fd_.close(); err != 0) {
        discard();
        return err;
    }
    return 0;
}

int TemporaryFile::move_no_replace(const std::string& to) {
    if (!owned_) return error_ != 0 ? error_ : EBADF;
    fd_.close();
    const InterruptionHold hold;
    const int err = rename_no_replace(path_, to);
    if (err == 0) disown();
    return err;
}

int TemporaryFile::move_replace(const std::string& to) {
    if (!owned_) return error_ != 0 ? error_ : EBADF;
    fd_.close();
    const InterruptionHold hold;
    const int err = rename_replace(path_, to);
    if (err == 0) disown();
    return err;
}

int rename_no_replace(const std::string& from, const std::string& to) {
    const InterruptionHold hold;
    if (write_calls.rename_noreplace(from.c_str(), to.c_str()) == 0) return 0;
    const int refused = errno;
    if (!rename_noreplace_unsupported(refused)) return refused;
    // link() refuses an existing name too, and the temporary name is dropped
    // only once the final one exists.
    if (write_calls.link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    return move_onto_reservation(from, to);
}

void remove_open_temporaries() noexcept {
    const int saved_errno = errno;
    for (OpenTemporary& slot : open_temporaries) {
        if (slot.state.load(std::memory_order_acquire) != slot_held) continue;
        struct stat st {};
        if (::fstatat(slot.folder_fd, slot.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == slot.device &&
            st.st_ino == slot.inode) {
            ::unlinkat(slot.folder_fd, slot.name, 0);
        }
    }
    errno = saved_errno;
}

WriteCalls real_write_calls() noexcept { return WriteCalls{real_rename_noreplace, real_link, real_write}; }

WriteCalls replace_write_calls(const WriteCalls& calls) noexcept {
    const WriteCalls before = write_calls;
    write_calls = calls;
    return before;
}

int rename_replace(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int entry_exists(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return 1;
    return errno == ENOENT ? 0 : -errno;
}

std::string process_id_text() { return std::to_string(static_cast<long long>(::getpid())); }

}  // namespace korvane::file_io
