// Compound-file reading. Layout of the parts read here:
//
//   header (first 512 bytes)
//     0   8  signature D0 CF 11 E0 A1 B1 1A E1
//     30  2  sector shift: 9 (512-byte sectors) or 12 (4096-byte sectors)
//     32  2  mini sector shift: 6 (64-byte mini sectors)
//     48  4  first directory sector
//     56  4  mini stream cutoff
//     60  4  first miniFAT sector
//     68  4  first DIFAT sector
//     76  436 the first 109 FAT sector identifiers (the header DIFAT)
//   sector s starts at (s + 1) * sector size
//   DIFAT sector: sector size / 4 - 1 FAT sector identifiers, then the next
//     DIFAT sector
//   FAT and miniFAT sectors: sector size / 4 "next sector" entries
//   directory sector: sector size / 128 directory records
//
// The counts at header offsets 40, 44, 64 and 72 are not read: the chains
// themselves say how much there is, and the counts are often wrong in files
// written by other tools.
#include "reader/cfb.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>

#include "common/limits.hpp"
#include "common/utf.hpp"

namespace korvane::cfb {
namespace {

// Directory record fields (offsets within the 128 bytes).
inline constexpr std::uint64_t kDirName = 0;
inline constexpr std::uint64_t kDirNameLen = 64;
inline constexpr std::uint64_t kDirType = 66;
inline constexpr std::uint64_t kDirLeft = 68;
inline constexpr std::uint64_t kDirRight = 72;
inline constexpr std::uint64_t kDirChild = 76;
inline constexpr std::uint64_t kDirStart = 116;
inline constexpr std::uint64_t kDirSize = 120;
inline constexpr std::uint64_t kDirNameMaxBytes = 64;

// Byte offset of sector `id`. 64-bit: (id + 1) * 4096 stays below 2^45 for
// every 32-bit identifier, so it can never wrap into a valid offset.
std::uint64_t sector_offset(std::uint32_t id, std::size_t sector_size) {
    return (std::uint64_t{id} + 1) * sector_size;
}

// min(count * unit, size) without overflow.
std::uint64_t capped_len(std::size_t count, std::size_t unit, std::uint64_t size) {
    if (unit != 0 && count > size / unit) return size;
    return std::min<std::uint64_t>(std::uint64_t{count} * unit, size);
}

std::uint32_t u32_or(Bytes data, std::uint64_t offset, std::uint32_t fallback) {
    return read_u32_le(data, offset).value_or(fallback);
}

// Appends `len` bytes of `source` from `offset`, zero-filling what lies past
// its end.
void append_or_zeros(std::vector<std::uint8_t>& out, Bytes source, std::uint64_t offset, std::size_t len) {
    const Bytes rest = tail_from(source, offset);
    const std::size_t present = std::min(len, rest.size());
    out.insert(out.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(present));
    out.insert(out.end(), len - present, std::uint8_t{0});
}

// One directory record at `offset`; each field whose bytes are not all in the
// file keeps its default.
DirEntry read_dir_entry(Bytes data, std::uint64_t offset, bool full_size) {
    DirEntry e;
    // Name: UTF-16LE, length in bytes including the terminating NUL. Shorter
    // than 4 bytes means no character; more than 64 is cut to the field.
    if (auto name_len = read_u16_le(data, offset + kDirNameLen); name_len && *name_len >= 4) {
        const std::size_t units = std::min<std::uint64_t>(*name_len, kDirNameMaxBytes) / 2 - 1;
        std::u16string name(units, u'\0');
        for (std::size_t i = 0; i < units; ++i) {
            name[i] = static_cast<char16_t>(read_u16_le(data, offset + kDirName + 2 * i).value_or(0));
        }
        e.name = utf::utf16_to_utf8(name);
    }
    e.object_type = read_u8(data, offset + kDirType).value_or(kTypeEmpty);
    e.left = u32_or(data, offset + kDirLeft, kNoStream);
    e.right = u32_or(data, offset + kDirRight, kNoStream);
    e.child = u32_or(data, offset + kDirChild, kNoStream);
    e.start = u32_or(data, offset + kDirStart, kEndOfChain);
    if (auto size = read_u64_le(data, offset + kDirSize)) {
        // Version-3 files (512-byte sectors) may leave garbage in the upper half.
        e.size = full_size ? *size : (*size & 0xFFFFFFFFu);
    }
    return e;
}

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool names_match(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
    }
    return true;
}

// Some writers count NUL characters after the name in its length field
// ("EscherDelayStm" with two terminators); they are not part of the name.
std::string_view without_trailing_nuls(std::string_view name) {
    while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
    return name;
}

}  // namespace

std::vector<std::uint32_t> Cfb::walk_chain(std::span<const std::uint32_t> table, std::uint32_t start) {
    return walk_chain_before(table, start, std::numeric_limits<std::uint64_t>::max());
}

