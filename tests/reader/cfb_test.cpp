// The compound-file reader: containers from the test builder, from gsf and
// from Publisher itself, with olefile as the independent judge; damaged
// containers with their exact errors; chains and trees that loop.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "reader/cfb.hpp"
#include "support/cfb_builder.hpp"
#include "support/test_support.hpp"

namespace korvane::cfb {
namespace {

using test::ByteVec;
using test::CfbBuilder;
using test::CfbFile;
using test::DirField;
using test::HeaderField;
namespace fs = std::filesystem;

ByteVec random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    ByteVec out(n);
    for (std::size_t i = 0; i < n; i += 4) {
        const auto word = static_cast<std::uint32_t>(rng());
        for (std::size_t k = 0; k < 4 && i + k < n; ++k) out[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    return out;
}

std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t slash = path.find('/', pos);
        parts.push_back(path.substr(pos, slash - pos));
        if (slash == std::string::npos) return parts;
        pos = slash + 1;
    }
}

std::optional<ByteVec> stream_at(const Cfb& cfb, const std::string& path) {
    const std::vector<std::string> parts = split_path(path);
    const std::vector<std::string_view> views(parts.begin(), parts.end());
    return cfb.stream(views);
}

ByteVec from_hex(const std::string& hex) {
    ByteVec out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Every stream of the file as olefile reads it, by '/'-joined path.
std::map<std::string, ByteVec> olefile_streams(const fs::path& file) {
    const test::CommandResult r = test::run_python(R"(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
out = sys.stdout.buffer
for p in ole.listdir(streams=True, storages=False):
    out.write('/'.join(p).encode('utf-8') + b'\t' + ole.openstream(p).read().hex().encode() + b'\n')
)", {file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, ByteVec> streams;
    std::size_t pos = 0;
    while (pos < r.out.size()) {
        const std::size_t end = r.out.find('\n', pos);
        const std::string line = r.out.substr(pos, end - pos);
        const std::size_t tab = line.find('\t');
        streams[line.substr(0, tab)] = from_hex(line.substr(tab + 1));
        pos = end + 1;
    }
    return streams;
}

// ---------------------------------------------------------------------------
// Builder output: read by olefile and by us.

TEST(Cfb, BuilderContainersReadTheSameByOlefileAndByUs) {
    struct Case {
        const char* name;
        CfbBuilder builder;
        std::map<std::string, ByteVec> streams;
        bool standard_cutoff;  // olefile always uses the format's 4096
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, CfbBuilder b, std::map<std::string, ByteVec> streams, bool standard_cutoff = true) {
        for (const auto& [path, bytes] : streams) b.add_stream(path, bytes);
        cases.push_back({name, std::move(b), std::move(streams), standard_cutoff});
    };
    const std::map<std::string, ByteVec> publisher_like = {
        {"Contents", random_bytes(11490, 1)},
        {"Quill/QuillSub/CONTENTS", random_bytes(7168, 2)},
        {"Escher/EscherStm", random_bytes(3094, 3)},
        {"Escher/EscherDelayStm", random_bytes(40365, 4)},
        {"\x05SummaryInformation", random_bytes(300, 5)},
        {"Envelope", {}},
    };
    add("512-byte sectors", CfbBuilder(512), publisher_like);
    add("4096-byte sectors", CfbBuilder(4096), publisher_like);
    add("interleaved chains", CfbBuilder(512).interleave(), publisher_like);
    add("mini streams only", CfbBuilder(512).mini_cutoff(100000), publisher_like, false);
    add("no mini streams", CfbBuilder(4096).mini_cutoff(0), {{"A", random_bytes(5000, 6)}, {"B", random_bytes(1, 7)}}, false);
    std::map<std::string, ByteVec> many;
    for (int i = 0; i < 40; ++i) {
        many["S" + std::to_string(i % 4) + "/stream" + std::to_string(i)] = random_bytes(static_cast<std::size_t>(i * 97), 100u + static_cast<unsigned>(i));
    }
    many["Ünïcödé/名前"] = random_bytes(70, 8);
    add("many siblings, several directory sectors", CfbBuilder(512), many);
    add("FAT sectors listed in a DIFAT sector", CfbBuilder(512).min_fat_sectors(250), publisher_like);
    add("4096 with a DIFAT sector", CfbBuilder(4096).min_fat_sectors(200), publisher_like);
    // More than 109 FAT sectors really in use: over 7 MiB in 512-byte sectors.
    add("large stream past the header DIFAT", CfbBuilder(512), {{"Big", random_bytes(7400000, 9)}, {"Small", random_bytes(10, 10)}});

    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVec file = c.builder.build();
        test::write_file(dir / "f.cfb", file);
        if (c.standard_cutoff) {
            EXPECT_EQ(olefile_streams(dir / "f.cfb"), c.streams);
        }
        auto cfb = Cfb::parse(file);
        ASSERT_TRUE(cfb.ok()) << cfb.error();
        for (const auto& [path, bytes] : c.streams) {
            SCOPED_TRACE(path);
            auto got = stream_at(*cfb, path);
            ASSERT_TRUE(got.has_value());
            EXPECT_TRUE(*got == bytes);
        }
    }
}

// FAT sector ids kept out of the header and only in DIFAT sectors are read
// in order; a DIFAT chain that loops back to itself ends.
TEST(Cfb, DifatOnlyListsAndLoopingDifatChains) {
    const ByteVec data = random_bytes(30000, 11);
    for (std::size_t sector : {std::size_t{512}, std::size_t{4096}}) {
        SCOPED_TRACE(sector);
        CfbFile f = CfbBuilder(sector).header_difat_limit(0).add_stream("S", data).add_stream("m", "mini").build_file();
        ASSERT_EQ(f.layout.difat_sectors.size(), 1u);
        {
            auto cfb = Cfb::parse(f.bytes);
            ASSERT_TRUE(cfb.ok()) << cfb.error();
            EXPECT_EQ(stream_at(*cfb, "S"), data);
            EXPECT_EQ(stream_at(*cfb, "m"), ByteVec({'m', 'i', 'n', 'i'}));
        }
        // The DIFAT sector names itself as the next one.
        const std::uint32_t d0 = f.layout.difat_sectors[0];
        f.set_u32(f.sector_offset(d0) + sector - 4, d0);
        auto cfb = Cfb::parse(f.bytes);
        ASSERT_TRUE(cfb.ok()) << cfb.error();
        EXPECT_EQ(stream_at(*cfb, "S"), data);
        // Without any FAT sector id in it, the loop ends with nothing read.
        for (std::size_t k = 0; k + 1 < sector / 4; ++k) f.set_u32(f.sector_offset(d0) + 4 * k, test::kCfbFreeSect);
        auto empty = Cfb::parse(f.bytes);
        ASSERT_FALSE(empty.ok());
        EXPECT_EQ(empty.error(), "CFB container has no readable FAT");
    }
}

// Two DIFAT sectors pointing at each other, neither listing a usable FAT
// sector after the first id.
TEST(Cfb, TwoDifatSectorsInALoopEnd) {
    CfbFile f = CfbBuilder(512).header_difat_limit(0).min_fat_sectors(130).add_stream("S", "abc").build_file();
    ASSERT_EQ(f.layout.difat_sectors.size(), 2u);
    const std::uint32_t d0 = f.layout.difat_sectors[0];
    const std::uint32_t d1 = f.layout.difat_sectors[1];
    for (std::size_t k = 1; k < 127; ++k) f.set_u32(f.sector_offset(d0) + 4 * k, test::kCfbFreeSect);
    for (std::size_t k = 0; k < 127; ++k) f.set_u32(f.sector_offset(d1) + 4 * k, test::kCfbFreeSect);
    f.set_u32(f.sector_offset(d1) + 508, d0);
    auto cfb = Cfb::parse(f.bytes);
    ASSERT_TRUE(cfb.ok()) << cfb.error();
    EXPECT_EQ(cfb->fat().size(), 128u);
    EXPECT_EQ(stream_at(*cfb, "S"), ByteVec({'a', 'b', 'c'}));
}

// ---------------------------------------------------------------------------
// Containers written by gsf, read by us stream for stream.

TEST(Cfb, ReadsContainersWrittenByGsf) {
    ASSERT_TRUE(test::have_program("gsf"));
    test::TempDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src / "Quill" / "QuillSub");
    fs::create_directories(src / "Escher");
    std::map<std::string, ByteVec> files = {
        {"Contents", random_bytes(11000, 21)},
        {"Quill/QuillSub/CONTENTS", random_bytes(4096, 22)},
        {"Escher/EscherStm", random_bytes(3000, 23)},
        {"Escher/EscherDelayStm", random_bytes(4095, 24)},
        {"tiny", random_bytes(1, 25)},
        {"big", random_bytes(7500000, 26)},  // needs a DIFAT sector
    };
    for (const auto& [path, bytes] : files) test::write_file(src / path, bytes);
    const fs::path ole = dir / "out.ole";
    const test::CommandResult r = test::run_command({"gsf", "createole", ole.string(), (src / "Contents").string(),
                                                     (src / "Quill").string(), (src / "Escher").string(),
                                                     (src / "tiny").string(), (src / "big").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ByteVec file = test::read_file(ole);
    auto cfb = Cfb::parse(file);
    ASSERT_TRUE(cfb.ok()) << cfb.error();
    for (const auto& [path, bytes] : files) {
        SCOPED_TRACE(path);
        auto got = stream_at(*cfb, path);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == bytes);
    }
    EXPECT_EQ(stream_at(*cfb, "contents"), files["Contents"]);
}

// ---------------------------------------------------------------------------
// Real Publisher files: every stream the document reader asks for equals
// olefile's reading, and absent ones are absent for both.

TEST(Cfb, RealPublisherStreamsMatchOlefile) {
    const std::vector<std::string> wanted = {"Contents", "Quill/QuillSub/CONTENTS", "Escher/EscherStm",
                                             "Escher/EscherDelayStm"};
    for (const char* name : {"pub2000-text-format.pub", "pub2002plus-sample.pub", "pub2010-pictures.pub",
                             "pub2002plus-pictures.pub", "pub97-test.pub"}) {
        SCOPED_TRACE(name);
        const ByteVec file = test::read_file(test::data_path(name));
        const auto judged = olefile_streams(test::data_path(name));
        auto cfb = Cfb::parse(file);
        ASSERT_TRUE(cfb.ok()) << cfb.error();
        EXPECT_EQ(stream_at(*cfb, "Contents").has_value(), true);
        for (const std::string& path : wanted) {
            SCOPED_TRACE(path);
            const auto it = judged.find(path);
            const auto ours = stream_at(*cfb, path);
            ASSERT_EQ(ours.has_value(), it != judged.end());
            if (ours) {
                EXPECT_TRUE(*ours == it->second);
            }
        }
        // And every other stream too.
        for (const auto& [path, bytes] : judged) {
            SCOPED_TRACE(path);
            const auto ours = stream_at(*cfb, path);
            ASSERT_TRUE(ours.has_value());
            EXPECT_TRUE(*ours == bytes);
        }
    }
    const ByteVec v1 = test::read_file(test::data_path("pub-v1-empty.PUB"));
    auto not_cfb = Cfb::parse(v1);
    ASSERT_FALSE(not_cfb.ok());
    EXPECT_EQ(not_cfb.error(), "missing OLE2/CFB signature");
}

// ---------------------------------------------------------------------------
// Refused containers.

TEST(Cfb, RefusedContainersHaveExactErrors) {
    const ByteVec good = CfbBuilder(512).add_stream("Contents", "x").build();
    auto damaged = [&](auto&& change) {
        CfbFile f = CfbBuilder(512).add_stream("Contents", "x").build_file();
        change(f);
        return f.bytes;
    };
    ByteVec signature_only(good.begin(), good.begin() + 300);
    struct Case {
        const char* name;
        ByteVec input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "missing OLE2/CFB signature"},
        {"7 bytes of the signature", ByteVec(good.begin(), good.begin() + 7), "missing OLE2/CFB signature"},
        {"8 bytes, wrong signature", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE0}, "missing OLE2/CFB signature"},
        {"8 bytes of signature", ByteVec(good.begin(), good.begin() + 8), "file is shorter than a full OLE2/CFB header"},
        {"300 bytes", signature_only, "file is shorter than a full OLE2/CFB header"},
        {"511 bytes", ByteVec(good.begin(), good.begin() + 511), "file is shorter than a full OLE2/CFB header"},
        {"sector shift 10", damaged([](CfbFile& f) { f.set_header_u16(HeaderField::SectorShift, 10); }),
         "unsupported CFB sector shift 10 (expected 9 or 12)"},
        {"sector shift 65535", damaged([](CfbFile& f) { f.set_header_u16(HeaderField::SectorShift, 65535); }),
         "unsupported CFB sector shift 65535 (expected 9 or 12)"},
        {"mini sector shift 7", damaged([](CfbFile& f) { f.set_header_u16(HeaderField::MiniSectorShift, 7); }),
         "unsupported CFB mini sector shift 7 (expected 6)"},
        {"sector shift is tested first",
         damaged([](CfbFile& f) {
             f.set_header_u16(HeaderField::SectorShift, 0);
             f.set_header_u16(HeaderField::MiniSectorShift, 0);
         }),
         "unsupported CFB sector shift 0 (expected 9 or 12)"},
        {"no FAT sector listed",
         damaged([](CfbFile& f) {
             for (int k = 0; k < 109; ++k) f.set_u32(76 + 4 * static_cast<std::uint64_t>(k), 0xFFFFFFFA + static_cast<std::uint32_t>(k % 6));
         }),
         "CFB container has no readable FAT"},
        {"no directory sector",
         damaged([](CfbFile& f) { f.set_header_u32(HeaderField::FirstDirSector, test::kCfbEndOfChain); }),
         "CFB directory chain is unreadable"},
        {"directory start is FREESECT",
         damaged([](CfbFile& f) { f.set_header_u32(HeaderField::FirstDirSector, 0xFFFFFFFA); }),
         "CFB directory chain is unreadable"},
        {"root entry not a root", damaged([&](CfbFile& f) { f.set_dir(0, DirField::Type, 1); }),
         "CFB directory has no root entry"},
        {"directory past the end of the file", damaged([](CfbFile& f) { f.set_header_u32(HeaderField::FirstDirSector, 5000); }),
         "CFB directory has no root entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Cfb::parse(c.input);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.expected);
    }
}

