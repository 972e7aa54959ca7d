// The headless command line, run as the real executable: flag grammar, exit
// statuses and the exact text on standard error (standard output stays empty).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
              "error: nothing could be recovered: none of the files could be read as Publisher documents in this "
              "release. Nothing was written, and your original file is unchanged. The report saved beside the export "
              "says what happened to each file.\n");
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

// An exception escaping the engine (here an allocation refused under a small
// data-size limit) is caught at the call and becomes status 101.
TEST(Headless, InternalFailureGives101) {
    if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer maps far more memory than the limit allows";
    test::TempDir dir;
    {
        test::write_text(dir / "big.pub", "");
        ASSERT_EQ(truncate((dir / "big.pub").c_str(), 256 * 1024 * 1024), 0);
    }
    const auto result = test::run_command({"prlimit", "--data=209715200", binary, "--korvane-run", "--input",
                                           (dir / "big.pub").string(), "--report", (dir / "r.json").string(),
                                           "--export-dir", (dir / "out").string()});
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_EQ(result.err,
              "That file defeated the recovery engine. Your original is untouched, and nothing was written.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(dir / "r.json"));
}

}  // namespace
}  // namespace korvane
