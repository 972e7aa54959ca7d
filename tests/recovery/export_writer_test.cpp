// Export writing: numbered names for taken targets, nothing ever replaced,
// entries at a temporary name left alone, names kept within the length limit
// and no torn temporary file left after a failed write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "recovery/export_writer.hpp"
#include "support/test_support.hpp"
#include "support/write_faults.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The size passed excludes the terminating NUL, so a file written from this reads back equal to
// the string, byte for byte.
Bytes bytes_of(const std::string& s) { return as_bytes(s.data(), s.size()); }

// Names built from this letter have twice as many bytes as letters, so a cut at an odd byte count
// has to step back to the letter before it.
const std::string zhe = "\u0416";  // two bytes in UTF-8

// Concatenates n copies of s, and n of 0 gives the empty string; for example, repeat("a",
// 251).size() is 251, which is how the long-name cases below count bytes.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Gives the name the writer is expected to try first for its temporary file beside the target; for
// example, "out.rtf" in process 4242 gives "out.rtf.partial-4242".
std::string temporary_name(const std::string& final_name) { return final_name + ".partial-" + std::to_string(getpid()); }

TEST(WriteExportBytes, NumberedNamesForTakenTargets) {
    struct Case {
        const char* target;
        const char* second;
        const char* third;
    };
    const Case cases[] = {
        {"report.pdf", "report (2).pdf", "report (3).pdf"},
        {"archive.tar.gz", "archive.tar (2).gz", "archive.tar (3).gz"},
        {"README", "README (2)", "README (3)"},
        {".hidden", ".hidden (2)", ".hidden (3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Each case gets a fresh directory, so files from an earlier case cannot take the names
        // this case expects.
        test::TempDir dir;
        // Neither "sub" nor "deeper" exists yet, so the first write must also create both parent
        // directories.
        const fs::path target = dir / "sub" / "deeper" / c.target;
        std::vector<fs::path> written;
        for (const char* content : {"one", "two", "three"}) {
            auto r = write_export_bytes(target, bytes_of(content));
            ASSERT_TRUE(r.ok()) << r.error().display_text();
            written.push_back(r.value());
        }
        // The first write keeps the target's own name, and numbering of taken names starts at 2,
        // not at 1.
        EXPECT_EQ(written[0], target);
        EXPECT_EQ(written[1], dir / "sub" / "deeper" / c.second);
        EXPECT_EQ(written[2], dir / "sub" / "deeper" / c.third);
        EXPECT_EQ(test::read_text(written[0]), "one");
        EXPECT_EQ(test::read_text(written[1]), "two");
        EXPECT_EQ(test::read_text(written[2]), "three");
        // Exactly three entries means one per export, with no temporary file left beside them.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub" / "deeper"), fs::directory_iterator{}), 3)
            << "no temporary file is left behind";
    }
}

TEST(WriteExportBytes, AnyEntryCountsAsTaken) {
    test::TempDir dir;
    fs::create_directory(dir / "x.pdf");
    // The taken check must look at the link itself and not at its target; otherwise "x (2).pdf"
    // would look free and a write through it would create "nowhere".
    fs::create_symlink(dir / "nowhere", dir / "x (2).pdf");  // dangling
    auto r = write_export_bytes(dir / "x.pdf", bytes_of("pdf"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    // The directory takes "x.pdf" and the dangling link takes "x (2).pdf", so the first free name
    // is "x (3).pdf".
    EXPECT_EQ(r.value(), dir / "x (3).pdf");
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "the dangling link must not be followed";
    EXPECT_TRUE(fs::is_symlink(dir / "x (2).pdf"));
}

// Whatever already holds a temporary name (a user's file that happens to be
// named like one, a planted link, a FIFO) is left exactly as it was: the
// temporary file takes the next name, "{name}.partial-{pid}-2".
TEST(WriteExportBytes, EntriesAtTemporaryNamesAreLeftAlone) {
    struct Case {
        const char* name;
        // Creates the entry at `at`; the link cases point it at, or link it to, `victim`, so a
        // write through the planted entry would show up in victim.txt.
        void (*plant)(const fs::path& victim, const fs::path& at);
    };
    const Case cases[] = {
        {"a user's file", [](const fs::path&, const fs::path& at) { test::write_text(at, "the user's own file"); }},
        {"symbolic link", [](const fs::path& v, const fs::path& at) { fs::create_symlink(v, at); }},
        {"dangling symbolic link", [](const fs::path& v, const fs::path& at) { fs::create_symlink(v / "gone", at); }},
        {"hard link", [](const fs::path& v, const fs::path& at) { fs::create_hard_link(v, at); }},
        {"FIFO", [](const fs::path&, const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"folder", [](const fs::path&, const fs::path& at) { fs::create_directory(at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_text(dir / "victim.txt", "precious");
        // The planted entry sits at exactly the name the writer would try first for its temporary
        // file.
        const fs::path planted = dir / temporary_name("out.rtf");
        c.plant(dir / "victim.txt", planted);
        // symlink_status records the type of a link itself and not of its target, so the check
        // after the write can tell that a link is still a link.
        const auto planted_status = fs::symlink_status(planted).type();
        // Only regular files have contents to compare; in the hard link case this is "precious",
        // because both names share one file.
        const std::string planted_text =
            planted_status == fs::file_type::regular ? test::read_text(planted) : std::string();
        // Taken as well: the next temporary name moves on once more.
        test::write_text(dir / (temporary_name("out.rtf") + "-2"), "also the user's");

        auto r = write_export_bytes(dir / "out.rtf", bytes_of("rtf"));
        ASSERT_TRUE(r.ok()) << r.error().display_text();
        EXPECT_EQ(r.value(), dir / "out.rtf");
        EXPECT_EQ(test::read_text(dir / "out.rtf"), "rtf");
        // The victim is unchanged, so nothing was written through a symbolic or hard link at a
        // temporary name.
        EXPECT_EQ(test::read_text(dir / "victim.txt"), "precious");
        EXPECT_EQ(fs::symlink_status(planted).type(), planted_status);
        if (planted_status == fs::file_type::regular) {
            EXPECT_EQ(test::read_text(planted), planted_text);
        }
        EXPECT_EQ(test::read_text(dir / (temporary_name("out.rtf") + "-2")), "also the user's");
        // The four entries are victim.txt, the planted entry, the "-2" file and out.rtf, so
        // whichever temporary name the writer used is gone again.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 4)
            << "no temporary file of ours is left behind";
    }
}

// 255 bytes is the longest file name; the temporary name adds
// ".partial-{pid}", and a numbered name " ({n})". Stems give way at a
// character boundary, extensions and numbers never do.
TEST(WriteExportBytes, NamesPastTheLengthLimitAreShortenedAtTheStem) {
    struct Case {
        const char* name;
        std::string target;
        std::string first;   // written the first time
        std::string second;  // and the second
    };
    // Worked bytes: 251 + ".pdf" is 255 and fits, and the second write needs " (2)", so 247 + 4 +
    // 4 = 255. 126 two-byte letters + ".docx" is 257, so the stem drops to 125 letters (255). The
    // numbered name leaves 255 - 9 = 246 bytes, which is 123 letters. 120 letters make 244 and 248
    // bytes and fit whole. Also, the first case keeps its full 255-byte name even though the
    // temporary name built from it would not fit.
    const Case cases[] = {
        {"fits exactly, only the temporary name would not", repeat("a", 251) + ".pdf", repeat("a", 251) + ".pdf",
         repeat("a", 247) + " (2).pdf"},
        {"one byte too long", repeat("a", 251) + ".docx", repeat("a", 250) + ".docx", repeat("a", 246) + " (2).docx"},
        {"two-byte letters, cut between them", repeat(zhe, 126) + ".docx", repeat(zhe, 125) + ".docx",
         repeat(zhe, 123) + " (2).docx"},
        {"120 two-byte letters fit whole", repeat(zhe, 120) + ".pdf", repeat(zhe, 120) + ".pdf",
         repeat(zhe, 120) + " (2).pdf"},
        {"no extension", repeat("R", 300), repeat("R", 255), repeat("R", 251) + " (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Each file's content is the name it should land at, so reading it back also shows which
        // write went where.
        for (const std::string& expected : {c.first, c.second}) {
            // Keeps the expected names themselves within the 255-byte limit, so a mistake in this
            // table cannot pass as a shortening.
            ASSERT_LE(expected.size(), 255u);
            auto r = write_export_bytes(dir / c.target, bytes_of(expected));
            ASSERT_TRUE(r.ok()) << r.error().display_text();
            EXPECT_EQ(r.value(), dir / expected);
            EXPECT_EQ(test::read_text(dir / expected), expected);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
    }
}

// A picture's name ends in "-img{nn}", which tells it from its siblings; a
// numbered name of a shortened picture name cuts the stem before it, so the
// picture's number and the " (n)" both survive.
TEST(WriteExportBytes, LongNameNumberingKeepsTheEndThatTellsExportsApart) {
    // `kept` is passed as the third argument of write_export_bytes: the end of the stem that a
    // numbered name must keep whole, with " (n)" after it.
    struct Case {
        const char* name;
        std::string target;
        std::string kept;
        std::string first;
        std::string second;
        std::string third;
    };
    // Worked bytes: 245 + "-img03" + ".png" is 255 and fits. Numbering inserts " (2)" after
    // "-img03" and cuts 4 "a"s: 241 + 6 + 4 + 4 = 255. 300 "b"s + "-img100.wmf" cuts to 244 (255),
    // then to 240. 123 two-byte letters with "-img07.pict" is 257 bytes and cuts to 122 letters,
    // then the numbered name leaves 240 bytes, which is 120 letters. When the stem does not end
    // with `kept`, the number follows the cut stem as usual.
    const Case cases[] = {
        {"shortened picture name, as the recovery makes it", repeat("a", 245) + "-img03.png", "-img03",
         repeat("a", 245) + "-img03.png", repeat("a", 241) + "-img03 (2).png", repeat("a", 241) + "-img03 (3).png"},
        {"too long, shortened here", repeat("b", 300) + "-img100.wmf", "-img100", repeat("b", 244) + "-img100.wmf",
         repeat("b", 240) + "-img100 (2).wmf", repeat("b", 240) + "-img100 (3).wmf"},
        {"two-byte letters, cut between them", repeat(zhe, 123) + "-img07.pict", "-img07", repeat(zhe, 122) + "-img07.pict",
         repeat(zhe, 120) + "-img07 (2).pict", repeat(zhe, 120) + "-img07 (3).pict"},
        {"short name: nothing to shorten", "p-img01.png", "-img01", "p-img01.png", "p-img01 (2).png", "p-img01 (3).png"},
        {"a stem that does not end with it is cut as before", repeat("c", 251) + ".pdf", "-img01", repeat("c", 251) + ".pdf",
         repeat("c", 247) + " (2).pdf", repeat("c", 247) + " (3).pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        for (const std::string& expected : {c.first, c.second, c.third}) {
            ASSERT_LE(expected.size(), 255u);
            auto r = write_export_bytes(dir / c.target, bytes_of(expected), c.kept);
            ASSERT_TRUE(r.ok()) << r.error().display_text();
            EXPECT_EQ(r.value(), dir / expected);
            EXPECT_EQ(test::read_text(dir / expected), expected);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 3);
    }
}

// A disk that fills while the bytes go out leaves no torn temporary file.
TEST(WriteExportBytes, FullDiskRemovesTheTornTemporaryFile) {
    // A 64 KiB file system cannot hold the 256 KiB export below, so the write must fail partway
    // through.
    test::SmallFileSystem disk(64 * 1024);
    // The test is skipped, not failed, where such a small file system cannot be mounted.
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const std::string big(256 * 1024, 'x');
    auto r = write_export_bytes(disk / "big.pdf", bytes_of(big));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, KorvaneError::Kind::Io);
    EXPECT_EQ(r.error().os_error, ENOSPC);
    // The error names the temporary file that was being written, not the final name, which was
    // never created.
    EXPECT_EQ(r.error().path, disk / temporary_name("big.pdf"));
    // An empty file system shows both that the torn temporary file was removed and that no final
    // name appeared.
    EXPECT_TRUE(fs::is_empty(disk.path()));
    // The space is free again: a small export fits.
    auto small = write_export_bytes(disk / "small.txt", bytes_of("fits"));
    // A small export succeeds, so the space the torn file had held was released.
    ASSERT_TRUE(small.ok()) << small.error().display_text();
}

// A FAT or exFAT stick through FUSE refuses the no-replace rename (EINVAL)
// and hard links (EPERM); exports land all the same, numbered as anywhere
// else, and nothing is replaced.
TEST(WriteExportBytes, LandsWhereTheNoReplaceRenameAndHardLinksAreRefused) {
    const test::RefusingFileSystem stick(EINVAL, EPERM);
    test::TempDir dir;
    // The user's file at the first numbered name checks that this route still skips taken names:
    // the second export must land at "(3)" and leave "(2)" as it was.
    test::write_text(dir / "out" / "flyer (2).pdf", "the user's own");
    std::vector<fs::path> written;
    for (const char* content : {"one", "two"}) {
        auto r = write_export_bytes(dir / "out" / "flyer.pdf", bytes_of(content));
        ASSERT_TRUE(r.ok()) << r.error().display_text();
        written.push_back(r.value());
    }
    EXPECT_EQ(written, (std::vector<fs::path>{dir / "out" / "flyer.pdf", dir / "out" / "flyer (3).pdf"}));
    EXPECT_EQ(test::read_text(dir / "out" / "flyer.pdf"), "one");
    EXPECT_EQ(test::read_text(dir / "out" / "flyer (2).pdf"), "the user's own");
    EXPECT_EQ(test::read_text(dir / "out" / "flyer (3).pdf"), "two");
    // The three entries are the two exports and the user's file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator{}), 3)
        << "no temporary file or reservation is left behind";
}

TEST(WriteExportBytes, AllNumberedNamesTakenFailsWithEexistAndReplacesNothing) {
    test::TempDir dir;
    // As the checks below show, this fills "r.pdf" with "0" and every numbered name up to "r
    // (1000).pdf", 1000 entries in all, since numbering starts at 2.
    test::take_every_export_name(dir.path(), "r", "pdf");
    auto r = write_export_bytes(dir / "r.pdf", bytes_of("new"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, KorvaneError::Kind::Io);
    EXPECT_EQ(r.error().os_error, EEXIST);
    // When every name is taken, the error names the target the caller asked for, not the last
    // numbered name that was tried.
    EXPECT_EQ(r.error().path, dir / "r.pdf");
    EXPECT_EQ(test::read_text(dir / "r.pdf"), "0");
    EXPECT_EQ(test::read_text(dir / "r (1000).pdf"), "1000");
    // Numbering stops at 1000; no name past it is tried.
    EXPECT_FALSE(fs::exists(dir / "r (1001).pdf"));
    // Still 1000 entries: no file was replaced, added or left behind as a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1000);
}

TEST(WriteExportBytes, ParentThatCannotBeCreatedIsAnIoErrorForIt) {
    test::TempDir dir;
    test::write_text(dir / "file", "x");
    // "file" is a regular file, so the parent "file/sub" cannot be created under it.
    auto r = write_export_bytes(dir / "file" / "sub" / "a.pdf", bytes_of("pdf"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, KorvaneError::Kind::Io);
    // The error names the directory that could not be created, not the export path.
    EXPECT_EQ(r.error().path, dir / "file" / "sub");
    // The text shown is the path, then the system message and its errno number: ENOTDIR is 20 on
    // Linux.
    EXPECT_EQ(r.error().display_text(), (dir / "file" / "sub").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace korvane
