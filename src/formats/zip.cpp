#include "formats/zip.hpp"

#include "codec/crc32.hpp"

namespace korvane::zip {

std::string_view error_text(ZipError error) noexcept {
    switch (error) {
        case ZipError::NameTooLong:
            return "a ZIP entry name is longer than the 65,535 bytes the format can record";
        case ZipError::TooManyEntries:
            return "a ZIP archive without ZIP64 records holds at most 65,535 entries";
        case ZipError::EntryTooLarge:
            return "a ZIP entry is larger than the 4 GiB a ZIP without ZIP64 records can hold";
        case ZipError::ArchiveTooLarge:
            return "the ZIP archive would pass the 4 GiB a ZIP without ZIP64 records can address";
    }
    return "unknown ZIP error";
}

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

void put_name(std::vector<std::uint8_t>& out, std::string_view name) {
    out.insert(out.end(), name.begin(), name.end());
}

}  // namespace

// Local file header (all numbers little-endian):
//   u32 signature 0x04034b50   u16 version needed   u16 flags   u16 method
//   u16 time   u16 date   u32 crc-32   u32 compressed size   u32 size
//   u16 name length   u16 extra length   name   data
Status<ZipError> ZipWriter::add(std::string_view name, std::span<const std::uint8_t> data) {
    if (name.size() > max_field_16) return fail(ZipError::NameTooLong);
    if (entries_.size() >= max_field_16) return fail(ZipError::TooManyEntries);
    if (data.size() > max_field_) return fail(ZipError::EntryTooLarge);
    const std::uint64_t offset = buf_.size();
    if (offset > max_field_) return fail(ZipError::ArchiveTooLarge);

    const auto size = static_cast<std::uint32_t>(data.size());
    const std::uint32_t crc = crc32::compute(data);
    put_u32(buf_, local_header_signature);
    put_u16(buf_, version_20);
    put_u16(buf_, 0);  // flags
    put_u16(buf_, method_stored);
    put_u16(buf_, dos_time_midnight);
    put_u16(buf_, dos_date_1980_01_01);
    put_u32(buf_, crc);
    put_u32(buf_, size);  // compressed size: stored, so the same
    put_u32(buf_, size);
    put_u16(buf_, static_cast<std::uint16_t>(name.size()));
    put_u16(buf_, 0);  // extra field length
    put_name(buf_, name);
    buf_.insert(buf_.end(), data.begin(), data.end());
    entries_.push_back(ZipEntry{std::string(name), crc, size, static_cast<std::uint32_t>(offset)});
    return Ok{};
}

// Central directory record per entry:
//   u32 signature 0x02014b50   u16 made by   u16 needed   u16 flags   u16 method
//   u16 time   u16 date   u32 crc   u32 compressed   u32 size   u16 name length
//   u16 extra length   u16 comment length   u16 disk   u16 internal attributes
//   u32 external attributes   u32 local header offset   name
// End record:
//   u32 signature 0x06054b50   u16 this disk   u16 directory disk
//   u16 entries here   u16 entries total   u32 directory size
//   u32 directory offset   u16 comment length
Result<std::vector<std::uint8_t>, ZipError> ZipWriter::finish() {
    const std::uint64_t directory_offset = buf_.size();
    std::uint64_t directory_len = 0;
    for (const ZipEntry& e : entries_) directory_len += central_header_len + e.name.size();
    if (directory_offset > max_field_ || directory_len > max_field_) return fail(ZipError::ArchiveTooLarge);

    buf_.reserve(buf_.size() + directory_len + end_record_len);
    for (const ZipEntry& e : entries_) {
        put_u32(buf_, central_header_signature);
        put_u16(buf_, version_20);  // made by
        put_u16(buf_, version_20);  // needed to extract
        put_u16(buf_, 0);           // flags
        put_u16(buf_, method_stored);
        put_u16(buf_, dos_time_midnight);
        put_u16(buf_, dos_date_1980_01_01);
        put_u32(buf_, e.crc);
        put_u32(buf_, e.size);
        put_u32(buf_, e.size);
        put_u16(buf_, static_cast<std::uint16_t>(e.name.size()));
        put_u16(buf_, 0);  // extra field length
        put_u16(buf_, 0);  // comment length
        put_u16(buf_, 0);  // disk number start
        put_u16(buf_, 0);  // internal attributes
        put_u32(buf_, 0);  // external attributes
        put_u32(buf_, e.offset);
        put_name(buf_, e.name);
    }
    const auto count = static_cast<std::uint16_t>(entries_.size());
    put_u32(buf_, end_of_central_directory_signature);
    put_u16(buf_, 0);  // this disk
    put_u16(buf_, 0);  // disk holding the directory
    put_u16(buf_, count);
    put_u16(buf_, count);
    put_u32(buf_, static_cast<std::uint32_t>(directory_len));
    put_u32(buf_, static_cast<std::uint32_t>(directory_offset));
    put_u16(buf_, 0);  // comment length
    entries_.clear();
    std::vector<std::uint8_t> out;
    out.swap(buf_);
    return out;
}

}  // namespace korvane::zip