// Sector count N = ceil((length - sector) / sector): up to 0x400000 sectors
// pass, one byte more is refused. The buffer is a reserved, untouched
// mapping, so only the pages actually read are ever backed by memory.
TEST(Cfb, SectorCountLimit) {
    const ByteVec small = CfbBuilder(512).add_stream("Contents", "abc").build();
    const std::size_t at_limit = 512 + 0x400000ull * 512;
    void* map = mmap(nullptr, at_limit + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(map);
    std::memcpy(bytes, small.data(), small.size());
    {
        auto r = Cfb::parse(Bytes(bytes, at_limit));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->stream({"Contents"}), ByteVec({'a', 'b', 'c'}));
        // The FAT stops at N + 128 entries however many sectors list it.
        EXPECT_LE(r->fat().size(), 0x400000u + 128u);
    }
    auto refused = Cfb::parse(Bytes(bytes, at_limit + 1));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "CFB container declares an implausible sector count");
    munmap(map, at_limit + 1);
}

// The FAT holds at most max(N, 1) + sector size / 4 entries, whatever the
// number of FAT sectors listed.
TEST(Cfb, FatIsCappedByTheFileLength) {
    for (std::size_t sector : {std::size_t{512}, std::size_t{4096}}) {
        SCOPED_TRACE(sector);
        const ByteVec file = CfbBuilder(sector).min_fat_sectors(300).add_stream("S", random_bytes(9000, 31)).build();
        auto cfb = Cfb::parse(file);
        ASSERT_TRUE(cfb.ok()) << cfb.error();
        const std::size_t n = (file.size() - sector + sector - 1) / sector;
        EXPECT_EQ(cfb->fat().size(), n + sector / 4);
        EXPECT_EQ(cfb->stream({"S"}), random_bytes(9000, 31));
    }
    // A 4096-byte-sector file shorter than one sector: N = 0, so the sector
    // count passes, the FAT (past the end of the file) reads as free
    // entries, and the directory there has no root.
    CfbFile f = CfbBuilder(4096).build_file();
    f.truncate(3000);
    auto r = Cfb::parse(f.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "CFB directory has no root entry");
}

