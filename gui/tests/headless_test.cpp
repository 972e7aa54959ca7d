// The headless command line, run as the real executable: flag grammar, exit
// statuses and the exact text on standard error (standard output stays empty).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/open_gate.hpp"
#include "support/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

const std::string binary = KORVANE_BINARY_DIR "/gui/korvane-gui";
const std::string usage =
    "usage: korvane-gui --korvane-run --input <path> --report <path> --export-dir <path> [--extract-text] [--preview]\n";
// AddressSanitizer maps far more memory than the data-size limits below allow
// (g++ says so with a macro, clang with a feature test).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif
#if defined(__OPTIMIZE__)
constexpr bool optimised = true;
#else
constexpr bool optimised = false;
#endif

const std::string good_fixture = "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 1\npage 210 297\ntextframe 1 2 3 4 Hi\n";

TEST(Headless, CommandLineTable) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    test::write_text(dir / "good.pub", good_fixture);
    test::write_text(dir / "mixed" / "a-good.pub", good_fixture);
    test::write_text(dir / "mixed" / "b-short.pub", "KORV");
    test::write_text(dir / "mixed" / "c-short.pub", "x");
    test::write_text(dir / "failed" / "short.pub", "KORV");
    test::write_text(dir / "failed" / "other.pub", "not a fixture at all\n");
    test::write_text(dir / "unsupported" / "other.pub", "not a fixture at all\n");
    test::write_text(dir / "unsupported" / "old.pub", "KORVANE_SYNTHETIC_V1\npub_version: 5\n");
    // The compound-file signature and then nothing of the header.
    test::write_text(dir / "truncated.pub", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "cut here");
    // Every name the RTF export could take is taken: the export fails.
    test::take_every_export_name(dir / "full", "good", "rtf");
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "report-folder");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);

    const std::string r = d + "/r.json", o = d + "/out";
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after the binary's own path
        int status;
        std::string err;
        bool report_written;
    };
    const Case cases[] = {
        {"run flag alone", {"--korvane-run"}, 2, usage, false},
        {"trailing value flag empties the value",
         {"--korvane-run", "--input", d + "/good.pub", "--report", r, "--export-dir", o, "--input"}, 2, usage, false},
        {"value flag swallows the next flag", {"--korvane-run", "--input", "--report", r, "--export-dir", o}, 2, usage,
         false},
        {"equals form is not a flag", {"--korvane-run", "--input=" + d + "/good.pub", "--report", r, "--export-dir", o},
         2, usage, false},
        {"recovered", {"--korvane-run", "--input", d + "/good.pub", "--report", r, "--export-dir", o}, 0, "", true},
        {"run flag anywhere, switches repeated",
         {"--preview", "--input", d + "/good.pub", "--korvane-run", "--report", r, "--export-dir", o, "--preview",
          "--extract-text", "--extract-text"},
         0, "", true},
        {"last input wins",
         {"--korvane-run", "--input", d + "/nope.pub", "--input", d + "/good.pub", "--report", r, "--export-dir", o}, 0,
         "", true},
        {"one recovered, two failed", {"--korvane-run", "--input", d + "/mixed", "--report", r, "--export-dir", o}, 0, "",
         true},
        {"no files",
         {"--korvane-run", "--input", d + "/empty", "--report", r, "--export-dir", o},
         3,
         "error: there were no files to work on, so nothing was written. Check the folder you picked actually holds "
         ".pub files.\n",
         true},
        {"files that failed while being read",
         {"--korvane-run", "--input", d + "/failed", "--report", r, "--export-dir", o},
         3,
         "error: nothing could be recovered: none of the files could be read as Publisher documents in this release. "
         "Nothing was written, and your original file is unchanged. The report saved beside the export says what "
         "happened to each file.\n",
         true},
        {"a truncated document",
         {"--korvane-run", "--input", d + "/truncated.pub", "--report", r, "--export-dir", o},
         3,
         "error: nothing could be recovered: none of the files could be read as Publisher documents in this release. "
         "Nothing was written, and your original file is unchanged. The report saved beside the export says what "
         "happened to each file.\n",
         true},
        {"an export that could not be written",
         {"--korvane-run", "--input", d + "/good.pub", "--report", r, "--export-dir", d + "/full"},
         3,
         "error: none of your files could be saved in full, so the export did not complete. If you chose a USB stick, "
         "a network drive or a protected folder, it may be read-only, or the disk may be full: please try a folder on "
         "your own computer's drive. Your original file is unchanged.\n",
         true},
        {"report path is a folder",
         {"--korvane-run", "--input", d + "/good.pub", "--report", d + "/report-folder", "--export-dir", d + "/never"},
         1,
         "error: " + d + "/report-folder: Is a directory (os error 21)\n",
         false},
        {"unsupported files",
         {"--korvane-run", "--input", d + "/unsupported", "--report", r, "--export-dir", o},
         3,
         "error: nothing could be recovered: none of the files could be read as Publisher documents in this release. "
         "Nothing was written, and your original file is unchanged. The report saved beside the export says what "
         "happened to each file.\n",
         true},
        {"missing input",
         {"--korvane-run", "--input", d + "/nope.pub", "--report", r, "--export-dir", o},
         1,
         "error: " + d + "/nope.pub: No such file or directory (os error 2)\n",
         false},
        {"empty input value",
         {"--korvane-run", "--input", "", "--report", r, "--export-dir", o},
         1,
         "error: : No such file or directory (os error 2)\n",
         false},
        {"pipe input",
         {"--korvane-run", "--input", d + "/pipe", "--report", r, "--export-dir", o},
         1,
         "error: " + d + "/pipe is neither a file nor a directory\n",
         false},
        {"report is the source",
         {"--korvane-run", "--input", d + "/good.pub", "--report", d + "/good.pub", "--export-dir", o},
         1,
         "error: " + d +
             "/good.pub is one of the files being recovered; choose another report path so the original is not "
             "overwritten\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(r);
        std::vector<std::string> argv{binary};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = test::run_command(argv);
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(fs::exists(r), c.report_written);
    }
    EXPECT_EQ(test::read_text(dir / "good.pub"), good_fixture);
    EXPECT_FALSE(fs::exists(dir / "never")) << "a report that cannot be written stops the run before any export";
}

