#include "common/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "common/limits.hpp"
#include "common/path_parts.hpp"

namespace korvane::file_io {
namespace {

// Linux's RENAME_NOREPLACE, spelled out for C libraries whose headers lack it.
constexpr unsigned rename_noreplace_flag = 1;

int rename_at2(const char* from, const char* to, unsigned flags) {
#ifdef SYS_renameat2
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, flags));
#else
    (void)from;
    (void)to;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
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
    for (std::size_t n = 1; n <= limits::temporary_max_names; ++n) {
        const std::string suffix = n == 1 ? tag : tag + "-" + std::to_string(n);
        out.path_ = path_parts::join(folder, path_parts::fit_name(base, suffix, limits::max_file_name_bytes));
        int raw;
        do {
            // O_EXCL: only a file made here and now is ever written, and with
            // O_CREAT it also refuses a symbolic link, dangling or not.
            // O_NONBLOCK keeps the open from waiting on anything odd.
            raw = ::open(out.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                         0666);
        } while (raw < 0 && errno == EINTR);
        if (raw >= 0) {
            out.fd_ = Fd(raw);
            out.error_ = 0;
            out.owned_ = true;
            return out;
        }
        out.error_ = errno;
        if (out.error_ != EEXIST) return out;
    }
    return out;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), error_(other.error_), owned_(other.owned_) {
    other.owned_ = false;
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        error_ = other.error_;
        owned_ = other.owned_;
        other.owned_ = false;
    }
    return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() noexcept {
    fd_.close();
    if (owned_) ::unlink(path_.c_str());
    owned_ = false;
}

int TemporaryFile::write_and_close(std::span<const std::uint8_t> bytes) {
    if (!owned_) return error_ != 0 ? error_ : EBADF;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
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

int rename_no_replace(const std::string& from, const std::string& to) {
    if (rename_at2(from.c_str(), to.c_str(), rename_noreplace_flag) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) return err;
    // No RENAME_NOREPLACE here: link() refuses an existing name too, and the
    // temporary name is dropped only once the final one exists.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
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
