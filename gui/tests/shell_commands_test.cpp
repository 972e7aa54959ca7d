// The page commands, without a window: each runs against a temporary
// XDG_DATA_HOME, with an injected engine where the run's outcome matters.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands.hpp"
#include "support/escher_builder.hpp"
#include "support/pub_builder.hpp"
#include "support/test_support.hpp"
#include "support/write_faults.hpp"

namespace fs = std::filesystem;
using korvane::shell::Json;
using korvane::test::TempDir;
namespace shell = korvane::shell;

namespace {

// A temporary application-data home for each test, so the real user's folders
// are never touched.
class ShellCommands : public ::testing::Test {
protected:
    // Saves any existing XDG_DATA_HOME, points it at the temporary home, and creates the
    // application folder beneath it. The staging root itself is not created here, so tests can see
    // whether the code under test makes it.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_xdg_ = old;
        setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
        app_ = home_.path() / "com.almeric.korvane";
        staging_ = app_ / "preview-staging";
        fs::create_directories(app_);
    }
    void TearDown() override {
        // Releases this process's staging while XDG_DATA_HOME still points at the temporary home.
        // Only then is the variable restored, or unset if it was unset before, so later tests see
        // the original environment.
        shell::release_process_staging();
        if (old_xdg_) {
            setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
    }

    TempDir home_;
    // A second temporary folder, apart from the application home. It holds inputs and user export
    // folders that must be treated as lying outside the application's data.
    TempDir outside_;
    // This process's own staging folder inside staging_, where its runs work.
    static fs::path own() { return shell::process_staging_dir().value(); }

    fs::path app_;
    fs::path staging_;  // the staging root
    // Empty when XDG_DATA_HOME was unset before the test, so TearDown unsets it instead of
    // restoring a value.
    std::optional<std::string> old_xdg_;
};

// Creates any missing parent folders first, so callers can write straight into nested paths such
// as "sub/inner.txt".
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    korvane::test::write_text(path, text);
}

// An engine stand-in: records the request, writes a report (whose text a
// summary returned carries too, as the engine's does) and the given files
// into the export folder, then runs `after` (to change or delete the input)
// and returns `outcome`.
struct FakeEngine {
    std::vector<std::string> outputs;
    shell::EngineOutcome outcome = korvane::RunSummary{1, 1, 0, 0};
    // When false, no report file is written and the summary's report text is left untouched, which
    // lets tests make reading the report fail.
    bool write_report = true;
    std::string report = "{\"files\":[]}";
    std::function<void(const korvane::Cli&)> after;

    // The last Cli the engine was called with; it is empty until the first call, and tests check
    // it to see what the run passed.
    std::optional<korvane::Cli> seen;
    int calls = 0;

    // The returned lambda captures this, so the FakeEngine must outlive every call made through
    // it. Each call counts itself, stores the Cli, and writes the output files into the export
    // folder. Then, if enabled, it writes the report and copies its text into the outcome, but
    // only when the outcome holds a RunSummary; for any other outcome only the file is written.
    shell::Engine engine() {
        return [this](const korvane::Cli& cli) {
            ++calls;
            seen = cli;
            for (const std::string& name : outputs) write_text(fs::path(cli.export_dir) / name, "x");
            shell::EngineOutcome out = outcome;
            if (write_report) {
                korvane::test::write_text(cli.report, report);
                if (auto* summary = std::get_if<korvane::RunSummary>(&out)) summary->report_text = report;
            }
            // `after` runs once every file is in place, so it can change or delete the input,
            // sleep, or throw after the engine's writes.
            if (after) after(cli);
            return out;
        };
    }
};

std::string sha256_of(const fs::path& path) { return korvane::test::sha256sum_of(path); }

