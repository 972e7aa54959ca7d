// The engine run: folder walk, per-file entries, fingerprints and digests,
// the report on disk, and the refusals that end a run before it writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <sstream>

#include "engine.hpp"
#include "support/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Tests drive the engine on temporary folders and files: plain fixtures, symlinks, fifos, hard
// links and sparse files. Each test calls run, recover_file_inner or file_fingerprint, then checks
// the returned counts, the report read back through Python's json module, the export folder, and
// that every source keeps its bytes and times. The helpers build a Cli, list the report's sources,
// and count folder entries. small_fixture is the smallest synthetic document the tests expect to
// be recovered: one page with one text frame.
const std::string small_fixture = "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 1\npage 210 297\ntextframe 1 2 3 4 Hi\n";

// Cli's fields go in this order: input, report path, export folder, extract_text, preview. The
// defaults give a run with neither text extraction nor preview.
Cli cli_for(const fs::path& input, const fs::path& report, const fs::path& export_dir, bool extract_text = false,
            bool preview = false) {
    return Cli{input.string(), report.string(), export_dir.string(), extract_text, preview};
}

// The report's source paths in order, read by Python's json module.
std::vector<std::string> report_sources(const fs::path& report) {
    // The script prints one "source_path status" line per entry in report order. If the script
    // fails, the EXPECT below records the failure, and the function still returns whatever lines
    // were printed.
    const auto run = test::run_python(
        "import json, sys\n"
        "for f in json.load(open(sys.argv[1], encoding='utf-8'))['files']: print(f['source_path'], f['status'])\n",
        {report.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t count_entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

// Only six entries count: the five .pub names that differ in case, and the link to a file outside
// the folder. The engine skips ".pub" (a name with no extension), "x.pub.bak", the folder "y.pub"
// (its inner.pub is never reached), the dangling link and the fifo.
TEST(Run, FolderOrderAndWhatIsSkipped) {
    test::TempDir dir;
    const fs::path in = dir / "in";
    for (const char* name : {"b.pub", "B.pub", "a.pub", "c.Pub", "A.PUB"}) test::write_text(in / name, small_fixture);
    test::write_text(in / ".pub", small_fixture);
    test::write_text(in / "x.pub.bak", small_fixture);
    test::write_text(in / "y.pub" / "inner.pub", small_fixture);
    test::write_text(dir / "elsewhere.txt", small_fixture);
    fs::create_symlink(dir / "elsewhere.txt", in / "link.pub");
    fs::create_symlink(dir / "missing", in / "dangling.pub");
    ASSERT_EQ(mkfifo((in / "fifo.pub").c_str(), 0600), 0);

    auto r = run(cli_for(in, dir / "report.json", dir / "out"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(r->files, 6u);
    EXPECT_EQ(r->recovered, 6u);
    const std::string p = in.string() + "/";
    // The order is by bytes, so the upper-case names come before the lower-case ones: "A.PUB" <
    // "B.pub" < "a.pub" < "b.pub" < "c.Pub" < "link.pub".
    EXPECT_EQ(report_sources(dir / "report.json"),
              (std::vector<std::string>{p + "A.PUB recovered", p + "B.pub recovered", p + "a.pub recovered",
                                        p + "b.pub recovered", p + "c.Pub recovered", p + "link.pub recovered"}));
    // The link's exports take the link's own stem, not the stem of its target "elsewhere.txt".
    EXPECT_TRUE(fs::exists(dir / "out" / "link.pdf"));
    EXPECT_TRUE(fs::exists(dir / "out" / "A.rtf"));
}

TEST(Run, EmptyFolderGivesEmptyReportAndCreatesExportFolder) {
    test::TempDir dir;
    fs::create_directory(dir / "in");
    test::write_text(dir / "in" / "notes.txt", "x");
    // The report's folder "deep" and the nested export folder do not exist yet, so the run must
    // create both.
    auto r = run(cli_for(dir / "in", dir / "deep" / "r.json", dir / "out" / "nested", false, true));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(r->files + r->recovered + r->failed + r->unsupported, 0u);
    EXPECT_TRUE(fs::is_directory(dir / "out" / "nested"));
    const std::string report = test::read_text(dir / "deep" / "r.json");
    // With no .pub file, the report still has a files key, holding an empty array in exactly this
    // layout.
    EXPECT_NE(report.find("  \"files\": [\n  ]\n}\n"), std::string::npos) << report;
}

TEST(Run, SingleFileEntries) {
    struct Case {
        const char* name;
        const char* file_name;
        std::string content;
        const char* status;
        std::string error;  // "{path}" stands for the input path
    };
    // Only the first error names the input path; the other error texts are fixed.
    const Case cases[] = {
        {"not a .pub name", "notes.txt", small_fixture, "unsupported", "{path} is not a .pub file"},
        {"too short", "short.pub", "KORV", "failed", "file is too short to be a supported Publisher document or fixture"},
        {"not a fixture", "other.pub", "plain words, nothing more\n", "unsupported",
         "unrecognized container: neither an OLE2/CFB .pub nor a Korvane fixture"},
        {"a fixture", "ok.pub", small_fixture, "recovered", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path input = dir / c.file_name;
        test::write_text(input, c.content);
        auto r = run(cli_for(input, dir / "r.json", dir / "out"));
        ASSERT_TRUE(r.ok()) << r.error().display_text();
        EXPECT_EQ(r->files, 1u);
        // An empty expected error must appear as null. The digests taken before and after the run
        // must both equal sha256sum's digest. Entries that were not recovered have no exports, no
        // format and no page count.
        const auto check = test::run_python(
            "import json, sys\n"
            "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
            "err = sys.argv[4].replace('{path}', sys.argv[2])\n"
            "assert f['status'] == sys.argv[3], f\n"
            "assert f['error'] == (err or None), f['error']\n"
            "assert f['source_sha256_before'] == f['source_sha256_after'] == sys.argv[5], f\n"
            "assert f['source_modified'] is False\n"
            "if f['status'] != 'recovered':\n"
            "    assert f['export_paths'] == [] and f['format'] is None and f['pages_recovered'] is None\n"
            "    assert f['integrity_notes'][1] == 'Original source file was opened read-only.'\n",
            {(dir / "r.json").string(), input.string(), c.status, c.error, test::sha256sum_of(input)});
        EXPECT_EQ(check.exit_code, 0) << check.err;
        // The run only reads the source, so its bytes are unchanged.
        EXPECT_EQ(test::read_text(input), c.content);
    }
}

TEST(Run, SampleReportEntryMatchesGoldenFile) {
    test::TempDir dir;
    fs::copy_file(test::data_path("fixture-sample.pub"), dir / "fixture-sample.pub");
    // The source is made read-only to show that recovery needs nothing more than read access.
    ASSERT_EQ(chmod((dir / "fixture-sample.pub").c_str(), 0444), 0) << "a read-only source is enough";
    auto r = run(cli_for(dir / "fixture-sample.pub", dir / "report.json", dir / "out", true));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(r->recovered, 1u);
    std::string report = test::read_text(dir / "report.json");
    EXPECT_NE(report.find(test::sha256sum_of(dir / "fixture-sample.pub")), std::string::npos);
    // The temporary folder's name and the clock are the only parts that vary.
    report = std::regex_replace(report, std::regex("\"generated_unix_seconds\": [0-9]+,"),
                                "\"generated_unix_seconds\": 0,");
    // The temporary path is used as a regex pattern. In the replacement, "$$" gives a literal "$",
    // so the path becomes "$TMP" to match the golden file.
    report = std::regex_replace(report, std::regex(dir.path().string()), "$$TMP");
    EXPECT_EQ(test::compare_golden("fixture-sample.report.json", report), "");
    // The three entries are the source, the report and the export folder.
    EXPECT_EQ(count_entries(dir.path()), 3u) << "no temporary report file remains";
}

TEST(Run, ExistingReportIsReplacedAndNoTemporaryRemains) {
    test::TempDir dir;
    test::write_text(dir / "a.pub", small_fixture);
    test::write_text(dir / "r.json", "old report");
    auto r = run(cli_for(dir / "a.pub", dir / "r.json", dir / "out"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(test::read_text(dir / "r.json").substr(0, 2), "{\n");
    // The temporary report is named after the report's stem plus ".partial-" and the process id,
    // in the report's own folder. After the rename it no longer exists.
    EXPECT_FALSE(fs::exists(dir / ("r.partial-" + std::to_string(getpid()))));
    EXPECT_EQ(count_entries(dir.path()), 3u);
}

TEST(Run, RunLevelFailuresWriteNoReport) {
    test::TempDir dir;
    test::write_text(dir / "a.pub", small_fixture);
    test::write_text(dir / "blocker", "a file where a folder should be");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    test::write_text(dir / "victim", "keep me");
    // A symlink to "victim" sits at the name of the temporary report. The last case expects the
    // engine to refuse it with error 40, not to write through the link.
    fs::create_symlink(dir / "victim", dir / ("r.partial-" + std::to_string(getpid())));
    struct Case {
        const char* name;
        Cli cli;
        KorvaneError::Kind kind;
        std::string text;
    };
    const std::string d = dir.path().string();
    // Each I/O error reads "{path}: {strerror text} (os error {errno})". The invalid-input error
    // gives only the path and the reason.
    const Case cases[] = {
        {"missing input", cli_for(dir / "nope.pub", dir / "r.json", dir / "out"), KorvaneError::Kind::Io,
         d + "/nope.pub: No such file or directory (os error 2)"},
        {"pipe input", cli_for(dir / "pipe", dir / "r.json", dir / "out"), KorvaneError::Kind::InvalidInput,
         d + "/pipe is neither a file nor a directory"},
        {"export folder blocked", cli_for(dir / "a.pub", dir / "r.json", dir / "blocker"), KorvaneError::Kind::Io,
         d + "/blocker: File exists (os error 17)"},
        {"report folder blocked", cli_for(dir / "a.pub", dir / "blocker" / "r.json", dir / "out"),
         KorvaneError::Kind::Io, d + "/blocker: File exists (os error 17)"},
        {"link planted at the report's temporary name", cli_for(dir / "a.pub", dir / "r.json", dir / "out"),
         KorvaneError::Kind::Io,
         d + "/r.partial-" + std::to_string(getpid()) + ": Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run(c.cli);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().display_text(), c.text);
        // In every case, no report appears and the victim file keeps its content.
        EXPECT_FALSE(fs::exists(dir / "r.json"));
        EXPECT_EQ(test::read_text(dir / "victim"), "keep me");
    }
}

TEST(Run, ReportPathNamingASourceIsRefusedBeforeAnythingIsWritten) {
    test::TempDir dir;
    test::write_text(dir / "in" / "a.pub", small_fixture);
    // alias.json is a second name for a.pub. The report path must be refused when it names a
    // source directly or through a hard link, and whether the input is the file or its folder.
    fs::create_hard_link(dir / "in" / "a.pub", dir / "alias.json");
    for (const fs::path& report : {dir / "in" / "a.pub", dir / "alias.json"}) {
        for (const fs::path& input : {dir / "in" / "a.pub", dir / "in"}) {
            SCOPED_TRACE(report.string() + " / " + input.string());
            auto r = run(cli_for(input, report, dir / "out"));
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, KorvaneError::Kind::InvalidInput);
            EXPECT_EQ(r.error().display_text(),
                      report.string() +
                          " is one of the files being recovered; choose another report path so the original is not "
                          "overwritten");
            EXPECT_EQ(test::read_text(dir / "in" / "a.pub"), small_fixture);
            // The refusal comes before the engine creates even the export folder.
            EXPECT_FALSE(fs::exists(dir / "out"));
        }
    }
}

TEST(Run, NonUtf8StemIsNamedRecoveredAndShownWithReplacementChar) {
    test::TempDir dir;
    // The stem holds bytes 0xFF and 0x01, which are not valid UTF-8 here.
    const fs::path input = dir / "bad\xff\x01name.pub";
    test::write_text(input, small_fixture);
    auto r = run(cli_for(input, dir / "r.json", dir / "out"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    // The stem cannot be used as an export name, so both exports fall back to "recovered".
    EXPECT_TRUE(fs::exists(dir / "out" / "recovered.pdf"));
    EXPECT_TRUE(fs::exists(dir / "out" / "recovered.rtf"));
    const std::string report = test::read_text(dir / "r.json");
    EXPECT_NE(report.find("bad\uFFFD\\u0001name.pub"), std::string::npos) << report;
}

TEST(RecoverFileInner, FifoIsRefusedWithoutHanging) {
    test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "swapped.pub").c_str(), 0600), 0);
    // The fifo goes straight to recover_file_inner. The call must return an Io error for that path
    // without waiting for a writer, and must not create the export folder.
    auto r = recover_file_inner(dir / "swapped.pub", dir / "out", false, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, KorvaneError::Kind::Io);
    EXPECT_EQ(r.error().path, dir / "swapped.pub");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(FileFingerprint, KeepsNanosecondsAndTellsChanges) {
    test::TempDir dir;
    const fs::path file = dir / "f.pub";
    test::write_text(file, "abc");
    // The first timespec sets the access time and the second sets the modification time, which the
    // fingerprint keeps down to the nanosecond.
    const timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const auto before = file_fingerprint(file);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->len, 3u);
    ASSERT_TRUE(before->modified.has_value());
    EXPECT_EQ(before->modified->seconds, 1700000000);
    EXPECT_EQ(before->modified->nanoseconds, 123456789u);
    // This time is exactly one nanosecond later than the first.
    const timespec later[2] = {{1000, 0}, {1700000000, 123456790}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    EXPECT_NE(file_fingerprint(file), before) << "one nanosecond is a change";
    // A missing file gives no fingerprint at all, not an error.
    EXPECT_EQ(file_fingerprint(dir / "missing"), std::nullopt);
}

// Sparse files make the cap cheap to reach. Both sizes are read to the end
// for the digests; only the recovery read is capped.
TEST(Run, InputCapAcceptsExactly512MiBAndRefusesOneByteMore) {
#if !defined(__OPTIMIZE__)
    GTEST_SKIP() << "hashing 2 GiB takes too long in an unoptimised build";
#endif
    test::TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directory(in);
    // The cap is 536870912 bytes, so over.pub is 536870913 bytes.
    const off_t cap = 512 * 1024 * 1024;
    // ftruncate on an empty file gives a sparse file that reads as zeros at the full size.
    for (const auto& [name, size] : {std::pair{"exact.pub", cap}, std::pair{"over.pub", cap + 1}}) {
        const int fd = ::open((in / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        ::close(fd);
    }
    // over.pub gets a known modification time, checked after the run to prove that the digest
    // reads left it unchanged.
    const timespec times[2] = {{1000, 0}, {1600000000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, (in / "over.pub").c_str(), times, 0), 0);
    auto r = run(cli_for(in, dir / "r.json", dir / "out"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    // exact.pub is within the cap, so it reaches container detection, where all zeros count as
    // unsupported. over.pub fails the cap check.
    EXPECT_EQ(r->failed, 1u);
    EXPECT_EQ(r->unsupported, 1u);
    // Digests of 512 MiB of zeros and of one byte more, by sha256sum.
    const auto check = test::run_python(
        "import json, sys\n"
        "f = json.load(open(sys.argv[1], encoding='utf-8'))['files']\n"
        "assert f[0]['source_path'].endswith('exact.pub') and f[0]['status'] == 'unsupported', f[0]\n"
        "assert f[0]['error'] == 'unrecognized container: neither an OLE2/CFB .pub nor a Korvane fixture', f[0]\n"
        "assert f[0]['source_sha256_before'] == f[0]['source_sha256_after'] == "
        "'9acca8e8c22201155389f65abbf6bc9723edc7384ead80503839f49dcc56d767', f[0]\n"
        "assert f[1]['status'] == 'failed' and f[1]['error'] == 'file exceeds the 512 MiB input cap', f[1]\n"
        "assert f[1]['source_sha256_before'] == f[1]['source_sha256_after'] == "
        "'7c40fe5ce847740d0f0d0cdde3949d6585804cdec3ae61a15b923165699c8137', f[1]\n"
        "assert not f[0]['source_modified'] and not f[1]['source_modified']\n",
        {(dir / "r.json").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    // The stat checks that over.pub's modification time and size are still what the test set.
    struct stat st {};
    ASSERT_EQ(stat((in / "over.pub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 5);
    EXPECT_EQ(st.st_size, cap + 1);
}

}  // namespace
}  // namespace korvane