std::vector<std::uint32_t> Cfb::walk_chain_before(std::span<const std::uint32_t> table, std::uint32_t start,
                                                  std::uint64_t id_end) {
    std::vector<std::uint32_t> chain;
    if (is_end_marker(start)) return chain;
    // Identifiers outside the table end the chain as soon as they are added,
    // so only in-range ones need remembering.
    std::vector<bool> visited(table.size(), false);
    std::uint32_t id = start;
    for (;;) {
        const bool in_table = id < table.size();
        if (in_table && visited[id]) break;
        if (chain.size() > table.size()) break;
        if (id >= id_end) break;
        chain.push_back(id);
        if (!in_table) break;
        visited[id] = true;
        id = table[id];
        if (is_end_marker(id)) break;
    }
    return chain;
}

std::vector<std::uint8_t> Cfb::read_regular_stream(std::uint32_t start, std::uint64_t size) const {
    const std::vector<std::uint32_t> chain = walk_chain(fat_, start);
    // len is bounded by the chain, which the FAT bounds, which the file's
    // own length bounds: never by the size the directory declares alone.
    // The FAT may still name sectors past the end of the file, which read as
    // zeros; however many it names, no stream is longer than the file.
    const std::uint64_t len = std::min<std::uint64_t>(capped_len(chain.size(), sector_size_, size), data_.size());
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(len));
    for (const std::uint32_t id : chain) {
        if (out.size() >= len) break;
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(sector_size_, len - out.size()));
        append_or_zeros(out, data_, sector_offset(id, sector_size_), piece);
    }
    return out;
}

std::vector<std::uint8_t> Cfb::read_mini_stream(std::uint32_t start, std::uint64_t size) const {
    // The read ends where the chain leaves the mini stream: a mini sector
    // that starts at or past its end holds nothing, and a miniFAT of 4-byte
    // entries could chain millions of them, each of which would read as 64
    // zeros. A mini sector that starts inside the mini stream and runs past
    // its end (a size recorded without the last sector's padding) keeps its
    // missing bytes as zeros.
    const std::uint64_t mini_sectors = (std::uint64_t{mini_stream_.size()} + kMiniSectorLen - 1) / kMiniSectorLen;
    const std::vector<std::uint32_t> chain = walk_chain_before(minifat_, start, mini_sectors);
    const std::uint64_t len = std::min<std::uint64_t>(capped_len(chain.size(), kMiniSectorLen, size), data_.size());
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(len));
    for (const std::uint32_t id : chain) {
        if (out.size() >= len) break;
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kMiniSectorLen, len - out.size()));
        append_or_zeros(out, mini_stream_, std::uint64_t{id} * kMiniSectorLen, piece);
    }
    return out;
}