// Returns every entry at any depth, folders included, as sorted relative paths such as "sub" and
// "sub/inner.txt". A missing folder makes the directory iterator throw.
std::vector<std::string> list_folder(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// ---- verdict -------------------------------------------------------------------

// The verdict's status-3 sentences say that the original is unchanged only
// where the report shows every file's two digests taken and equal, name
// memory whenever it ran out for a file, say that nothing was written only
// when no entry lists an export, and name a file size limit rather than the
// drive; the status-101 sentence says that the report was written when it
// had been moved into place, and that nothing was written only when no
// export was.
TEST(ShellVerdict, SentencesFollowWhatTheReportShows) {
    struct Counts {
        // The defaults are two files and nothing else counted; each case's designated initialisers
        // override only the fields they name.
        std::size_t files = 2, write_failed = 0, size_limited = 0, out_of_memory = 0, unverified = 0, listed = 0,
                    over_cap = 0;
    };
    const auto summary = [](Counts c) {
        // The summary's first and third fields are both set to the file count and the other two to
        // zero; then each counter is copied from Counts.
        korvane::RunSummary s{c.files, 0, c.files, 0};
        s.write_failed = c.write_failed;
        s.write_size_limited = c.size_limited;
        s.out_of_memory = c.out_of_memory;
        s.sources_unverified = c.unverified;
        s.exports_listed = c.listed;
        s.over_cap = c.over_cap;
        return s;
    };
    const std::string could_not_read =
        "error: nothing could be recovered: none of the files could be read as Publisher documents in this release.";
    const std::string report_says = " The report saved beside the export says what happened to each file.";
    const std::string not_saved = "error: none of your files could be saved in full, so the export did not complete.";
    const std::string drive =
        " If you chose a USB stick, a network drive or a protected folder, it may be read-only, or the disk may be "
        "full: please try a folder on your own computer's drive.";
    const std::string size_limit =
        " A file size limit stopped the writes: the limit set for this program (as with ulimit -f), or the largest "
        "file the export folder's file system can hold. Raise or lift the limit, then export again.";
    const std::string no_memory = "error: nothing could be recovered: there was not enough memory to recover ";
    const std::string try_again = " Close other programs or recover fewer files at once, then try again.";
    const std::string unchanged = " Your original file is unchanged.";
    struct Case {
        const char* name;
        shell::EngineOutcome outcome;
        int status;
        std::string message;
    };
    // The expected counts of unreadable files follow from the other counters. In "the disk beside
    // the cap and unreadable", 4 files less 1 write failure and 1 over the cap leaves 2 that could
    // not be read; in "one of two out of memory", 2 less 1 leaves the single "others". A nonzero
    // unverified count drops the "unchanged" sentence, and a nonzero listed count drops "Nothing
    // was written".
    const Case cases[] = {
        {"read failures, digests equal", summary({}), 3,
         could_not_read + " Nothing was written, and your original file is unchanged." + report_says},
        {"read failures, one file changed", summary({.unverified = 1}), 3,
         could_not_read + " Nothing was written." + report_says},
        {"write failure, digests equal", summary({.files = 1, .write_failed = 1}), 3, not_saved + drive + unchanged},
        {"write failure, a digest missing", summary({.files = 1, .write_failed = 1, .unverified = 1}), 3,
         not_saved + drive},
        {"write failures, all past a file size limit", summary({.write_failed = 2, .size_limited = 2, .listed = 2}), 3,
         not_saved + size_limit + unchanged},
        {"write failures, one past a file size limit", summary({.write_failed = 2, .size_limited = 1}), 3,
         not_saved + " A file size limit (as with ulimit -f) stopped the writes of 1 of 2 files; for the others:" +
             drive + unchanged},
        {"all out of memory", summary({.out_of_memory = 2}), 3, no_memory + "the files." + try_again + unchanged +
                                                                     report_says},
        {"all out of memory, one file changed", summary({.out_of_memory = 2, .unverified = 1}), 3,
         no_memory + "the files." + try_again + report_says},
        {"one of two out of memory, nothing written", summary({.out_of_memory = 1}), 3,
         no_memory + "1 of the 2 files, and the others could not be read as Publisher documents in this release." +
             try_again + " Nothing was written." + unchanged + report_says},
        {"one of two out of memory after its PDF", summary({.out_of_memory = 1, .listed = 1}), 3,
         no_memory + "1 of the 2 files, and the others could not be read as Publisher documents in this release." +
             try_again + unchanged + report_says},
        {"read failures, an export listed", summary({.listed = 1}), 3, could_not_read + unchanged + report_says},
        {"one file, over the cap", summary({.files = 1, .over_cap = 1}), 3,
         "error: nothing could be recovered: the file exceeds the 512 MiB input cap. Nothing was written, and your "
         "original file is unchanged." + report_says},
        {"all over the cap", summary({.over_cap = 2}), 3,
         "error: nothing could be recovered: the files exceed the 512 MiB input cap. Nothing was written, and your "
         "original file is unchanged." + report_says},
        {"one over the cap, one unreadable", summary({.over_cap = 1}), 3,
         "error: nothing could be recovered: 1 of the 2 files exceeds the 512 MiB input cap, and the others could not "
         "be read as Publisher documents in this release. Nothing was written, and your original file is unchanged." +
             report_says},
        {"memory, the cap and unreadable", summary({.files = 5, .out_of_memory = 1, .over_cap = 2}), 3,
         no_memory + "1 of the 5 files, 2 of the 5 files exceed the 512 MiB input cap, and the others could not be "
                     "read as Publisher documents in this release." +
             try_again + " Nothing was written." + unchanged + report_says},
        {"all out of memory or over the cap", summary({.out_of_memory = 1, .over_cap = 1}), 3,
         no_memory + "1 of the 2 files, and 1 of the 2 files exceeds the 512 MiB input cap." + try_again +
             " Nothing was written." + unchanged + report_says},
        {"past a file size limit beside memory", summary({.write_failed = 1, .size_limited = 1, .out_of_memory = 1}),
         3,
         not_saved + size_limit + " There was not enough memory to recover 1 of the 2 files." + try_again +
             unchanged},
        {"the disk beside one unreadable file", summary({.write_failed = 1}), 3,
         not_saved + drive + " 1 of the 2 files could not be read as a Publisher document in this release." +
             unchanged},
        {"the disk beside the cap and unreadable", summary({.files = 4, .write_failed = 1, .over_cap = 1}), 3,
         not_saved + drive + " 1 of the 4 files exceeds the 512 MiB input cap. 2 of the 4 files could not be read as "
                             "Publisher documents in this release." +
             unchanged},
        {"internal failure before any export", shell::InternalFailure{}, 101,
         "That file defeated the recovery engine. Your original is untouched, and nothing was written."},
        {"internal failure after exports", shell::InternalFailure{81}, 101,
         "That file defeated the recovery engine. Your original is untouched; 81 export file(s) were written before "
         "that and stay in the export folder, but no report was written."},
        {"internal failure after the report", shell::InternalFailure{81, true}, 101,
         "That file defeated the recovery engine after the recovery report was written. Your original is untouched, "
         "and the report says what was written."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the outcome is passed in, so the status and sentences depend on the summary's
        // counters, or on the InternalFailure's export count and report flag, and on nothing else.
        const shell::Verdict verdict = shell::verdict_of_engine_run(c.outcome);
        EXPECT_EQ(verdict.status, c.status);
        EXPECT_EQ(verdict.message, c.message);
    }
}

// The line of a run that recovered files while others' exports could not be
// written: the disk or folder, or a file size limit, named as such.
TEST(ShellVerdict, IncompleteExportsNoticeNamesTheFileSizeLimit) {
    // The counts in the notice are the write failures out of the total files: with write_failed 2
    // and 3 files it reads "2 of 3". The report path is quoted back at the end of the notice.
    korvane::RunSummary s{3, 1, 2, 0};
    s.report_path = "/r.json";
    struct Case {
        const char* name;
        std::size_t write_failed, size_limited;
        std::string why;
    };
    const Case cases[] = {
        {"nothing failed", 0, 0, ""},
        {"the disk", 2, 0, "the disk may be full, or the folder read-only"},
        {"a file size limit", 2, 2, "a file size limit stopped the writes, as ulimit -f sets; raise or lift it and export again"},
        {"both", 2, 1, "a file size limit, as ulimit -f sets, stopped 1 of them; for the others the disk may be full, "
                       "or the folder read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same summary is reused, so each case must overwrite both write counters; with zero
        // failures the notice is the empty string.
        s.write_failed = c.write_failed;
        s.write_size_limited = c.size_limited;
        EXPECT_EQ(shell::incomplete_exports_notice(s),
                  c.why.empty() ? std::string()
                                : "warning: the exports of 2 of 3 files could not be written in full (" + c.why +
                                      "); the report at /r.json says which files and why.");
    }
}

// The warning names the other files that were not recovered too, each cause
// with its count: memory, the input cap, files that could not be read.
TEST(ShellVerdict, IncompleteExportsNoticeNamesTheOtherCauses) {
    struct Case {
        const char* name;
        std::size_t files, out_of_memory, over_cap;
        std::string others;
    };
    const Case cases[] = {
        {"one of each", 5, 1, 1,
         "; there was not enough memory to recover 1 other file, 1 other file exceeds the 512 MiB input cap, and 1 "
         "other file could not be read as a Publisher document in this release"},
        {"two of each", 8, 2, 2,
         "; there was not enough memory to recover 2 other files, 2 other files exceed the 512 MiB input cap, and 2 "
         "other files could not be read as Publisher documents in this release"},
        {"memory alone", 3, 1, 0, "; there was not enough memory to recover 1 other file"},
        {"the cap and unreadable", 5, 0, 1,
         "; 1 other file exceeds the 512 MiB input cap, and 2 other files could not be read as Publisher documents in "
         "this release"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The failed count is files - 1, and the expected "could not be read" counts fit failed
        // minus write failures, memory failures and cap failures. For example, "one of each" gives
        // 4 - 1 - 1 - 1 = 1, and "memory alone" gives 2 - 1 - 1 - 0 = 0, so its unreadable clause
        // is left out.
        korvane::RunSummary s{c.files, 1, c.files - 1, 0};
        s.write_failed = 1;
        s.out_of_memory = c.out_of_memory;
        s.over_cap = c.over_cap;
        s.report_path = "/r.json";
        EXPECT_EQ(shell::incomplete_exports_notice(s),
                  "warning: the exports of 1 of " + std::to_string(c.files) +
                      " files could not be written in full (the disk may be full, or the folder read-only)" +
                      c.others + "; the report at /r.json says which files and why.");
    }
}

// ---- templates -----------------------------------------------------------------

TEST(ShellTemplates, ExpansionIsOnePassOverTheTemplate) {
    // The shipped preview template, which the first case expands with ordinary paths; every
    // placeholder in it takes up a whole element.
    const std::vector<std::string> shipped = {"--korvane-run", "--input", "{input}", "--report", "{report}",
                                              "--export-dir", "{exportDir}", "--extract-text", "--preview"};
    struct Case {
        const char* name;
        std::vector<std::string> templates;
        std::string input, report, output;
        std::vector<std::string> expected;
    };
    // Substitution is a single scan: text that a substitution inserts is never scanned again. So a
    // path that holds "{exportDir}" stays as named, and "{inp{input}ut}" with an empty input
    // becomes the literal "{input}".
    const Case cases[] = {
        {"shipped preview template", shipped, "/in/a.pub", "/s/r.json", "/s/exports",
         {"--korvane-run", "--input", "/in/a.pub", "--report", "/s/r.json", "--export-dir", "/s/exports",
          "--extract-text", "--preview"}},
        {"input holding {exportDir} stays as named", {"{input}"}, "/x/flyer {exportDir}.pub", "r", "/out",
         {"/x/flyer {exportDir}.pub"}},
        {"input holding {report} stays as named", {"{input}"}, "{report}", "/r.json", "o", {"{report}"}},
        {"report holding {input} stays as named", {"{report}"}, "/in", "{input}.json", "o", {"{input}.json"}},
        {"output holding every placeholder stays as named", {"{exportDir}", "{input}{exportDir}"}, "a", "r",
         "/o/{input}{report}{exportDir}", {"/o/{input}{report}{exportDir}", "a/o/{input}{report}{exportDir}"}},
        {"a placeholder split by a substitution is not formed", {"{inp{input}ut}"}, "", "r", "o", {"{input}"}},
        {"every occurrence, joined in one element", {"{input}={input};{exportDir}"}, "a", "r", "o", {"a=a;o"}},
        {"elements without placeholders pass unchanged", {"--x", "{inp ut}", ""}, "a", "r", "o",
         {"--x", "{inp ut}", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::expand_args_template(c.templates, c.input, c.report, c.output), c.expected);
    }
}

TEST(ShellTemplates, BuiltInManifestIsTheSourceFileAndGivesBothTemplates) {
    // The built-in manifest text must match gui/manifest.json in the source tree byte for byte, so
    // editing one without rebuilding fails here.
    EXPECT_EQ(std::string(shell::manifest_text()),
              korvane::test::read_text(fs::path(KORVANE_SOURCE_DIR) / "gui" / "manifest.json"));
    auto preview = shell::args_template_for("preview", shell::manifest_text());
    ASSERT_TRUE(preview.ok());
    EXPECT_EQ(preview->back(), "--preview");
    EXPECT_EQ(preview->size(), 9u);
    auto exported = shell::args_template_for("export", shell::manifest_text());
    ASSERT_TRUE(exported.ok());
    // The export template must equal the preview template with only its last element, "--preview",
    // removed.
    EXPECT_EQ(*exported, std::vector<std::string>(preview->begin(), preview->end() - 1));
}

TEST(ShellTemplates, PhaseAndManifestErrors) {
    const std::string good = R"({"argsTemplates":{"preview":["a"],"export":["b"]}})";
    struct Case {
        const char* name;
        std::string manifest;
        std::string phase;
        // When the message is exact, the whole text is compared; otherwise only its start is,
        // because the parser's detail after the prefix is not fixed here.
        std::string expected_error;  // a prefix; exact when it ends the message
        bool exact;
    };
    const Case cases[] = {
        {"capital P", good, "Preview", "internal: unknown run phase \"Preview\"", true},
        {"quotes and control characters escaped", good, "a\"b\\c\nd\x01", "internal: unknown run phase \"a\\\"b\\\\c\\nd\\u{1}\"", true},
        {"empty phase", good, "", "internal: unknown run phase \"\"", true},
        {"not JSON", "{", "preview", "internal: product manifest is malformed: ", false},
        {"not an object", "[1]", "preview", "internal: product manifest is malformed: invalid type: sequence, expected struct ManifestArgs", true},
        {"no templates", R"({"productName":"K"})", "preview", "internal: product manifest is malformed: missing field `argsTemplates` in struct ManifestArgs", true},
        {"templates not an object", R"({"argsTemplates":[]})", "preview", "internal: product manifest is malformed: invalid type: sequence, expected struct ArgsTemplates", true},
        {"export list missing", R"({"argsTemplates":{"preview":["a"]}})", "preview", "internal: product manifest is malformed: missing field `export` in struct ArgsTemplates", true},
        {"element not a string", R"({"argsTemplates":{"preview":["a",1],"export":[]}})", "export", "internal: product manifest is malformed: invalid type: number", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = shell::args_template_for(c.phase, c.manifest);
        ASSERT_FALSE(r.ok());
        if (c.exact) {
            EXPECT_EQ(r.error(), c.expected_error);
        } else {
            // rfind at position 0 tests that the error starts with the expected prefix; on failure
            // the full error is printed.
            EXPECT_EQ(r.error().rfind(c.expected_error, 0), 0u) << r.error();
        }
    }
}

// ---- run_korvane ------------------------------------------------------------------

TEST_F(ShellCommands, PreviewRunsIntoStagingPurgesDocumentsAndChecksTheInput) {
    const fs::path input = outside_ / "My File.pub";
    write_text(input, "publisher bytes");
    // The process's own staging folder must sit directly under the staging root.
    const fs::path own = ShellCommands::own();
    EXPECT_EQ(own.parent_path(), staging_);
    // A file already in the process's folder before the run must be gone afterwards, so a preview
    // does not mix old staged files with new ones.
    write_text(own / "left-over.txt", "from an earlier run");

    FakeEngine fake;
    fake.outputs = {"a.png", "B.JPG", "c.TIFF", "d.webp", "text.txt", "doc.pdf", "doc.rtf", "doc.docx", "m.wmf",
                    "noext", ".png", "sub/inner.txt"};
    // The last argument pairs the engine with an optional manifest text; std::nullopt keeps the
    // built-in manifest, and a test below passes its own text there.
    auto result = shell::run_korvane(input.string(), std::nullopt, "preview", {fake.engine(), std::nullopt});
    ASSERT_TRUE(result.ok()) << result.error();

    ASSERT_TRUE(fake.seen);
    EXPECT_EQ(fake.seen->input, input.string());
    // The report and the export folder both live in the process's own staging folder when no
    // export folder is given.
    EXPECT_EQ(fake.seen->report, (own / "recovery-report.json").string());
    EXPECT_EQ(fake.seen->export_dir, (own / "exports").string());
    EXPECT_TRUE(fake.seen->extract_text);
    EXPECT_TRUE(fake.seen->preview);

    // Pictures stay (any letter case), documents and metafiles go, a file named
    // only ".png" has no extension and goes, a sub-folder is not entered.
    EXPECT_EQ(list_folder(own / "exports"),
              (std::vector<std::string>{"B.JPG", "a.png", "c.TIFF", "d.webp", "sub", "sub/inner.txt"}));
    EXPECT_FALSE(fs::exists(own / "left-over.txt"));

    const std::string digest = sha256_of(input);
    // For a preview without a user folder, exportDir is empty. The report text is the one
    // FakeEngine wrote, and before and after are the same SHA-256 because nothing touched the
    // input. The warning comes last, and it is empty.
    const std::string expected = "{\"exitCode\":0,\"reportJson\":\"{\\\"files\\\":[]}\",\"stderr\":\"\",\"stdout\":\"\","
                                 "\"exportDir\":\"\",\"integrity\":{\"algorithm\":\"SHA-256\",\"before\":\"" +
                                 digest + "\",\"after\":\"" + digest + "\",\"verified\":true},\"warning\":\"\"}";
    EXPECT_EQ(shell::to_json(*result).dump(), expected);
}

TEST_F(ShellCommands, PathsHoldingPlaceholderNamesReachTheEngineAsNamed) {
    const fs::path input = outside_ / "flyer {exportDir}.pub";
    write_text(input, "publisher bytes");
    // An export folder whose name holds "{input}" and "{report}" must reach the engine unchanged,
    // just as the input name holding "{exportDir}" does.
    const fs::path user = outside_ / "out {input} {report}";
    FakeEngine fake;
    auto preview = shell::run_korvane(input.string(), std::nullopt, "preview", {fake.engine(), std::nullopt});
    ASSERT_TRUE(preview.ok()) << preview.error();
    ASSERT_TRUE(fake.seen);
    EXPECT_EQ(fake.seen->input, input.string());
    EXPECT_EQ(fake.seen->export_dir, (own() / "exports").string());

    auto exported = shell::run_korvane(input.string(), user.string(), "export", {fake.engine(), std::nullopt});
    ASSERT_TRUE(exported.ok()) << exported.error();
    EXPECT_EQ(fake.seen->input, input.string());
    EXPECT_EQ(fake.seen->export_dir, user.string());
    // Even when exporting into a user folder, the report is written in the process's staging
    // folder, not beside the exports.
    EXPECT_EQ(fake.seen->report, (own() / "recovery-report.json").string());
}

TEST_F(ShellCommands, PhaseChoosesTheTemplateAndExportDirChoosesTheMode) {
    const fs::path input = outside_ / "a.pub";
    write_text(input, "x");
    const fs::path user = outside_ / "new" / "nested" / "out";
    struct Case {
        const char* name;
        std::string phase;
        std::optional<std::string> export_dir;
        bool engine_preview;
        std::string expected_export_dir;
        std::vector<std::string> expected_files;
        fs::path files_in;
    };
    // The phase alone decides the engine's preview flag. Whether an export folder is given decides
    // where files go and whether documents are purged: without one, files are staged and purged,
    // and the result's export folder is empty.
    const Case cases[] = {
        {"export phase without folder purges like a preview", "export", std::nullopt, false, "", {"p.png"},
         own() / "exports"},
        {"preview phase with a folder writes there, no purge", "preview", user.string(), true, user.string(),
         {"doc.pdf", "p.png"}, user},
        {"export into the user's folder keeps everything", "export", user.string(), false, user.string(),
         {"doc.pdf", "p.png"}, user},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the nested user folder so each case starts with it absent, and the run must
        // create all three levels.
        fs::remove_all(outside_ / "new");
        FakeEngine fake;
        fake.outputs = {"p.png", "doc.pdf"};
        auto result = shell::run_korvane(input.string(), c.export_dir, c.phase, {fake.engine(), std::nullopt});
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(fake.seen->preview, c.engine_preview);
        EXPECT_EQ(result->export_dir, c.expected_export_dir);
        EXPECT_EQ(list_folder(c.files_in), c.expected_files);
        if (c.export_dir) {
            // With a user folder, the staging folder ends up holding only the report; no exports
            // are staged there.
            EXPECT_EQ(list_folder(own()), std::vector<std::string>{"recovery-report.json"});
        }
    }
}

TEST_F(ShellCommands, IntegrityRecordFollowsWhatHappenedToTheInput) {
    const fs::path input = outside_ / "a.pub";
    const fs::path folder = outside_ / "folder";
    fs::create_directories(folder);
    struct Case {
        const char* name;
        fs::path input;
        std::function<void(const korvane::Cli&)> after;
        bool skipped;
        bool verified;
        bool after_empty;
    };
    const Case cases[] = {
        {"untouched file", input, nullptr, false, true, false},
        {"changed during the run", input, [&](const korvane::Cli&) { write_text(input, "changed"); }, false, false,
         false},
        {"deleted during the run", input, [&](const korvane::Cli&) { fs::remove(input); }, true, false, true},
        {"folder input", folder, nullptr, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The input is rewritten for each case, because an earlier case changed or deleted it; the
        // digest is taken from this fresh content.
        write_text(input, "original");
        const std::string original_digest = sha256_of(input);
        FakeEngine fake;
        fake.after = c.after;
        auto result = shell::run_korvane(c.input.string(), std::nullopt, "preview", {fake.engine(), std::nullopt});
        ASSERT_TRUE(result.ok()) << result.error();
        const shell::IntegrityCheck& check = result->integrity;
        EXPECT_EQ(check.verified, c.verified);
        // A deleted input and a folder input are both skipped, with empty digests and verified
        // false. A changed input is not skipped, but its two digests differ, so verified is false.
        EXPECT_EQ(check.skipped.has_value(), c.skipped);
        if (c.skipped) {
            EXPECT_EQ(*check.skipped, "Input is a folder — per-file checks are done by the tool itself.");
            EXPECT_EQ(check.before, "");
            EXPECT_EQ(check.after, "");
            EXPECT_EQ(shell::to_json(*result)["integrity"].dump(),
                      "{\"algorithm\":\"SHA-256\",\"before\":\"\",\"after\":\"\",\"verified\":false,\"skipped\":"
                      "\"Input is a folder — per-file checks are done by the tool itself.\"}");
        } else {
            EXPECT_EQ(check.before, original_digest);
            // The after digest is the input's current one, so in the changed case it is the digest
            // of "changed".
            EXPECT_EQ(check.after, sha256_of(input));
            // The JSON carries a "skipped" key only when the check was skipped.
            EXPECT_FALSE(shell::to_json(*result)["integrity"].contains("skipped"));
        }
    }
}

TEST_F(ShellCommands, VerdictsAndTheWorkingFileError) {
    const fs::path input = outside_ / "a.pub";
    write_text(input, "x");
    const std::string working_file =
        "Something went wrong at our end — the app could not read its own working file, so it cannot show you "
        "what is in your document. Your original has not been touched. Please tell us at " KORVANE_SHELL_SUPPORT_EMAIL
        ". (technical detail: ";

    {
        SCOPED_TRACE("nothing recovered: a result with status 3 and the verdict");
        FakeEngine fake;
        // An all-zero summary is still an ok result: the run answers with status 3 and the verdict
        // in stderr_text instead of an error.
        fake.outcome = korvane::RunSummary{0, 0, 0, 0};
        auto result = shell::run_korvane(input.string(), std::nullopt, "preview", {fake.engine(), std::nullopt});
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->exit_code, 3);
        EXPECT_EQ(result->stderr_text,
                  "error: there were no files to work on, so nothing was written. Check the folder you picked "
                  "actually holds .pub files.");
    }
    struct Case {
        const char* name;
        shell::EngineOutcome outcome;
        bool throws;
        bool write_report;
        std::string report;
        std::string detail;
    };
    // Each case leaves the report unreadable in its own way. An engine error writes no report, and
    // a throwing engine writes none either, so reading it fails with "No such file or directory".
    // A report holding the byte 0xff fails UTF-8 decoding. The detail is appended to the
    // working-file message, and its closing parenthesis is included.
    const Case cases[] = {
        {"run-level error writes no report", korvane::KorvaneError::invalid_input("bad"), false, false, "",
         "No such file or directory (os error 2))"},
        {"engine failure caught", korvane::RunSummary{}, true, false, "", "No such file or directory (os error 2))"},
        {"report not UTF-8", korvane::RunSummary{1, 1, 0, 0}, false, true, "{\"x\":\"\xff\"}",
         "stream did not contain valid UTF-8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine fake;
        fake.outcome = c.outcome;
        fake.write_report = c.write_report;
        fake.report = c.report;
        // The throw happens after FakeEngine's writes, and because write_report is false in this
        // case, no report exists when the run then looks for it.
        if (c.throws) fake.after = [](const korvane::Cli&) { throw std::runtime_error("boom"); };
        auto result = shell::run_korvane(input.string(), std::nullopt, "preview", {fake.engine(), std::nullopt});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), working_file + c.detail);
    }
    {
        SCOPED_TRACE("incomplete template: the engine is not called");
        FakeEngine fake;
        // This preview template has "--report" but lacks its "{report}" value, so the run refuses
        // before calling the engine and answers with the same working-file message.
        const std::string manifest =
            R"({"argsTemplates":{"preview":["--input","{input}","--export-dir","{exportDir}","--report"],"export":[]}})";
        auto result = shell::run_korvane(input.string(), std::nullopt, "preview", {fake.engine(), manifest});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(fake.calls, 0);
        EXPECT_EQ(result.error(), working_file + "No such file or directory (os error 2))");
    }
}

// An export that recovered files but could not write every export in full
// carries the headless face's warning line, so the window can say what the
// terminal says; a complete export and one that recovered nothing carry none.
TEST_F(ShellCommands, IncompleteExportCarriesTheHeadlessWarning) {
    const fs::path input = outside_ / "folder";
    // The input is a folder, so the integrity check is skipped and the test looks only at the
    // status and the warning.
    fs::create_directories(input);
    korvane::RunSummary partly{2, 1, 1, 0};
    partly.write_failed = 1;
    partly.write_size_limited = 1;
    partly.report_path = "/s/recovery-report.json";
    // This copy keeps the two files but recovers none: both files' writes failed past a size
    // limit, which turns the run into a status-3 verdict.
    korvane::RunSummary none_saved = partly;
    none_saved.recovered = 0;
    none_saved.failed = 2;
    none_saved.write_failed = 2;
    none_saved.write_size_limited = 2;
    struct Case {
        const char* name;
        korvane::RunSummary summary;
        int status;
        std::string warning;
    };
    const Case cases[] = {
        {"every export written", korvane::RunSummary{2, 2, 0, 0}, 0, ""},
        {"one file's exports cut short", partly, 0,
         "warning: the exports of 1 of 2 files could not be written in full (a file size limit stopped the writes, "
         "as ulimit -f sets; raise or lift it and export again)."},
        {"nothing recovered: the status-3 line alone", none_saved, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine fake;
        fake.outcome = c.summary;
        auto result =
            shell::run_korvane(input.string(), (outside_ / "out").string(), "export", {fake.engine(), std::nullopt});
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->exit_code, c.status);
        EXPECT_EQ(result->warning, c.warning);
        // The warning is the window's form of the notice on status 0 and empty otherwise. Unlike
        // incomplete_exports_notice, the expected text ends at the closing parenthesis, without
        // the report-path clause.
        EXPECT_EQ(result->warning, c.status == 0 ? shell::incomplete_exports_notice_in_window(c.summary) : std::string());
        const Json json = shell::to_json(*result);
        EXPECT_EQ(json.back(), c.warning) << "the last key";
        // The warning must be the JSON object's last key, so to_json keeps its keys in insertion
        // order.
        EXPECT_EQ(std::prev(json.end()).key(), "warning");
    }
}

TEST_F(ShellCommands, RunErrorsBeforeTheStagingFolderIsTouched) {
    // A marker in the staging root must survive every refused run, which shows the refusal came
    // before any clean-up.
    write_text(staging_ / "marker", "kept");
    const fs::path input = outside_ / "a.pub";
    write_text(input, "x");
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::string> export_dir;
        std::string phase;
        std::string expected;
    };
    const Case cases[] = {
        {"missing input", (outside_ / "gone.pub").string(), std::nullopt, "preview",
         "The chosen item no longer exists: " + (outside_ / "gone.pub").string()},
        {"unknown phase", input.string(), std::nullopt, "Preview", "internal: unknown run phase \"Preview\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine fake;
        auto result = shell::run_korvane(c.input, c.export_dir, c.phase, {fake.engine(), std::nullopt});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_EQ(fake.calls, 0);
        EXPECT_TRUE(fs::exists(staging_ / "marker"));
    }
    {
        SCOPED_TRACE("export folder that cannot be created");
        write_text(outside_ / "file", "a file, not a folder");
        FakeEngine fake;
        auto result = shell::run_korvane(input.string(), (outside_ / "file" / "sub").string(), "export",
                                         {fake.engine(), std::nullopt});
        ASSERT_FALSE(result.ok());
        // Creating a folder under a regular file fails with ENOTDIR, and the message carries the
        // OS error text with its number.
        EXPECT_EQ(result.error(), "Could not create the export folder: Not a directory (os error 20)");
    }
}

TEST_F(ShellCommands, DiscardWaitsForARunningEngine) {
    const fs::path input = outside_ / "a.pub";
    write_text(input, "x");
    std::atomic<bool> engine_started{false};
    bool staging_intact = false;
    FakeEngine fake;
    fake.after = [&](const korvane::Cli& cli) {
        // Atomic because the discarding thread polls it; it is set only once the engine is inside
        // the run.
        engine_started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The report is checked after 300 ms. If the discard had run during that time, the report
        // would be gone and this would stay false.
        staging_intact = fs::exists(cli.report);
    };
    std::thread discarder([&] {
        while (!engine_started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(shell::discard_preview_staging().ok());
    });
    auto result = shell::run_korvane(input.string(), std::nullopt, "preview", {fake.engine(), std::nullopt});
    discarder.join();
    EXPECT_TRUE(staging_intact);
    EXPECT_TRUE(result.ok());
    // After the join both the run and the discard are over, and the discard has removed the whole
    // staging root.
    EXPECT_FALSE(fs::exists(staging_));  // the discard ran afterwards
}

TEST_F(ShellCommands, RealEngineRecoversTheTextFixture) {
    const fs::path input = outside_ / "fixture-sample.pub";
    fs::copy_file(korvane::test::data_path("fixture-sample.pub"), input);
    const std::string digest = sha256_of(input);
    // Without the engine argument the run uses the real engine on a fixture file.
    auto result = shell::run_korvane(input.string(), std::nullopt, "preview");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_TRUE(result->integrity.verified);
    EXPECT_EQ(result->integrity.before, digest);
    // Passing false makes a parse failure return a discarded value instead of throwing, so the
    // is_object check fails cleanly.
    Json report = Json::parse(result->report_json, nullptr, false);
    EXPECT_TRUE(report.is_object());
    EXPECT_EQ(sha256_of(input), digest);
}

// The staging root removed while an export runs (a clean-up tool, a user
// clearing ~/.local/share): the export is answered as it finished, with the
// report's text from the run itself listing the files now in the folder.
TEST_F(ShellCommands, ExportAnswersFromTheRunWhenTheStagingRootVanishesDuringIt) {
    const fs::path input = outside_ / "Brochure.pub";
    fs::copy_file(korvane::test::data_path("pub2010-pictures.pub"), input);
    const fs::path out = outside_ / "Recovered";
    std::optional<korvane::Result<shell::KorvaneResult, std::string>> result;
    {
        // Called so that the staging root exists before the run starts.
        own();  // the root exists before the run, as after any preview
        const korvane::test::FolderRemovedAtFirstExport cleaner(staging_);
        // The result is stored in an optional so the cleaner's scope can end before any check is
        // made.
        result.emplace(shell::run_korvane(input.string(), out.string(), "export"));
    }
    EXPECT_FALSE(fs::exists(staging_));
    ASSERT_TRUE(result->ok()) << result->error();
    EXPECT_EQ((*result)->exit_code, 0);
    EXPECT_EQ((*result)->stderr_text, "");
    EXPECT_EQ((*result)->export_dir, out.string());
    Json report = Json::parse((*result)->report_json, nullptr, false);
    ASSERT_TRUE(report.is_object());
    std::vector<std::string> listed;
    for (const Json& file : report["files"]) {
        // Takes the file name of every export path listed in the report. Comparing these with the
        // recursive folder listing also means the export folder may hold no subfolders and no
        // files the report does not list.
        for (const Json& path : file["export_paths"]) listed.push_back(fs::path(path.get<std::string>()).filename());
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_GT(listed.size(), 4u);
    EXPECT_EQ(listed, list_folder(out));
}

// Publisher keeps GIF pictures in PNG records: the preview stages the
// picture as a GIF, and the gallery gets a thumbnail of it.
TEST_F(ShellCommands, GifFromAPngRecordIsStagedAndThumbnailed) {
    const std::vector<std::uint8_t> gif = korvane::test::read_file(korvane::test::data_path("images/palette.gif"));
    const fs::path input = outside_ / "brochure.pub";
    korvane::test::write_file(input,
                              korvane::test::picture_document(korvane::test::escher::raster_blip(0xF01E, 0x6E0, 17, gif)));
    auto result = shell::run_korvane(input.string(), std::nullopt, "preview");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    const fs::path staged = own() / "exports" / "brochure-img01.gif";
    // Only the GIF is left after the purge, and its bytes are the source GIF's, unchanged.
    EXPECT_EQ(list_folder(own() / "exports"), std::vector<std::string>{"brochure-img01.gif"});
    EXPECT_EQ(korvane::test::read_file(staged), gif);

    // The staged path is asked with a 240-pixel edge; the one thumbnail carries the file's name.
    auto thumbs = shell::make_thumbnails({staged.string()}, 240);
    ASSERT_TRUE(thumbs.ok()) << thumbs.error();
    ASSERT_EQ(thumbs->size(), 1u);
    EXPECT_EQ(thumbs->front().name, "brochure-img01.gif");
    EXPECT_EQ(thumbs->front().width, 240u);
    EXPECT_EQ(thumbs->front().height, 160u);
}

TEST_F(ShellCommands, PurgeKeepsOnlyRasterPictures) {
    const fs::path folder = app_ / "purge";
    struct Case {
        const char* name;
        bool kept;
    };
    const Case cases[] = {
        {"a.png", true}, {"b.JPG", true}, {"c.jpeg", true}, {"d.Gif", true}, {"e.bmp", true}, {"f.tif", true},
        {"g.TIFF", true}, {"h.webp", true}, {"x.tar.png", true}, {"i.txt", false}, {"j.pdf", false},
        {"k.rtf", false}, {"l.docx", false}, {"m.wmf", false}, {"n.emf", false}, {"noext", false},
        {".png", false}, {"trailing.", false}, {"bad.\xff", false},
    };
    for (const Case& c : cases) write_text(folder / c.name, "x");
    // A folder whose name looks like a document is neither removed nor entered, so its inner text
    // file stays.
    fs::create_directories(folder / "sub.txt");
    write_text(folder / "sub.txt" / "inner.txt", "x");
    write_text(outside_ / "target.txt", "x");
    fs::create_symlink(outside_ / "target.txt", folder / "link.txt");  // a link to a document goes, its target stays
    shell::purge_staged_documents(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(folder / c.name), c.kept);
    }
    EXPECT_TRUE(fs::exists(folder / "sub.txt" / "inner.txt"));
    // The link is removed as a link; its target outside the folder is not touched.
    EXPECT_FALSE(fs::is_symlink(folder / "link.txt"));
    EXPECT_TRUE(fs::exists(outside_ / "target.txt"));
    shell::purge_staged_documents(folder / "missing");  // silently nothing
}

TEST(ShellDigest, StreamsLargeFilesAndFailsOnFolders) {
    TempDir dir;
    std::string big(200000, 'a');
    // A 200000-byte text cycling through a to z, large enough that the digest must be read in more
    // than one block.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    korvane::test::write_text(dir / "big", big);
    korvane::test::write_text(dir / "empty", "");
    EXPECT_EQ(shell::sha256_file(dir / "big"), sha256_of(dir / "big"));
    // An empty file still has a digest (the fixed SHA-256 of zero bytes) rather than none.
    EXPECT_EQ(shell::sha256_file(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(shell::sha256_file(dir / "missing"), std::nullopt);
    // A missing path and a folder both give nullopt instead of throwing.
    EXPECT_EQ(shell::sha256_file(dir.path()), std::nullopt);
}

// ---- thumbnails ---------------------------------------------------------------------

TEST(ShellThumbnails, SizeRule) {
    struct Case {
        const char* name;
        std::uint32_t w, h, edge;
        shell::ThumbSize expected;
    };
    // The longer side is scaled to the edge, up or down, and the shorter side is rounded, with a
    // floor of one pixel. For example, 4x3 at edge 6 gives 3 x 6 / 4 = 4.5, which rounds up to 5,
    // and 3000x1 at edge 64 gives 0.02, which is held at 1.
    const Case cases[] = {
        {"wide enlarged", 100, 50, 240, {240, 120}},
        {"thin line keeps one pixel", 3000, 1, 64, {64, 1}},
        {"tall", 30, 60, 240, {120, 240}},
        {"half rounds up", 4, 3, 6, {6, 5}},
        {"square", 7, 7, 400, {400, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::thumbnail_size(c.w, c.h, c.edge), c.expected);
    }
}

namespace {

// A complete PNG of width x height black greyscale pixels. Its rows are
// streamed through zlib, so even a 100-megapixel picture takes little memory
// and a few hundred kilobytes on disk. `padding_len` zero bytes follow the
// pixels in a private ancillary chunk, which readers skip.
std::vector<std::uint8_t> black_png(std::uint32_t width, std::uint32_t height, std::size_t padding_len = 0) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    // Appends one chunk: the data length in big-endian order, then the type and data, then a
    // CRC-32 taken over the type and data together, as PNG requires.
    auto chunk = [&out](const char* type, const std::vector<std::uint8_t>& data) {
        auto be32 = [&out](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
        };
        be32(static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
    // Bit depth 8 and colour type 0, followed by zero compression, filter and interlace fields.
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit greyscale, no interlace
    chunk("IHDR", ihdr);

    // Every row is the same: filter byte 0 followed by width zero pixels. One buffer is reused for
    // all rows, so memory stays small at any height.
    std::vector<std::uint8_t> row(width + 1, 0);  // filter byte 0, then the pixels
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> buffer(1 << 16);
    z_stream z{};
    deflateInit(&z, 6);
    // The loop runs height + 1 times; the final pass feeds no input and calls Z_FINISH to end the
    // zlib stream.
    for (std::uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = last ? nullptr : row.data();
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        // Output is drained in 64 KiB pieces; a completely filled buffer means deflate may have
        // more pending, so the loop calls it again.
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            packed.insert(packed.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", packed);
    if (padding_len > 0) chunk("paDd", std::vector<std::uint8_t>(padding_len, 0));
    chunk("IEND", {});
    return out;
}

// The bytes this process has read so far through read() and its kin (the
// kernel's count in /proc/self/io).
std::uint64_t bytes_read_so_far() {
    // rchar counts the bytes passed through read-like calls, including those served from the page
    // cache, so it measures what the code asked for rather than disk reads.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    // Without an rchar line the test is marked failed and 0 is returned, so later differences are
    // meaningless but the test does not crash.
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

}  // namespace

TEST_F(ShellCommands, ThumbnailsOfEveryPictureFormat) {
    // The pictures are made with the convert tool, so the test needs it on PATH.
    ASSERT_TRUE(korvane::test::have_program("convert"));
    const fs::path pics = staging_ / "exports";
    fs::create_directories(pics);
    struct Case {
        const char* file;
        const char* geometry;
        std::uint32_t edge;
        std::uint32_t w, h;
    };
    // The edge is held between 64 and 400: 10x10 at edge 0 becomes 64x64, and 500x250 at edge
    // 10000 becomes 400x200.
    const Case cases[] = {
        {"wide.png", "100x50", 240, 240, 120},  {"line.jpg", "3000x1", 64, 64, 1},
        {"small.gif", "10x10", 0, 64, 64},      {"big.bmp", "500x250", 10000, 400, 200},
        {"tall.tiff", "30x60", 240, 120, 240},  {"UPPER.JPEG", "80x80", 240, 240, 240},
        {"alpha.png", "40x20", 240, 240, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // alpha.png is half-transparent red; every other file is a red-to-blue gradient. The
        // "plasma:" text only selects which of the two is drawn.
        const std::string colour = std::string(c.file) == "alpha.png" ? "rgba(255,0,0,0.5)" : "plasma:";
        auto made = korvane::test::run_command({"convert", "-size", c.geometry, colour == "plasma:" ? "gradient:red-blue" : "xc:" + colour,
                                                (pics / c.file).string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        auto thumbs = shell::make_thumbnails({(pics / c.file).string()}, c.edge);
        ASSERT_TRUE(thumbs.ok());
        ASSERT_EQ(thumbs->size(), 1u);
        const shell::ProofThumb& t = thumbs->front();
        EXPECT_EQ(t.width, c.w);
        EXPECT_EQ(t.height, c.h);
        EXPECT_EQ(t.name, c.file);
        // source_path is the canonical path, with any link or dot segments resolved.
        EXPECT_EQ(t.source_path, fs::canonical(pics / c.file).string());
        const std::string prefix = "data:image/jpeg;base64,";
        ASSERT_EQ(t.data_url.rfind(prefix, 0), 0u);
        // An independent reader: PIL decodes the Base64 JPEG and reports it.
        auto judged = korvane::test::run_python(
            "import sys,base64,io\nfrom PIL import Image\n"
            "im=Image.open(io.BytesIO(base64.b64decode(sys.argv[1],validate=True)))\n"
            "print(im.format,im.mode,im.size[0],im.size[1])",
            {t.data_url.substr(prefix.size())});
        // PIL must read the data URL as an RGB JPEG of the expected size, so the transparency in
        // alpha.png has been flattened.
        EXPECT_EQ(judged.out, "JPEG RGB " + std::to_string(c.w) + " " + std::to_string(c.h) + "\n") << judged.err;
        // The thumbnail's JSON form starts with its sourcePath key.
        EXPECT_EQ(shell::to_json(t).dump().rfind("{\"sourcePath\":", 0), 0u);
    }
}

TEST_F(ShellCommands, ThumbnailsLeaveOutWhatCannotBeUsed) {
    const fs::path pics = staging_ / "exports";
    fs::create_directories(pics);
    auto made = korvane::test::run_command({"convert", "-size", "20x10", "xc:green", (pics / "good.png").string()});
    ASSERT_EQ(made.exit_code, 0);
    fs::copy_file(pics / "good.png", pics / "second.png");
    fs::copy_file(pics / "good.png", outside_ / "outside.png");
    fs::copy_file(pics / "good.png", pics / "metafile.wmf");
    // Content that disagrees with its extension is left out, even though the bytes form a valid
    // picture.
    fs::copy_file(pics / "good.png", pics / "wrong.jpg");  // PNG bytes under a JPEG name
    fs::create_symlink(outside_ / "outside.png", pics / "link-out.png");
    write_text(pics / "empty.png", "");
    write_text(pics / "text.png", "not a picture");
    fs::create_directories(pics / "folder.png");
    {
        std::ofstream big(pics / "too-big.png", std::ios::binary);
        // Seeking past 64 MiB and writing one byte gives a file one byte over 64 MiB that takes
        // almost no disk space.
        big.seekp(64 * 1024 * 1024);  // 64 MiB + 1 byte, sparse
        big.put('\0');
    }
    // Just above 100 megapixels, in 8 MiB.
    korvane::test::write_file(pics / "huge.png", black_png(10001, 10000, 8 << 20));
    korvane::test::write_file(pics / "third.png", black_png(300, 200));    // the same builder, small

    // Thirteen paths are asked; only good.png, second.png (reached through "..") and third.png may
    // come back, in the order asked.
    std::vector<std::string> asked = {
        (outside_ / "outside.png").string(), (pics / "good.png").string(),    (pics / "link-out.png").string(),
        (pics / "metafile.wmf").string(),    (pics / "wrong.jpg").string(),   (pics / "empty.png").string(),
        (pics / "text.png").string(),        (pics / "folder.png").string(),  (pics / "too-big.png").string(),
        (pics / "huge.png").string(),        (pics / "missing.png").string(), (pics / ".." / "exports" / "second.png").string(),
        (pics / "third.png").string(),
    };
    auto thumbs = shell::make_thumbnails(asked, 240);
    // The call succeeds even though most paths fail: unusable entries are left out instead of
    // failing the whole call.
    ASSERT_TRUE(thumbs.ok());
    ASSERT_EQ(thumbs->size(), 3u);
    EXPECT_EQ((*thumbs)[0].name, "good.png");
    EXPECT_EQ((*thumbs)[1].name, "second.png");
    EXPECT_EQ((*thumbs)[2].name, "third.png");
    EXPECT_EQ((*thumbs)[2].width, 240u);
    EXPECT_EQ((*thumbs)[2].height, 160u);
    // The ".." path is answered with its canonical form.
    EXPECT_EQ((*thumbs)[1].source_path, fs::canonical(pics / "second.png").string());
    // The 100-megapixel picture is refused from its header, not decoded: the
    // reading stops after the first 64 KiB block of its 8 MiB.
    const std::uint64_t before = bytes_read_so_far();
    EXPECT_FALSE(shell::thumbnail_one(pics / "huge.png", 240));
    const std::uint64_t read = bytes_read_so_far() - before;
    // At most one 64 KiB block of the file may have been read, plus up to 4 KiB for reading
    // /proc/self/io itself.
    EXPECT_LE(read, 65536u + 4096u);  // and the few bytes of /proc/self/io itself
}

// ---- snippets -------------------------------------------------------------------------

TEST_F(ShellCommands, SnippetRules) {
    // The snippet files live in the staging exports folder inside the application folder, the only
    // place reads are allowed.
    const fs::path dir = staging_ / "exports";
    write_text(dir / "ascii.txt", std::string(300, 'a'));
    write_text(dir / "mixed.txt", "é漢😀z");
    // With 2 characters asked, the read stops at 8 bytes: "a", one 4-byte emoji, and 3 bytes of
    // the next, which form no whole character and are dropped.
    write_text(dir / "cut.txt", "a😀😀");  // 9 bytes; 2 characters need 8
    write_text(dir / "bad.txt", "ok\xff then more");
    // 5 MiB of text, one MiB past the point where reading stops.
    write_text(dir / "large.txt", std::string(5 * 1024 * 1024, 'b'));
    write_text(outside_ / "secret.txt", "secret");
    fs::create_symlink(outside_ / "secret.txt", dir / "link.txt");
    fs::create_directories(dir / "folder");
    const std::string read_error = "Could not read the recovered text: ";
    struct Case {
        const char* name;
        fs::path path;
        std::uint64_t max_chars;
        bool ok;
        std::string expected;
    };
    // The 0xff byte in bad.txt lies within the part that is read, so the result is an error, not a
    // text cut short before it.
    const Case cases[] = {
        {"zero characters", dir / "ascii.txt", 0, true, ""},
        {"shorter than asked", dir / "ascii.txt", 500, true, std::string(300, 'a')},
        {"characters, not bytes", dir / "mixed.txt", 3, true, "é漢😀"},
        {"a character cut by the read limit is dropped", dir / "cut.txt", 2, true, "a😀"},
        {"huge maxChars reads the small file whole", dir / "mixed.txt", UINT64_MAX, true, "é漢😀z"},
        {"reading stops at 4 MiB", dir / "large.txt", UINT64_MAX, true, std::string(4 * 1024 * 1024, 'b')},
        {"invalid UTF-8", dir / "bad.txt", 10, false, read_error + "stream did not contain valid UTF-8"},
        {"outside the app folder", outside_ / "secret.txt", 10, false,
         "Only files the preview itself produced can be read."},
        {"link pointing outside", dir / "link.txt", 10, false, "Only files the preview itself produced can be read."},
        {"missing file", dir / "missing.txt", 10, false, read_error + "No such file or directory (os error 2)"},
        {"a folder", dir / "folder", 10, false, read_error + "Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = shell::read_text_snippet(c.path.string(), c.max_chars);
        // On a mismatch, the value or the error is printed, whichever the result holds.
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error());
        EXPECT_EQ(r.ok() ? *r : r.error(), c.expected);
    }
}

// ---- reveal ------------------------------------------------------------------------------

namespace {

// Puts a fake xdg-open first on PATH; it appends each argument it gets, one
// per line, to a record file.
class FakeOpener {
public:
    // Writes a shell script named xdg-open. It appends each argument on its own line to the
    // record, then a "--" line marking the end of one call. Only the owner gets read, write and
    // execute rights.
    FakeOpener() {
        record_ = dir_ / "record";
        const fs::path script = dir_ / "xdg-open";
        korvane::test::write_text(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                              record_.string() + "'; done\nprintf -- '--\\n' >> '" +
                                              record_.string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The script's folder goes first on PATH, so it is found before any real xdg-open.
        setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    // Restores the PATH saved at construction; an unset PATH comes back as an empty one.
    ~FakeOpener() { setenv("PATH", old_path_.c_str(), 1); }

    // The arguments of every call recorded, once at least one call has been
    // recorded in full; the record is emptied. The command does not await
    // its child, so this waits for the record, up to a deadline far beyond
    // what a busy machine takes.
    std::vector<std::vector<std::string>> calls() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(record_)) {
                const std::string text = korvane::test::read_text(record_);
                // The last "--" line marks the end of the last complete call; until one appears,
                // the loop keeps waiting.
                const std::size_t end = text.rfind("--\n");
                if (end != std::string::npos) {
                    fs::remove(record_);
                    // Starts with one empty call and opens a new one after each "--", except the
                    // last, so two recorded calls give two argument lists.
                    std::vector<std::vector<std::string>> out(1);
                    std::size_t pos = 0;
                    while (pos < end + 3) {
                        const std::size_t nl = text.find('\n', pos);
                        const std::string line = text.substr(pos, nl - pos);
                        pos = nl + 1;
                        if (line == "--") {
                            if (pos < end + 3) out.emplace_back();
                        } else {
                            out.back().push_back(line);
                        }
                    }
                    return out;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // No test expects this value, so a call that never arrives fails the comparison instead of
        // hanging.
        return {{"<no call>"}};
    }

private:
    TempDir dir_;
    fs::path record_;
    std::string old_path_;
};

}  // namespace

TEST_F(ShellCommands, RevealOpensOnlyFoldersByCanonicalPath) {
    FakeOpener opener;
    const fs::path out = outside_ / "Export Folder";
    write_text(out / "doc.pdf", "x");
    fs::create_directories(out / "-dash");
    fs::create_directories(staging_ / "exports");
    // A link from outside into the staging root, used to check that the refusal looks at the
    // resolved path.
    fs::create_symlink(staging_, outside_ / "link-to-staging");
    const std::string internal =
        "That's an internal preview area, not an export folder — there's nothing to open there.";
    struct Case {
        const char* name;
        std::string path;
        std::string error;        // empty: success
        std::string opened;       // the one argument xdg-open gets
    };
    const Case cases[] = {
        {"a folder", out.string(), "", fs::canonical(out).string()},
        {"a file opens its folder", (out / "doc.pdf").string(), "", fs::canonical(out).string()},
        {"dots resolved", (out / ".." / "Export Folder" / ".").string(), "", fs::canonical(out).string()},
        {"a name like an option stays a path", (out / "-dash").string(), "", fs::canonical(out / "-dash").string()},
        {"the staging folder", staging_.string(), internal, ""},
        {"its exports folder", (staging_ / "exports").string(), internal, ""},
        {"a link into it", (outside_ / "link-to-staging").string(), internal, ""},
        {"a deleted folder", (outside_ / "deleted").string(), "That folder no longer exists.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = shell::reveal_in_folder(c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error();
            // calls() empties the record, so each case sees only its own call.
            EXPECT_EQ(opener.calls(), std::vector<std::vector<std::string>>{{c.opened}});
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // The refused paths started no opener: the record holds only the call
    // made after them.
    ASSERT_TRUE(shell::reveal_in_folder(out.string()).ok());
    // Only the call made after the refused cases is recorded, so none of the refusals started the
    // opener.
    EXPECT_EQ(opener.calls(), std::vector<std::vector<std::string>>{{fs::canonical(out).string()}});
}

TEST_F(ShellCommands, RevealWithoutAnOpenerSaysSo) {
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    TempDir empty;
    // With PATH naming only an empty folder, no opener can be found.
    setenv("PATH", empty.path().c_str(), 1);
    auto r = shell::reveal_in_folder(outside_.path().string());
    setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(r.ok());
    // The message starts with a fixed text; the detail after it comes from the failed start and is
    // not checked.
    EXPECT_EQ(r.error().rfind("Could not open the folder: ", 0), 0u) << r.error();
}

// ---- staging per process -------------------------------------------------------------

namespace {

// Another process of the program: it makes its own staging folder, writes
// the folder's path to `out` and waits until `hold` is closed, then ends.
struct OtherProcess {
    pid_t pid = -1;
    fs::path folder;
    int hold_fd = -1;

    // Two pipes are used: "out" carries the child's staging path to the parent, and "hold" keeps
    // the child alive until the parent closes its write end.
    OtherProcess() {
        int out[2];
        int hold[2];
        // If either pipe fails, pid stays -1 and folder stays empty, which the test's empty-folder
        // check catches.
        if (pipe(out) != 0 || pipe(hold) != 0) return;
        pid = fork();
        if (pid == 0) {
            // Each side closes the pipe ends it does not use; otherwise a leftover write end would
            // keep a read from ever reaching end-of-file.
            close(out[0]);
            close(hold[1]);
            auto own = shell::process_staging_dir();
            const std::string text = own ? own->string() : "";
            // The child writes its path and closes its end, so the parent's read loop ends.
            if (write(out[1], text.data(), text.size()) < 0) _exit(1);
            close(out[1]);
            char c;
            // Blocks until the parent closes hold's write end, because read returns 0 only at
            // end-of-file.
            while (read(hold[0], &c, 1) > 0) {
            }
            // _exit ends the forked copy without running the test framework's exit handlers or
            // destructors.
            _exit(0);
        }
        close(out[1]);
        close(hold[0]);
        hold_fd = hold[1];
        std::string text;
        char buffer[512];
        // Reads until end-of-file, which arrives once the child has closed its end of "out".
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        close(out[0]);
        folder = text;
    }
    // Ends the process and waits for it.
    void end() {
        // Closing hold lets the child's read return 0 so it can exit; waitpid then reaps it. Both
        // fields are reset, so a second call does nothing.
        if (hold_fd >= 0) close(hold_fd);
        hold_fd = -1;
        if (pid > 0) waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~OtherProcess() { end(); }
};

}  // namespace

TEST_F(ShellCommands, EachProcessStagesInAFolderOfItsOwnThatOnlyItRemoves) {
    // Started first, so that it does not inherit this process's folder.
    OtherProcess other;
    // The other process was started before this call, so the two folders are made independently.
    const fs::path mine = own();
    EXPECT_EQ(mine.parent_path(), staging_);
    // The folder name starts with "run-", then this process's id, then "-".
    EXPECT_EQ(mine.filename().string().rfind("run-" + std::to_string(getpid()) + "-", 0), 0u) << mine;
    struct stat st {};
    ASSERT_EQ(stat(mine.c_str(), &st), 0);
    // Only the owner may read, write or enter the folder: permission bits 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Later calls return the same path as long as the folder still exists.
    EXPECT_EQ(own(), mine);  // the same folder for the process's whole life

    ASSERT_FALSE(other.folder.empty());
    EXPECT_EQ(other.folder.parent_path(), staging_);
    EXPECT_NE(other.folder, mine);
    write_text(other.folder / "recovery-report.json", "the other window's report");

    // What processes that have ended left: a folder nobody holds, with or
    // without the lock's owner ever having written in it, and what an
    // earlier version of the program left directly in the root.
    write_text(staging_ / "run-1-abcdef" / "exports" / "old.png", "x");
    // A plain "exports" folder and a report lying directly in the root must also be removed by the
    // clean-up.
    fs::create_directories(staging_ / "exports");
    write_text(staging_ / "recovery-report.json", "old");

    // A start-up's clean-up (another copy starting) leaves both living folders.
    shell::remove_abandoned_staging();
    // What must be left: the two living folders and the other process's report. The abandoned
    // "run-1-abcdef" and the loose root entries must be gone.
    std::vector<std::string> living = {other.folder.filename().string(),
                                       other.folder.filename().string() + "/recovery-report.json",
                                       mine.filename().string()};
    std::sort(living.begin(), living.end());
    EXPECT_EQ(list_folder(staging_), living);

    // A run and a discard here never touch the other process's files.
    const fs::path input = outside_ / "a.pub";
    write_text(input, "x");
    FakeEngine fake;
    ASSERT_TRUE(shell::run_korvane(input.string(), std::nullopt, "preview", {fake.engine(), std::nullopt}).ok());
    // This process's run writes its report in its own folder, and the discard removes only that
    // folder.
    EXPECT_EQ(fs::path(fake.seen->report).parent_path(), mine);
    ASSERT_TRUE(shell::discard_preview_staging().ok());
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_EQ(korvane::test::read_text(other.folder / "recovery-report.json"), "the other window's report");

    // Once the other process has ended, however it ended, its folder is
    // abandoned: the next clean-up removes it, and the empty root.
    other.end();
    // Once the child has been reaped, its folder counts as abandoned. Since this process's folder
    // was already discarded, the root is then empty and is removed too.
    shell::remove_abandoned_staging();
    EXPECT_FALSE(fs::exists(staging_));

    // A folder deleted under the process is replaced by a new one on the next use.
    const fs::path first = own();
    // The folder is deleted behind the process's back; the next call must notice this and create a
    // new, differently named folder.
    fs::remove_all(first);
    const fs::path second = own();
    EXPECT_NE(second, first);
    EXPECT_TRUE(fs::is_directory(second));
}

// A staging root that is a symbolic link (a user pointing it at a scratch
// folder) is removed as a link at start-up: the files and folders where it
// points stay, and the next preview stages in a real folder. A link inside
// the root is removed the same way, never followed.
TEST_F(ShellCommands, LinksAtTheStagingRootAreRemovedAndNeverFollowed) {
    const fs::path scratch = outside_ / "scratch";
    write_text(scratch / "thesis.docx", "a user's file");
    write_text(scratch / "run-1-abcdef" / "notes.txt", "a folder of the user's, named like a process's");
    write_text(scratch / "photos" / "cat.png", "x");
    fs::create_symlink(scratch, staging_);
    // The user's files as listed before the clean-up; the listing must be the same after every
    // step.
    const std::vector<std::string> users = list_folder(scratch);

    shell::remove_abandoned_staging();
    // symlink_status is used so that a link left dangling would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging_)));
    EXPECT_EQ(list_folder(scratch), users);
    EXPECT_EQ(korvane::test::read_text(scratch / "thesis.docx"), "a user's file");

    // A link put there later is replaced by a real folder when a preview needs one.
    fs::create_symlink(scratch, staging_);
    // Asking for the process's folder replaces the link with a real root folder, leaving the
    // link's target untouched.
    const fs::path mine = own();
    EXPECT_FALSE(fs::is_symlink(staging_));
    EXPECT_TRUE(fs::is_directory(staging_));
    EXPECT_EQ(mine.parent_path(), staging_);
    EXPECT_EQ(list_folder(scratch), users);

    // Inside a real root, a link named like a process's folder goes as a link.
    fs::create_symlink(scratch / "run-1-abcdef", staging_ / "run-2-abcdef");
    // Inside a real root, a link named like a process's folder is removed as a link, and this
    // process's own folder stays.
    shell::remove_abandoned_staging();
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging_ / "run-2-abcdef")));
    EXPECT_EQ(list_folder(scratch), users);
    EXPECT_TRUE(fs::is_directory(mine));
}

// A name that is not UTF-8 (Latin-1 "Café menu.pub" from an old disk) comes
// from the page as its file URI and reaches the engine with its exact bytes;
// only the texts shown to the user carry replacement characters.
TEST_F(ShellCommands, PathsThatAreNotUtf8TravelAsFileUris) {
    const std::string latin1_name = "Caf\xE9 menu.pub";
    const fs::path input = outside_ / latin1_name;
    write_text(input, "publisher bytes");
    const std::string uri = shell::path_for_page(input.native());
    // A path that is not UTF-8 becomes a file URI, with the byte E9 and the space percent-escaped.
    EXPECT_EQ(uri, "file://" + outside_.path().string() + "/Caf%E9%20menu.pub");

    struct Case {
        const char* name;
        std::string in;
        std::string page;  // path_for_page
    };
    // A path already in UTF-8 passes unchanged, even one that looks like a URI. A relative path
    // that is not UTF-8 is only shown, with U+FFFD in place of the bad byte, and it has no way
    // back.
    const Case cases[] = {
        {"UTF-8 stays itself", "/home/me/Café menu.pub", "/home/me/Café menu.pub"},
        {"a name holding a URI stays a name", "/home/me/file:%41.pub", "/home/me/file:%41.pub"},
        {"Latin-1 becomes a URI", "/old/Caf\xE9.pub", "file:///old/Caf%E9.pub"},
        {"a relative Latin-1 path is only shown", "old/Caf\xE9.pub", "old/Caf\uFFFD.pub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::path_for_page(c.in), c.page);
        // Only absolute inputs are checked to round-trip through path_from_page to their exact
        // bytes.
        if (c.in[0] == '/') {
            EXPECT_EQ(shell::path_from_page(c.page), c.in);
        }
    }
    // An escaped "/" would not name a single path component, so the URI is not decoded and comes
    // back exactly as given.
    EXPECT_EQ(shell::path_from_page("file:///a/%2F/b"), "file:///a/%2F/b");  // an escaped "/" names nothing

    FakeEngine fake;
    const fs::path out = outside_ / "Export \xE9t\xE9";
    auto preview = shell::run_korvane(uri, std::nullopt, "preview", {fake.engine(), std::nullopt});
    ASSERT_TRUE(preview.ok()) << preview.error();
    // The engine gets the original bytes, not the URI; the integrity check runs on those same
    // bytes.
    EXPECT_EQ(fake.seen->input, input.native());
    EXPECT_TRUE(preview->integrity.verified);
    const std::string out_uri = shell::path_for_page(out.native());
    auto exported = shell::run_korvane(uri, out_uri, "export", {fake.engine(), std::nullopt});
    ASSERT_TRUE(exported.ok()) << exported.error();
    EXPECT_EQ(fake.seen->export_dir, out.native());
    EXPECT_TRUE(fs::is_directory(out));
    // The export folder is created under its real bytes, but the result hands it back in the URI
    // form the page sent.
    EXPECT_EQ(exported->export_dir, out_uri);  // handed back as the page sent it

    auto gone = shell::run_korvane(shell::path_for_page((outside_ / "Gon\xE9.pub").native()), std::nullopt,
                                   "preview", {fake.engine(), std::nullopt});
    ASSERT_FALSE(gone.ok());
    // The error for a missing input shows the display form of the path, with U+FFFD in place of
    // the byte E9.
    EXPECT_EQ(gone.error(), "The chosen item no longer exists: " + outside_.path().string() + "/Gon\uFFFD.pub");
}

TEST_F(ShellCommands, DiscardTwiceAnswersNullBothTimes) {
    write_text(own() / "exports" / "a.png", "x");
    for (int i = 0; i < 2; ++i) {
        // The command is reached through dispatch, the same way the page calls it. An empty object
        // is the only argument it takes.
        auto reply = shell::dispatch("discard_preview_staging", Json::object());
        ASSERT_TRUE(reply);
        // The second call, with nothing left to remove, must answer exactly like the first.
        EXPECT_EQ(shell::envelope(*reply).dump(), "{\"ok\":true,\"value\":null}");
    }
    EXPECT_FALSE(fs::exists(staging_));
    // Only the staging root goes; the application folder above it stays.
    EXPECT_TRUE(fs::exists(app_));
}

TEST(ShellAppFolder, FollowsXdgDataHomeThenHome) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const char* old_home = std::getenv("HOME");
    // Both variables are saved by hand here, because this test does not use the fixture.
    const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
    setenv("XDG_DATA_HOME", "/data/x", 1);
    EXPECT_EQ(shell::staging_dir().value(), fs::path("/data/x/com.almeric.korvane/preview-staging"));
    // A relative XDG_DATA_HOME is ignored, and the folder falls back to HOME/.local/share, exactly
    // as when the variable is unset.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(shell::app_data_dir().value(), fs::path("/home/someone/.local/share/com.almeric.korvane"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(shell::app_data_dir().value(), fs::path("/home/someone/.local/share/com.almeric.korvane"));
    // Each variable is restored if it was set before and unset otherwise.
    old_xdg ? setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    old_home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
}

// ---- routing -----------------------------------------------------------------------------

TEST_F(ShellCommands, RoutingAndArgumentDecoding) {
    write_text(staging_ / "marker", "kept");
    // Command names are matched exactly, so different case, a trailing space or an empty name gets
    // no reply at all.
    EXPECT_FALSE(shell::dispatch("Run_korvane", Json::object()));
    EXPECT_FALSE(shell::dispatch("run_korvane ", Json::object()));
    EXPECT_FALSE(shell::dispatch("", Json::object()));

    struct Case {
        const char* name;
        const char* command;
        const char* args;
        std::string expected;  // the envelope
    };
    // Argument errors name the key and the command. maxEdge must be a whole number that fits in 32
    // bits, so -1, 4294967296 and 1.5 are refused, while 4294967295 is accepted. Even the discard
    // command requires an object.
    const Case cases[] = {
        {"run without inputPath", "run_korvane", R"({"phase":"preview"})",
         R"({"ok":false,"error":"invalid args `inputPath` for command `run_korvane`: missing required key inputPath"})"},
        {"exportDir of the wrong type", "run_korvane", R"({"inputPath":"/x","exportDir":3,"phase":"preview"})",
         R"({"ok":false,"error":"invalid args `exportDir` for command `run_korvane`: expected a string or null"})"},
        {"arguments not an object", "read_text_snippet", R"([1,2])",
         R"({"ok":false,"error":"invalid args for command `read_text_snippet`: expected an object"})"},
        {"negative maxEdge", "make_thumbnails", R"({"paths":[],"maxEdge":-1})",
         R"({"ok":false,"error":"invalid args `maxEdge` for command `make_thumbnails`: expected an unsigned 32-bit number"})"},
        {"maxEdge past 32 bits", "make_thumbnails", R"({"paths":[],"maxEdge":4294967296})",
         R"({"ok":false,"error":"invalid args `maxEdge` for command `make_thumbnails`: expected an unsigned 32-bit number"})"},
        {"fractional maxEdge", "make_thumbnails", R"({"paths":[],"maxEdge":1.5})",
         R"({"ok":false,"error":"invalid args `maxEdge` for command `make_thumbnails`: expected an unsigned 32-bit number"})"},
        {"paths holding a number", "make_thumbnails", R"({"paths":["a",1],"maxEdge":1})",
         R"({"ok":false,"error":"invalid args `paths` for command `make_thumbnails`: expected a sequence of strings"})"},
        {"maxChars as text", "read_text_snippet", R"({"path":"/x","maxChars":"5"})",
         R"({"ok":false,"error":"invalid args `maxChars` for command `read_text_snippet`: expected an unsigned number"})"},
        {"reveal without path", "reveal_in_folder", R"({})",
         R"({"ok":false,"error":"invalid args `path` for command `reveal_in_folder`: missing required key path"})"},
        {"discard given a number", "discard_preview_staging", R"(5)",
         R"({"ok":false,"error":"invalid args for command `discard_preview_staging`: expected an object"})"},
        {"discard given a list", "discard_preview_staging", R"([])",
         R"({"ok":false,"error":"invalid args for command `discard_preview_staging`: expected an object"})"},
        {"discard given null", "discard_preview_staging", R"(null)",
         R"({"ok":false,"error":"invalid args for command `discard_preview_staging`: expected an object"})"},
        {"no thumbnails asked", "make_thumbnails", R"({"paths":[],"maxEdge":4294967295})", R"({"ok":true,"value":[]})"},
        {"a command's own error", "reveal_in_folder", R"({"path":"/no/such/folder"})",
         R"({"ok":false,"error":"That folder no longer exists."})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = shell::dispatch(c.command, Json::parse(c.args));
        ASSERT_TRUE(reply);
        // Every known command gets a reply, and the envelope carries either the value or the
        // error.
        EXPECT_EQ(shell::envelope(*reply).dump(), c.expected);
    }
    // None of the refused calls removed the marker, so argument checks come before any staging
    // work.
    EXPECT_TRUE(fs::exists(staging_ / "marker"));  // no refused call touched staging
}
