// A minimal ZIP archive writer: stored (uncompressed) entries, a fixed
// timestamp, no ZIP64. Enough for an Office Open XML package.
//
// Every length and offset field of a ZIP without ZIP64 records is 32 bits wide
// and every name length and entry count 16 bits; the writer refuses, with an
// error value, anything that would not fit, rather than write wrapped numbers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace korvane::zip {

inline constexpr std::uint32_t local_header_signature = 0x04034b50;
inline constexpr std::uint32_t central_header_signature = 0x02014b50;
inline constexpr std::uint32_t end_of_central_directory_signature = 0x06054b50;
inline constexpr std::uint16_t version_20 = 20;          // 2.0: stored entries, no ZIP64
inline constexpr std::uint16_t method_stored = 0;
inline constexpr std::uint16_t dos_time_midnight = 0;      // 00:00:00
inline constexpr std::uint16_t dos_date_1980_01_01 = 0x0021;
inline constexpr std::size_t local_header_len = 30;      // without the name
inline constexpr std::size_t central_header_len = 46;    // without the name
inline constexpr std::size_t end_record_len = 22;
inline constexpr std::uint64_t max_field_32 = 0xFFFFFFFFu;
inline constexpr std::uint64_t max_field_16 = 0xFFFFu;

enum class ZipError : std::uint8_t {
    NameTooLong,      // an entry name longer than 65,535 bytes
    TooManyEntries,   // more than 65,535 entries
    EntryTooLarge,    // an entry's data reaches past the 32-bit size field
    ArchiveTooLarge,  // an offset or the central directory past the 32-bit fields
};

// The user-facing text of an error.
[[nodiscard]] std::string_view error_text(ZipError error) noexcept;

struct ZipEntry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;  // where the entry's local header begins
};

class ZipWriter {
public:
    ZipWriter() = default;

    // Appends one stored entry (local header, name, data). On an error nothing
    // is appended.
    [[nodiscard]] Status<ZipError> add(std::string_view name, std::span<const std::uint8_t> data);

    // Appends the central directory and the end record and hands over the
    // archive. The writer is left empty.
    [[nodiscard]] Result<std::vector<std::uint8_t>, ZipError> finish();

    [[nodiscard]] const std::vector<ZipEntry>& entries() const noexcept { return entries_; }

    // Test seam: lowers the largest value a 32-bit field may take, so the
    // refusal paths can be tested without 4 GiB of data.
    explicit ZipWriter(std::uint64_t max_field) : max_field_(max_field) {}

private:
    std::vector<std::uint8_t> buf_;
    std::vector<ZipEntry> entries_;
    std::uint64_t max_field_ = max_field_32;
};

}  // namespace korvane::zip
