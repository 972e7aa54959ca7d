// File name, stem and extension as the engine names exports and tests for
// ".pub" (not std::filesystem's rules).
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <map>

#include "common/byte_reader.hpp"
#include "common/path_parts.hpp"
#include "support/test_support.hpp"

namespace korvane::path_parts {
namespace {

TEST(PathParts, NameStemAndExtension) {
    struct Case {
        const char* path;
        std::optional<std::string_view> name;
        std::string_view stem;
        std::optional<std::string_view> ext;
        bool pub;
    };
    const Case cases[] = {
        {"in/Flyer.v2.pub", "Flyer.v2.pub", "Flyer.v2", "pub", true},
        {"a.PUB", "a.PUB", "a", "PUB", true},
        {"b.Pub", "b.Pub", "b", "Pub", true},
        {"dir/.pub", ".pub", ".pub", std::nullopt, false},
        {"x.pub.bak", "x.pub.bak", "x.pub", "bak", false},
        {"README", "README", "README", std::nullopt, false},
        {"foo.", "foo.", "foo", "", false},
        {"..pub", "..pub", ".", "pub", true},
        {"a.pubx", "a.pubx", "a", "pubx", false},
        {"dir/sub/", "sub", "sub", std::nullopt, false},
        {"dir/name.pub/.", "name.pub", "name", "pub", true},
        {"/", std::nullopt, "", std::nullopt, false},
        {"dir/..", std::nullopt, "", std::nullopt, false},
        {"", std::nullopt, "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto name = file_name(c.path);
        EXPECT_EQ(name, c.name);
        if (!name) continue;
        EXPECT_EQ(stem(*name), c.stem);
        EXPECT_EQ(extension(*name), c.ext);
        EXPECT_EQ(has_pub_extension(*name), c.pub);
    }
}

TEST(PathParts, ParentAndJoin) {
    EXPECT_EQ(parent("out/report.json"), "out");
    EXPECT_EQ(parent("report.json"), "");
    EXPECT_EQ(parent("/report.json"), "/");
    EXPECT_EQ(parent("/a//b/"), "/a");
    EXPECT_EQ(join("", "x"), "x");
    EXPECT_EQ(join("out", "x"), "out/x");
    EXPECT_EQ(join("out/", "x"), "out/x");
}

// Letters of every script with case pairs in the Basic Multilingual Plane
// compare in one case; bytes that are not UTF-8 compare as they are.
TEST(PathParts, EqualIgnoringCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"/in/Doc.pub", "/in/doc.pub", true},
        {"/in/DOC.PUB", "/IN/doc.pub", true},
        {"out/Sample.pdf", "out/sample.PDF", true},
        {"", "", true},
        {"doc.pub", "doc.pub ", false},
        {"doc.pub", "dob.pub", false},
        {"@", "`", false},    // the bytes before 'A' and 'a'
        {"[", "{", false},    // and after 'Z' and 'z'
        {"\xC3\x84", "\xC3\xA4", true},                  // Ä ä
        {"Zpr\xC3\xA1va.pdf", "ZPR\xC3\x81VA.PDF", true},  // Zpráva ZPRÁVA
        {"\xC5\x98\xC3\xAD\xC4\x8D", "\xC5\x99\xC3\x8D\xC4\x8C", true},  // Říč řÍČ
        {"\xC5\xB8", "\xC3\xBF", true},                  // Ÿ ÿ
        {"\xCE\x94\xCE\x86", "\xCE\xB4\xCE\xAC", true},  // ΔΆ δά
        {"\xD0\x81\xD0\x96", "\xD1\x91\xD0\xB6", true},  // ЁЖ ёж
        // λόγος.pdf ΛΌΓΟΣ.pdf: the final sigma is a small sigma
        {"\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82.pdf", "\xCE\x9B\xCE\x8C\xCE\x93\xCE\x9F\xCE\xA3.pdf", true},
        {"\xD2\x90\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xBA", "\xD2\x91\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xBA", true},  // Ґанок ґанок
        {"\xD2\x92", "\xD2\x93", true},                  // Ғ ғ, past U+045F
        {"\xD3\x98", "\xD3\x99", true},                  // Ә ә
        {"\xC6\xA0n.PDF", "\xC6\xA1n.pdf", true},        // Ơn ơn, Latin Extended-B
        {"\xC7\x8D", "\xC7\x8E", true},                  // Ǎ ǎ
        {"\xE1\xBA\xA0", "\xE1\xBA\xA1", true},        // Ạ ạ, Latin Extended Additional
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", true},        // Ａ ａ, fullwidth
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},  // 𐐀 𐐨: past U+FFFF no table folds
        {"\xC3\x97", "\xC3\xB7", false},                 // × ÷ are no letters
        {"\xC4\xB0", "i", false},                          // İ stays itself
        {"\xC3\x84", "\xC3\xA5", false},                 // Ä å
        {"\xC3\x9F", "SS", false},                         // ß has no single upper-case letter
        {"a\xFF", "A\xFF", true},                          // a byte that is not UTF-8, alike
        {"a\xFF", "a\xFE", false},                         // and unlike
        {"\xC3", "\xC3\x84", false},                      // a cut sequence is not the letter
        {"\xC3\x84\xFF", "\xC3\xA4\xFF", true},            // a letter before a stray byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal);
        EXPECT_EQ(equal_ignoring_case(c.b, c.a), c.equal);
    }
}

