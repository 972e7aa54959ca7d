/*
 * Builds compound file images in memory for tests. CfbBuilder first collects a tree of storages
 * and streams, addressed by slash-separated paths, plus layout options; build_file then assigns
 * sectors, writes the header, DIFAT, FAT, mini FAT, stream data and directory, and returns a
 * CfbFile. The CfbFile holds the byte image and a CfbLayout recording which sectors and directory
 * entries each part landed in. Its setters use that layout afterwards, so a test can patch single
 * fields of an already built file.
 */
#include "support/cfb_builder.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "common/utf.hpp"

namespace korvane::test {
namespace {

// Markers written into the FAT for sectors that hold the FAT itself and for DIFAT sectors; neither
// kind is chained.
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
// The header holds 109 FAT sector ids; further ids live in DIFAT sectors.
constexpr std::size_t kHeaderDifat = 109;
constexpr std::size_t kMiniSector = 64;
constexpr std::size_t kEntryLen = 128;

// Rounds up, so ceil_div(513, 512) is 2 and ceil_div(0, 512) is 0.
std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// Writes v little-endian over width bytes. It first grows the buffer with zeros when the write
// would run past its end.
void put(ByteVec& out, std::uint64_t offset, std::uint64_t v, unsigned width) {
    if (out.size() < offset + width) out.resize(offset + width, 0);
    for (unsigned i = 0; i < width; ++i) out[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The format's directory order: shorter names first, then by upper-cased
// UTF-16 units.
bool name_less(const std::u16string& a, const std::u16string& b) {
    // Only ASCII a–z are upper-cased, so other letters compare by their raw UTF-16 value.
    if (a.size() != b.size()) return a.size() < b.size();
    auto up = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (up(a[i]) != up(b[i])) return up(a[i]) < up(b[i]);
    }
    return false;
}

}  // namespace

// The header takes one sector-sized slot before sector 0. With 512-byte sectors, sector 0
// therefore starts at byte 512 and sector 3 at byte 2048.
std::uint64_t CfbFile::sector_offset(std::uint32_t id) const { return (std::uint64_t{id} + 1) * layout.sector_size; }

// With 512-byte sectors, four entries fit per sector, so entry 5 lies 128 bytes into the second
// directory sector. at() throws past the directory.
std::uint64_t CfbFile::dir_entry_offset(std::uint32_t entry) const {
    const std::size_t per_sector = layout.sector_size / kEntryLen;
    return sector_offset(layout.dir_sectors.at(entry / per_sector)) + (entry % per_sector) * kEntryLen;
}

// Reads the entry straight from the FAT sectors in the image, so it sees any patch a test has
// made.
std::uint32_t CfbFile::fat(std::uint32_t id) const {
    const std::size_t per_sector = layout.sector_size / 4;
    const std::uint64_t off = sector_offset(layout.fat_sectors.at(id / per_sector)) + (id % per_sector) * 4;
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= std::uint32_t{bytes.at(off + i)} << (8 * i);
    return v;
}

void CfbFile::set_u8(std::uint64_t offset, std::uint8_t v) { put(bytes, offset, v, 1); }
void CfbFile::set_u16(std::uint64_t offset, std::uint16_t v) { put(bytes, offset, v, 2); }
void CfbFile::set_u32(std::uint64_t offset, std::uint32_t v) { put(bytes, offset, v, 4); }
void CfbFile::set_u64(std::uint64_t offset, std::uint64_t v) { put(bytes, offset, v, 8); }

void CfbFile::set_fat(std::uint32_t id, std::uint32_t next) {
    const std::size_t per_sector = layout.sector_size / 4;
    set_u32(sector_offset(layout.fat_sectors.at(id / per_sector)) + (id % per_sector) * 4, next);
}

void CfbFile::set_minifat(std::uint32_t id, std::uint32_t next) {
    const std::size_t per_sector = layout.sector_size / 4;
    set_u32(sector_offset(layout.minifat_sectors.at(id / per_sector)) + (id % per_sector) * 4, next);
}

// Links first → first+1 → … up to end−1 and leaves the entry for end−1 untouched. For example,
// first 2 and end 5 sets 2→3 and 3→4 only.
void CfbFile::chain_minifat(std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t id = first; id + 1 < end; ++id) set_minifat(id, id + 1);
}

// Each DirField value is the field's byte offset inside the 128-byte entry; the switch picks its
// width.
void CfbFile::set_dir(std::uint32_t entry, DirField f, std::uint64_t v) {
    const std::uint64_t off = dir_entry_offset(entry) + static_cast<std::uint64_t>(f);
    switch (f) {
        case DirField::NameLen: put(bytes, off, v, 2); break;
        case DirField::Type:
        case DirField::Color: put(bytes, off, v, 1); break;
        case DirField::Size: put(bytes, off, v, 8); break;
        default: put(bytes, off, v, 4); break;
    }
}

void CfbFile::set_dir_name(std::uint32_t entry, const std::u16string& name) {
    const std::uint64_t off = dir_entry_offset(entry);
    // Writes all 32 name slots, zero-padding past the name and cutting it at 32 units. The length
    // field counts a terminator but is capped at 64 bytes.
    for (std::size_t i = 0; i < 32; ++i) put(bytes, off + 2 * i, i < name.size() ? name[i] : 0, 2);
    put(bytes, off + 64, std::min<std::size_t>(64, (name.size() + 1) * 2), 2);
}

CfbBuilder::CfbBuilder(std::size_t sector_size) : sector_size_(sector_size) {
    if (sector_size != 512 && sector_size != 4096) throw std::invalid_argument("sector size must be 512 or 4096");
    // Node 0 is always the root (type 5); its children are the top-level entries.
    nodes_.push_back(Node{"Root Entry", "", 5, {}, {}});
}

// Walks the path one segment at a time and creates any missing storage (type 1) under the current
// one. A stream with the same name does not match. An empty path returns the root.
std::size_t CfbBuilder::storage_for(const std::string& path) {
    std::size_t current = 0;
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string name = path.substr(pos, end - pos);
        const std::string sub = path.substr(0, end);
        std::size_t found = nodes_.size();
        for (std::size_t c : nodes_[current].children) {
            if (nodes_[c].type == 1 && nodes_[c].name == name) found = c;
        }
        if (found == nodes_.size()) {
            nodes_.push_back(Node{name, sub, 1, {}, {}});
            nodes_[current].children.push_back(found);
        }
        current = found;
        pos = end + 1;
    }
    return current;
}

