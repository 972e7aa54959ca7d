// The engine run: folder walk, per-file entries, fingerprints and digests,
// the report on disk, and the refusals that end a run before it writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "recovery/engine.hpp"
#include "recovery/export_writer.hpp"
#include "support/escher_builder.hpp"
#include "support/open_gate.hpp"
#include "support/pub_builder.hpp"
#include "support/test_support.hpp"
#include "support/write_faults.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

const std::string small_fixture = "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 1\npage 210 297\ntextframe 1 2 3 4 Hi\n";

Cli cli_for(const fs::path& input, const fs::path& report, const fs::path& export_dir, bool extract_text = false,
            bool preview = false) {
    return Cli{input.string(), report.string(), export_dir.string(), extract_text, preview};
}

// The report's source paths in order, read by Python's json module.
std::vector<std::string> report_sources(const fs::path& report) {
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

// A Publisher document whose delay stream holds `count` PNG picture records
// of `len` bytes each; its export writes the PDF, the RTF, the DOCX, the
// plain text on request, and each picture as "{stem}-img{nn}.png".
test::ByteVec document_with_pictures(std::size_t count, std::size_t len) {
    test::ByteVec pictures;
    for (std::size_t i = 0; i < count; ++i)
        test::escher::append(pictures, test::escher::raster_blip(0xF01E, 0x6E0, 17, test::escher::fake_png(len)));
    return test::picture_document(pictures);
}

std::size_t count_entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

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
    fs::create_symlink("/dev/zero", in / "zero.pub");
    ASSERT_EQ(mkfifo((in / "fifo.pub").c_str(), 0600), 0);

    auto r = run(cli_for(in, dir / "report.json", dir / "out"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(r->files, 10u);
    EXPECT_EQ(r->recovered, 6u);
    EXPECT_EQ(r->failed, 4u);
    EXPECT_EQ(r->write_failed, 0u);
    const std::string p = in.string() + "/";
    EXPECT_EQ(report_sources(dir / "report.json"),
              (std::vector<std::string>{p + "A.PUB recovered", p + "B.pub recovered", p + "a.pub recovered",
                                        p + "b.pub recovered", p + "c.Pub recovered", p + "dangling.pub failed",
                                        p + "fifo.pub failed", p + "link.pub recovered", p + "y.pub failed",
                                        p + "zero.pub failed"}));
    EXPECT_TRUE(fs::exists(dir / "out" / "link.pdf"));
    EXPECT_TRUE(fs::exists(dir / "out" / "A.rtf"));
    // Entries that are not regular files are reported, never read.
    const auto check = test::run_python(
        "import json, sys\n"
        "for f in json.load(open(sys.argv[1], encoding='utf-8'))['files']:\n"
        "    if f['status'] != 'failed': continue\n"
        "    assert f['error'] == 'not a regular file', f\n"
        "    assert f['export_paths'] == [] and f['source_sha256_before'] is None, f\n"
        "    assert f['source_sha256_after'] is None and f['source_modified'] is False, f\n"
        "    assert f['integrity_notes'] == ['This entry is not a regular file (it may be a folder, a pipe, a device "
        "or a link that leads nowhere), so it was not opened or read.', 'No export was written.'], f\n"
        "    assert f['limitations'] == ['No recovery attempted: only regular files can be recovered.'], f\n",
        {(dir / "report.json").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

TEST(Run, EmptyFolderGivesEmptyReportAndCreatesExportFolder) {
    test::TempDir dir;
    fs::create_directory(dir / "in");
    test::write_text(dir / "in" / "notes.txt", "x");
    auto r = run(cli_for(dir / "in", dir / "deep" / "r.json", dir / "out" / "nested", false, true));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(r->files + r->recovered + r->failed + r->unsupported, 0u);
    EXPECT_TRUE(fs::is_directory(dir / "out" / "nested"));
    const std::string report = test::read_text(dir / "deep" / "r.json");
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
        EXPECT_EQ(test::read_text(input), c.content);
    }
}

TEST(Run, SampleReportEntryMatchesGoldenFile) {
    test::TempDir dir;
    fs::copy_file(test::data_path("fixture-sample.pub"), dir / "fixture-sample.pub");
    ASSERT_EQ(chmod((dir / "fixture-sample.pub").c_str(), 0444), 0) << "a read-only source is enough";
    auto r = run(cli_for(dir / "fixture-sample.pub", dir / "report.json", dir / "out", true));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(r->recovered, 1u);
    std::string report = test::read_text(dir / "report.json");
    EXPECT_NE(report.find(test::sha256sum_of(dir / "fixture-sample.pub")), std::string::npos);
    // The temporary folder's name and the clock are the only parts that vary.
    report = std::regex_replace(report, std::regex("\"generated_unix_seconds\": [0-9]+,"),
                                "\"generated_unix_seconds\": 0,");
    report = std::regex_replace(report, std::regex(dir.path().string()), "$$TMP");
    EXPECT_EQ(test::compare_golden("fixture-sample.report.json", report), "");
    EXPECT_EQ(count_entries(dir.path()), 3u) << "no temporary report file remains";
}

TEST(Run, ExistingReportIsReplacedAndNoTemporaryRemains) {
    test::TempDir dir;
    test::write_text(dir / "a.pub", small_fixture);
    test::write_text(dir / "r.json", "old report");
    auto r = run(cli_for(dir / "a.pub", dir / "r.json", dir / "out"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(test::read_text(dir / "r.json").substr(0, 2), "{\n");
    EXPECT_FALSE(fs::exists(dir / ("r.partial-" + std::to_string(getpid()))));
    EXPECT_EQ(count_entries(dir.path()), 3u);
}

TEST(Run, RunLevelFailuresWriteNoReport) {
    test::TempDir dir;
    test::write_text(dir / "a.pub", small_fixture);
    test::write_text(dir / "blocker", "a file where a folder should be");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        Cli cli;
        KorvaneError::Kind kind;
        std::string text;
    };
    const std::string d = dir.path().string();
    const Case cases[] = {
        {"missing input", cli_for(dir / "nope.pub", dir / "r.json", dir / "out"), KorvaneError::Kind::Io,
         d + "/nope.pub: No such file or directory (os error 2)"},
        {"pipe input", cli_for(dir / "pipe", dir / "r.json", dir / "out"), KorvaneError::Kind::InvalidInput,
         d + "/pipe is neither a file nor a directory"},
        {"export folder blocked", cli_for(dir / "a.pub", dir / "r.json", dir / "blocker"), KorvaneError::Kind::Io,
         d + "/blocker: File exists (os error 17)"},
        {"report folder blocked", cli_for(dir / "a.pub", dir / "blocker" / "r.json", dir / "out"),
         KorvaneError::Kind::Io, d + "/blocker: File exists (os error 17)"},
        // Only a regular file is replaced by the report, links followed; the
        // path is never opened, so the pipe holds nothing up.
        {"report path a pipe", cli_for(dir / "a.pub", dir / "pipe", dir / "out"), KorvaneError::Kind::InvalidInput,
         d + "/pipe is not a regular file (it may be a device, a pipe or a socket), and the report replaces only a "
             "regular file; choose another report path"},
        {"report path a link to a folder", cli_for(dir / "a.pub", dir / "to-folder", dir / "out"),
         KorvaneError::Kind::Io, d + "/to-folder: Is a directory (os error 21)"},
    };
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "to-folder");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run(c.cli);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().display_text(), c.text);
        EXPECT_FALSE(fs::exists(dir / "r.json"));
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    EXPECT_TRUE(fs::is_symlink(dir / "to-folder"));
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
}

// A run tells the living ExportLog when its report is whole under its final
// name (its own path or a numbered one), and not before, so that a failure
// caught after that can say the report was written.
TEST(Run, ExportLogLearnsWhenTheReportIsInPlace) {
    test::TempDir dir;
    test::write_text(dir / "flyer.pub", small_fixture);
    struct Case {
        const char* name;
        Cli cli;
        bool in_place;
    };
    const Case cases[] = {
        {"its own path", cli_for(dir / "flyer.pub", dir / "r.json", dir / "out"), true},
        {"a numbered name beside this run's PDF", cli_for(dir / "flyer.pub", dir / "out" / "flyer.pdf", dir / "out"),
         true},
        {"refused at the start", cli_for(dir / "flyer.pub", dir / "flyer.pub", dir / "out"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportLog log;
        EXPECT_FALSE(log.report_in_place());
        (void)run(c.cli);
        EXPECT_EQ(log.report_in_place(), c.in_place);
    }
    {
        SCOPED_TRACE("the report's folder removed during the run");
        ExportLog log;
        const test::FolderRemovedAtFirstExport cleaner(dir / "work");
        EXPECT_FALSE(run(cli_for(dir / "flyer.pub", dir / "work" / "r.json", dir / "out")).ok());
        EXPECT_FALSE(log.report_in_place());
    }
}

// The caller hears of the name the report is about to take, with the
// summary it will get, before the move: the report path, or the numbered
// name beside this run's PDF. Nothing is on disk at that name yet. Memory
// that runs out while the caller prepares its text ends the run with no
// report and no temporary file, and says so.
TEST(Run, BeforeReportMoveHearsTheNameBeforeTheReportTakesIt) {
    test::TempDir dir;
    test::write_text(dir / "flyer.pub", small_fixture);
    struct Case {
        const char* name;
        fs::path report;
        fs::path taken;  // where the report lands
    };
    const Case cases[] = {
        {"its own path", dir / "r.json", dir / "r.json"},
        {"a numbered name beside this run's PDF", dir / "out" / "flyer.pdf", dir / "out" / "flyer (2).pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> heard;
        const auto r = run(cli_for(dir / "flyer.pub", c.report, dir / "out"), [&](const RunSummary& summary) {
            heard.push_back(summary.report_path.native());
            EXPECT_EQ(summary.recovered, 1u);
            EXPECT_FALSE(summary.report_text.empty());
            EXPECT_FALSE(fs::exists(summary.report_path) && test::read_text(summary.report_path) == summary.report_text)
                << "the report is not in place yet";
        });
        ASSERT_TRUE(r.ok()) << r.error().display_text();
        EXPECT_EQ(heard, std::vector<std::string>{c.taken.string()});
        EXPECT_EQ(r.value().report_path, c.taken);
        EXPECT_EQ(test::read_text(c.taken), r.value().report_text);
        fs::remove_all(dir / "out");
        fs::remove(dir / "r.json");
    }
    {
        SCOPED_TRACE("memory runs out in the caller");
        const auto r = run(cli_for(dir / "flyer.pub", dir / "r.json", dir / "out"),
                           [](const RunSummary&) { throw std::bad_alloc(); });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display_text(),
                  "there was not enough memory to build the recovery report, so it was not written; 2 export file(s) "
                  "were written into " + (dir / "out").string() + " before that");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"flyer.pub", "out"})) << "no report, no temporary report";
    }
}

// The report path names a source: the same file, or the source's path in
// other letter case, which a FAT or exFAT file system takes for the same name
// (and gives a new inode number through FUSE, so only the spelling can tell).
TEST(Run, ReportPathNamingASourceIsRefusedBeforeAnythingIsWritten) {
    test::TempDir dir;
    test::write_text(dir / "in" / "a.pub", small_fixture);
    fs::create_hard_link(dir / "in" / "a.pub", dir / "alias.json");
    fs::create_symlink("in", dir / "link");
    for (const fs::path& report :
         {dir / "in" / "a.pub", dir / "alias.json", dir / "in" / "A.pub", dir / "in" / "a.PUB", dir / "link" / "A.PUB"}) {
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
            EXPECT_FALSE(fs::exists(dir / "out"));
        }
    }
}

TEST(Run, NonUtf8StemIsNamedRecoveredAndShownWithReplacementChar) {
    test::TempDir dir;
    const fs::path input = dir / "bad\xff\x01name.pub";
    test::write_text(input, small_fixture);
    auto r = run(cli_for(input, dir / "r.json", dir / "out"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_TRUE(fs::exists(dir / "out" / "recovered.pdf"));
    EXPECT_TRUE(fs::exists(dir / "out" / "recovered.rtf"));
    const std::string report = test::read_text(dir / "r.json");
    EXPECT_NE(report.find("bad\uFFFD\\u0001name.pub"), std::string::npos) << report;
}

// The report's temporary file is made before the first export, so a report
// that cannot be written ends the run with nothing exported, rather than
// after every export with nothing listing them.
TEST(Run, ReportThatCannotBeWrittenStopsTheRunBeforeAnyExport) {
    test::TempDir dir;
    test::write_text(dir / "in" / "a.pub", small_fixture);
    test::write_text(dir / "in" / "b.pub", small_fixture);
    fs::create_directory(dir / "a-folder.json");
    test::write_text(dir / "blocker", "a file where a folder should be");
    test::SmallFileSystem read_only(64 * 1024, true);
    struct Case {
        const char* name;
        fs::path report;
        std::string text;
        bool needs_mount;
    };
    const std::string d = dir.path().string();
    const Case cases[] = {
        {"report path is a folder", dir / "a-folder.json", d + "/a-folder.json: Is a directory (os error 21)", false},
        {"report folder is a file", dir / "blocker" / "r.json", d + "/blocker: File exists (os error 17)", false},
        {"report name past the length limit", dir / (std::string(252, 'r') + ".json"),
         d + "/" + std::string(252, 'r') + ".json: File name too long (os error 36)", false},
        // The temporary file could not be made; the error names the report,
        // not a temporary name the user never chose.
        {"report on a read-only file system", read_only / "r.json",
         (read_only / "r.json").string() + ": Read-only file system (os error 30)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_mount && !read_only.mounted()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << read_only.why_not() << "\n";
            continue;
        }
        auto r = run(cli_for(dir / "in", c.report, dir / "out"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, KorvaneError::Kind::Io);
        EXPECT_EQ(r.error().display_text(), c.text);
        EXPECT_FALSE(fs::exists(dir / "out")) << "nothing is exported";
        EXPECT_TRUE(fs::is_empty(dir / "a-folder.json"));
        EXPECT_EQ(count_entries(dir.path()), 3u) << "no temporary report file remains";
    }
}

// Temporary names are predictable ("{name}.partial-{pid}"), so a file of the
// user's may carry one; it is neither overwritten nor moved into place.
TEST(Run, FilesNamedLikeTemporariesAreKept) {
    test::TempDir dir;
    test::write_text(dir / "a.pub", small_fixture);
    const std::string pid = std::to_string(getpid());
    test::write_text(dir / "out" / ("a.pdf.partial-" + pid), "the user's pdf notes");
    test::write_text(dir / "victim", "keep me");
    fs::create_symlink(dir / "victim", dir / "out" / ("a.rtf.partial-" + pid));
    test::write_text(dir / ("r.partial-" + pid), "the user's report draft");
    auto r = run(cli_for(dir / "a.pub", dir / "r.json", dir / "out"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(r->recovered, 1u);
    EXPECT_EQ(test::read_text(dir / "out" / ("a.pdf.partial-" + pid)), "the user's pdf notes");
    EXPECT_EQ(test::read_text(dir / "out" / "a.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(test::read_text(dir / "out" / "a.rtf").substr(0, 5), "{\\rtf");
    EXPECT_TRUE(fs::is_symlink(dir / "out" / ("a.rtf.partial-" + pid)));
    EXPECT_EQ(test::read_text(dir / "victim"), "keep me");
    EXPECT_EQ(test::read_text(dir / ("r.partial-" + pid)), "the user's report draft");
    EXPECT_EQ(test::read_text(dir / "r.json").substr(0, 2), "{\n");
    EXPECT_EQ(count_entries(dir / "out"), 4u);
    EXPECT_EQ(count_entries(dir.path()), 5u);
}

// Names of about 236 to 255 bytes: every final name is kept within the limit
// (shortened at the stem only where it would pass it), and so is every
// temporary name.
TEST(Run, LongSourceAndReportNames) {
    auto repeat = [](const std::string& s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string cyrillic_120 = repeat("\u0416", 120);  // 240 bytes
    const std::string ascii_251 = repeat("a", 251);
    struct Case {
        const char* name;
        std::string file_name;
        test::ByteVec content;
        std::string report_name;
        std::vector<std::string> exports;  // in writing order
    };
    const std::string fixture = small_fixture;
    const Case cases[] = {
        {"120 Cyrillic letters, a fixture", cyrillic_120 + ".pub", test::ByteVec(fixture.begin(), fixture.end()),
         repeat("\u0416", 125) + ".json",
         {cyrillic_120 + ".pdf", cyrillic_120 + ".rtf", cyrillic_120 + ".txt"}},
        {"251-byte stem, a document with pictures", ascii_251 + ".pub",
         document_with_pictures(2, 64), repeat("r", 250) + ".json",
         {ascii_251 + ".pdf", ascii_251 + ".rtf", repeat("a", 250) + ".docx", ascii_251 + ".txt",
          repeat("a", 245) + "-img01.png", repeat("a", 245) + "-img02.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_file(dir / "in" / c.file_name, c.content);
        auto r = run(cli_for(dir / "in", dir / c.report_name, dir / "out", true));
        ASSERT_TRUE(r.ok()) << r.error().display_text();
        EXPECT_EQ(r->recovered, 1u);
        std::vector<std::string> expected;
        for (const auto& name : c.exports) expected.push_back((dir / "out" / name).string());
        const auto check = test::run_python(
            "import json, os, sys\n"
            "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
            "assert f['status'] == 'recovered', f\n"
            "assert f['export_paths'] == sys.argv[2:], (f['export_paths'], sys.argv[2:])\n"
            "for p in sys.argv[2:]: assert os.path.isfile(p) and len(os.path.basename(p).encode()) <= 255, p\n",
            [&] {
                std::vector<std::string> args{(dir / c.report_name).string()};
                args.insert(args.end(), expected.begin(), expected.end());
                return args;
            }());
        EXPECT_EQ(check.exit_code, 0) << check.err;
        EXPECT_EQ(count_entries(dir / "out"), c.exports.size()) << "no temporary file remains";
        EXPECT_EQ(count_entries(dir.path()), 3u);
    }
}

// An export that cannot be written is the folder's or the disk's failure,
// not the file's: the entry says so and lists what was written before it.
TEST(Run, ExportWriteFailureIsReportedAsSuchWithTheFilesWritten) {
    test::TempDir dir;
    test::write_text(dir / "doc.pub", small_fixture);
    test::take_every_export_name(dir / "out", "doc", "rtf");
    auto r = run(cli_for(dir / "doc.pub", dir / "r.json", dir / "out", true));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(r->failed, 1u);
    EXPECT_EQ(r->write_failed, 1u);
    const std::string out = (dir / "out").string();
    const auto check = test::run_python(
        "import json, sys\n"
        "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
        "out = sys.argv[2]\n"
        "assert f['status'] == 'failed', f\n"
        "assert f['error'] == out + '/doc.rtf: File exists (os error 17)', f['error']\n"
        "assert f['export_paths'] == [out + '/doc.pdf'], f['export_paths']\n"
        "assert f['integrity_notes'] == [\n"
        "    'The exports of this file could not all be written: ' + out + '/doc.rtf: File exists (os error 17).',\n"
        "    '1 export file(s) were written in full before that and are listed with this file; the remaining '\n"
        "    'exports were not written.',\n"
        "    'Original source file was opened read-only.'], f['integrity_notes']\n"
        "assert f['limitations'] == ['The export did not complete for this file. Check that the export folder can '\n"
        "    'be written to and that its disk has free space, then export again.'], f['limitations']\n"
        "assert f['source_sha256_before'] == f['source_sha256_after'] == sys.argv[3], f\n",
        {(dir / "r.json").string(), out, test::sha256sum_of(dir / "doc.pub")});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "doc.txt"));
}

// A disk that fills midway: every torn temporary file is removed, and the
// files on disk are exactly those the report lists.
TEST(Run, FullDiskLeavesNoDebrisAndTheReportListsWhatIsOnDisk) {
    for (const bool report_on_the_full_disk : {false, true}) {
        SCOPED_TRACE(report_on_the_full_disk ? "report on the full disk" : "report elsewhere");
        test::SmallFileSystem disk(192 * 1024);
        if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
        test::TempDir dir;
        // Each document exports four small files and two 24 KiB pictures.
        for (const char* name : {"a.pub", "b.pub", "c.pub", "d.pub", "e.pub", "f.pub"})
            test::write_file(dir / "in" / name, document_with_pictures(2, 24 * 1024));
        const fs::path report = report_on_the_full_disk ? disk / "r.json" : dir / "r.json";
        auto r = run(cli_for(dir / "in", report, disk / "out", true));
        if (!r.ok()) {
            // The report itself found no room: the run fails, and its torn
            // temporary file is gone too.
            ASSERT_TRUE(report_on_the_full_disk) << r.error().display_text();
            EXPECT_EQ(r.error().display_text(), report.string() + ": No space left on device (os error 28)");
            EXPECT_FALSE(fs::exists(report));
        } else {
            EXPECT_GE(r->write_failed, 1u);
            EXPECT_EQ(r->write_failed, r->failed);
            EXPECT_GE(r->recovered, 1u);
        }
        std::vector<std::string> on_disk;
        for (const auto& e : fs::recursive_directory_iterator(disk.path())) {
            const std::string name = e.path().filename().string();
            EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
            if (e.is_regular_file() && e.path() != report) on_disk.push_back(e.path().string());
        }
        if (!r.ok()) continue;
        // Python's json reads the report; every file on the disk is listed,
        // every listed file is there, and each write failure says why.
        std::vector<std::string> args{report.string()};
        args.insert(args.end(), on_disk.begin(), on_disk.end());
        const auto check = test::run_python(
            "import json, os, sys\n"
            "files = json.load(open(sys.argv[1], encoding='utf-8'))['files']\n"
            "listed = [p for f in files for p in f['export_paths']]\n"
            "assert sorted(listed) == sorted(sys.argv[2:]), (listed, sys.argv[2:])\n"
            "for f in files:\n"
            "    if f['status'] == 'failed':\n"
            "        assert f['error'].endswith(': No space left on device (os error 28)'), f['error']\n"
            "        assert f['integrity_notes'][0].startswith('The exports of this file could not all be written: ')\n",
            args);
        EXPECT_EQ(check.exit_code, 0) << check.err;
    }
}

// A report that finds the disk full names the report, with the reason; its
// temporary file is gone by then and means nothing to the user.
TEST(Run, ReportThatFindsTheDiskFullNamesTheReportPath) {
    test::TempDir dir;
    test::write_text(dir / "in" / "a.pub", small_fixture);
    const test::RefusingFileSystem full(0, 0, ENOSPC);
    auto r = run(cli_for(dir / "in", dir / "r.json", dir / "out"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, KorvaneError::Kind::Io);
    EXPECT_EQ(r.error().display_text(), (dir / "r.json").string() + ": No space left on device (os error 28)");
    EXPECT_EQ(count_entries(dir.path()), 2u) << "only the input and export folders remain";
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// The report's folder removed during the run: the report cannot be moved
// into place, and the error carries the finished run, whose report text lists
// the exports that are on disk. A report written normally has the same text
// in its summary.
TEST(Run, ReportFolderRemovedDuringTheRunKeepsTheFinishedRunInTheError) {
    test::TempDir dir;
    test::write_text(dir / "flyer.pub", small_fixture);
    auto written = run(cli_for(dir / "flyer.pub", dir / "work" / "r.json", dir / "first"));
    ASSERT_TRUE(written.ok()) << written.error().display_text();
    EXPECT_EQ(written->report_text, test::read_text(dir / "work" / "r.json"));

    std::optional<Result<RunSummary, KorvaneError>> r;
    {
        const test::FolderRemovedAtFirstExport cleaner(dir / "work");
        r.emplace(run(cli_for(dir / "flyer.pub", dir / "work" / "r.json", dir / "out")));
    }
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().display_text(), (dir / "work" / "r.json").string() + ": No such file or directory (os error 2)");
    ASSERT_TRUE(r->error().finished_run.has_value());
    const RunSummary& finished = *r->error().finished_run;
    EXPECT_EQ(finished.files, 1u);
    EXPECT_EQ(finished.recovered, 1u);
    EXPECT_TRUE(finished.report_path.empty());
    EXPECT_FALSE(fs::exists(dir / "work"));
    test::write_text(dir / "finished.json", finished.report_text);
    const auto check = test::run_python(
        "import json, os, sys\n"
        "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
        "assert f['status'] == 'recovered', f\n"
        "assert sorted(f['export_paths']) == sorted(os.path.join(sys.argv[2], n) for n in os.listdir(sys.argv[2])), f\n",
        {(dir / "finished.json").string(), (dir / "out").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

// The report's path may name a file this run exports; replacing it would
// lose that export. The report takes the next free numbered name instead.
TEST(Run, ReportNamingThisRunsExportTakesTheNextNumberedName) {
    test::TempDir dir;
    test::write_text(dir / "flyer.pub", small_fixture);
    auto r = run(cli_for(dir / "flyer.pub", dir / "e" / "flyer.pdf", dir / "e"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(r->report_path, dir / "e" / "flyer (2).pdf");
    EXPECT_EQ(test::read_text(dir / "e" / "flyer.pdf").substr(0, 5), "%PDF-");
    const auto check = test::run_python(
        "import json, sys\n"
        "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
        "assert f['export_paths'] == [sys.argv[2] + '/flyer.pdf', sys.argv[2] + '/flyer.rtf'], f\n",
        {(dir / "e" / "flyer (2).pdf").string(), (dir / "e").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(count_entries(dir / "e"), 3u);

    // A file that was there before the run is no export of it: replaced
    // (unless it holds the bytes of one of the run's exports, below).
    test::write_text(dir / "e" / "flyer.rtf", "{\\rtf1 an older export}");
    r = run(cli_for(dir / "flyer.pub", dir / "e" / "flyer.rtf", dir / "e"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(r->report_path, dir / "e" / "flyer.rtf");
    EXPECT_EQ(test::read_text(dir / "e" / "flyer.rtf").substr(0, 2), "{\n");
    EXPECT_EQ(test::read_text(dir / "e" / "flyer (2).rtf").substr(0, 5), "{\\rtf");
}

// A file at the report path whose name is one of this run's exports in other
// letter case may be that very export (FAT and exFAT take both spellings for
// one name): it is kept, and the report takes the next numbered name.
TEST(Run, ReportNamingThisRunsExportInOtherCaseTakesTheNextNumberedName) {
    test::TempDir dir;
    test::write_text(dir / "Flyer.pub", small_fixture);
    test::write_text(dir / "e" / "flyer.PDF", "kept");
    auto r = run(cli_for(dir / "Flyer.pub", dir / "e" / "flyer.PDF", dir / "e"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
    EXPECT_EQ(r->report_path, dir / "e" / "flyer (2).PDF");
    EXPECT_EQ(test::read_text(dir / "e" / "flyer.PDF"), "kept");
    EXPECT_EQ(test::read_text(dir / "e" / "Flyer.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(test::read_text(dir / "e" / "flyer (2).PDF").substr(0, 2), "{\n");
}

// A file at the report path that holds exactly a source's bytes may be that
// source under another spelling of its name; it is never replaced. A file of
// the same length with other bytes, or with the same first bytes and another
// length, is no source: the report replaces it as usual.
TEST(Run, ReportPathHoldingASourcesBytesIsKept) {
    const std::string other_bytes = std::string(small_fixture.size() - 1, 'x') + "\n";
    struct Case {
        const char* name;
        std::string existing;  // what the report path holds before the run
        bool kept;
    };
    const Case cases[] = {
        {"the source's bytes", small_fixture, true},
        {"the same length, other bytes", other_bytes, false},
        {"the source's bytes and one more", small_fixture + "\n", false},
    };
    for (const auto& c : cases) {
        for (const bool folder_run : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (folder_run ? ", folder run" : ", single file"));
            test::TempDir dir;
            test::write_text(dir / "in" / "Doc.pub", small_fixture);
            test::write_text(dir / "report.json", c.existing);
            auto r = run(cli_for(folder_run ? dir / "in" : dir / "in" / "Doc.pub", dir / "report.json", dir / "out"));
            ASSERT_TRUE(r.ok()) << r.error().display_text();
            const fs::path report = c.kept ? dir / "report (2).json" : dir / "report.json";
            EXPECT_EQ(r->report_path, report);
            EXPECT_EQ(test::read_text(report).substr(0, 2), "{\n");
            if (c.kept) {
                EXPECT_EQ(test::read_text(dir / "report.json"), c.existing);
            }
            EXPECT_EQ(test::read_text(dir / "in" / "Doc.pub"), small_fixture);
        }
    }
}

// A file at the report path that holds exactly the bytes of one of this
// run's exports may be that export reached by another path (a second mount
// of its file system); it is never replaced. A file of the same length with
// other bytes, or with the same first bytes and another length, is no
// export: the report replaces it as usual.
TEST(Run, ReportPathHoldingAnExportsBytesIsKept) {
    test::TempDir reference;
    test::write_text(reference / "Doc.pub", small_fixture);
    ASSERT_TRUE(run(cli_for(reference / "Doc.pub", reference / "r.json", reference / "out")).ok());
    const std::string rtf = test::read_text(reference / "out" / "Doc.rtf");
    ASSERT_GT(rtf.size(), 1u);
    struct Case {
        const char* name;
        std::string existing;  // what the report path holds before the run
        bool kept;
    };
    const Case cases[] = {
        {"the RTF export's bytes", rtf, true},
        {"the same length, other bytes", std::string(rtf.size(), 'x'), false},
        {"the RTF export's bytes and one more", rtf + "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_text(dir / "Doc.pub", small_fixture);
        test::write_text(dir / "report.json", c.existing);
        auto r = run(cli_for(dir / "Doc.pub", dir / "report.json", dir / "out"));
        ASSERT_TRUE(r.ok()) << r.error().display_text();
        const fs::path report = c.kept ? dir / "report (2).json" : dir / "report.json";
        EXPECT_EQ(r->report_path, report);
        EXPECT_EQ(test::read_text(report).substr(0, 2), "{\n");
        if (c.kept) {
            EXPECT_TRUE(test::read_text(dir / "report.json") == c.existing);
        }
        EXPECT_TRUE(test::read_text(dir / "out" / "Doc.rtf") == rtf);
    }
}

// The digest after recovery needs the file once more. When it cannot be read
// then, `source_modified` can only say what the fingerprint saw, so a note
// gives the reason and says that whether the file changed is not known.
// The engine opens a source three times: the digest before, the recovery's
// read, the digest after.
TEST(Run, SourceUnreadableAfterRecoveryGetsANoteWithTheReason) {
    struct Case {
        const char* name;
        bool delete_during_recovery;  // else the opens after the recovery are refused
        std::string reason;
    };
    const Case cases[] = {
        {"deleted while the recovery read it", true, "No such file or directory (os error 2)"},
        {"unreadable after the recovery", false, "Operation not permitted (os error 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path source = dir / "a.pub";
        test::write_text(source, small_fixture);
        const std::string digest = test::sha256sum_of(source);
        Result<RunSummary, KorvaneError> r = fail(KorvaneError::failed("not run"));
        {
            test::OpenGate gate(source, test::OpenGate::Watch::File, [&](int n, const std::string&) {
                // The recovery's own open is let through with the file already
                // unlinked, so it still reads it; every later look finds nothing.
                if (n == 2 && c.delete_during_recovery) fs::remove(source);
                return c.delete_during_recovery || n <= 2;
            });
            if (!gate.ready()) GTEST_SKIP() << gate.why_not();
            r = run(cli_for(source, dir / "r.json", dir / "out"));
            // Once deleted the file has no name to open; refused, it is asked for again.
            EXPECT_GE(gate.opens(), c.delete_during_recovery ? 2 : 3);
        }
        ASSERT_TRUE(r.ok()) << r.error().display_text();
        EXPECT_EQ(r->recovered, 1u);
        const auto check = test::run_python(
            "import json, sys\n"
            "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
            "assert f['status'] == 'recovered', f\n"
            "assert f['source_sha256_before'] == sys.argv[2] and f['source_sha256_after'] is None, f\n"
            "assert f['source_modified'] is False, f\n"
            "assert f['integrity_notes'][-1] == 'The original file could not be read again after the recovery (' + "
            "sys.argv[3] + '), so whether it changed during the recovery is not known.', f['integrity_notes']\n",
            {(dir / "r.json").string(), digest, c.reason});
        EXPECT_EQ(check.exit_code, 0) << check.err;
    }
}

// A sync tool can rewrite a file and put its size and modification time
// back. The digest after the recovery still tells: `source_modified` is true,
// a note says what happened, and no text of the entry calls the original
// untouched. The bytes change just before the digest after is read
// (the third open), through a descriptor opened before the gate, so no open
// of the test's own is held.
TEST(Run, SourceChangedWithItsSizeAndTimesPutBackIsReportedModified) {
    struct Case {
        const char* name;
        std::function<test::ByteVec()> make;
        bool change;
        const char* status;
        const char* untouched_text;  // the text of the entry that says so when nothing changed
    };
    const Case cases[] = {
        {"fixture", [] { const std::string f = small_fixture; return test::ByteVec(f.begin(), f.end()); }, true,
         "recovered", nullptr},
        {"picture that could not be exported",
         [] { return test::picture_document(test::escher::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0x00,
                                                                          test::escher::stored_deflate({})})); },
         true, "recovered", "integrity_notes"},
        {"the same, unchanged",
         [] { return test::picture_document(test::escher::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0x00,
                                                                          test::escher::stored_deflate({})})); },
         false, "recovered", "integrity_notes"},
        {"nothing readable", [] { return test::read_file(test::data_path("pub2010-metadata.pub")); }, true,
         "unsupported", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path source = dir / "a.pub";
        test::write_file(source, c.make());
        const timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
        ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
        const std::string digest_before = test::sha256sum_of(source);
        const int fd = ::open(source.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        Result<RunSummary, KorvaneError> r = fail(KorvaneError::failed("not run"));
        {
            test::OpenGate gate(source, test::OpenGate::Watch::File, [&](int n, const std::string&) {
                if (n == 3 && c.change) {
                    // The last byte flipped, then the modification time put back.
                    struct stat st {};
                    std::uint8_t last = 0;
                    if (::fstat(fd, &st) != 0 || ::pread(fd, &last, 1, st.st_size - 1) != 1) ADD_FAILURE() << "read";
                    last = static_cast<std::uint8_t>(~last);
                    if (::pwrite(fd, &last, 1, st.st_size - 1) != 1) ADD_FAILURE() << "write";
                    const timespec back[2] = {{0, UTIME_OMIT}, times[1]};
                    if (::futimens(fd, back) != 0) ADD_FAILURE() << "futimens";
                }
                return true;
            });
            if (!gate.ready()) {
                ::close(fd);
                GTEST_SKIP() << gate.why_not();
            }
            r = run(cli_for(source, dir / "r.json", dir / "out"));
            EXPECT_EQ(gate.opens(), 3);
        }
        ::close(fd);
        ASSERT_TRUE(r.ok()) << r.error().display_text();
        EXPECT_EQ(r->sources_unverified, c.change ? 1u : 0u) << "the verdict's texts follow this count";
        const std::string digest_after = test::sha256sum_of(source);
        EXPECT_EQ(digest_after != digest_before, c.change);
        struct stat st {};
        ASSERT_EQ(::stat(source.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
        const auto check = test::run_python(
            "import json, sys\n"
            "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
            "changed = sys.argv[4] == 'changed'\n"
            "assert f['status'] == sys.argv[5], f\n"
            "assert f['source_sha256_before'] == sys.argv[2] and f['source_sha256_after'] == sys.argv[3], f\n"
            "assert f['source_modified'] is changed, f\n"
            "texts = f['integrity_notes'] + f['limitations'] + [f['error'] or '']\n"
            "note = ('The original file changed while it was being recovered: its SHA-256 digest after the recovery '\n"
            "        'differs from the one taken before. This program opens it for reading only, so something else '\n"
            "        'wrote to it; what is recovered here comes from the contents read in between.')\n"
            "if changed:\n"
            "    assert f['integrity_notes'][-1] == note, f['integrity_notes']\n"
            "    assert not any('untouched' in t or 'unchanged' in t for t in texts), texts\n"
            "else:\n"
            "    assert note not in texts, texts\n"
            "if sys.argv[6]:\n"
            "    kept = f['error'] if sys.argv[6] == 'error' else ' '.join(f[sys.argv[6]])\n"
            "    assert ('your original file is untouched' in kept) is not changed, kept\n"
            "    assert 'nothing was dropped quietly' in kept or 'Nothing was written' in kept, kept\n",
            {(dir / "r.json").string(), digest_before, digest_after, c.change ? "changed" : "same", c.status,
             c.untouched_text ? c.untouched_text : ""});
        EXPECT_EQ(check.exit_code, 0) << check.err;
    }
}

// The per-file boundary: an allocation that fails inside one file's
// recovery makes that file a failed entry that lists the exports written
// before it; every other exception is none of its business.
TEST(RecoverWithinMemory, AllocationFailuresBecomeAFailedFileWithItsExports) {
    struct Case {
        const char* name;
        void (*fail_with)();
        bool caught;
    };
    const Case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, true},
        {"length_error", [] { std::vector<std::uint8_t>().reserve(std::vector<std::uint8_t>().max_size() + 1); }, true},
        {"anything else", [] { throw std::runtime_error("not ours"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string text = "written";
        const Bytes bytes = as_bytes(text.data(), text.size());
        const auto recover = [&]() -> Result<RecoveredFile, KorvaneError> {
            std::vector<fs::path> written;
            if (!write_next_export(written, dir / "doc.pdf", bytes).ok()) ADD_FAILURE() << "pdf";
            if (!write_next_export(written, dir / "doc.rtf", bytes).ok()) ADD_FAILURE() << "rtf";
            c.fail_with();
            return fail(KorvaneError::failed("not reached"));
        };
        if (!c.caught) {
            EXPECT_THROW((void)detail::recover_within_memory(recover), std::runtime_error);
            continue;
        }
        const auto r = detail::recover_within_memory(recover);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, KorvaneError::Kind::Failed);
        EXPECT_TRUE(r.error().out_of_memory);
        EXPECT_FALSE(r.error().while_writing);
        EXPECT_EQ(r.error().display_text(), "there was not enough memory to recover this file");
        EXPECT_EQ(r.error().written_before, (std::vector<fs::path>{dir / "doc.pdf", dir / "doc.rtf"}));
    }
    // A recovery that ends normally is handed through as it is, and logs
    // nothing into the next one.
    test::TempDir dir;
    const auto ok = detail::recover_within_memory([&]() -> Result<RecoveredFile, KorvaneError> {
        RecoveredFile file;
        file.format = "kept";
        return file;
    });
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value().format, "kept");
    const auto after = detail::recover_within_memory([]() -> Result<RecoveredFile, KorvaneError> { throw std::bad_alloc(); });
    ASSERT_FALSE(after.ok());
    EXPECT_TRUE(after.error().written_before.empty());
}

// A real memory limit (ulimit -v) on the headless run of a folder: the middle
// document's picture needs more than 256 MiB to decode for the PDF, so it
// fails alone; the files before and after it are recovered, the report is
// written and the run ends with status 0.
TEST(Run, FileThatRunsOutOfMemoryFailsAloneAndTheRunGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
    test::TempDir dir;
    test::write_file(dir / "in" / "a.pub", document_with_pictures(1, 2000));
    // 8,191 x 8,191 pixels of one colour: 277 KB of PNG, 268 MB of image data.
    test::write_file(dir / "in" / "b.pub",
                     test::pub::container_of(test::pub::framed_pictures(test::pub::solid_rgba_png(8191, 8191), 1)).build());
    test::write_file(dir / "in" / "c.pub", document_with_pictures(2, 2000));
    const std::string gui = std::string(KORVANE_BINARY_DIR) + "/gui/korvane-gui";
    const auto r = test::run_command({"/bin/sh", "-c", "ulimit -v 196608 && exec \"$0\" \"$@\"", gui, "--korvane-run",
                                      "--input", (dir / "in").string(), "--report", (dir / "r.json").string(),
                                      "--export-dir", (dir / "out").string(), "--extract-text"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto check = test::run_python(
        "import json, os, sys\n"
        "files = json.load(open(sys.argv[1], encoding='utf-8'))['files']\n"
        "out = sys.argv[2]\n"
        "assert [f['status'] for f in files] == ['recovered', 'failed', 'recovered'], files\n"
        "b = files[1]\n"
        "assert b['error'] == 'there was not enough memory to recover this file', b\n"
        "assert b['export_paths'] == [], b\n"
        "assert b['integrity_notes'] == [\n"
        "    'There was not enough memory to recover this file, so its recovery stopped part way; the memory it had '\n"
        "    'taken was given back before the next file.',\n"
        "    '0 export file(s) were written in full before that and are listed with this file; the remaining exports '\n"
        "    'were not written.',\n"
        "    'Original source file was opened read-only.'], b['integrity_notes']\n"
        "assert b['limitations'] == ['The recovery did not complete for this file: it needed more memory than this '\n"
        "    'program could get. With more memory available to it, it may complete.'], b['limitations']\n"
        "assert b['source_sha256_before'] == b['source_sha256_after'] is not None and not b['source_modified'], b\n"
        "listed = sorted(p for f in files for p in f['export_paths'])\n"
        "on_disk = sorted(os.path.join(out, n) for n in os.listdir(out))\n"
        "assert listed == on_disk, (listed, on_disk)\n"
        "assert [os.path.basename(p) for p in files[2]['export_paths']] == ['c.pdf', 'c.rtf', 'c.docx', 'c.txt',\n"
        "    'c-img01.png', 'c-img02.png'], files[2]\n",
        {(dir / "r.json").string(), (dir / "out").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

TEST(RecoverFileInner, FifoIsRefusedWithoutHanging) {
    test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "swapped.pub").c_str(), 0600), 0);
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
    const timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const auto before = file_fingerprint(file);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->len, 3u);
    ASSERT_TRUE(before->modified.has_value());
    EXPECT_EQ(before->modified->seconds, 1700000000);
    EXPECT_EQ(before->modified->nanoseconds, 123456789u);
    const timespec later[2] = {{1000, 0}, {1700000000, 123456790}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    EXPECT_NE(file_fingerprint(file), before) << "one nanosecond is a change";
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
    const off_t cap = 512 * 1024 * 1024;
    for (const auto& [name, size] : {std::pair{"exact.pub", cap}, std::pair{"over.pub", cap + 1}}) {
        const int fd = ::open((in / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        ::close(fd);
    }
    const timespec times[2] = {{1000, 0}, {1600000000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, (in / "over.pub").c_str(), times, 0), 0);
    auto r = run(cli_for(in, dir / "r.json", dir / "out"));
    ASSERT_TRUE(r.ok()) << r.error().display_text();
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
    struct stat st {};
    ASSERT_EQ(stat((in / "over.pub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 5);
    EXPECT_EQ(st.st_size, cap + 1);
}

}  // namespace
}  // namespace korvane