TEST(Headless, PreviewWritesNoExports) {
    test::TempDir dir;
    test::write_text(dir / "good.pub", good_fixture);
    const auto result = test::run_command({binary, "--korvane-run", "--preview", "--input", (dir / "good.pub").string(),
                                           "--report", (dir / "r.json").string(), "--export-dir",
                                           (dir / "out").string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(fs::is_directory(dir / "out"));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Three runs into one folder: nothing is replaced, each run numbers its names.
TEST(Headless, CollisionNamesAcrossThreeRuns) {
    test::TempDir dir;
    test::write_text(dir / "Flyer.v2.pub", good_fixture);
    for (int i = 0; i < 3; ++i) {
        const auto result = test::run_command({binary, "--korvane-run", "--extract-text", "--input",
                                               (dir / "Flyer.v2.pub").string(), "--report", (dir / "r.json").string(),
                                               "--export-dir", (dir / "out").string()});
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Flyer.v2 (2).pdf", "Flyer.v2 (2).rtf", "Flyer.v2 (2).txt",
                                               "Flyer.v2 (3).pdf", "Flyer.v2 (3).rtf", "Flyer.v2 (3).txt",
                                               "Flyer.v2.pdf", "Flyer.v2.rtf", "Flyer.v2.txt"}));
    const std::string report = test::read_text(dir / "r.json");
    EXPECT_NE(report.find("\"export_paths\": [\"" + (dir / "out" / "Flyer.v2 (3).pdf").string()), std::string::npos)
        << report;
}

// A file over the cap is refused from its length, before it is read: under a
// data limit far below 512 MiB the run still ends normally (status 3, the
// refusal in the report), with both digests taken over the whole file.
TEST(Headless, FileOverTheCapIsRefusedWithoutBeingRead) {
    if (address_sanitizer || !optimised) {
        GTEST_SKIP() << "needs an optimised build without AddressSanitizer (it hashes 1 GiB under a memory limit)";
    }
    test::TempDir dir;
    test::write_text(dir / "over.pub", "");
    ASSERT_EQ(truncate((dir / "over.pub").c_str(), 512 * 1024 * 1024 + 1), 0);  // sparse
    const auto result = test::run_command({"prlimit", "--data=209715200", binary, "--korvane-run", "--input",
                                           (dir / "over.pub").string(), "--report", (dir / "r.json").string(),
                                           "--export-dir", (dir / "out").string()});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.err,
              "error: nothing could be recovered: the file exceeds the 512 MiB input cap. Nothing was written, and "
              "your original file is unchanged. The report saved beside the export says what happened to each file.\n");
    // 512 MiB of zeros and one byte more, by sha256sum.
    const auto check = test::run_python(
        "import json, sys\n"
        "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
        "assert f['status'] == 'failed' and f['error'] == 'file exceeds the 512 MiB input cap', f\n"
        "assert f['source_sha256_before'] == f['source_sha256_after'] == "
        "'7c40fe5ce847740d0f0d0cdde3949d6585804cdec3ae61a15b923165699c8137', f\n",
        {(dir / "r.json").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

// An allocation refused inside one file's recovery (here reading a 256 MiB
// compound file under a 200 MB data-size limit) does not escape the engine:
// the file fails alone with its own error, the report is written, and the
// run ends with the status of a run that recovered nothing.
TEST(Headless, SourceTooLargeForTheMemoryAllowedFailsAlone) {
    if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer maps far more memory than the limit allows";
    test::TempDir dir;
    {
        // The compound-file signature, so that the file must be read whole.
        test::write_text(dir / "big.pub", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
        ASSERT_EQ(truncate((dir / "big.pub").c_str(), 256 * 1024 * 1024), 0);
    }
    const auto result = test::run_command({"prlimit", "--data=209715200", binary, "--korvane-run", "--input",
                                           (dir / "big.pub").string(), "--report", (dir / "r.json").string(),
                                           "--export-dir", (dir / "out").string()});
    EXPECT_EQ(result.exit_code, 3) << result.err;
    EXPECT_EQ(result.out, "");
    const auto check = test::run_python(
        "import json, sys\n"
        "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
        "assert f['status'] == 'failed' and f['error'] == 'there was not enough memory to recover this file', f\n"
        "assert f['export_paths'] == [] and f['source_sha256_before'] == f['source_sha256_after'], f\n",
        {(dir / "r.json").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

// A file that begins as neither a compound file nor a fixture is refused from
// its first bytes and never read whole: 256 MiB of other bytes under a 200 MB
// data-size limit get the refusal of an unknown container, not a lack of
// memory, and both digests still cover the whole file.
TEST(Headless, FileOfAnotherKindIsRefusedFromItsStartNotReadWhole) {
    if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer maps far more memory than the limit allows";
    test::TempDir dir;
    test::write_text(dir / "photo.pub", "\x89PNG\r\n\x1a\n and more than twenty bytes");
    ASSERT_EQ(truncate((dir / "photo.pub").c_str(), 256 * 1024 * 1024), 0);
    const auto result = test::run_command({"prlimit", "--data=209715200", binary, "--korvane-run", "--input",
                                           (dir / "photo.pub").string(), "--report", (dir / "r.json").string(),
                                           "--export-dir", (dir / "out").string()});
    EXPECT_EQ(result.exit_code, 3) << result.err;
    const auto check = test::run_python(
        "import hashlib, json, sys\n"
        "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
        "assert f['status'] == 'unsupported', f\n"
        "assert f['error'] == 'unrecognized container: neither an OLE2/CFB .pub nor a Korvane fixture', f\n"
        "digest = hashlib.sha256(open(sys.argv[2], 'rb').read()).hexdigest()\n"
        "assert f['source_sha256_before'] == f['source_sha256_after'] == digest, (f, digest)\n",
        {(dir / "r.json").string(), (dir / "photo.pub").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

// A folder of a document whose memory runs out after its PDF is written
// (its RTF, from 50 MB of text, does not fit under a 200 MiB data-size
// limit; the one-page summary PDF does) and of a file that is no document:
// nothing is recovered, so the run ends with status 3, and its line names
// memory, calls only the other file unreadable and does not say that
// nothing was written, while the PDF is on disk and listed in the report.
TEST(Headless, NothingRecoveredWhileAnExportIsOnDiskSaysMemoryAndNotNothingWritten) {
    if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer maps far more memory than the limit allows";
    test::TempDir dir;
    std::string text = "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 1\npage 210 297\ntextframe 1 2 3 4";
    text.reserve(text.size() + 50'000'001);
    for (int i = 0; i < 10'000'000; ++i) text += " word";
    test::write_text(dir / "in" / "long.pub", text + "\n");
    test::write_text(dir / "in" / "notes.pub", "x");
    const std::string out = (dir / "out").string();
    const auto result = test::run_command({"prlimit", "--data=209715200", binary, "--korvane-run", "--input",
                                           (dir / "in").string(), "--report", (dir / "r.json").string(),
                                           "--export-dir", out});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.err,
              "error: nothing could be recovered: there was not enough memory to recover 1 of the 2 files, and the "
              "others could not be read as Publisher documents in this release. Close other programs or recover "
              "fewer files at once, then try again. Your original file is unchanged. The report saved beside the "
              "export says what happened to each file.\n");
    const auto check = test::run_python(
        "import json, os, sys\n"
        "files = json.load(open(sys.argv[1], encoding='utf-8'))['files']\n"
        "assert [f['status'] for f in files] == ['failed', 'failed'], files\n"
        "assert files[0]['error'] == 'there was not enough memory to recover this file', files[0]\n"
        "assert files[0]['export_paths'] == [os.path.join(sys.argv[2], 'long.pdf')], files[0]\n"
        "assert files[1]['error'] == 'file is too short to be a supported Publisher document or fixture', files[1]\n"
        "assert os.listdir(sys.argv[2]) == ['long.pdf'], os.listdir(sys.argv[2])\n",
        {(dir / "r.json").string(), out});
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// After a run whose report was spelled as one of its exports on a stick:
// every export in `stick_out` holds what the same run wrote into `disk_out`
// on an ordinary disk, the report went to `went` beside them, and it lists
// exactly those exports.
void expect_exports_kept_beside_report(const fs::path& stick_out, const fs::path& disk_out, const std::string& went) {
    std::vector<std::string> expected = names_in(disk_out);
    for (const auto& name : expected) {
        EXPECT_TRUE(test::read_text(stick_out / name) == test::read_text(disk_out / name))
            << name << " does not hold what the run exported";
    }
    expected.push_back(went);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(stick_out), expected);
    const auto check = test::run_python(
        "import json, os, sys\n"
        "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
        "assert f['status'] == 'recovered', f\n"
        "listed = sorted(os.path.basename(p) for p in f['export_paths'])\n"
        "assert listed == sorted(os.listdir(sys.argv[2])), listed\n",
        {(stick_out / went).string(), disk_out.string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

// Memory that runs out while the report is built, after every file was
// recovered: the run ends with status 1 and a line that says the report
// could not be built and how many exports are on disk in which folder; it
// never says that nothing was written. 2,000 documents, each named with 200
// control characters, which the report writes as six bytes each
// ("\u0001"): all the entries fit in 14 MiB of data, the 10 MB report text
// beside them does not (every file completes from about 8 MiB on, and the
// report fits from about 22 MiB on).
// 2,000 documents named with 200 control characters each, which the report
// writes as six bytes each ("\u0001"): a report text far larger than the
// entries it is built from.
void write_documents_with_escaped_names(const fs::path& folder) {
    for (int i = 0; i < 2000; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "-%04d", i);
        test::write_text(folder / (std::string(200, '\x01') + number + ".pub"), good_fixture);
    }
}

TEST(Headless, MemoryThatRunsOutWhileTheReportIsBuiltIsToldWithTheExportsOnDisk) {
    if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer maps far more memory than the limit allows";
    test::TempDir dir;
    write_documents_with_escaped_names(dir / "in");
    const std::string out = (dir / "out").string();
    const auto result = test::run_command({"prlimit", "--data=" + std::to_string(14 * 1024 * 1024), binary,
                                           "--korvane-run", "--input", (dir / "in").string(), "--report",
                                           (dir / "r.json").string(), "--export-dir", out});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.err, "error: there was not enough memory to build the recovery report, so it was not written; " +
                              std::to_string(names_in(dir / "out").size()) + " export file(s) were written into " + out +
                              " before that\n");
    EXPECT_EQ(names_in(dir / "out").size(), 4000u) << "every document's PDF and RTF are complete";
    EXPECT_EQ(result.err.find("nothing was written"), std::string::npos);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"})) << "no report, no temporary report";
}

// A report path that names a device node, a pipe or a socket, itself or
// through a link, is refused before anything is written: the report's move
// would put a regular file in its place (/dev/null made a file). The path is
// never opened, so a pipe without a writer holds nothing up, and each is
// still what it was afterwards. Making a device node needs root; without it
// that part is skipped.
TEST(Headless, ReportPathThatIsNotARegularFileIsRefusedAndKept) {
    test::TempDir dir;
    test::write_text(dir / "in.pub", good_fixture);
    const bool root = geteuid() == 0 && mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink(dir / "pipe", dir / "link-to-pipe");
    if (root) fs::create_symlink(dir / "null", dir / "link-to-null");
    const std::vector<std::string> made = names_in(dir.path());

    struct Case {
        std::string name;
        mode_t type;  // of what the name leads to
    };
    std::vector<Case> cases = {{"pipe", S_IFIFO}, {"socket", S_IFSOCK}, {"link-to-pipe", S_IFIFO}};
    if (root) {
        cases.push_back({"null", S_IFCHR});
        cases.push_back({"link-to-null", S_IFCHR});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = (dir / c.name).string();
        const auto result = test::run_command({binary, "--korvane-run", "--input", (dir / "in.pub").string(),
                                               "--report", report, "--export-dir", (dir / "out").string()});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "error: " + report +
                                  " is not a regular file (it may be a device, a pipe or a socket), and the report "
                                  "replaces only a regular file; choose another report path\n");
        struct stat st {};
        ASSERT_EQ(stat(report.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        if (c.type == S_IFCHR) {
            EXPECT_EQ(st.st_rdev, makedev(1, 3));
        }
        EXPECT_EQ(names_in(dir.path()), made) << "no export folder, no temporary report";
    }
    close(listener);
    if (!root) GTEST_SKIP() << "a device node needs root to be made (mknod); the pipe and the socket were checked";
}

// A report path that ends in "/" or "/." names a folder, never a file: the
// run is refused at the start, before a single export of a folder of real
// documents is written, and nothing is made for it.
TEST(Headless, ReportPathThatNamesAFolderIsRefusedBeforeAnyExport) {
    test::TempDir dir;
    const std::string input = test::data_path("pub97-test.pub").parent_path().string();
    const std::string d = dir.path().string();
    for (const std::string& report : {d + "/reports/", d + "/r.json/."}) {
        SCOPED_TRACE(report);
        const auto result = test::run_command(
            {binary, "--korvane-run", "--input", input, "--report", report, "--export-dir", d + "/out"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "error: " + report + ": Is a directory (os error 21)\n");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{}) << "no export folder, no report, no temporary";
    }
}

// The report path /dev/stdout with standard output sent to a file, as root:
// the link leads through /proc to an open descriptor, and the report's move
// would put a regular file in the link's place (every later program writing
// to /dev/stdout would write into it). Such a path is refused at the start
// with a line that says what to use instead, and so is a report whose
// temporary file would be made in /dev itself; a file system mounted below
// /dev (/dev/shm) takes the report like any folder. Each run has a private
// mount namespace with a tmpfs /dev of its own, listed after the run.
TEST(Headless, ReportThroughADescriptorOrIntoDevIsRefusedAndDevIsKept) {
    const std::vector<std::string> unshare =
        geteuid() == 0 ? std::vector<std::string>{"unshare", "-m"} : std::vector<std::string>{"unshare", "-Urm"};
    if (!test::have_program("unshare")) GTEST_SKIP() << "unshare (util-linux) is not installed";
    {
        std::vector<std::string> probe = unshare;
        probe.push_back("true");
        if (const auto tried = test::run_command(probe); tried.exit_code != 0) {
            GTEST_SKIP() << "no private mount namespace here: " << tried.err;
        }
    }
    test::TempDir dir;
    test::write_text(dir / "in.pub", good_fixture);
    // $1 the program, $2 the input, $3 the report path, $4 the export folder,
    // $5 the file standard output goes to. Status 77: /dev could not be made.
    const std::string script =
        "mount -t tmpfs korvane-dev /dev || exit 77\n"
        "mkdir /dev/shm && mount -t tmpfs korvane-shm /dev/shm || exit 77\n"
        "ln -s /proc/self/fd/1 /dev/stdout && ln -s /proc/self/fd /dev/fd || exit 77\n"
        "\"$1\" --korvane-run --input \"$2\" --report \"$3\" --export-dir \"$4\" > \"$5\"\n"
        "status=$?\n"
        "find /dev -printf '%p %y %l\\n' | LC_ALL=C sort\n"
        "exit $status\n";
    const std::string made_dev = "/dev d \n/dev/fd l /proc/self/fd\n/dev/shm d \n/dev/stdout l /proc/self/fd/1\n";
    const auto through_proc = [](const std::string& report) {
        return "error: " + report +
               " leads through /proc to an open file descriptor (such as standard output), which the report never "
               "replaces; give the report a file path of its own instead, such as report.json\n";
    };
    const auto in_dev = [](const std::string& report) {
        return "error: " + report +
               " is in the device folder /dev, where the report is never written; choose a report path in an "
               "ordinary folder\n";
    };
    struct Case {
        std::string report;
        int status;
        std::string err;
        std::string dev_after;
    };
    const Case cases[] = {
        {"/dev/stdout", 1, through_proc("/dev/stdout"), made_dev},
        {"/dev/fd/1", 1, through_proc("/dev/fd/1"), made_dev},
        {"/dev/r.json", 1, in_dev("/dev/r.json"), made_dev},
        {"/dev/new/r.json", 1, in_dev("/dev/new/r.json"), made_dev},
        {"/dev/shm/r.json", 0, "",
         "/dev d \n/dev/fd l /proc/self/fd\n/dev/shm d \n/dev/shm/r.json f \n/dev/stdout l /proc/self/fd/1\n"},
    };
    const fs::path out = dir / "out", standard_output = dir / "stdout";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        fs::remove_all(out);
        std::vector<std::string> argv = unshare;
        argv.insert(argv.end(), {"sh", "-c", script, "sh", binary, (dir / "in.pub").string(), c.report, out.string(),
                                 standard_output.string()});
        const auto result = test::run_command(argv);
        if (result.exit_code == 77) GTEST_SKIP() << "a tmpfs cannot be mounted on /dev here: " << result.err;
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, c.dev_after);
        EXPECT_EQ(test::read_text(standard_output), "") << "standard output is never written";
        EXPECT_EQ(fs::exists(out), c.status == 0) << "a refused run writes no export";
    }
}

// Address-space limits swept across the point where a run of 2,000
// documents first gets its whole report on disk (found by halving), from
// 1 MiB below it to 8 MiB above it: the report's text is more than the
// memory left once it is written, so nothing may copy it then (the summary
// that holds it is moved out of the engine, never copied). Every run either
// has its whole report on disk, ends with status 0 and says nothing, or has
// none and says that the report was not written; no run with its report on
// disk ends with status 101 or says that no report was written. Preview
// runs, which export nothing from these documents, keep each run cheap.
TEST(Headless, MemoryLimitsAroundTheWrittenReportNeverDenyIt) {
    if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer maps far more memory than the limit allows";
    test::TempDir dir;
    write_documents_with_escaped_names(dir / "in");
    const fs::path report = dir / "r.json";
    struct Run {
        test::CommandResult result;
        bool report_on_disk = false;
    };
    const auto run_under = [&](std::uint64_t limit_kib) {
        fs::remove_all(dir / "out");
        fs::remove(report);
        std::vector<std::string> argv = {binary, "--korvane-run", "--preview", "--input", (dir / "in").string(),
                                         "--report", report.string(), "--export-dir", (dir / "out").string()};
        if (limit_kib > 0) argv.insert(argv.begin(), {"prlimit", "--as=" + std::to_string(limit_kib * 1024)});
        Run run;
        run.result = test::run_command(argv);
        run.report_on_disk = fs::exists(report);
        return run;
    };
    const auto whole = run_under(0);
    ASSERT_EQ(whole.result.exit_code, 0) << whole.result.err;
    const auto whole_size = fs::file_size(report);

    std::uint64_t without = 8 * 1024, with = 256 * 1024;  // KiB
    ASSERT_FALSE(run_under(without).report_on_disk);
    ASSERT_TRUE(run_under(with).report_on_disk);
    while (with - without > 256) {
        const std::uint64_t middle = (without + with) / 2;
        (run_under(middle).report_on_disk ? with : without) = middle;
    }
    for (std::uint64_t limit = with - 1024; limit <= with + 8 * 1024; limit += 512) {
        SCOPED_TRACE("address space " + std::to_string(limit) + " KiB");
        const Run run = run_under(limit);
        EXPECT_EQ(run.result.err.find("no report was written"), std::string::npos) << run.result.err;
        if (run.report_on_disk) {
            EXPECT_EQ(fs::file_size(report), whole_size);
            EXPECT_EQ(run.result.exit_code, 0);
            EXPECT_EQ(run.result.err, "");
        } else {
            EXPECT_EQ(run.result.exit_code, 1);
            EXPECT_EQ(run.result.err.rfind("error: there was not enough memory to build the recovery report, so it "
                                           "was not written; ",
                                           0),
                      0u)
                << run.result.err;
        }
        for (const auto& name : names_in(dir.path())) EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
    }
}

// A disk that fills midway through a folder of 12 documents, each exporting
// a PDF and an RTF of one page each: the first two documents fit, the other
// ten cannot be written in full. The run recovered files, so it ends with
// status 0, and one line says how many could not be written and where the
// report is. With the report on the same full disk, the run fails and the
// message names the report, not its temporary file.
TEST(Headless, FullDiskIsToldAtStatusZeroAndTheReportFailureNamesTheReport) {
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    test::TempDir dir;
    for (int i = 1; i <= 12; ++i) test::write_text(dir / "in" / ("f" + std::to_string(100 + i) + ".pub"), good_fixture);
    {
        SCOPED_TRACE("report elsewhere");
        test::SmallFileSystem disk(4 * page);
        if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
        const auto result = test::run_command({binary, "--korvane-run", "--input", (dir / "in").string(), "--report",
                                               (dir / "r.json").string(), "--export-dir", (disk / "out").string()});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "warning: the exports of 10 of 12 files could not be written in full (the disk may be "
                              "full, or the folder read-only); the report at " +
                                  (dir / "r.json").string() + " says which files and why.\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(names_in(disk / "out"), (std::vector<std::string>{"f101.pdf", "f101.rtf", "f102.pdf", "f102.rtf"}));
        const auto check = test::run_python(
            "import json, sys\n"
            "files = json.load(open(sys.argv[1], encoding='utf-8'))['files']\n"
            "assert [f['status'] for f in files] == ['recovered'] * 2 + ['failed'] * 10, files\n"
            "assert all(f['error'].endswith('No space left on device (os error 28)') for f in files[2:]), files\n",
            {(dir / "r.json").string()});
        EXPECT_EQ(check.exit_code, 0) << check.err;
    }
    {
        SCOPED_TRACE("report on the full disk");
        test::SmallFileSystem disk(4 * page);
        ASSERT_TRUE(disk.mounted()) << disk.why_not();
        const auto result = test::run_command({binary, "--korvane-run", "--input", (dir / "in").string(), "--report",
                                               (disk / "r.json").string(), "--export-dir", (disk / "out").string()});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "error: " + (disk / "r.json").string() + ": No space left on device (os error 28)\n");
        EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{"out"}) << "no temporary report file remains";
        EXPECT_EQ(names_in(disk / "out").size(), 4u);
    }
}

// A program that may live in an sbin folder outside a user's PATH.
std::string find_tool(const std::string& name) {
    if (test::have_program(name)) return name;
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        if (access((folder + name).c_str(), X_OK) == 0) return folder + name;
    }
    return {};
}

// Starts `argv` with its standard streams on /dev/null and SIGINT, SIGTERM
// and SIGHUP at their default actions (whatever the test runner ignores);
// the process id, or -1.
pid_t spawn_quietly(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A FAT or exFAT file system image mounted through FUSE, as a USB stick is
// on a desktop: FAT through fusefat, which refuses the no-replace rename
// (EINVAL) and hard links (EPERM); exFAT through exfat-fuse on a loop device
// (mount's "-o loop", released again when the file system is unmounted).
// Both compare names ignoring letter case and give each spelling of a name
// its own inode number. `why_not()` says why it could not be mounted.
class FuseStick {
public:
    enum class Kind { Fat, Exfat };

    explicit FuseStick(Kind kind) : kind_(kind) {
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            why_not_ = "/dev/fuse is absent or cannot be opened";
            return;
        }
        const bool fat = kind == Kind::Fat;
        const std::string mkfs = find_tool(fat ? "mkfs.vfat" : "mkfs.exfat");
        driver_ = find_tool(fat ? "fusefat" : "mount.exfat-fuse");
        if (mkfs.empty() || driver_.empty()) {
            why_not_ = fat ? "mkfs.vfat (dosfstools) or fusefat is not installed"
                           : "mkfs.exfat (exfatprogs) or mount.exfat-fuse (exfat-fuse) is not installed";
            return;
        }
        fs::create_directory(path());
        test::write_text(image(), "");
        fs::resize_file(image(), 32 * 1024 * 1024);
        if (const auto made = test::run_command({mkfs, image().string()}); made.exit_code != 0) {
            why_not_ = mkfs + " failed: " + made.err;
            return;
        }
        mount();
    }
    ~FuseStick() {
        if (mounted_) umount2(path().c_str(), MNT_DETACH);
    }
    FuseStick(const FuseStick&) = delete;
    FuseStick& operator=(const FuseStick&) = delete;
    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& why_not() const { return why_not_; }
    [[nodiscard]] fs::path path() const { return dir_ / "stick"; }
    [[nodiscard]] fs::path operator/(const std::string& name) const { return path() / name; }

    // Unmounts (the driver writes everything out before the call returns)
    // and mounts the image again, so that what is read next comes from the
    // image.
    [[nodiscard]] bool remount() {
        if (!mounted_ || umount2(path().c_str(), 0) != 0) return false;
        mounted_ = false;
        mount();
        return mounted_;
    }

private:
    [[nodiscard]] fs::path image() const { return dir_ / "stick.img"; }

    void mount() {
        const bool fat = kind_ == Kind::Fat;
        const std::vector<std::string> argv =
            fat ? std::vector<std::string>{driver_, "-o", "rw+", image().string(), path().string()}
                : std::vector<std::string>{find_tool("mount"), "-t", "exfat-fuse", "-o", "loop", image().string(),
                                           path().string()};
        const pid_t pid = argv[0].empty() ? -1 : spawn_quietly(argv);
        const int status = pid > 0 ? wait_for(pid) : -1;
        struct statfs st {};
        constexpr long fuse_super_magic = 0x65735546;  // fuse and fuseblk alike
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || statfs(path().c_str(), &st) != 0 ||
            st.f_type != fuse_super_magic) {
            why_not_ = fat ? "mounting a FAT image with fusefat failed on this machine"
                           : "mounting an exFAT image with exfat-fuse on a loop device failed on this machine";
            return;
        }
        mounted_ = true;
    }

    Kind kind_;
    test::TempDir dir_;
    std::string driver_;
    bool mounted_ = false;
    std::string why_not_;
};

// Exports onto a real FAT stick: every file lands, a second run numbers its
// names beside the first, the report is replaced, nothing is left over.
TEST(Headless, ExportsLandOnAFatStickThroughFuse) {
    FuseStick stick(FuseStick::Kind::Fat);
    if (!stick.mounted()) GTEST_SKIP() << stick.why_not();
    test::TempDir dir;
    test::write_text(dir / "Flyer.pub", good_fixture);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const auto result =
            test::run_command({binary, "--korvane-run", "--extract-text", "--input", (dir / "Flyer.pub").string(),
                               "--report", (stick / "r.json").string(), "--export-dir", (stick / "out").string()});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(names_in(stick / "out"), (std::vector<std::string>{"Flyer (2).pdf", "Flyer (2).rtf", "Flyer (2).txt",
                                                                 "Flyer.pdf", "Flyer.rtf", "Flyer.txt"}));
    EXPECT_EQ(names_in(stick.path()), (std::vector<std::string>{"out", "r.json"}));
    EXPECT_EQ(test::read_text(stick / "out" / "Flyer.pdf"), test::read_text(stick / "out" / "Flyer (2).pdf"));
    const auto check = test::run_python(
        "import json, sys\n"
        "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
        "assert f['status'] == 'recovered', f\n"
        "assert f['export_paths'] == [sys.argv[2] + '/Flyer (2).' + e for e in ('pdf', 'rtf', 'txt')], f\n",
        {(stick / "r.json").string(), (stick / "out").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

// A run whose report path names one of its sources is refused before anything
// is written: status 1, the line that says so, and no export folder.
void expect_refused_as_a_source(const std::string& input, const std::string& report, const fs::path& export_dir) {
    const auto result = test::run_command(
        {binary, "--korvane-run", "--input", input, "--report", report, "--export-dir", export_dir.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "error: " + report +
                              " is one of the files being recovered; choose another report path so the original "
                              "is not overwritten\n");
    EXPECT_FALSE(fs::exists(export_dir));
}

// On a FAT stick through FUSE one file has a new inode number for each
// spelling of its name, so only the spelling tells that "doc.pub" is
// "Doc.pub". A report path spelled as the source (single file or folder run)
// is refused before anything is written; one spelled as this run's PDF
// keeps that PDF and takes the next numbered name, and a line says where the
// report went. The original and the PDF are byte for byte what they should be.
TEST(Headless, ReportSpelledAsASourceOrAnExportOnAFatStickReplacesNeither) {
    FuseStick stick(FuseStick::Kind::Fat);
    if (!stick.mounted()) GTEST_SKIP() << stick.why_not();
    test::TempDir dir;
    test::write_text(stick / "in" / "Doc.pub", good_fixture);
    {
        struct stat a {}, b {};
        ASSERT_EQ(stat((stick / "in" / "Doc.pub").c_str(), &a), 0);
        ASSERT_EQ(stat((stick / "in" / "doc.pub").c_str(), &b), 0) << "FAT names ignore letter case";
    }
    const std::string stick_in = (stick / "in").string();
    struct Case {
        const char* name;
        std::string input;
        std::string report;
    };
    const Case refused[] = {
        {"single file", stick_in + "/Doc.pub", stick_in + "/doc.pub"},
        {"folder", stick_in, stick_in + "/DOC.PUB"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        expect_refused_as_a_source(c.input, c.report, stick / "never");
        EXPECT_EQ(test::read_text(stick / "in" / "Doc.pub"), good_fixture);
        EXPECT_EQ(names_in(stick / "in"), std::vector<std::string>{"Doc.pub"});
        EXPECT_FALSE(fs::exists(stick / "never"));
    }

    // The PDF the same document gives on an ordinary disk.
    test::write_text(dir / "Doc.pub", good_fixture);
    const auto reference = test::run_command({binary, "--korvane-run", "--input", (dir / "Doc.pub").string(),
                                              "--report", (dir / "r.json").string(), "--export-dir",
                                              (dir / "out").string()});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;

    const std::string asked = (stick / "out" / "doc.PDF").string(), went = (stick / "out" / "doc (2).PDF").string();
    const auto result = test::run_command({binary, "--korvane-run", "--input", stick_in + "/Doc.pub", "--report", asked,
                                           "--export-dir", (stick / "out").string()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "warning: " + asked +
                              " may be one of the files of this run (a source or an export), so it was kept and the "
                              "report was written to " +
                              went + " instead.\n");
    EXPECT_EQ(names_in(stick / "out"), (std::vector<std::string>{"Doc.pdf", "Doc.rtf", "doc (2).PDF"}));
    EXPECT_EQ(test::read_text(stick / "out" / "Doc.pdf"), test::read_text(dir / "out" / "Doc.pdf"));
    EXPECT_EQ(test::read_text(stick / "in" / "Doc.pub"), good_fixture);
    const auto check = test::run_python(
        "import json, sys\n"
        "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
        "assert f['status'] == 'recovered', f\n"
        "assert f['export_paths'] == [sys.argv[2] + '/Doc.pdf', sys.argv[2] + '/Doc.rtf'], f\n",
        {went, (stick / "out").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

// On an exFAT stick through FUSE names compare through the file system's
// up-case table, which joins the case pairs of every script in the Basic
// Multilingual Plane. A report path that spells one of this run's exports in
// another case (a final sigma, Cyrillic past U+045F, Latin Extended-B; a PDF
// and a DOCX) keeps that export and takes the next numbered name; one that
// spells a source is refused before anything is written. After a remount
// every export and every source holds the bytes it should.
TEST(Headless, ReportSpelledAsAnExportOrASourceOnAnExfatStickReplacesNeither) {
    FuseStick stick(FuseStick::Kind::Exfat);
    if (!stick.mounted()) GTEST_SKIP() << stick.why_not();
    test::TempDir dir;
    const std::string native = test::read_text(test::data_path("pub2002plus-sample.pub"));
    struct Case {
        const char* what;
        std::string source;  // its name; the content is the fixture, or the real file for a DOCX
        bool real;
        std::string report;  // the report's name beside the exports
        std::string went;    // where the report goes instead
    };
    const Case cases[] = {
        {"final sigma, a PDF", "\u03BB\u03CC\u03B3\u03BF\u03C2.pub", false, "\u039B\u038C\u0393\u039F\u03A3.pdf",
         "\u039B\u038C\u0393\u039F\u03A3 (2).pdf"},
        {"Cyrillic past U+045F, a PDF", "\u0490\u0430\u043D\u043E\u043A.pub", false, "\u0491\u0430\u043D\u043E\u043A.pdf",
         "\u0491\u0430\u043D\u043E\u043A (2).pdf"},
        {"Cyrillic past U+045F, a DOCX", "\u0492\u0430\u043B\u044B\u043C.pub", true, "\u0493\u0430\u043B\u044B\u043C.docx",
         "\u0493\u0430\u043B\u044B\u043C (2).docx"},
        {"Latin Extended-B, a PDF", "\u01A0n.pub", false, "\u01A1n.PDF", "\u01A1n (2).PDF"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string content = c.real ? native : good_fixture;
        test::write_text(stick / "in" / c.source, content);
        test::write_text(dir / "in" / c.source, content);
        const std::string out = "out-" + std::to_string(i);
        const auto reference = test::run_command({binary, "--korvane-run", "--input", (dir / "in" / c.source).string(),
                                                  "--report", (dir / (out + ".json")).string(), "--export-dir",
                                                  (dir / out).string()});
        ASSERT_EQ(reference.exit_code, 0) << reference.err;
        const std::string asked = (stick / out / c.report).string();
        const auto result = test::run_command({binary, "--korvane-run", "--input", (stick / "in" / c.source).string(),
                                               "--report", asked, "--export-dir", (stick / out).string()});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "warning: " + asked +
                                  " may be one of the files of this run (a source or an export), so it was kept and "
                                  "the report was written to " +
                                  (stick / out / c.went).string() + " instead.\n");
    }
    // Spelled as a source, of a single file and of the folder.
    const struct {
        const char* what;
        std::string input, report;
    } refused[] = {
        {"single file", (stick / "in" / "\u01A0n.pub").string(), (stick / "in" / "\u01A1N.PUB").string()},
        {"folder", (stick / "in").string(), (stick / "in" / "\u039B\u038C\u0393\u039F\u03A3.PUB").string()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        expect_refused_as_a_source(c.input, c.report, stick / "never");
    }

    ASSERT_TRUE(stick.remount()) << stick.why_not();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string out = "out-" + std::to_string(i);
        EXPECT_EQ(test::read_text(stick / "in" / c.source), c.real ? native : good_fixture);
        expect_exports_kept_beside_report(stick / out, dir / out, c.went);
    }
    EXPECT_FALSE(fs::exists(stick / "never"));
}

// The exFAT stick reached through a second path as well, a bind mount: a
// report path that spells this run's PDF, or its DOCX, in other case
// through that path has neither the export's inode number (FUSE gives each
// spelling its own) nor its resolved path, yet it is that export. A file
// with the length and bytes of one of the run's exports counts as a file of
// the run: the export is kept, and the report takes the next numbered name.
// After a remount every export holds what it should.
TEST(Headless, ReportSpelledAsAnExportThroughABindMountOfAnExfatStickKeepsTheExport) {
    FuseStick stick(FuseStick::Kind::Exfat);
    if (!stick.mounted()) GTEST_SKIP() << stick.why_not();
    test::TempDir dir;
    const fs::path bind = dir / "bind";
    fs::create_directory(bind);
    if (mount(stick.path().c_str(), bind.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "a bind mount cannot be made here: " << std::strerror(errno);
    }
    struct Unbind {
        fs::path path;
        bool bound = true;
        ~Unbind() {
            if (bound) umount2(path.c_str(), MNT_DETACH);
        }
    } unbind{bind};
    test::write_text(dir / "Sample.pub", test::read_text(test::data_path("pub2002plus-sample.pub")));
    struct Case {
        const char* what;
        std::string report;  // beside the exports, through the bind mount
        std::string went;
    };
    const Case cases[] = {
        {"the PDF", "sAMPLE.PDF", "sAMPLE (2).PDF"},
        {"the DOCX", "SAMPLE.docx", "SAMPLE (2).docx"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string out = "out-" + std::to_string(i);
        const auto reference = test::run_command({binary, "--korvane-run", "--input", (dir / "Sample.pub").string(),
                                                  "--report", (dir / (out + ".json")).string(), "--export-dir",
                                                  (dir / out).string()});
        ASSERT_EQ(reference.exit_code, 0) << reference.err;
        const std::string asked = (bind / out / c.report).string();
        const auto result = test::run_command({binary, "--korvane-run", "--input", (dir / "Sample.pub").string(),
                                               "--report", asked, "--export-dir", (stick / out).string()});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "warning: " + asked +
                                  " may be one of the files of this run (a source or an export), so it was kept and "
                                  "the report was written to " +
                                  (bind / out / c.went).string() + " instead.\n");
    }

    ASSERT_EQ(umount2(bind.c_str(), 0), 0) << std::strerror(errno);
    unbind.bound = false;
    ASSERT_TRUE(stick.remount()) << stick.why_not();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string out = "out-" + std::to_string(i);
        EXPECT_EQ(names_in(dir / out), (std::vector<std::string>{"Sample.docx", "Sample.pdf", "Sample.rtf"}));
        expect_exports_kept_beside_report(stick / out, dir / out, c.went);
    }
}

// Holds the opening of the first file in `folder` whose name starts with
// `prefix` until `let_go()`; every other open there goes through at once.
class OpenHold {
public:
    OpenHold(const fs::path& folder, std::string prefix)
        : prefix_(std::move(prefix)),
          gate_(folder, test::OpenGate::Watch::FilesInsideFolder, [this](int, const std::string& name) {
              if (!held_ && name.rfind(prefix_, 0) == 0) {
                  held_ = true;
                  while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              return true;
          }) {}
    // Lets the held open go before the gate stops listening.
    ~OpenHold() { released_ = true; }
    OpenHold(const OpenHold&) = delete;
    OpenHold& operator=(const OpenHold&) = delete;
    [[nodiscard]] bool ready() const { return gate_.ready(); }
    [[nodiscard]] const std::string& why_not() const { return gate_.why_not(); }
    // Waits for the open to be held, up to a deadline far beyond what a busy
    // machine takes to start the program and reach that open.
    [[nodiscard]] bool wait_until_held() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!held_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return held_;
    }
    void let_go() { released_ = true; }

private:
    std::string prefix_;
    std::atomic<bool> held_{false};
    std::atomic<bool> released_{false};
    test::OpenGate gate_;  // last: it stops before the flags it reads go
};

// The report's folder renamed while the run works, once the first
// document's exports are on disk (as the second one's PDF is being made):
// the report can no longer be moved to the path asked for, and its
// temporary file, which went with the folder, is removed in the folder's
// new place. Nothing is left behind anywhere.
TEST(Headless, ReportFolderRenamedMidRunLeavesNoTemporary) {
    test::TempDir dir;
    test::write_text(dir / "in" / "a.pub", good_fixture);
    test::write_text(dir / "in" / "b.pub", good_fixture);
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "reports");
    bool held = false, first_export_on_disk = false;
    int status = 0;
    {
        OpenHold hold(dir / "out", "b.pdf.partial-");
        if (!hold.ready()) GTEST_SKIP() << hold.why_not();
        const pid_t pid =
            spawn_quietly({binary, "--korvane-run", "--input", (dir / "in").string(), "--report",
                           (dir / "reports" / "r.json").string(), "--export-dir", (dir / "out").string()});
        ASSERT_GT(pid, 0);
        held = hold.wait_until_held();
        if (held) {
            first_export_on_disk = fs::exists(dir / "out" / "a.pdf");
            fs::rename(dir / "reports", dir / "moved");
        }
        hold.let_go();
        status = wait_for(pid);
    }
    ASSERT_TRUE(held) << "the run never created b.pdf's temporary file";
    EXPECT_TRUE(first_export_on_disk);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the report path's folder is gone";
    EXPECT_TRUE(fs::is_empty(dir / "moved"));
    EXPECT_FALSE(fs::exists(dir / "reports"));
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}

// A status-3 run whose file changed while it was read (its bytes flipped
// just before the digest after the recovery, the third open): the report
// records two digests that differ, so the line on standard error does not
// call the original unchanged.
TEST(Headless, NothingRecoveredFromAFileThatChangedDoesNotCallItUnchanged) {
    test::TempDir dir;
    const fs::path source = dir / "short.pub";
    test::write_text(source, "KORV");
    const int fd = ::open(source.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    test::CommandResult result;
    {
        test::OpenGate gate(source, test::OpenGate::Watch::File, [&](int n, const std::string&) {
            if (n == 3 && ::pwrite(fd, "X", 1, 0) != 1) ADD_FAILURE() << "write";
            return true;
        });
        if (!gate.ready()) {
            ::close(fd);
            GTEST_SKIP() << gate.why_not();
        }
        result = test::run_command({binary, "--korvane-run", "--input", source.string(), "--report",
                                    (dir / "r.json").string(), "--export-dir", (dir / "out").string()});
        EXPECT_EQ(gate.opens(), 3);
    }
    ::close(fd);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.err,
              "error: nothing could be recovered: none of the files could be read as Publisher documents in this "
              "release. Nothing was written. The report saved beside the export says what happened to each file.\n");
    const auto check = test::run_python(
        "import json, sys\n"
        "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
        "assert f['status'] == 'failed' and f['source_modified'], f\n"
        "assert f['source_sha256_before'] != f['source_sha256_after'], f\n",
        {(dir / "r.json").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

// Bytes a file may have under the limit below.
constexpr std::size_t limit_bytes = 4096;

// A file size limit (ulimit -f) is a write failure like a full disk, not the
// end of the process: the export past the limit fails, its torn temporary
// file is removed, the entry says which limit stopped it, and the report is
// written. The line on standard error names the limit, at status 3 and at
// status 0 alike, and sends no one to another drive. A report that is itself over the limit fails the run with the
// report's path named, and leaves no temporary file either.
TEST(Headless, FileSizeLimitFailsTheWriteAndTheRunGoesOn) {
    test::TempDir dir;
    // One long story: the PDF (a one-page summary) stays under the limit, the
    // RTF that carries the text goes past it, and the report stays under it.
    std::string big = "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 1\npage 210 297\ntextframe 10 10 100 100";
    for (int i = 0; i < 1600; ++i) big += " word";
    test::write_text(dir / "big.pub", big + "\n");
    const std::string limit = "--fsize=" + std::to_string(limit_bytes);
    {
        SCOPED_TRACE("an export over the limit");
        const auto result = test::run_command({"prlimit", limit, binary, "--korvane-run", "--input",
                                               (dir / "big.pub").string(), "--report", (dir / "r.json").string(),
                                               "--export-dir", (dir / "out").string()});
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_EQ(result.err,
                  "error: none of your files could be saved in full, so the export did not complete. A file size "
                  "limit stopped the writes: the limit set for this program (as with ulimit -f), or the largest file "
                  "the export folder's file system can hold. Raise or lift the limit, then export again. Your "
                  "original file is unchanged.\n");
        EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"big.pdf"}) << "no torn RTF, no temporary file";
        const auto check = test::run_python(
            "import json, sys\n"
            "f = json.load(open(sys.argv[1], encoding='utf-8'))['files'][0]\n"
            "assert f['status'] == 'failed' and f['export_paths'] == [sys.argv[2] + '/big.pdf'], f\n"
            "assert f['error'].endswith(': File too large (os error 27)'), f\n"
            "assert f['limitations'] == ['The export did not complete for this file: a file size limit stopped the '\n"
            "    'write, either the limit set for this program (as with ulimit -f) or the largest file the export '\n"
            "    'folder\\'s file system can hold. Raise the limit or choose another export folder, then export '\n"
            "    'again.'], f['limitations']\n",
            {(dir / "r.json").string(), (dir / "out").string()});
        EXPECT_EQ(check.exit_code, 0) << check.err;
    }
    {
        SCOPED_TRACE("an export over the limit beside a file that fits");
        test::write_text(dir / "in" / "big.pub", big + "\n");
        test::write_text(dir / "in" / "small.pub", good_fixture);
        const std::string report = (dir / "r-in.json").string();
        const auto result = test::run_command({"prlimit", limit, binary, "--korvane-run", "--input",
                                               (dir / "in").string(), "--report", report, "--export-dir",
                                               (dir / "out-in").string()});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "warning: the exports of 1 of 2 files could not be written in full (a file size limit "
                              "stopped the writes, as ulimit -f sets; raise or lift it and export again); the report "
                              "at " + report + " says which files and why.\n");
        EXPECT_EQ(names_in(dir / "out-in"), (std::vector<std::string>{"big.pdf", "small.pdf", "small.rtf"}));
    }
    {
        SCOPED_TRACE("the report over the limit");
        // A preview writes no export of a fixture; the report needs more
        // than 1 KiB.
        const std::string report = (dir / "r2.json").string();
        const auto result = test::run_command({"prlimit", "--fsize=1024", binary, "--korvane-run", "--preview",
                                               "--input", (dir / "big.pub").string(), "--report", report,
                                               "--export-dir", (dir / "preview").string()});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "error: " + report + ": File too large (os error 27)\n");
        EXPECT_FALSE(fs::exists(report));
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
    }
}

// Folders whose files fail for different causes at once, under a data-size
// limit of 200 MiB and a file size limit of 64 KiB: a document whose memory
// runs out after its PDF (50 MB of text, as above), one whose RTF is past
// the file size limit, a file over the input cap, a file that is no
// document, and one that recovers. Each line on standard error names every
// cause present, with its count, so that no advice in it (raising the file
// size limit, closing other programs) is taken for the whole cure.
TEST(Headless, LinesNameEveryCauseAmongTheFiles) {
    if (address_sanitizer || !optimised) {
        GTEST_SKIP() << "needs an optimised build without AddressSanitizer (it hashes 1 GiB under a memory limit)";
    }
    test::TempDir dir;
    std::string long_text = "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 1\npage 210 297\ntextframe 1 2 3 4";
    long_text.reserve(long_text.size() + 50'000'001);
    for (int i = 0; i < 10'000'000; ++i) long_text += " word";
    long_text += "\n";
    std::string big_text = "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 1\npage 210 297\ntextframe 10 10 100 100";
    for (int i = 0; i < 20'000; ++i) big_text += " word";
    big_text += "\n";
    const auto make = [&](const fs::path& folder, const std::string& name) {
        if (name == "long.pub") test::write_text(folder / name, long_text);
        if (name == "big.pub") test::write_text(folder / name, big_text);
        if (name == "notes.pub") test::write_text(folder / name, "x");
        if (name == "small.pub") test::write_text(folder / name, good_fixture);
        if (name == "over.pub") {
            test::write_text(folder / name, "");
            ASSERT_EQ(truncate((folder / name).c_str(), 512 * 1024 * 1024 + 1), 0);  // sparse
        }
    };
    const std::string not_saved =
        "error: none of your files could be saved in full, so the export did not complete. A file size limit stopped "
        "the writes: the limit set for this program (as with ulimit -f), or the largest file the export folder's file "
        "system can hold. Raise or lift the limit, then export again.";
    const std::string report_says = " The report saved beside the export says what happened to each file.";
    struct Case {
        const char* name;
        std::vector<std::string> files;
        int status;
        std::string err;  // "{report}" stands for the report's path
    };
    const Case cases[] = {
        {"memory and the file size limit", {"big.pub", "long.pub"}, 3,
         not_saved + " There was not enough memory to recover 1 of the 2 files. Close other programs or recover fewer "
                     "files at once, then try again. Your original file is unchanged."},
        {"memory, the file size limit, the cap and a file that is no document",
         {"big.pub", "long.pub", "notes.pub", "over.pub"}, 3,
         not_saved + " There was not enough memory to recover 1 of the 4 files. Close other programs or recover fewer "
                     "files at once, then try again. 1 of the 4 files exceeds the 512 MiB input cap. 1 of the 4 files "
                     "could not be read as a Publisher document in this release. Your original file is unchanged."},
        {"memory and the cap", {"long.pub", "over.pub"}, 3,
         "error: nothing could be recovered: there was not enough memory to recover 1 of the 2 files, and 1 of the 2 "
         "files exceeds the 512 MiB input cap. Close other programs or recover fewer files at once, then try again. "
         "Your original file is unchanged." + report_says},
        {"the cap and a file that is no document", {"notes.pub", "over.pub"}, 3,
         "error: nothing could be recovered: 1 of the 2 files exceeds the 512 MiB input cap, and the others could not "
         "be read as Publisher documents in this release. Nothing was written, and your original file is unchanged." +
             report_says},
        {"a file recovered beside all four causes", {"big.pub", "long.pub", "notes.pub", "over.pub", "small.pub"}, 0,
         "warning: the exports of 1 of 5 files could not be written in full (a file size limit stopped the writes, as "
         "ulimit -f sets; raise or lift it and export again); there was not enough memory to recover 1 other file, 1 "
         "other file exceeds the 512 MiB input cap, and 1 other file could not be read as a Publisher document in this "
         "release; the report at {report} says which files and why."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir run;
        for (const auto& name : c.files) make(run / "in", name);
        const std::string report = (run / "r.json").string();
        const auto result = test::run_command({"prlimit", "--data=209715200", "--fsize=65536", binary, "--korvane-run",
                                               "--input", (run / "in").string(), "--report", report, "--export-dir",
                                               (run / "out").string()});
        EXPECT_EQ(result.exit_code, c.status);
        std::string err = c.err + "\n";
        if (const auto at = err.find("{report}"); at != std::string::npos) err.replace(at, 8, report);
        EXPECT_EQ(result.err, err);
        // Each cause is the report's, file by file.
        const auto check = test::run_python(
            "import json, sys\n"
            "errors = {f['source_path'].rsplit('/', 1)[1]: f['error'] for f in "
            "json.load(open(sys.argv[1], encoding='utf-8'))['files']}\n"
            "expected = {'long.pub': 'there was not enough memory to recover this file',\n"
            "            'notes.pub': 'file is too short to be a supported Publisher document or fixture',\n"
            "            'over.pub': 'file exceeds the 512 MiB input cap', 'small.pub': None}\n"
            "for name, error in errors.items():\n"
            "    if name == 'big.pub': assert error.endswith(': File too large (os error 27)'), error\n"
            "    else: assert error == expected[name], (name, error)\n",
            {report});
        EXPECT_EQ(check.exit_code, 0) << check.err;
    }
}

// Allocations refused from the moment the report is moved into place (a
// helper preloaded into the command): the lines of a status-3 run and of a
// report under a numbered name were made before the move, so the run ends
// as it would have, with its whole report on disk. It never exits 101,
// never aborts, never says that no report was written, and allocates
// nothing once the report is there.
TEST(Headless, NothingIsAllocatedOnceTheReportIsInPlace) {
    if (address_sanitizer) {
        GTEST_SKIP() << "the sanitizers' runtime must be the first library of the process, before a preloaded one";
    }
    const std::string helper = KORVANE_REFUSE_ALLOCATIONS;
    struct Case {
        const char* name;
        std::string source;   // the one input file's bytes
        bool report_is_copy;  // the report path holds a copy of the source, so the report takes a numbered name
        int status;
        std::string err;  // "{report}" and "{numbered}" stand for the two report paths
    };
    const std::string elsewhere = "warning: {report} may be one of the files of this run (a source or an export), so "
                                  "it was kept and the report was written to {numbered} instead.\n";
    const std::string nothing = "error: nothing could be recovered: none of the files could be read as Publisher "
                                "documents in this release. Nothing was written, and your original file is unchanged. "
                                "The report saved beside the export says what happened to each file.\n";
    const Case cases[] = {
        {"recovered, report in place", good_fixture, false, 0, ""},
        {"recovered, numbered name", good_fixture, true, 0, elsewhere},
        {"nothing recovered", "x", false, 3, nothing},
        {"nothing recovered, numbered name", "x", true, 3, nothing + elsewhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_text(dir / "in" / "doc.pub", c.source);
        const fs::path reports = dir / "reports";
        fs::create_directories(reports);
        const fs::path report = reports / "r.json";
        const fs::path numbered = reports / "r (2).json";
        if (c.report_is_copy) test::write_text(report, c.source);
        const fs::path told = dir / "refusals";
        const auto result = test::run_command(
            {"env", "LD_PRELOAD=" + helper, "KORVANE_REFUSE_ALLOCATIONS_AFTER_MOVE_INTO=" + reports.string(),
             "KORVANE_REFUSE_ALLOCATIONS_TOLD=" + told.string(), binary, "--korvane-run", "--input",
             (dir / "in").string(), "--report", report.string(), "--export-dir", (dir / "out").string()});
        std::string err = c.err;
        const std::pair<std::string, fs::path> marks[] = {{"{report}", report}, {"{numbered}", numbered}};
        for (const auto& [mark, path] : marks) {
            if (const auto at = err.find(mark); at != std::string::npos) err.replace(at, mark.size(), path.string());
        }
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.err, err);
        ASSERT_TRUE(fs::exists(told)) << "the report was never moved into " << reports;
        EXPECT_EQ(test::read_text(told), "0") << "allocations refused after the report was in place";
        const fs::path written = c.report_is_copy ? numbered : report;
        if (c.report_is_copy) {
            EXPECT_EQ(test::read_text(report), c.source);
        }
        const auto check = test::run_python(
            "import json, sys\n"
            "files = json.load(open(sys.argv[1], encoding='utf-8'))['files']\n"
            "assert [f['source_path'] for f in files] == [sys.argv[2]], files\n",
            {written.string(), (dir / "in" / "doc.pub").string()});
        EXPECT_EQ(check.exit_code, 0) << check.err;
    }
}

// Ctrl-C, a kill or a hang-up in the middle of a folder run, just as the
// second document's PDF is being created: the run removes its temporary
// files (the report's and that export's) and ends with the signal; the first
// document's exports, already in place, stay.
TEST(Headless, InterruptedRunRemovesItsTemporariesAndEndsWithTheSignal) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        test::TempDir dir;
        test::write_text(dir / "in" / "a.pub", good_fixture);
        test::write_text(dir / "in" / "b.pub", good_fixture);
        fs::create_directory(dir / "out");
        OpenHold hold(dir / "out", "b.pdf.partial-");
        if (!hold.ready()) GTEST_SKIP() << hold.why_not();
        const pid_t pid = spawn_quietly({binary, "--korvane-run", "--input", (dir / "in").string(), "--report",
                                         (dir / "r.json").string(), "--export-dir", (dir / "out").string()});
        ASSERT_GT(pid, 0);
        const bool held = hold.wait_until_held();
        const int killed = held ? kill(pid, signal_number) : 0;
        hold.let_go();
        const int status = wait_for(pid);
        ASSERT_TRUE(held) << "the run never created b.pdf's temporary file";
        ASSERT_EQ(killed, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"a.pdf", "a.rtf"}));
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"})) << "no report, no temporary report";
        EXPECT_EQ(test::read_text(dir / "out" / "a.pdf").substr(0, 5), "%PDF-");
    }
}

}  // namespace
}  // namespace korvane