// ---------------------------------------------------------------------------
// Chains.

TEST(Cfb, WalkChain) {
    constexpr std::uint32_t E = 0xFFFFFFFE;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> table;
        std::uint32_t start;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"start is an end marker", {1, E}, E, {}},
        {"start is the lowest end marker", {1, E}, 0xFFFFFFFA, {}},
        {"straight chain", {1, 2, E}, 0, {0, 1, 2}},
        {"every marker from FFFFFFFA ends", {1, 0xFFFFFFFA}, 0, {0, 1}},
        {"loop back to the start", {1, 2, 0}, 0, {0, 1, 2}},
        {"loop into the middle", {1, 2, 1}, 0, {0, 1, 2}},
        {"sector pointing at itself", {0}, 0, {0}},
        {"identifier past the table stays, then ends", {1, 7, E}, 0, {0, 1, 7}},
        {"start past the table", {E}, 3, {3}},
        {"empty table", {}, 0, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cfb::walk_chain(c.table, c.start), c.expected);
    }
}

// A regular stream of 1,500 bytes in three 512-byte sectors (cutoff 1,000).
struct ThreeSectorStream {
    ByteVec data = random_bytes(1500, 41);
    CfbFile file = CfbBuilder(512).mini_cutoff(1000).add_stream("S", data).add_stream("M", random_bytes(200, 42)).build_file();
    std::vector<std::uint32_t> chain = file.layout.chain_of.at("S");
    ByteVec head(std::size_t n) const { return ByteVec(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)); }
};

