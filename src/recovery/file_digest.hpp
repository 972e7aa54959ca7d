// The SHA-256 digests of a source file taken before and after its recovery:
// the file is read through the engine's read-only opening of sources and
// hashed as it streams, so no file is ever held whole for its digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvane::file_digest {

// Hashes whole files through one read buffer that it keeps from call to
// call, so the digests taken before and after a file's recovery share it.
// The buffer is sized to the file being hashed (at least
// `digest_min_chunk_len`, at most `digest_max_chunk_len`, so memory stays
// bounded for any file), grows only when a later call needs more, and is
// never zero-filled: each read writes the bytes that are then hashed.
class FileDigester {
public:
    static constexpr std::size_t digest_min_chunk_len = 4096;
    static constexpr std::size_t digest_max_chunk_len = 1 << 20;

    // SHA-256 of the whole file at `path` (lower-case hex), read to its end
    // whatever its length; nullopt when it cannot be opened as a regular file
    // or read to its end.
    [[nodiscard]] std::optional<std::string> digest_file(const std::string& path);

    // Why the last digest could not be taken: the errno of opening the file
    // as a source, or of the read that failed; 0 after a digest was taken.
    [[nodiscard]] int last_error() const noexcept { return error_; }

    // Bytes held by the read buffer (0 before the first digest).
    [[nodiscard]] std::size_t buffer_len() const noexcept { return buffer_len_; }

private:
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t buffer_len_ = 0;
    int error_ = 0;
};

// One digest through a FileDigester of its own.
[[nodiscard]] std::optional<std::string> digest_file(const std::string& path);

}  // namespace korvane::file_digest
