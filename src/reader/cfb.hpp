// A read-only, damage-tolerant reader of OLE2 compound files ([MS-CFB]), the
// container of every Publisher document.
//
// `Cfb::parse` checks the header and reads the allocation tables, the
// directory and the mini stream; `Cfb::stream` then hands out single streams
// by their storage path. Nothing the header declares is trusted: every chain
// is walked under a visited set and a length cap, counts are capped before
// they size anything, and reads past the end of the file give defaults
// (zeros, empty names, end markers) instead of failures. Once parsing has
// succeeded, fetching a stream cannot fail: a path that does not resolve is
// absent, and a damaged stream comes back short or zero-filled.
//
// A Cfb BORROWS the caller's buffer: it keeps a view of it and reads stream
// sectors from it on request, so the buffer must stay alive and unchanged
// for as long as the Cfb exists. Only the FAT, the miniFAT, the directory
// and the mini stream are copied out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_reader.hpp"
#include "common/result.hpp"

namespace korvane::cfb {

// Format constants.
inline constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr std::size_t kHeaderLen = 512;
inline constexpr std::uint64_t kOffSectorShift = 30;
inline constexpr std::uint64_t kOffMiniSectorShift = 32;
inline constexpr std::uint64_t kOffFirstDirSector = 48;
inline constexpr std::uint64_t kOffMiniCutoff = 56;
inline constexpr std::uint64_t kOffFirstMiniFatSector = 60;
inline constexpr std::uint64_t kOffFirstDifatSector = 68;
inline constexpr std::uint64_t kOffHeaderDifat = 76;
inline constexpr std::size_t kHeaderDifatCount = 109;
inline constexpr std::size_t kDirEntryLen = 128;
inline constexpr std::size_t kMiniSectorLen = 64;
inline constexpr std::uint16_t kMiniSectorShift = 6;
// Every sector identifier from here up (MAXREGSECT's successor, the reserved
// value, DIFSECT, FATSECT, ENDOFCHAIN, FREESECT) means "no sector".
inline constexpr std::uint32_t kFirstEndMarker = 0xFFFFFFFA;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;  // an absent sibling or child link

// Directory entry object types.
inline constexpr std::uint8_t kTypeEmpty = 0;
inline constexpr std::uint8_t kTypeStorage = 1;
inline constexpr std::uint8_t kTypeStream = 2;
inline constexpr std::uint8_t kTypeRoot = 5;

static_assert(kHeaderDifatCount * 4 + kOffHeaderDifat == kHeaderLen);

[[nodiscard]] constexpr bool is_end_marker(std::uint32_t id) noexcept { return id >= kFirstEndMarker; }

// One 128-byte directory record. A field whose bytes lie past the end of the
// file has the default shown.
struct DirEntry {
    std::string name;                     // UTF-8 (unpaired surrogates as U+FFFD); ""
    std::uint64_t size = 0;               // low 32 bits only with 512-byte sectors; 0
    std::uint32_t start = kEndOfChain;    // first sector (or mini sector)
    std::uint32_t left = kNoStream;       // left sibling entry number
    std::uint32_t right = kNoStream;      // right sibling entry number
    std::uint32_t child = kNoStream;      // child entry number (storages and root)
    std::uint8_t object_type = kTypeEmpty;
};

class Cfb {
public:
    // Reads the container held in `data`, which the Cfb borrows. The error is
    // one of these texts, the first failure found in this order:
    //   "missing OLE2/CFB signature"
    //   "file is shorter than a full OLE2/CFB header"
    //   "unsupported CFB sector shift {} (expected 9 or 12)"
    //   "unsupported CFB mini sector shift {} (expected 6)"
    //   "CFB container declares an implausible sector count"
    //       (more than limits::cfb_max_sectors sectors after the header)
    //   "CFB container has no readable FAT"
    //   "CFB directory chain is unreadable"
    //   "CFB directory has no root entry"
    // At most limits::cfb_max_directory_entries directory entries are read.
    [[nodiscard]] static Result<Cfb, std::string> parse(Bytes data);
    // A temporary buffer would die before the Cfb that borrows it.
    static Result<Cfb, std::string> parse(std::vector<std::uint8_t>&&) = delete;

    Cfb(const Cfb&) = delete;
    Cfb& operator=(const Cfb&) = delete;
    Cfb(Cfb&&) noexcept = default;
    Cfb& operator=(Cfb&&) noexcept = default;
    ~Cfb() = default;

    // The stream at `path`, a list of entry names from the root downwards
    // whose last names a stream (e.g. {"Quill", "QuillSub", "CONTENTS"}).
    // Names match ignoring the case of A-Z only. At each step an entry of the
    // right type (storage, or stream for the last name) whose name matches
    // is taken; when there is none, a damaged directory is tolerated: NUL
    // characters after either name are ignored, and for every name but the
    // last any entry with a child tree counts as a storage, whatever its
    // type byte says. Absent (silently) when the path is empty or does not
    // resolve; a new caller-owned buffer otherwise, cut to the sectors its
    // chain really has and zero-filled where those lie past the end of the
    // file. A stream in the mini stream is cut where its chain leaves the
    // mini stream. No stream is longer than the file.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> stream(std::span<const std::string_view> path) const;
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> stream(std::initializer_list<std::string_view> path) const {
        return stream(std::span<const std::string_view>(path.begin(), path.size()));
    }

    // The sector chain from `start` over `table`: empty when `start` is an
    // end marker; ends at an end marker, at the first repeated identifier, or
    // after an identifier that is not an index into `table` (which stays in
    // the chain). Holds at most table.size() + 1 identifiers.
    [[nodiscard]] static std::vector<std::uint32_t> walk_chain(std::span<const std::uint32_t> table,
                                                              std::uint32_t start);

    // A stream stored in regular sectors: min(chain length x sector size,
    // size, file length) bytes, sectors past the end of the file read as
    // zeros.
    [[nodiscard]] std::vector<std::uint8_t> read_regular_stream(std::uint32_t start, std::uint64_t size) const;

    [[nodiscard]] const std::vector<std::uint32_t>& fat() const noexcept { return fat_; }
    [[nodiscard]] const std::vector<std::uint32_t>& minifat() const noexcept { return minifat_; }
    [[nodiscard]] const std::vector<DirEntry>& entries() const noexcept { return entries_; }
    [[nodiscard]] const std::vector<std::uint8_t>& mini_stream() const noexcept { return mini_stream_; }
    [[nodiscard]] std::size_t sector_size() const noexcept { return sector_size_; }
    [[nodiscard]] std::uint64_t mini_cutoff() const noexcept { return mini_cutoff_; }
    [[nodiscard]] std::size_t root() const noexcept { return root_; }

private:
    Cfb() = default;

    // walk_chain, also ending before the first identifier at or past `id_end`
    // (which, unlike one past the table, is left out).
    [[nodiscard]] static std::vector<std::uint32_t> walk_chain_before(std::span<const std::uint32_t> table,
                                                                     std::uint32_t start, std::uint64_t id_end);
    // A stream stored in the mini stream: min(chain length x 64, size, file
    // length) bytes, the chain ending where it leaves the mini stream.
    [[nodiscard]] std::vector<std::uint8_t> read_mini_stream(std::uint32_t start, std::uint64_t size) const;

    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> minifat_;
    std::vector<DirEntry> entries_;
    std::vector<std::uint8_t> mini_stream_;
    Bytes data_;
    std::size_t sector_size_ = 512;
    std::uint64_t mini_cutoff_ = 0;
    std::size_t root_ = 0;
};

}  // namespace korvane::cfb