TEST(Cfb, DamagedStreamsComeBackShortOrZeroFilled) {
    struct Case {
        const char* name;
        std::function<void(ThreeSectorStream&)> damage;
        std::function<ByteVec(const ThreeSectorStream&)> expected;
    };
    const auto zeros = [](ByteVec v, std::size_t n) {
        v.insert(v.end(), n, 0);
        return v;
    };
    const std::vector<Case> cases = {
        {"undamaged", [](ThreeSectorStream&) {}, [](const ThreeSectorStream& s) { return s.data; }},
        {"FAT loops back to the first sector: cut to the sectors seen once",
         [](ThreeSectorStream& s) { s.file.set_fat(s.chain[1], s.chain[0]); },
         [](const ThreeSectorStream& s) { return s.head(1024); }},
        {"chain names a sector past the FAT and the file: kept, read as zeros",
         [](ThreeSectorStream& s) { s.file.set_fat(s.chain[0], 0x00100000); },
         [&](const ThreeSectorStream& s) { return zeros(s.head(512), 512); }},
        {"declared size larger than the chain",
         [](ThreeSectorStream& s) {
             s.file.set_fat(s.chain[1], test::kCfbEndOfChain);
             s.file.set_dir("S", DirField::Size, 10000);
         },
         [](const ThreeSectorStream& s) { return s.head(1024); }},
        {"upper half of the size ignored with 512-byte sectors",
         [](ThreeSectorStream& s) { s.file.set_dir("S", DirField::Size, (std::uint64_t{1} << 32) + 1024); },
         [](const ThreeSectorStream& s) { return s.head(1024); }},
        {"file cut inside the last sector: the rest reads as zeros",
         [](ThreeSectorStream& s) {
             // Move the stream's last sector to a new sector at the end of
             // the file, then cut there.
             const std::uint32_t last = static_cast<std::uint32_t>(s.file.bytes.size() / 512 - 1);
             s.file.bytes.resize(s.file.bytes.size() + 512);
             std::copy_n(s.file.bytes.begin() + static_cast<std::ptrdiff_t>(s.file.sector_offset(s.chain[2])), 512,
                         s.file.bytes.begin() + static_cast<std::ptrdiff_t>(s.file.sector_offset(last)));
             s.file.set_fat(s.chain[1], last);
             s.file.set_fat(last, test::kCfbEndOfChain);
             s.file.truncate(s.file.sector_offset(last) + 100);
         },
         [&](const ThreeSectorStream& s) {
             ByteVec v = s.head(1124);
             return zeros(v, 1500 - 1124);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeSectorStream s;
        c.damage(s);
        auto cfb = Cfb::parse(s.file.bytes);
        ASSERT_TRUE(cfb.ok()) << cfb.error();
        auto got = cfb->stream({"S"});
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == c.expected(s));
    }
}

TEST(Cfb, FullSizesWith4096ByteSectors) {
    const ByteVec data = random_bytes(5000, 51);
    CfbFile f = CfbBuilder(4096).add_stream("S", data).build_file();
    f.set_dir("S", DirField::Size, (std::uint64_t{1} << 32) + 5000);
    auto cfb = Cfb::parse(f.bytes);
    ASSERT_TRUE(cfb.ok()) << cfb.error();
    // The whole 64-bit size counts, so the stream is cut to its two sectors.
    auto got = cfb->stream({"S"});
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 8192u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got->begin()));

    // The largest declared sizes size nothing: the stream and the mini
    // stream (the root's) are still cut to their chains.
    CfbFile g = CfbBuilder(4096).add_stream("S", data).add_stream("m", "mini").build_file();
    g.set_dir("S", DirField::Size, UINT64_MAX);
    g.set_dir(0, DirField::Size, UINT64_MAX);
    auto huge = Cfb::parse(g.bytes);
    ASSERT_TRUE(huge.ok()) << huge.error();
    EXPECT_EQ(huge->mini_stream().size(), 4096u);
    EXPECT_EQ(huge->stream({"S"})->size(), 8192u);
    EXPECT_EQ(huge->stream({"m"}), ByteVec({'m', 'i', 'n', 'i'}));
}

