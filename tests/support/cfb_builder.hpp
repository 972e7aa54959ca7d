// Builds OLE2 compound files for the tests, written from the format's own
// description and independent of the engine's reader.
//
//     CfbBuilder b;                                   // 512-byte sectors
//     b.add_stream("Contents", contents);
//     b.add_stream("Quill/QuillSub/CONTENTS", quill); // storages made on the way
//     ByteVec file = b.build();
//
// For damaged files, build_file() also returns where everything went, with
// hooks to overwrite header fields, FAT and miniFAT entries and directory
// fields, to truncate the file, and so to make cycles:
//
//     CfbFile f = b.build_file();
//     f.set_fat(f.layout.chain_of.at("Contents").back(), f.layout.chain_of.at("Contents").front());
//
// Layout of a built file: header, regular stream sectors, mini stream
// sectors, directory sectors, miniFAT sectors, DIFAT sectors, FAT sectors.
// Sibling trees are balanced binary trees in the format's name order (all
// nodes black). Streams smaller than the mini cutoff (4096 unless changed)
// go to the mini stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvane::test {

using ByteVec = std::vector<std::uint8_t>;

// Offsets of the fields of a 128-byte directory record.
enum class DirField : std::uint8_t {
    NameLen = 64,   // u16
    Type = 66,      // u8: 0 empty, 1 storage, 2 stream, 5 root
    Color = 67,     // u8
    Left = 68,      // u32
    Right = 72,     // u32
    Child = 76,     // u32
    Start = 116,    // u32
    Size = 120,     // u64
};

// Offsets of header fields.
enum class HeaderField : std::uint8_t {
    SectorShift = 30,        // u16
    MiniSectorShift = 32,    // u16
    NumFatSectors = 44,      // u32
    FirstDirSector = 48,     // u32
    MiniCutoff = 56,         // u32
    FirstMiniFatSector = 60, // u32
    FirstDifatSector = 68,   // u32
    HeaderDifat = 76,        // 109 x u32
};

inline constexpr std::uint32_t kCfbEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kCfbFreeSect = 0xFFFFFFFF;
inline constexpr std::uint32_t kCfbNoStream = 0xFFFFFFFF;

struct CfbLayout {
    std::size_t sector_size = 512;
    std::vector<std::uint32_t> fat_sectors;
    std::vector<std::uint32_t> difat_sectors;
    std::vector<std::uint32_t> dir_sectors;
    std::vector<std::uint32_t> minifat_sectors;
    std::vector<std::uint32_t> mini_stream_sectors;
    // Directory entry number of each path ("" is the root).
    std::map<std::string, std::uint32_t> entry_of;
    // Each stream's chain: regular sectors, or mini sectors when in_mini.
    std::map<std::string, std::vector<std::uint32_t>> chain_of;
    std::map<std::string, bool> in_mini;
};

// A built file and the hooks that damage it. Offsets are in bytes from the
// start of the file; writes past the end grow the file with zeros.
class CfbFile {
public:
    ByteVec bytes;
    CfbLayout layout;

    [[nodiscard]] std::uint64_t sector_offset(std::uint32_t id) const;
    [[nodiscard]] std::uint64_t dir_entry_offset(std::uint32_t entry) const;
    [[nodiscard]] std::uint32_t fat(std::uint32_t id) const;

    void set_u8(std::uint64_t offset, std::uint8_t v);
    void set_u16(std::uint64_t offset, std::uint16_t v);
    void set_u32(std::uint64_t offset, std::uint32_t v);
    void set_u64(std::uint64_t offset, std::uint64_t v);

    void set_header_u16(HeaderField f, std::uint16_t v) { set_u16(static_cast<std::uint64_t>(f), v); }
    void set_header_u32(HeaderField f, std::uint32_t v) { set_u32(static_cast<std::uint64_t>(f), v); }
    // Entry i of the FAT (or miniFAT): the sector that follows sector i.
    void set_fat(std::uint32_t id, std::uint32_t next);
    void set_minifat(std::uint32_t id, std::uint32_t next);
    // Chains mini sectors `first` to `end` - 1 in a row: each miniFAT entry
    // from `first` up to `end` - 2 points at the next sector (entry `end` - 1
    // is left as it is). With `end` the miniFAT's entry count, the chain runs
    // on to the end of the miniFAT.
    void chain_minifat(std::uint32_t first, std::uint32_t end);
    // A directory field of entry `entry` (or of the entry at `path`).
    void set_dir(std::uint32_t entry, DirField f, std::uint64_t v);
    void set_dir(const std::string& path, DirField f, std::uint64_t v) { set_dir(layout.entry_of.at(path), f, v); }
    // Writes a raw UTF-16LE name (up to 32 units) and its length field.
    void set_dir_name(std::uint32_t entry, const std::u16string& name);
    void truncate(std::size_t len) { bytes.resize(len); }
};

class CfbBuilder {
public:
    explicit CfbBuilder(std::size_t sector_size = 512);

    // Adds a stream at a '/'-separated path; missing storages on the way are
    // created. Adding the same path twice makes two entries of that name.
    CfbBuilder& add_stream(const std::string& path, const ByteVec& bytes);
    CfbBuilder& add_stream(const std::string& path, const std::string& text);
    CfbBuilder& add_storage(const std::string& path);
    // Streams smaller than this go to the mini stream (written to the header).
    CfbBuilder& mini_cutoff(std::uint32_t cutoff);
    // Gives the file at least this many FAT sectors (the extra ones free), so
    // that FAT sectors past the header's 109 are listed in DIFAT sectors.
    CfbBuilder& min_fat_sectors(std::size_t count);
    // Gives the file at least this many miniFAT sectors (the extra entries
    // free), so that set_minifat can chain mini sectors past the end of the
    // mini stream.
    CfbBuilder& min_minifat_sectors(std::size_t count);
    // Lists at most this many FAT sectors in the header (109 normally) and
    // the rest in DIFAT sectors. Other readers may expect the header to be
    // filled first; the engine's reader takes both in order.
    CfbBuilder& header_difat_limit(std::size_t count);
    // Allocates the sectors of regular streams in turn, one sector of each
    // at a time, so that their chains are not contiguous.
    CfbBuilder& interleave(bool on = true);

    [[nodiscard]] ByteVec build() const { return build_file().bytes; }
    [[nodiscard]] CfbFile build_file() const;

private:
    struct Node {
        std::string name;
        std::string path;
        std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
        ByteVec data;
        std::vector<std::size_t> children;  // indices into nodes_
    };
    std::size_t storage_for(const std::string& path);

    std::size_t sector_size_;
    std::uint32_t mini_cutoff_ = 4096;
    std::size_t min_fat_sectors_ = 0;
    std::size_t min_minifat_sectors_ = 0;
    std::size_t header_difat_limit_ = 109;
    bool interleave_ = false;
    std::vector<Node> nodes_;  // nodes_[0] is the root
};

}  // namespace korvane::test