CfbBuilder& CfbBuilder::add_storage(const std::string& path) {
    storage_for(path);
    return *this;
}

CfbBuilder& CfbBuilder::add_stream(const std::string& path, const ByteVec& bytes) {
    const std::size_t slash = path.rfind('/');
    // A path without a slash puts the stream directly under the root. Each call adds a new node,
    // even for a path already used.
    const std::size_t parent = slash == std::string::npos ? 0 : storage_for(path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    nodes_.push_back(Node{name, path, 2, bytes, {}});
    nodes_[parent].children.push_back(nodes_.size() - 1);
    return *this;
}

CfbBuilder& CfbBuilder::add_stream(const std::string& path, const std::string& text) {
    return add_stream(path, ByteVec(text.begin(), text.end()));
}

CfbBuilder& CfbBuilder::mini_cutoff(std::uint32_t cutoff) {
    mini_cutoff_ = cutoff;
    return *this;
}

CfbBuilder& CfbBuilder::min_fat_sectors(std::size_t count) {
    min_fat_sectors_ = count;
    return *this;
}

CfbBuilder& CfbBuilder::min_minifat_sectors(std::size_t count) {
    min_minifat_sectors_ = count;
    return *this;
}

CfbBuilder& CfbBuilder::header_difat_limit(std::size_t count) {
    // Capped at 109. A lower limit pushes FAT ids into DIFAT sectors sooner, so small files can
    // still exercise the DIFAT.
    header_difat_limit_ = std::min(count, kHeaderDifat);
    return *this;
}

CfbBuilder& CfbBuilder::interleave(bool on) {
    interleave_ = on;
    return *this;
}

CfbFile CfbBuilder::build_file() const {
    const std::size_t ss = sector_size_;
    const std::size_t ids_per_sector = ss / 4;
    CfbFile file;
    CfbLayout& layout = file.layout;
    layout.sector_size = ss;

    // Mini stream: each small stream padded to whole 64-byte mini sectors.
    ByteVec mini_data;
    std::vector<std::uint32_t> minifat;
    std::vector<std::size_t> regular;  // node indices
    std::vector<std::uint32_t> start(nodes_.size(), kCfbEndOfChain);
    for (std::size_t i = 1; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        if (n.type != 2) continue;
        // The test is strictly "less than", so a stream exactly at the cutoff goes to regular
        // sectors.
        layout.in_mini[n.path] = n.data.size() < mini_cutoff_;
        if (!layout.in_mini[n.path]) {
            regular.push_back(i);
            continue;
        }
        std::vector<std::uint32_t>& chain = layout.chain_of[n.path];
        // Mini sectors are numbered in stream order and linked as they are taken. An empty stream
        // gets no chain, so its start stays end-of-chain.
        for (std::size_t k = 0; k < ceil_div(n.data.size(), kMiniSector); ++k) {
            chain.push_back(static_cast<std::uint32_t>(minifat.size()));
            minifat.push_back(kCfbEndOfChain);
            if (k > 0) minifat[chain[k - 1]] = chain[k];
        }
        if (!chain.empty()) start[i] = chain.front();
        mini_data.insert(mini_data.end(), n.data.begin(), n.data.end());
        // Padding to 64 bytes keeps each stream's data in line with the mini sector ids its chain
        // was given.
        mini_data.resize(ceil_div(mini_data.size(), kMiniSector) * kMiniSector, 0);
    }

    // Sector counts, then FAT and DIFAT sizes by fixed point (the FAT must
    // also cover its own sectors and the DIFAT's).
    std::size_t data_sectors = 0;
    for (std::size_t i : regular) data_sectors += ceil_div(nodes_[i].data.size(), ss);
    const std::size_t mini_sectors = ceil_div(mini_data.size(), ss);
    // The directory always gets at least one sector, even though only the root exists.
    const std::size_t dir_sectors = std::max<std::size_t>(1, ceil_div(nodes_.size() * kEntryLen, ss));
    const std::size_t minifat_sectors = std::max(ceil_div(minifat.size() * 4, ss), min_minifat_sectors_);
    const std::size_t fixed = data_sectors + mini_sectors + dir_sectors + minifat_sectors;
    std::size_t fat_n = std::max<std::size_t>(min_fat_sectors_, 1);
    const std::size_t in_header = header_difat_limit_;
    std::size_t difat_n = 0;
    // Grows the FAT until it covers every sector, its own and the DIFAT's included. For example,
    // 512-byte sectors (128 ids each) and 200 fixed sectors give fat_n 1 → need ceil(201/128) = 2
    // → fat_n 2 → need ceil(202/128) = 2, and the loop stops.
    for (;;) {
        // Each DIFAT sector holds one id fewer than a FAT sector, because its last slot points to
        // the next DIFAT sector.
        difat_n = fat_n > in_header ? ceil_div(fat_n - in_header, ids_per_sector - 1) : 0;
        const std::size_t need = ceil_div(fixed + fat_n + difat_n, ids_per_sector);
        if (need <= fat_n) break;
        fat_n = need;
    }
    const std::size_t total = fixed + fat_n + difat_n;
    // Every entry starts free, so slots past the last used sector stay free.
    std::vector<std::uint32_t> fat(fat_n * ids_per_sector, kCfbFreeSect);
    std::uint32_t next_id = 0;
    auto take_run = [&](std::size_t count, std::vector<std::uint32_t>& ids) {
        for (std::size_t k = 0; k < count; ++k) ids.push_back(next_id++);
    };
    auto link = [&](const std::vector<std::uint32_t>& ids) {
        for (std::size_t k = 0; k < ids.size(); ++k) fat[ids[k]] = k + 1 < ids.size() ? ids[k + 1] : kCfbEndOfChain;
    };

    // Regular streams, one after the other or one sector of each in turn.
    if (interleave_) {
        bool more = true;
        // Round robin: stream A with two sectors and stream B with one get A→0, B→1, A→2. The
        // fragmented chains exercise a reader's FAT walk.
        for (std::size_t round = 0; more; ++round) {
            more = false;
            for (std::size_t i : regular) {
                if (round < ceil_div(nodes_[i].data.size(), ss)) {
                    layout.chain_of[nodes_[i].path].push_back(next_id++);
                    more = true;
                }
            }
        }
    } else {
        for (std::size_t i : regular) take_run(ceil_div(nodes_[i].data.size(), ss), layout.chain_of[nodes_[i].path]);
    }
    for (std::size_t i : regular) {
        const auto& chain = layout.chain_of[nodes_[i].path];
        link(chain);
        if (!chain.empty()) start[i] = chain.front();
    }
    // Allocation order after the regular streams is: mini stream, directory, mini FAT, DIFAT, then
    // FAT. The ids are consecutive, so total matches next_id at the end.
    take_run(mini_sectors, layout.mini_stream_sectors);
    link(layout.mini_stream_sectors);
    take_run(dir_sectors, layout.dir_sectors);
    link(layout.dir_sectors);
    take_run(minifat_sectors, layout.minifat_sectors);
    link(layout.minifat_sectors);
    take_run(difat_n, layout.difat_sectors);
    for (std::uint32_t id : layout.difat_sectors) fat[id] = kDifSect;
    take_run(fat_n, layout.fat_sectors);
    for (std::uint32_t id : layout.fat_sectors) fat[id] = kFatSect;
    // The root entry's start sector is where the mini stream begins.
    if (!layout.mini_stream_sectors.empty()) start[0] = layout.mini_stream_sectors.front();

    ByteVec& out = file.bytes;
    // One extra sector-sized slot in front holds the header.
    out.assign((total + 1) * ss, 0);

    // Header.
    const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(signature), std::end(signature), out.begin());
    put(out, 24, 0x003E, 2);                   // minor version
    put(out, 26, ss == 512 ? 3 : 4, 2);        // major version
    put(out, 28, 0xFFFE, 2);                   // byte order mark
    put(out, 30, ss == 512 ? 9 : 12, 2);       // sector shift
    put(out, 32, 6, 2);                        // mini sector shift
    // This field must be zero for version 3 (512-byte sectors); version 4 stores the directory
    // sector count.
    put(out, 40, ss == 512 ? 0 : dir_sectors, 4);
    put(out, 44, fat_n, 4);
    put(out, 48, layout.dir_sectors.front(), 4);
    put(out, 56, mini_cutoff_, 4);
    put(out, 60, minifat_sectors ? layout.minifat_sectors.front() : kCfbEndOfChain, 4);
    put(out, 64, minifat_sectors, 4);
    put(out, 68, difat_n ? layout.difat_sectors.front() : kCfbEndOfChain, 4);
    put(out, 72, difat_n, 4);
    for (std::size_t k = 0; k < kHeaderDifat; ++k) {
        // The first min(fat_n, header limit) FAT sector ids go here; the remaining slots are free.
        put(out, 76 + 4 * k, k < fat_n && k < in_header ? layout.fat_sectors[k] : kCfbFreeSect, 4);
    }
    // DIFAT sectors: FAT sector ids past the first 109, then the next DIFAT sector.
    for (std::size_t d = 0; d < difat_n; ++d) {
        const std::uint64_t base = file.sector_offset(layout.difat_sectors[d]);
        for (std::size_t k = 0; k + 1 < ids_per_sector; ++k) {
            // DIFAT slots continue numbering from where the header's entries stopped.
            const std::size_t f = in_header + d * (ids_per_sector - 1) + k;
            put(out, base + 4 * k, f < fat_n ? layout.fat_sectors[f] : kCfbFreeSect, 4);
        }
        put(out, base + ss - 4, d + 1 < difat_n ? layout.difat_sectors[d + 1] : kCfbEndOfChain, 4);
    }
    for (std::size_t k = 0; k < fat.size(); ++k) {
        put(out, file.sector_offset(layout.fat_sectors[k / ids_per_sector]) + (k % ids_per_sector) * 4, fat[k], 4);
    }
    for (std::size_t k = 0; k < minifat_sectors * ids_per_sector; ++k) {
        put(out, file.sector_offset(layout.minifat_sectors[k / ids_per_sector]) + (k % ids_per_sector) * 4,
            k < minifat.size() ? minifat[k] : kCfbFreeSect, 4);
    }
    // Stream data.
    auto write_chain = [&](const ByteVec& data, const std::vector<std::uint32_t>& chain) {
        for (std::size_t k = 0; k < chain.size(); ++k) {
            const std::size_t from = k * ss;
            // The last sector of a chain is filled only partly; the rest keeps the zeros written
            // by assign.
            const std::size_t n = std::min(ss, data.size() - from);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), n,
                        out.begin() + static_cast<std::ptrdiff_t>(file.sector_offset(chain[k])));
        }
    };
    for (std::size_t i : regular) write_chain(nodes_[i].data, layout.chain_of[nodes_[i].path]);
    write_chain(mini_data, layout.mini_stream_sectors);

    // Directory: sibling trees as balanced binary trees in name order.
    std::vector<std::u16string> names(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) names[i] = utf::utf8_to_utf16(nodes_[i].name);
    std::vector<std::uint32_t> left(nodes_.size(), kCfbNoStream), right(nodes_.size(), kCfbNoStream),
        child(nodes_.size(), kCfbNoStream);
    // Picking the midpoint of each sorted range yields a balanced tree; for example, sorted [a, b,
    // c] makes b the root, with a on the left and c on the right.
    std::function<std::uint32_t(std::vector<std::size_t>&, std::size_t, std::size_t)> tree =
        [&](std::vector<std::size_t>& sorted, std::size_t lo, std::size_t hi) -> std::uint32_t {
        if (lo >= hi) return kCfbNoStream;
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::size_t node = sorted[mid];
        left[node] = tree(sorted, lo, mid);
        right[node] = tree(sorted, mid + 1, hi);
        return static_cast<std::uint32_t>(node);
    };
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        std::vector<std::size_t> kids = nodes_[i].children;
        // stable_sort keeps children with equal names in the order they were added.
        std::stable_sort(kids.begin(), kids.end(), [&](std::size_t a, std::size_t b) { return name_less(names[a], names[b]); });
        child[i] = tree(kids, 0, kids.size());
    }
    const std::size_t per_dir_sector = ss / kEntryLen;
    for (std::size_t e = 0; e < dir_sectors * per_dir_sector; ++e) {
        const std::uint64_t base = file.sector_offset(layout.dir_sectors[e / per_dir_sector]) + (e % per_dir_sector) * kEntryLen;
        // Entries past the last node stay zero except their three links, which are set to
        // no-stream.
        if (e >= nodes_.size()) {
            put(out, base + 68, kCfbNoStream, 4);
            put(out, base + 72, kCfbNoStream, 4);
            put(out, base + 76, kCfbNoStream, 4);
            continue;
        }
        const Node& n = nodes_[e];
        layout.entry_of[n.path] = static_cast<std::uint32_t>(e);
        const std::u16string& name = names[e];
        // At most 31 units are written so the zero terminator fits. The length counts it, so "Root
        // Entry" (10 units) gets 22.
        const std::size_t units = std::min<std::size_t>(name.size(), 31);
        for (std::size_t k = 0; k < units; ++k) put(out, base + 2 * k, name[k], 2);
        put(out, base + 64, (units + 1) * 2, 2);
        put(out, base + 66, n.type, 1);
        // Every entry is black, which is valid for any tree shape.
        put(out, base + 67, 1, 1);  // black
        put(out, base + 68, left[e], 4);
        put(out, base + 72, right[e], 4);
        put(out, base + 76, child[e], 4);
        // A storage records start 0 because it owns no sector chain.
        put(out, base + 116, n.type == 1 ? 0 : start[e], 4);  // storages have no stream
        // The root's size is the whole padded mini stream; any other entry's size is its own data
        // length.
        put(out, base + 120, e == 0 ? mini_data.size() : n.data.size(), 8);
    }
    return file;
}

}  // namespace korvane::test