TEST(Cfb, MiniStreamsCutAndZeroFilled) {
    const ByteVec small = random_bytes(150, 61);  // three mini sectors
    struct Case {
        const char* name;
        std::function<void(CfbFile&)> damage;
        std::size_t expected_len;
        std::size_t expected_kept;  // leading bytes equal to the data; the rest zeros
    };
    const std::vector<Case> cases = {
        {"undamaged", [](CfbFile&) {}, 150, 150},
        {"mini chain loops", [](CfbFile& f) { f.set_minifat(f.layout.chain_of.at("m")[1], f.layout.chain_of.at("m")[0]); }, 128, 128},
        {"mini chain runs past the mini stream: cut there",
         [](CfbFile& f) { f.set_minifat(f.layout.chain_of.at("m")[0], 5000); }, 64, 64},
        {"mini chain names a mini sector past the miniFAT and the mini stream: cut there",
         [](CfbFile& f) { f.set_minifat(f.layout.chain_of.at("m")[1], 0x00FFFFFF); }, 128, 128},
        {"mini stream ends inside the last mini sector: its missing bytes are zeros",
         [](CfbFile& f) { f.set_dir(0, DirField::Size, 130); }, 150, 130},
        {"mini stream ends before the last mini sector: cut there",
         [](CfbFile& f) { f.set_dir(0, DirField::Size, 128); }, 128, 128},
        {"declared size larger than the mini chain", [](CfbFile& f) { f.set_dir("m", DirField::Size, 1000); }, 192, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CfbFile f = CfbBuilder(512).add_stream("m", small).add_stream("other", random_bytes(100, 62)).build_file();
        c.damage(f);
        auto cfb = Cfb::parse(f.bytes);
        ASSERT_TRUE(cfb.ok()) << cfb.error();
        auto got = cfb->stream({"m"});
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), c.expected_len);
        ByteVec expected(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(std::min(c.expected_kept, small.size())));
        expected.resize(c.expected_len, 0);
        if (c.expected_kept > small.size()) {
            // Past the data, the mini sector padding and the next stream follow.
            EXPECT_TRUE(std::equal(small.begin(), small.end(), got->begin()));
        } else {
            EXPECT_TRUE(*got == expected);
        }
    }
}

// The cutoff is taken as stored: with cutoff 0 every stream is read from
// regular sectors, even one the writer put in the mini stream.
TEST(Cfb, MiniCutoffIsTakenAsStored) {
    CfbFile f = CfbBuilder(512).add_stream("m", "tiny").build_file();
    f.set_header_u32(HeaderField::MiniCutoff, 0);
    auto cfb = Cfb::parse(f.bytes);
    ASSERT_TRUE(cfb.ok());
    auto got = cfb->stream({"m"});
    ASSERT_TRUE(got.has_value());
    // Mini sector 0 read as regular sector 0 instead: the first regular
    // sector of the file, here the mini stream container itself.
    EXPECT_EQ(*got, ByteVec({'t', 'i', 'n', 'y'}));
    CfbFile g = CfbBuilder(512).add_stream("big", random_bytes(5000, 71)).build_file();
    g.set_header_u32(HeaderField::MiniCutoff, 0xFFFFFFFF);
    auto cfb2 = Cfb::parse(g.bytes);
    ASSERT_TRUE(cfb2.ok());
    auto got2 = cfb2->stream({"big"});
    ASSERT_TRUE(got2.has_value());
    // Its regular start sector 0 is taken as mini sector 0, past the end of
    // the (empty) mini stream: nothing.
    EXPECT_EQ(*got2, ByteVec{});
}

// A mini chain that leaves the mini stream and runs on through a miniFAT
// filling the file: the read stops where the chain leaves the mini stream.
// Followed on, it would read 64 zero bytes per 4-byte miniFAT entry for
// every stream that joined it, 16 MiB per stream from a 1 MiB file.
TEST(Cfb, MiniChainRunningOnThroughTheMiniFatIsCutAtTheMiniStream) {
    const ByteVec a = random_bytes(150, 81);
    const ByteVec b = random_bytes(100, 82);
    CfbFile f = CfbBuilder(512).add_stream("a", a).add_stream("b", b).min_minifat_sectors(2048).build_file();
    f.set_header_u32(HeaderField::MiniCutoff, 0xFFFFFFFF);
    const std::uint32_t entries = 2048 * 128;
    const std::uint32_t mini_end = 5;  // a: mini sectors 0-2, b: 3-4
    f.chain_minifat(mini_end, entries);
    // a leaves the mini stream after its own sectors, b after its first.
    f.set_minifat(f.layout.chain_of.at("a").back(), mini_end);
    f.set_minifat(f.layout.chain_of.at("b").front(), mini_end);
    for (const char* name : {"a", "b"}) f.set_dir(name, DirField::Size, 0xFFFFFFFE);
    ASSERT_GT(f.bytes.size(), 1u << 20);

    auto cfb = Cfb::parse(f.bytes);
    ASSERT_TRUE(cfb.ok()) << cfb.error();
    ASSERT_EQ(cfb->mini_stream().size(), 5u * 64);
    ByteVec padded_a = a;
    padded_a.resize(192, 0);
    const auto got_a = cfb->stream({"a"});
    const auto got_b = cfb->stream({"b"});
    ASSERT_TRUE(got_a && got_b);
    ASSERT_EQ(got_a->size(), 192u);
    EXPECT_TRUE(*got_a == padded_a);
    ASSERT_EQ(got_b->size(), 64u);
    EXPECT_TRUE(std::equal(got_b->begin(), got_b->end(), b.begin()));
}

// However many sectors past the end of the file the FAT chains, a stream is
// never longer than the file. Before, 4096-byte sectors let a 16 KiB file
// give a stream of 4 MiB of zeros.
TEST(Cfb, NoStreamIsLongerThanTheFile) {
    for (std::size_t sector : {std::size_t{512}, std::size_t{4096}}) {
        SCOPED_TRACE(sector);
        const ByteVec data = random_bytes(sector + 100, 83);
        CfbFile f = CfbBuilder(sector).mini_cutoff(0).min_fat_sectors(2).add_stream("S", data).build_file();
        const std::uint32_t n = static_cast<std::uint32_t>((f.bytes.size() - sector) / sector);
        const std::uint32_t fat_entries = static_cast<std::uint32_t>(n + sector / 4);
        f.set_fat(f.layout.chain_of.at("S").back(), n);
        for (std::uint32_t id = n; id + 1 < fat_entries; ++id) f.set_fat(id, id + 1);
        f.set_dir("S", DirField::Size, 0xFFFFFFFE);

        auto cfb = Cfb::parse(f.bytes);
        ASSERT_TRUE(cfb.ok()) << cfb.error();
        ByteVec expected = data;
        expected.resize(f.bytes.size(), 0);  // the sector padding, then sectors past the end
        const auto got = cfb->stream({"S"});
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), expected.size());
        EXPECT_TRUE(*got == expected);
        // The mini stream (here empty) and every other read are held to it too.
        EXPECT_LE(cfb->read_regular_stream(0, UINT64_MAX).size(), f.bytes.size());
    }
}

