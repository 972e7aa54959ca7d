#include "recovery/file_digest.hpp"

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <span>

#include "codec/sha256.hpp"
#include "common/file_io.hpp"

namespace korvane::file_digest {

std::optional<std::string> FileDigester::digest_file(const std::string& path) {
    error_ = 0;
    auto opened = file_io::open_source(path);
    if (opened.error != 0) {
        error_ = opened.error;
        return std::nullopt;
    }
    // The length is only a hint for the buffer: the file is read until read()
    // reports its end, however long it turns out to be.
    const auto wanted = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(opened.size, digest_min_chunk_len, digest_max_chunk_len));
    if (buffer_len_ < wanted) {
        buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
        buffer_len_ = wanted;
    }
    sha256::Sha256 hasher;
    for (;;) {
        const ssize_t n = ::read(opened.fd.get(), buffer_.get(), buffer_len_);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return std::nullopt;
        }
        if (n == 0) break;
        hasher.update(std::span<const std::uint8_t>(buffer_.get(), static_cast<std::size_t>(n)));
    }
    return sha256::to_hex(hasher.finish());
}

std::optional<std::string> digest_file(const std::string& path) { return FileDigester().digest_file(path); }

}  // namespace korvane::file_digest