// The extension test takes ASCII letters only, whatever other letters fold to.
TEST(PathParts, PubExtensionIsAsciiOnly) {
    EXPECT_TRUE(has_pub_extension("a.PuB"));
    EXPECT_FALSE(has_pub_extension("a.\xEF\xBD\x90ub"));  // fullwidth p
    EXPECT_FALSE(has_pub_extension("a.pu"));
}

// An exFAT image's up-case table, as the file system compares names by it.
// Boot sector (little-endian): FatOffset u32 at 80, ClusterHeapOffset u32 at
// 88, FirstClusterOfRootDirectory u32 at 96, BytesPerSectorShift u8 at 108,
// SectorsPerClusterShift u8 at 109. The FAT holds one u32 per cluster, the
// next of its chain or 0xFFFFFFFF at the end. The root directory's 32-byte
// entries end at type 0x00; the up-case table's is type 0x82: TableChecksum
// u32 at 4, FirstCluster u32 at 20, DataLength u64 at 24. The table is u16
// upper cases from U+0000 on, where 0xFFFF followed by n stands for n code
// points that map to themselves; code points past its end map to
// themselves.
class UpCaseTable {
public:
    explicit UpCaseTable(const test::ByteVec& image) {
        const Bytes b(image.data(), image.size());
        const auto fat_offset = read_u32_le(b, 80), heap_offset = read_u32_le(b, 88), root = read_u32_le(b, 96);
        if (!fat_offset || !heap_offset || !root || image.size() < 110) {
            why_not_ = "no exFAT boot sector";
            return;
        }
        const std::uint64_t sector = 1ull << image[108], cluster = sector << image[109];
        const auto chain = [&](std::uint32_t first) {
            std::vector<std::uint64_t> offsets;
            for (std::uint32_t c = first; c >= 2 && c < 0xFFFFFFF7u && offsets.size() < 4096;) {
                offsets.push_back(*heap_offset * sector + (c - 2) * cluster);
                c = read_u32_le(b, *fat_offset * sector + 4ull * c).value_or(0xFFFFFFFFu);
            }
            return offsets;
        };
        std::optional<std::uint32_t> checksum, first;
        std::optional<std::uint64_t> length;
        for (const std::uint64_t at : chain(*root)) {
            for (std::uint64_t e = at; e + 32 <= at + cluster && e + 32 <= image.size(); e += 32) {
                if (image[e] != 0x82) continue;
                checksum = read_u32_le(b, e + 4);
                first = read_u32_le(b, e + 20);
                length = read_u64_le(b, e + 24);
            }
        }
        if (!first || !length) {
            why_not_ = "no up-case table entry in the root directory";
            return;
        }
        std::vector<std::uint8_t> data;
        for (const std::uint64_t at : chain(*first)) {
            for (std::uint64_t i = at; i < at + cluster && data.size() < *length && i < image.size(); ++i) {
                data.push_back(image[i]);
            }
        }
        if (data.size() != *length) {
            why_not_ = "the up-case table is cut short";
            return;
        }
        std::uint32_t sum = 0;
        for (const std::uint8_t byte : data) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + byte;
        if (sum != checksum) {
            why_not_ = "the up-case table's checksum does not match";
            return;
        }
        for (std::uint32_t c = 0; c < 0x10000; ++c) upper_[c] = static_cast<std::uint16_t>(c);
        std::uint32_t next = 0;
        for (std::size_t i = 0; i + 1 < data.size() && next < 0x10000; i += 2) {
            const std::uint16_t value = static_cast<std::uint16_t>(data[i] | data[i + 1] << 8);
            if (value == 0xFFFF && i + 3 < data.size()) {
                next += static_cast<std::uint16_t>(data[i + 2] | data[i + 3] << 8);
                i += 2;
            } else {
                upper_[next++] = value;
            }
        }
        read_ = true;
    }
    [[nodiscard]] bool read() const { return read_; }
    [[nodiscard]] const std::string& why_not() const { return why_not_; }
    [[nodiscard]] char32_t upper(char32_t c) const { return upper_[c]; }

private:
    std::array<std::uint16_t, 0x10000> upper_{};
    bool read_ = false;
    std::string why_not_;
};