// ---------------------------------------------------------------------------
// Directory: names and lookup.

TEST(Cfb, DirectoryNames) {
    CfbFile f = CfbBuilder(512).add_stream("Contents", "c").add_stream("Other", "o").build_file();
    const std::uint32_t e = f.layout.entry_of.at("Other");
    struct Case {
        const char* name;
        std::function<void(CfbFile&)> change;
        std::u16string expected;
    };
    const std::u16string a40(40, u'A');
    const std::vector<Case> cases = {
        {"plain", [](CfbFile&) {}, u"Other"},
        {"length 0", [&](CfbFile& g) { g.set_dir(e, DirField::NameLen, 0); }, u""},
        {"length 2", [&](CfbFile& g) { g.set_dir(e, DirField::NameLen, 2); }, u""},
        {"length 3", [&](CfbFile& g) { g.set_dir(e, DirField::NameLen, 3); }, u""},
        {"length 4", [&](CfbFile& g) { g.set_dir(e, DirField::NameLen, 4); }, u"O"},
        {"odd length 7 rounds down", [&](CfbFile& g) { g.set_dir(e, DirField::NameLen, 7); }, u"Ot"},
        {"length 200 is cut to 64 bytes", [&](CfbFile& g) {
             g.set_dir_name(e, a40);
             g.set_dir(e, DirField::NameLen, 200);
         }, std::u16string(31, u'A')},
        {"unpaired surrogate", [&](CfbFile& g) { g.set_dir_name(e, std::u16string{u'a', char16_t(0xD800), u'b'}); },
         u"a\uFFFDb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CfbFile g = f;
        c.change(g);
        auto cfb = Cfb::parse(g.bytes);
        ASSERT_TRUE(cfb.ok());
        std::string expected;
        for (char16_t u : c.expected) {
            if (u < 0x80) expected += static_cast<char>(u);
            else expected += "\xEF\xBF\xBD";  // only U+FFFD appears past ASCII here
        }
        EXPECT_EQ(cfb->entries().at(e).name, expected);
    }
}

TEST(Cfb, LookupByPath) {
    const ByteVec file = CfbBuilder(512)
                             .add_stream("Contents", "top")
                             .add_stream("Quill/QuillSub/CONTENTS", "quill")
                             .add_stream("Escher/EscherStm", "escher")
                             .add_stream("\xC3\x84pfel", "upper umlaut")  // "Äpfel"
                             .add_storage("Empty")
                             .build();
    auto cfb = Cfb::parse(file);
    ASSERT_TRUE(cfb.ok());
    struct Case {
        std::vector<std::string_view> path;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"Contents"}, "top"},
        {{"contents"}, "top"},
        {{"CONTENTS"}, "top"},
        {{"quill", "quillsub", "contents"}, "quill"},
        {{"Escher", "EscherStm"}, "escher"},
        {{"\xC3\x84pfel"}, "upper umlaut"},
        {{"\xC3\xA4pfel"}, std::nullopt},  // "äpfel": only A-Z fold
        {{}, std::nullopt},
        {{"Content"}, std::nullopt},
        {{"Contents", "x"}, std::nullopt},        // inner name is a stream
        {{"Escher"}, std::nullopt},               // last name is a storage
        {{"Empty"}, std::nullopt},
        {{"Quill", "QuillSub"}, std::nullopt},
        {{"Quill", "CONTENTS"}, std::nullopt},    // not a child of Quill itself
        {{"Root Entry"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (auto p : c.path) joined += std::string(p) + "/";
        SCOPED_TRACE(joined);
        auto got = cfb->stream(c.path);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.expected);
        }
    }
}

// Damaged directories that still say where everything is: a storage whose
// type byte says stream (or empty) but which has a child tree is descended,
// and NUL characters stored after a name are not part of it.
TEST(Cfb, LookupToleratesDamagedTypesAndTrailingNuls) {
    const CfbFile built = CfbBuilder(512)
                              .add_stream("Contents", "top")
                              .add_stream("Quill/QuillSub/CONTENTS", "quill")
                              .add_stream("Escher/EscherStm", "drawing")
                              .add_stream("Escher/EscherDelayStm", "pictures")
                              .build_file();
    const auto nul_padded = [](std::u16string name, std::size_t nuls) { return name.append(nuls, u'\0'); };
    struct Case {
        const char* name;
        std::function<void(CfbFile&)> damage;
        std::vector<std::string_view> path;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"storage typed as a stream", [](CfbFile& f) { f.set_dir("Quill", DirField::Type, 2); },
         {"Quill", "QuillSub", "CONTENTS"}, "quill"},
        {"storage typed as empty", [](CfbFile& f) { f.set_dir("Quill", DirField::Type, 0); },
         {"Quill", "QuillSub", "CONTENTS"}, "quill"},
        {"both storages typed as streams",
         [](CfbFile& f) {
             f.set_dir("Quill", DirField::Type, 2);
             f.set_dir("Quill/QuillSub", DirField::Type, 2);
         },
         {"quill", "quillsub", "contents"}, "quill"},
        {"a stream with a child link out of range is no storage",
         [](CfbFile& f) { f.set_dir("Contents", DirField::Child, 1000); }, {"Contents", "CONTENTS"}, std::nullopt},
        {"one NUL after a stream name",
         [&](CfbFile& f) { f.set_dir_name(f.layout.entry_of.at("Escher/EscherDelayStm"), nul_padded(u"EscherDelayStm", 1)); },
         {"Escher", "EscherDelayStm"}, "pictures"},
        {"three NULs after a stream name",
         [&](CfbFile& f) { f.set_dir_name(f.layout.entry_of.at("Escher/EscherDelayStm"), nul_padded(u"EscherDelayStm", 3)); },
         {"Escher", "EscherDelayStm"}, "pictures"},
        {"one NUL after a storage name",
         [&](CfbFile& f) { f.set_dir_name(f.layout.entry_of.at("Escher"), nul_padded(u"Escher", 1)); },
         {"Escher", "EscherStm"}, "drawing"},
        {"a NUL inside a name still counts",
         [&](CfbFile& f) { f.set_dir_name(f.layout.entry_of.at("Escher/EscherStm"), std::u16string(u"Escher\0tm", 9)); },
         {"Escher", "EscherStm"}, std::nullopt},
        {"a NUL-padded name is still matched by its letters only",
         [&](CfbFile& f) { f.set_dir_name(f.layout.entry_of.at("Escher/EscherStm"), nul_padded(u"EscherSt", 1)); },
         {"Escher", "EscherStm"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CfbFile f = built;
        c.damage(f);
        auto cfb = Cfb::parse(f.bytes);
        ASSERT_TRUE(cfb.ok()) << cfb.error();
        auto got = cfb->stream(c.path);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.expected);
        }
    }
}