Result<Cfb, std::string> Cfb::parse(Bytes data) {
    if (data.size() < sizeof(kSignature) || !std::equal(std::begin(kSignature), std::end(kSignature), data.begin())) {
        return fail(std::string("missing OLE2/CFB signature"));
    }
    if (data.size() < kHeaderLen) return fail(std::string("file is shorter than a full OLE2/CFB header"));

    const std::uint16_t shift = read_u16_le(data, kOffSectorShift).value_or(0);
    if (shift != 9 && shift != 12) {
        return fail("unsupported CFB sector shift " + std::to_string(shift) + " (expected 9 or 12)");
    }
    const std::uint16_t mini_shift = read_u16_le(data, kOffMiniSectorShift).value_or(0);
    if (mini_shift != kMiniSectorShift) {
        return fail("unsupported CFB mini sector shift " + std::to_string(mini_shift) + " (expected 6)");
    }

    Cfb cfb;
    cfb.data_ = data;
    cfb.sector_size_ = std::size_t{1} << shift;
    const std::size_t ss = cfb.sector_size_;
    const std::size_t ids_per_sector = ss / 4;
    const bool full_sizes = shift == 12;

    const std::uint64_t sector_count = data.size() < ss ? 0 : (data.size() - ss + ss - 1) / ss;
    if (sector_count > limits::cfb_max_sectors) {
        return fail(std::string("CFB container declares an implausible sector count"));
    }

    // The FAT never holds more than this; FAT sectors beyond what fills it
    // are not needed, so the list of them stops growing there (a hostile
    // DIFAT chain could otherwise name a thousand sectors per sector).
    const std::uint64_t fat_cap = std::max<std::uint64_t>(sector_count, 1) + ids_per_sector;
    const std::uint64_t fat_sectors_needed = (fat_cap + ids_per_sector - 1) / ids_per_sector;

    std::vector<std::uint32_t> fat_sectors;
    auto add_fat_sector = [&](std::uint32_t id) {
        if (!is_end_marker(id) && fat_sectors.size() < fat_sectors_needed) fat_sectors.push_back(id);
    };
    for (std::size_t i = 0; i < kHeaderDifatCount; ++i) add_fat_sector(u32_or(data, kOffHeaderDifat + 4 * i, kFreeSect));

    // DIFAT chain: each sector holds ids_per_sector - 1 FAT sector
    // identifiers and, in its last 4 bytes, the next DIFAT sector.
    std::uint32_t difat = u32_or(data, kOffFirstDifatSector, kEndOfChain);
    std::unordered_set<std::uint32_t> difat_seen;
    while (!is_end_marker(difat) && fat_sectors.size() < fat_sectors_needed) {
        if (!difat_seen.insert(difat).second) break;
        const std::uint64_t base = sector_offset(difat, ss);
        for (std::size_t i = 0; i + 1 < ids_per_sector; ++i) {
            if (auto id = read_u32_le(data, base + 4 * i)) add_fat_sector(*id);
        }
        const auto next = read_u32_le(data, base + ss - 4);
        if (!next || difat_seen.size() > sector_count) break;
        difat = *next;
    }
    if (fat_sectors.empty()) return fail(std::string("CFB container has no readable FAT"));

    for (const std::uint32_t id : fat_sectors) {
        const std::uint64_t base = sector_offset(id, ss);
        for (std::size_t i = 0; i < ids_per_sector && cfb.fat_.size() < fat_cap; ++i) {
            cfb.fat_.push_back(u32_or(data, base + 4 * i, kFreeSect));
        }
        if (cfb.fat_.size() >= fat_cap) break;
    }

    const std::vector<std::uint32_t> dir_chain = walk_chain(cfb.fat_, u32_or(data, kOffFirstDirSector, kEndOfChain));
    if (dir_chain.empty()) return fail(std::string("CFB directory chain is unreadable"));
    const std::size_t records_per_sector = ss / kDirEntryLen;
    for (const std::uint32_t id : dir_chain) {
        const std::uint64_t base = sector_offset(id, ss);
        for (std::size_t i = 0; i < records_per_sector && cfb.entries_.size() < limits::cfb_max_directory_entries; ++i) {
            cfb.entries_.push_back(read_dir_entry(data, base + kDirEntryLen * i, full_sizes));
        }
        if (cfb.entries_.size() >= limits::cfb_max_directory_entries) break;
    }

    const auto root = std::find_if(cfb.entries_.begin(), cfb.entries_.end(),
                                   [](const DirEntry& e) { return e.object_type == kTypeRoot; });
    if (root == cfb.entries_.end()) return fail(std::string("CFB directory has no root entry"));
    cfb.root_ = static_cast<std::size_t>(root - cfb.entries_.begin());

    cfb.mini_cutoff_ = u32_or(data, kOffMiniCutoff, 0);
    for (const std::uint32_t id : walk_chain(cfb.fat_, u32_or(data, kOffFirstMiniFatSector, kEndOfChain))) {
        const std::uint64_t base = sector_offset(id, ss);
        for (std::size_t i = 0; i < ids_per_sector; ++i) cfb.minifat_.push_back(u32_or(data, base + 4 * i, kFreeSect));
    }
    cfb.mini_stream_ = cfb.read_regular_stream(root->start, root->size);
    return cfb;
}

std::optional<std::vector<std::uint8_t>> Cfb::stream(std::span<const std::string_view> path) const {
    if (path.empty()) return std::nullopt;
    std::uint32_t current = static_cast<std::uint32_t>(root_);
    std::vector<std::uint32_t> candidates;
    std::vector<std::uint32_t> stack;
    for (std::size_t step = 0; step < path.size(); ++step) {
        if (current >= entries_.size()) return std::nullopt;
        // The children of `current`: its child and that child's sibling
        // tree, node first, then the right subtree, then the left. The
        // visited set ends loops made by damaged links.
        candidates.clear();
        stack.assign(1, entries_[current].child);
        std::vector<bool> visited(entries_.size(), false);
        while (!stack.empty()) {
            const std::uint32_t n = stack.back();
            stack.pop_back();
            if (n >= entries_.size() || visited[n]) continue;
            visited[n] = true;
            candidates.push_back(n);
            stack.push_back(entries_[n].left);
            stack.push_back(entries_[n].right);
        }
        const bool last = step + 1 == path.size();
        const std::uint8_t wanted = last ? kTypeStream : kTypeStorage;
        auto found = std::find_if(candidates.begin(), candidates.end(), [&](std::uint32_t n) {
            return entries_[n].object_type == wanted && names_match(entries_[n].name, path[step]);
        });
        // Damaged directories: an entry whose type byte is wrong but which
        // has a child tree is still a storage (files exist in the wild with
        // the "Quill" storage typed as a stream), and NULs after a name do
        // not count. Only when no intact entry matches, so every path an
        // intact entry resolves resolves to it as before.
        if (found == candidates.end()) {
            found = std::find_if(candidates.begin(), candidates.end(), [&](std::uint32_t n) {
                const DirEntry& e = entries_[n];
                const bool kind_fits = e.object_type == wanted || (!last && e.child < entries_.size());
                return kind_fits && names_match(without_trailing_nuls(e.name), without_trailing_nuls(path[step]));
            });
        }
        if (found == candidates.end()) return std::nullopt;
        current = *found;
    }
    const DirEntry& entry = entries_[current];
    if (entry.size >= mini_cutoff_) return read_regular_stream(entry.start, entry.size);
    return read_mini_stream(entry.start, entry.size);
}

}  // namespace korvane::cfb
