// Export writing: numbered names for taken targets, nothing ever replaced,
// and planted links at the temporary name neither followed nor replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "export_writer.hpp"
#include "support/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Bytes over the string's characters, taken by size(), so no terminating null reaches the written
// file.
Bytes bytes_of(const std::string& s) { return as_bytes(s.data(), s.size()); }

// The name the tests expect the writer to stage its data under: the final name plus ".partial-"
// and this process's id, so "out.rtf" in process 4242 gives "out.rtf.partial-4242". Planting an
// entry there first lets a test meet the writer at that name every time.
std::string temporary_name(const std::string& final_name) { return final_name + ".partial-" + std::to_string(getpid()); }

// A taken name gets " (n)" before its last extension, counting from 2. "archive.tar.gz" gives
// "archive.tar (2).gz", while "README" and ".hidden" get it at the end, so a leading dot is not an
// extension.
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
        test::TempDir dir;
        // Two directory levels that do not exist yet, so the first write must create them.
        const fs::path target = dir / "sub" / "deeper" / c.target;
        std::vector<fs::path> written;
        // The first write takes the target and each later one the next free number; the contents
        // checked below show that no earlier file was replaced.
        for (const char* content : {"one", "two", "three"}) {
            auto r = write_export_bytes(target, bytes_of(content));
            ASSERT_TRUE(r.ok()) << r.error().display_text();
            written.push_back(r.value());
        }
        EXPECT_EQ(written[0], target);
        EXPECT_EQ(written[1], dir / "sub" / "deeper" / c.second);
        EXPECT_EQ(written[2], dir / "sub" / "deeper" / c.third);
        EXPECT_EQ(test::read_text(written[0]), "one");
        EXPECT_EQ(test::read_text(written[1]), "two");
        EXPECT_EQ(test::read_text(written[2]), "three");
        // Exactly three entries: a temporary file left behind after success would make a fourth.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub" / "deeper"), fs::directory_iterator{}), 3)
            << "no temporary file is left behind";
    }
}

TEST(WriteExportBytes, AnyEntryCountsAsTaken) {
    test::TempDir dir;
    fs::create_directory(dir / "x.pdf");
    // This name counts as taken although nothing exists at its target; a check that followed links
    // would treat it as free and write through it, creating "nowhere".
    fs::create_symlink(dir / "nowhere", dir / "x (2).pdf");  // dangling
    auto r = write_export_bytes(dir / "x.pdf", bytes_of("pdf"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(r.value(), dir / "x (3).pdf");
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "the dangling link must not be followed";
    EXPECT_TRUE(fs::is_symlink(dir / "x (2).pdf"));
}

TEST(WriteExportBytes, PlantedLinksAtTemporaryNameAreNeitherFollowedNorWritten) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& target, const fs::path& link);
        int os_error;
    };
    const Case cases[] = {
        {"symbolic link", [](const fs::path& t, const fs::path& l) { fs::create_symlink(t, l); }, ELOOP},
        {"hard link", [](const fs::path& t, const fs::path& l) { fs::create_hard_link(t, l); }, EMLINK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_text(dir / "victim.txt", "precious");
        // The planted link points at a file whose contents must survive the failed write.
        c.plant(dir / "victim.txt", dir / temporary_name("out.rtf"));
        auto r = write_export_bytes(dir / "out.rtf", bytes_of("rtf"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, KorvaneError::Kind::Io);
        // The codes tell the cases apart: ELOOP for the symbolic link and EMLINK for the hard
        // link, each reported on the temporary name.
        EXPECT_EQ(r.error().os_error, c.os_error);
        EXPECT_EQ(r.error().path, dir / temporary_name("out.rtf"));
        EXPECT_EQ(test::read_text(dir / "victim.txt"), "precious");
        // symlink_status looks at the planted entry itself rather than its target, so this checks
        // that the link was left in place.
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / temporary_name("out.rtf"))));
        EXPECT_FALSE(fs::exists(dir / "out.rtf"));
    }
}

// Opening a FIFO for writing can wait until a reader appears; reaching the checks below shows the
// write failed instead of waiting.
TEST(WriteExportBytes, PlantedFifoAtTemporaryNameFailsWithoutHanging) {
    test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / temporary_name("out.txt")).c_str(), 0600), 0);
    auto r = write_export_bytes(dir / "out.txt", bytes_of("text"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, KorvaneError::Kind::Io);
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
}

TEST(WriteExportBytes, StaleTemporaryFileIsTruncatedAndReused) {
    test::TempDir dir;
    // The stale content is longer than the new data: had the file not been truncated, its tail
    // would follow "new".
    test::write_text(dir / temporary_name("a.pdf"), "a much longer stale content");
    auto r = write_export_bytes(dir / "a.pdf", bytes_of("new"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(test::read_text(dir / "a.pdf"), "new");
    EXPECT_FALSE(fs::exists(dir / temporary_name("a.pdf")));
}

// The plain name and " (2)" to " (1000)" are all taken. The write fails with EEXIST on the plain
// target, leaves the 1000 files as they were and creates no " (1001)".
TEST(WriteExportBytes, AllNumberedNamesTakenFailsWithEexistAndReplacesNothing) {
    test::TempDir dir;
    test::write_text(dir / "r.pdf", "0");
    for (int n = 2; n <= 1000; ++n) test::write_text(dir / ("r (" + std::to_string(n) + ").pdf"), std::to_string(n));
    auto r = write_export_bytes(dir / "r.pdf", bytes_of("new"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, KorvaneError::Kind::Io);
    EXPECT_EQ(r.error().os_error, EEXIST);
    EXPECT_EQ(r.error().path, dir / "r.pdf");
    EXPECT_EQ(test::read_text(dir / "r.pdf"), "0");
    EXPECT_EQ(test::read_text(dir / "r (1000).pdf"), "1000");
    EXPECT_FALSE(fs::exists(dir / "r (1001).pdf"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1000);
}

TEST(WriteExportBytes, ParentThatCannotBeCreatedIsAnIoErrorForIt) {
    test::TempDir dir;
    test::write_text(dir / "file", "x");
    // Creating "sub" fails because "file" is a regular file, and the error names that directory
    // rather than the target.
    auto r = write_export_bytes(dir / "file" / "sub" / "a.pdf", bytes_of("pdf"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, KorvaneError::Kind::Io);
    EXPECT_EQ(r.error().path, dir / "file" / "sub");
    EXPECT_EQ(r.error().display_text(), (dir / "file" / "sub").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace korvane