// Where an intact entry resolves a path, it keeps doing so even when a
// damaged look-alike comes first in the sibling order: a stream-typed
// "Quill" with children, an "EscherDelayStm" with a NUL after its name.
TEST(Cfb, IntactEntriesWinOverDamagedLookAlikes) {
    constexpr std::uint32_t none = test::kCfbNoStream;
    CfbFile f = CfbBuilder(512)
                    .add_stream("Quill/QuillSub/CONTENTS", "intact quill")
                    .add_stream("Decoy/QuillSub/CONTENTS", "decoy quill")
                    .add_stream("Escher/EscherDelayStm", "intact pictures")
                    .add_stream("Escher/Decoy", "decoy pictures")
                    .build_file();
    const auto id = [&](const char* path) { return f.layout.entry_of.at(path); };
    // Root: decoy "Quill" first, the intact one in its right subtree.
    f.set_dir_name(id("Decoy"), u"Quill");
    f.set_dir("Decoy", DirField::Type, 2);
    f.set_dir(0, DirField::Child, id("Decoy"));
    f.set_dir("Decoy", DirField::Left, none);
    f.set_dir("Decoy", DirField::Right, id("Quill"));
    f.set_dir("Quill", DirField::Left, id("Escher"));
    f.set_dir("Quill", DirField::Right, none);
    f.set_dir("Escher", DirField::Left, none);
    f.set_dir("Escher", DirField::Right, none);
    // Escher: the NUL-padded decoy first, the intact stream to its right.
    f.set_dir_name(id("Escher/Decoy"), std::u16string(u"EscherDelayStm").append(1, u'\0'));
    f.set_dir("Escher", DirField::Child, id("Escher/Decoy"));
    f.set_dir("Escher/Decoy", DirField::Left, none);
    f.set_dir("Escher/Decoy", DirField::Right, id("Escher/EscherDelayStm"));
    f.set_dir("Escher/EscherDelayStm", DirField::Left, none);
    f.set_dir("Escher/EscherDelayStm", DirField::Right, none);

    auto cfb = Cfb::parse(f.bytes);
    ASSERT_TRUE(cfb.ok()) << cfb.error();
    const auto text = [](const std::optional<ByteVec>& got) {
        return got ? std::string(got->begin(), got->end()) : std::string("absent");
    };
    EXPECT_EQ(text(cfb->stream({"Quill", "QuillSub", "CONTENTS"})), "intact quill");
    EXPECT_EQ(text(cfb->stream({"Escher", "EscherDelayStm"})), "intact pictures");
}

// Three real files name the picture stream "EscherDelayStm" with one NUL
// more than the name has; the stream is found (and is empty in all three).
TEST(Cfb, RealFilesWithANulAfterTheDelayStreamName) {
    for (const char* name : {"pub2002-tables.pub", "pub2003-table-merged.pub", "pub2010-metadata.pub"}) {
        SCOPED_TRACE(name);
        const ByteVec file = test::read_file(test::data_path(name));
        const auto judged = olefile_streams(test::data_path(name));
        const auto stored = judged.find(std::string("Escher/EscherDelayStm") + '\0');
        ASSERT_NE(stored, judged.end());
        auto cfb = Cfb::parse(file);
        ASSERT_TRUE(cfb.ok()) << cfb.error();
        const auto ours = cfb->stream({"Escher", "EscherDelayStm"});
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(*ours, stored->second);
    }
}

// Five top-level streams whose tree links the tests set by hand.
struct HandTree {
    CfbFile file = CfbBuilder(512)
                       .add_stream("A", "a")
                       .add_stream("X", "one")
                       .add_stream("x", "two")
                       .add_stream("B", "b")
                       .add_storage("S")
                       .build_file();
    std::uint32_t id(const char* path) const { return file.layout.entry_of.at(path); }
    void link(const char* node, std::uint32_t left, std::uint32_t right) {
        file.set_dir(id(node), DirField::Left, left);
        file.set_dir(id(node), DirField::Right, right);
    }
    std::optional<std::string> find(std::string_view name) const {
        auto cfb = Cfb::parse(file.bytes);
        if (!cfb) return "parse failed: " + cfb.error();
        auto got = cfb->stream({name});
        if (!got) return std::nullopt;
        return std::string(got->begin(), got->end());
    }
};