std::string utf8_of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The fold against the up-case table that mkfs.exfat writes into a fresh
// image, over the whole Basic Multilingual Plane but the surrogates (no
// UTF-8 text holds them). Every pair of code points that the table joins
// compares equal. A pair that the table keeps apart compares equal only
// through a letter that the table maps to itself while the C library gives
// it an upper case (a case pair Unicode defined after the table, or one the
// table leaves out, such as the dotless i with I): never through two letters
// the table gives different upper cases.
TEST(PathParts, FoldJoinsEveryPairThatExfatsUpCaseTableJoins) {
    std::string mkfs;
    for (const char* candidate : {"/usr/sbin/mkfs.exfat", "/sbin/mkfs.exfat"}) {
        if (access(candidate, X_OK) == 0) mkfs = candidate;
    }
    if (mkfs.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) is not installed";
    test::TempDir dir;
    const auto image = dir / "stick.img";
    test::write_text(image, "");
    std::filesystem::resize_file(image, 8 * 1024 * 1024);
    const auto made = test::run_command({mkfs, image.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const UpCaseTable table(test::read_file(image));
    ASSERT_TRUE(table.read()) << table.why_not();

    const auto in_text = [](char32_t c) { return c < 0xD800 || c > 0xDFFF; };
    // Each of the table's classes (code points with one upper case) has one
    // fold; each fold's code points that the fold and the table both move
    // or both leave have one upper case in the table.
    std::map<char32_t, char32_t> fold_of_class;
    std::map<char32_t, char32_t> class_of_fold;
    std::size_t joined = 0, moved_only_by_fold = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (!in_text(c)) continue;
        const char32_t upper = table.upper(c), fold = fold_case(c);
        const auto [f, new_class] = fold_of_class.try_emplace(upper, fold);
        if (!new_class) {
            ++joined;
            ASSERT_EQ(f->second, fold) << std::hex << "U+" << static_cast<std::uint32_t>(c)
                                       << " is apart from the other letters that the table upper-cases to U+"
                                       << static_cast<std::uint32_t>(upper);
        }
        if (upper == c && fold != c) {
            ++moved_only_by_fold;
            continue;
        }
        const auto [k, new_fold] = class_of_fold.try_emplace(fold, upper);
        ASSERT_EQ(k->second, upper) << std::hex << "U+" << static_cast<std::uint32_t>(c)
                                    << " is joined with letters the table upper-cases to another letter";
    }
    EXPECT_GT(joined, 800u) << "the table joins letters of many scripts";
    // Through the text comparison too, for the pairs the table records.
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        if (!in_text(c) || table.upper(c) == c) continue;
        SCOPED_TRACE(static_cast<std::uint32_t>(c));
        ASSERT_TRUE(equal_ignoring_case("x" + utf8_of(c) + ".pdf", "X" + utf8_of(table.upper(c)) + ".PDF"));
    }
    // Letters with an upper case only in the C library's newer Unicode: a
    // few hundred, never a whole script's worth of the table's pairs.
    EXPECT_LT(moved_only_by_fold, 400u);
}

TEST(PathParts, FitNameCutsTheHeadAtACharacterBoundary) {
    struct Case {
        const char* name;
        std::string head;
        std::string tail;
        std::size_t max_len;
        std::string expected;
    };
    const Case cases[] = {
        {"fits", "report", ".pdf", 10, "report.pdf"},
        {"cut to fit", "report", ".pdf", 8, "repo.pdf"},
        {"two-byte letters, cut between them", "a\u0416\u0416", ".x", 5, "a\u0416.x"},
        {"two-byte letter not split", "a\u0416\u0416", ".x", 4, "a.x"},
        {"four-byte character not split", "\U0001F600\U0001F600", "", 7, "\U0001F600"},
        {"tail alone", "abc", "-img01.png", 10, "-img01.png"},
        {"tail longer than the limit", "abc", "-img01.png", 4, "-img01.png"},
        {"empty head", "", ".partial-42", 255, ".partial-42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_name(c.head, c.tail, c.max_len), c.expected);
    }
}

}  // namespace
}  // namespace korvane::path_parts
