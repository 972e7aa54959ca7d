// The file-system steps of writing: the no-replace move on file systems that
// refuse its usual means, a write that finds the disk full, and the list of
// open temporaries that an interrupted run removes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/file_io.hpp"
#include "support/test_support.hpp"
#include "support/write_faults.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::size_t count_entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

// Where the no-replace rename is refused for lack of support and hard links
// cannot be made either, the final name is reserved with O_EXCL and the file
// renamed onto the reservation: it lands, and a taken name is still refused
// with EEXIST and left exactly as it was.
TEST(RenameNoReplace, LandsWithoutTheNoReplaceRenameAndHardLinks) {
    struct Case {
        const char* name;
        int rename_error;
        int link_error;
    };
    const Case cases[] = {
        {"FAT through FUSE: EINVAL, links EPERM", EINVAL, EPERM},
        {"no renameat2: ENOSYS, links ENOSYS", ENOSYS, ENOSYS},
        {"a share: EPERM, links EPERM", EPERM, EPERM},
        {"EOPNOTSUPP, links EOPNOTSUPP", EOPNOTSUPP, EOPNOTSUPP},
        {"EINVAL, hard links work", EINVAL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::RefusingFileSystem refusing(c.rename_error, c.link_error);
        test::TempDir dir;
        test::write_text(dir / "a.tmp", "finished");
        ASSERT_EQ(file_io::rename_no_replace((dir / "a.tmp").string(), (dir / "a.pdf").string()), 0);
        EXPECT_EQ(test::read_text(dir / "a.pdf"), "finished");
        EXPECT_FALSE(fs::exists(dir / "a.tmp"));

        // Every kind of entry at the final name counts as taken.
        test::write_text(dir / "b.tmp", "new");
        test::write_text(dir / "taken.pdf", "the user's");
        fs::create_symlink(dir / "nowhere", dir / "dangling.pdf");
        fs::create_directory(dir / "folder.pdf");
        for (const char* taken : {"taken.pdf", "dangling.pdf", "folder.pdf"}) {
            SCOPED_TRACE(taken);
            EXPECT_EQ(file_io::rename_no_replace((dir / "b.tmp").string(), (dir / taken).string()), EEXIST);
        }
        EXPECT_EQ(test::read_text(dir / "taken.pdf"), "the user's");
        EXPECT_TRUE(fs::is_symlink(dir / "dangling.pdf"));
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        EXPECT_TRUE(fs::is_empty(dir / "folder.pdf"));
        EXPECT_EQ(test::read_text(dir / "b.tmp"), "new") << "the file to move stays where it was";
        EXPECT_EQ(count_entries(dir.path()), 5u);
    }
}

// A refusal that is about the names or the folder, not about support, is
// returned as it is; when the rename onto the reservation fails, the
// reservation goes again.
TEST(RenameNoReplace, OtherFailuresAreReturnedAndLeaveNoReservation) {
    {
        SCOPED_TRACE("EACCES from the rename: no link, no reservation");
        const test::RefusingFileSystem refusing(EACCES, EPERM);
        test::TempDir dir;
        test::write_text(dir / "a.tmp", "x");
        EXPECT_EQ(file_io::rename_no_replace((dir / "a.tmp").string(), (dir / "a.pdf").string()), EACCES);
        EXPECT_EQ(test::RefusingFileSystem::links_tried, 0);
        EXPECT_FALSE(fs::exists(dir / "a.pdf"));
    }
    {
        SCOPED_TRACE("the file to move is gone: the reservation is removed");
        const test::RefusingFileSystem refusing(EINVAL, EPERM);
        test::TempDir dir;
        EXPECT_EQ(file_io::rename_no_replace((dir / "gone.tmp").string(), (dir / "a.pdf").string()), ENOENT);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// A full disk while a temporary is written: the error is ENOSPC and the torn
// file is gone.
TEST(TemporaryFile, WriteThatFindsTheDiskFullRemovesTheFile) {
    test::TempDir dir;
    const test::RefusingFileSystem full(0, 0, ENOSPC);
    auto temporary = file_io::TemporaryFile::create(dir.path().string(), "a.pdf");
    ASSERT_EQ(temporary.error(), 0);
    const std::string bytes = "%PDF-1.4";
    EXPECT_EQ(temporary.write_and_close(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
              ENOSPC);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// What a signal handler removes: the temporaries still held, and nothing
// else: not one already moved into place, not one discarded, not a file that
// someone else put at a temporary's name.
TEST(RemoveOpenTemporaries, RemovesOnlyTheFilesStillHeld) {
    test::TempDir dir;
    const std::string folder = dir.path().string();
    const auto bytes_of = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };

    auto report = file_io::TemporaryFile::create(folder, "r");  // held open, unwritten
    ASSERT_EQ(report.error(), 0);
    auto written = file_io::TemporaryFile::create(folder, "b.pdf");  // written, not moved yet
    ASSERT_EQ(written.error(), 0);
    ASSERT_EQ(written.write_and_close(bytes_of("torn")), 0);
    auto moved = file_io::TemporaryFile::create(folder, "a.pdf");
    ASSERT_EQ(moved.error(), 0);
    ASSERT_EQ(moved.write_and_close(bytes_of("a")), 0);
    ASSERT_EQ(moved.move_no_replace((dir / "a.pdf").string()), 0);
    auto replaced = file_io::TemporaryFile::create(folder, "c.pdf");
    ASSERT_EQ(replaced.error(), 0);
    test::write_text(dir / "someone-else", "theirs");
    fs::rename(dir / "someone-else", replaced.path());
    auto discarded = file_io::TemporaryFile::create(folder, "d.pdf");
    ASSERT_EQ(discarded.error(), 0);
    const std::string discarded_path = discarded.path();
    discarded.discard();
    test::write_text(discarded_path, "made later by someone else");
    // Moved objects keep their place on the list.
    file_io::TemporaryFile kept = std::move(report);

    file_io::remove_open_temporaries();

    EXPECT_FALSE(fs::exists(kept.path()));
    EXPECT_FALSE(fs::exists(written.path()));
    EXPECT_EQ(test::read_text(dir / "a.pdf"), "a");
    EXPECT_EQ(test::read_text(replaced.path()), "theirs");
    EXPECT_EQ(test::read_text(discarded_path), "made later by someone else");
    EXPECT_EQ(count_entries(dir.path()), 3u);
}

// A temporary whose folder is renamed while it is held is removed in the
// folder's new place: when it is discarded, when its move to a path in the
// old place fails and it goes out of scope, and by the signal-time removal.
TEST(TemporaryFile, IsRemovedWhereverItsFolderWent) {
    enum class Way { Discard, FailedMove, Signal };
    const struct {
        const char* name;
        Way way;
    } cases[] = {{"discarded", Way::Discard}, {"move failed", Way::FailedMove}, {"signal", Way::Signal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::create_directory(dir / "a");
        {
            auto temporary = file_io::TemporaryFile::create((dir / "a").string(), "r");
            ASSERT_EQ(temporary.error(), 0);
            const std::string bytes = "{}";
            ASSERT_EQ(temporary.write_and_close(
                          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
                      0);
            fs::rename(dir / "a", dir / "b");
            switch (c.way) {
                case Way::Discard: temporary.discard(); break;
                case Way::FailedMove:
                    EXPECT_EQ(temporary.move_replace((dir / "a" / "r.json").string()), ENOENT);
                    break;
                case Way::Signal: file_io::remove_open_temporaries(); break;
            }
            if (c.way != Way::FailedMove) {
                EXPECT_TRUE(fs::is_empty(dir / "b"));
            }
        }
        EXPECT_TRUE(fs::is_empty(dir / "b"));
        EXPECT_FALSE(fs::exists(dir / "a"));
    }
}

}  // namespace
}  // namespace korvane
