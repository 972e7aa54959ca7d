// The one bounds-checked reader of untrusted bytes.
//
// Every parser of the engine reads file data through ByteReader (a cursor) or
// the free `read_*_le(bytes, offset)` functions (random access). Reads return
// std::nullopt instead of reading past the end; offsets are 64-bit, and every
// length check has the form `n <= size - pos`, which cannot overflow.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace korvane {

using Bytes = std::span<const std::uint8_t>;

// The sub-span [offset, offset + length) of `bytes`, or nullopt when any of
// it lies outside.
[[nodiscard]] inline std::optional<Bytes> slice(Bytes bytes, std::uint64_t offset, std::uint64_t length) noexcept {
    if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
    return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Whether `bytes` holds `prefix` at `offset`; false when any of it would lie
// outside.
[[nodiscard]] inline bool starts_with(Bytes bytes, std::uint64_t offset, Bytes prefix) noexcept {
    const auto part = slice(bytes, offset, prefix.size());
    return part && std::equal(prefix.begin(), prefix.end(), part->begin());
}
// Whether `bytes` begins with `prefix`.
[[nodiscard]] inline bool starts_with(Bytes bytes, Bytes prefix) noexcept { return starts_with(bytes, 0, prefix); }

// The tail of `bytes` from `offset`, empty when offset is at or past the end.
[[nodiscard]] inline Bytes tail_from(Bytes bytes, std::uint64_t offset) noexcept {
    if (offset >= bytes.size()) return {};
    return bytes.subspan(static_cast<std::size_t>(offset));
}

namespace detail {
template <class T>
[[nodiscard]] inline std::optional<T> read_le(Bytes bytes, std::uint64_t offset) noexcept {
    if (offset > bytes.size() || sizeof(T) > bytes.size() - offset) return std::nullopt;
    const std::uint8_t* p = bytes.data() + offset;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | (static_cast<T>(p[i]) << (8 * i)));
    return value;
}
}  // namespace detail

[[nodiscard]] inline std::optional<std::uint8_t> read_u8(Bytes b, std::uint64_t off) noexcept { return detail::read_le<std::uint8_t>(b, off); }
[[nodiscard]] inline std::optional<std::uint16_t> read_u16_le(Bytes b, std::uint64_t off) noexcept { return detail::read_le<std::uint16_t>(b, off); }
[[nodiscard]] inline std::optional<std::uint32_t> read_u32_le(Bytes b, std::uint64_t off) noexcept { return detail::read_le<std::uint32_t>(b, off); }
[[nodiscard]] inline std::optional<std::uint64_t> read_u64_le(Bytes b, std::uint64_t off) noexcept { return detail::read_le<std::uint64_t>(b, off); }
[[nodiscard]] inline std::optional<std::int16_t> read_i16_le(Bytes b, std::uint64_t off) noexcept {
    auto v = read_u16_le(b, off);
    if (!v) return std::nullopt;
    return static_cast<std::int16_t>(*v);
}
[[nodiscard]] inline std::optional<std::int32_t> read_i32_le(Bytes b, std::uint64_t off) noexcept {
    auto v = read_u32_le(b, off);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

// Big-endian reads, for the formats that store numbers that way (PNG, JPEG).
[[nodiscard]] inline std::optional<std::uint16_t> read_u16_be(Bytes b, std::uint64_t off) noexcept {
    auto v = read_u16_le(b, off);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>((*v >> 8) | (*v << 8));
}
[[nodiscard]] inline std::optional<std::uint32_t> read_u32_be(Bytes b, std::uint64_t off) noexcept {
    if (off > b.size() || 4 > b.size() - off) return std::nullopt;
    const std::uint8_t* p = b.data() + off;
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// A forward cursor over untrusted bytes. A failed read leaves the position
// where it was.
class ByteReader {
public:
    explicit ByteReader(Bytes bytes, std::uint64_t pos = 0) noexcept : bytes_(bytes), pos_(pos) {}

    [[nodiscard]] std::uint64_t pos() const noexcept { return pos_; }
    [[nodiscard]] std::uint64_t size() const noexcept { return bytes_.size(); }
    [[nodiscard]] std::uint64_t remaining() const noexcept { return pos_ >= bytes_.size() ? 0 : bytes_.size() - pos_; }
    [[nodiscard]] bool at_end() const noexcept { return remaining() == 0; }
    [[nodiscard]] Bytes bytes() const noexcept { return bytes_; }

    // Moves to an absolute position; false (and no move) when past the end.
    [[nodiscard]] bool seek(std::uint64_t pos) noexcept {
        if (pos > bytes_.size()) return false;
        pos_ = pos;
        return true;
    }
    [[nodiscard]] bool skip(std::uint64_t n) noexcept {
        if (n > remaining()) return false;
        pos_ += n;
        return true;
    }

    [[nodiscard]] std::optional<std::uint8_t> u8() noexcept { return take<std::uint8_t>(); }
    [[nodiscard]] std::optional<std::uint16_t> u16() noexcept { return take<std::uint16_t>(); }
    [[nodiscard]] std::optional<std::uint32_t> u32() noexcept { return take<std::uint32_t>(); }
    [[nodiscard]] std::optional<std::uint64_t> u64() noexcept { return take<std::uint64_t>(); }
    [[nodiscard]] std::optional<std::int16_t> i16() noexcept {
        auto v = u16();
        if (!v) return std::nullopt;
        return static_cast<std::int16_t>(*v);
    }
    [[nodiscard]] std::optional<std::int32_t> i32() noexcept {
        auto v = u32();
        if (!v) return std::nullopt;
        return static_cast<std::int32_t>(*v);
    }

    // The next n bytes, as a view into the borrowed buffer.
    [[nodiscard]] std::optional<Bytes> take_bytes(std::uint64_t n) noexcept {
        auto s = slice(bytes_, pos_, n);
        if (s) pos_ += n;
        return s;
    }

private:
    template <class T>
    std::optional<T> take() noexcept {
        auto v = detail::read_le<T>(bytes_, pos_);
        if (v) pos_ += sizeof(T);
        return v;
    }

    Bytes bytes_;
    std::uint64_t pos_;
};

// Views a std::string's bytes or a byte container as Bytes.
[[nodiscard]] inline Bytes as_bytes(const void* data, std::size_t size) noexcept {
    return Bytes(static_cast<const std::uint8_t*>(data), size);
}

}  // namespace korvane