TEST(Cfb, EqualNamesResolveInNodeRightLeftOrder) {
    constexpr std::uint32_t none = test::kCfbNoStream;
    HandTree t;
    // A is the tree's root; X on its left, x on its right: right first.
    t.file.set_dir(0, DirField::Child, t.id("A"));
    t.link("A", t.id("X"), t.id("x"));
    t.link("X", none, none);
    t.link("x", none, none);
    EXPECT_EQ(t.find("x"), "two");
    EXPECT_EQ(t.find("X"), "two");
    t.link("A", t.id("x"), t.id("X"));
    EXPECT_EQ(t.find("x"), "one");
    // The node itself comes before either subtree.
    t.file.set_dir(0, DirField::Child, t.id("X"));
    t.link("X", t.id("A"), t.id("x"));
    t.link("A", none, none);
    EXPECT_EQ(t.find("X"), "one");
    // The whole right subtree comes before the left one, however deep.
    t.file.set_dir(0, DirField::Child, t.id("B"));
    t.link("B", t.id("x"), t.id("A"));
    t.link("A", t.id("X"), none);
    t.link("X", none, none);
    t.link("x", none, none);
    EXPECT_EQ(t.find("x"), "one");
}

TEST(Cfb, LoopingTreesEnd) {
    constexpr std::uint32_t none = test::kCfbNoStream;
    HandTree t;
    t.file.set_dir(0, DirField::Child, t.id("A"));
    t.link("A", t.id("X"), t.id("B"));
    t.link("X", t.id("A"), none);          // left points back to its parent
    t.link("B", t.id("B"), t.id("A"));     // both links loop
    t.file.set_dir(t.id("x"), DirField::Left, 0);  // never reached
    EXPECT_EQ(t.find("B"), "b");
    EXPECT_EQ(t.find("X"), "one");
    EXPECT_EQ(t.find("nothing"), std::nullopt);
    // A storage that is its own only child, and the root listed among the
    // root's children.
    t.file.set_dir(t.id("S"), DirField::Child, t.id("S"));
    t.link("S", none, none);
    t.link("B", t.id("S"), 0);
    auto cfb = Cfb::parse(t.file.bytes);
    ASSERT_TRUE(cfb.ok());
    EXPECT_EQ(cfb->stream({"S", "S", "S", "S", "B"}), std::nullopt);
    EXPECT_EQ(cfb->stream({"S", "S", "A"}), std::nullopt);
    // Links to entries that do not exist are skipped.
    t.link("A", 0x7FFFFFFF, 1000);
    EXPECT_EQ(t.find("A"), "a");
}

// A directory chain that loops back through the FAT ends at the repeated
// sector; the entries read so far are used.
TEST(Cfb, LoopingDirectoryChainEnds) {
    CfbBuilder b(512);
    for (int i = 0; i < 10; ++i) b.add_stream("s" + std::to_string(i), std::string(10, static_cast<char>('a' + i)));
    CfbFile f = b.build_file();
    ASSERT_EQ(f.layout.dir_sectors.size(), 3u);
    f.set_fat(f.layout.dir_sectors[2], f.layout.dir_sectors[0]);
    auto cfb = Cfb::parse(f.bytes);
    ASSERT_TRUE(cfb.ok());
    EXPECT_EQ(cfb->entries().size(), 12u);
    f.set_fat(f.layout.dir_sectors[1], f.layout.dir_sectors[0]);
    cfb = Cfb::parse(f.bytes);
    ASSERT_TRUE(cfb.ok());
    EXPECT_EQ(cfb->entries().size(), 8u);
    EXPECT_EQ(cfb->entries()[0].object_type, kTypeRoot);
}

// Records partly past the end of the file keep their defaults field by field.
TEST(Cfb, RecordsPastTheEndOfTheFileGetDefaults) {
    CfbFile f = CfbBuilder(512).add_stream("Contents", "x").build_file();
    // Put a second directory sector past the end of the file.
    f.set_fat(f.layout.dir_sectors[0], 100000);
    auto cfb = Cfb::parse(f.bytes);
    ASSERT_TRUE(cfb.ok());
    ASSERT_EQ(cfb->entries().size(), 8u);
    const DirEntry& past = cfb->entries()[5];
    EXPECT_EQ(past.name, "");
    EXPECT_EQ(past.object_type, kTypeEmpty);
    EXPECT_EQ(past.left, 0xFFFFFFFFu);
    EXPECT_EQ(past.right, 0xFFFFFFFFu);
    EXPECT_EQ(past.child, 0xFFFFFFFFu);
    EXPECT_EQ(past.start, 0xFFFFFFFEu);
    EXPECT_EQ(past.size, 0u);
    EXPECT_EQ(cfb->stream({"Contents"}), ByteVec({'x'}));
    // A file cut in the middle of a record: the fields before the cut are read.
    CfbFile g = CfbBuilder(512).add_stream("Contents", random_bytes(5000, 81)).build_file();
    const std::uint32_t e = g.layout.entry_of.at("Contents");
    // Move the directory to a new last sector of the file, then cut inside the entry.
    const std::uint64_t entry_at = g.dir_entry_offset(e);
    ASSERT_EQ(g.layout.dir_sectors.size(), 1u);
    const std::uint32_t last = static_cast<std::uint32_t>(g.bytes.size() / 512 - 1);
    g.bytes.resize(g.bytes.size() + 512);
    std::copy_n(g.bytes.begin() + static_cast<std::ptrdiff_t>(g.sector_offset(g.layout.dir_sectors[0])), 512,
                g.bytes.begin() + static_cast<std::ptrdiff_t>(g.sector_offset(last)));
    g.set_header_u32(HeaderField::FirstDirSector, last);
    g.set_fat(last, test::kCfbEndOfChain);
    g.truncate(g.sector_offset(last) + (entry_at - g.sector_offset(g.layout.dir_sectors[0])) + 118);
    cfb = Cfb::parse(g.bytes);
    ASSERT_TRUE(cfb.ok()) << cfb.error();
    const DirEntry& cut = cfb->entries()[e];
    EXPECT_EQ(cut.name, "Contents");
    EXPECT_EQ(cut.object_type, kTypeStream);
    EXPECT_EQ(cut.start, 0xFFFFFFFEu);  // bytes 116-119 not all present
    EXPECT_EQ(cut.size, 0u);
}

}  // namespace
}  // namespace korvane::cfb
