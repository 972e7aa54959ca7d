// The hand-built recovery report: escaping, layout, and Python's json module
// as the independent reader.
#include <gtest/gtest.h>

#include "recovery/report.hpp"
#include "support/test_support.hpp"

namespace korvane {
namespace {

TEST(EscapeJson, Table) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The NUL case is built with an explicit length of 3 so the embedded zero byte stays in the
    // input. The invalid-UTF-8 input is split into two literals so that 'b' is not read as a third
    // hex digit of \xff. The trailing \xc3 is a lead byte with no continuation byte.
    const Case cases[] = {
        {"plain", "plain text", "plain text"},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"tab lf cr", "\t\n\r", "\\t\\n\\r"},
        {"backspace and form feed", "\b\f", "\\u0008\\u000c"},
        {"escape and nul", std::string("\x1b\0x", 3), "\\u001b\\u0000x"},
        {"unit separator", "\x1f", "\\u001f"},
        {"delete", "\x7f", "\\u007f"},
        {"C1 controls", "\u0080\u0085\u009f", "\\u0080\\u0085\\u009f"},
        {"U+00A0 copied", "\u00a0", "\u00a0"},
        {"solidus and U+2028 copied", "/\u2028", "/\u2028"},
        {"non-ASCII copied", "Grüße — 😀", "Grüße — 😀"},
        {"invalid UTF-8 becomes U+FFFD", "a\xff" "b\xc3", "a\uFFFD" "b\uFFFD"},
    };
    for (const auto& c : cases) {
        // Names the failing case in the assertion output, since the loop would otherwise report
        // only the shared line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_json(c.input), c.expected);
    }
}

// Pins the exact bytes of a report with no files. The layout uses a two-space indent, a fixed key
// order and an unquoted integer timestamp. The empty files array spans two lines as "[\n  ]", and
// the text ends with a newline.
TEST(ReportText, EmptyRunLayout) {
    RecoveryReport report;
    report.input = "in";
    report.export_dir = "out";
    report.generated_unix_seconds = 1700000000;
    EXPECT_EQ(build_report_text(report),
              "{\n"
              "  \"tool\": \"Korvane\",\n"
              "  \"version\": \"1.0.9\",\n"
              "  \"input\": \"in\",\n"
              "  \"export_dir\": \"out\",\n"
              "  \"generated_unix_seconds\": 1700000000,\n"
              "  \"files\": [\n"
              "  ]\n"
              "}\n");
}

RecoveryReport two_entry_report() {
    RecoveryReport report;
    report.input = "in\x01put";
    report.export_dir = "out\xff";
    report.generated_unix_seconds = 0;
    FileReport a;
    a.source_path = "in/a.pub";
    a.status = FileStatus::Recovered;
    a.format = "fmt";
    a.pub_version = 7;
    a.pages_recovered = 2;
    a.text_frames_recovered = 3;
    // The quotes inside this path check that escaping also applies to each element of a one-line
    // array.
    a.export_paths = {"out/a.pdf", "out/a \"q\".rtf"};
    a.integrity_notes = {"n1", "n2"};
    a.limitations = {"l1"};
    a.source_modified = true;
    a.source_sha256_before = "00";
    a.source_sha256_after = "11";
    FileReport b;
    b.source_path = "in/b.pub";
    b.status = FileStatus::Unsupported;
    b.error = "bad";
    report.files = {a, b};
    return report;
}

// Entry b shows the split between two kinds of unset field. format, pub_version, pages_recovered,
// both hashes and error print null. text_frames_recovered, images_recovered, the arrays and
// source_modified print 0, [] or false. Entries are joined by "},\n", and only the last one has no
// comma.
TEST(ReportText, EntriesLayout) {
    EXPECT_EQ(build_report_text(two_entry_report()),
              "{\n"
              "  \"tool\": \"Korvane\",\n"
              "  \"version\": \"1.0.9\",\n"
              "  \"input\": \"in\\u0001put\",\n"
              "  \"export_dir\": \"out\uFFFD\",\n"
              "  \"generated_unix_seconds\": 0,\n"
              "  \"files\": [\n"
              "    {\n"
              "      \"source_path\": \"in/a.pub\",\n"
              "      \"status\": \"recovered\",\n"
              "      \"format\": \"fmt\",\n"
              "      \"pub_version\": 7,\n"
              "      \"pages_recovered\": 2,\n"
              "      \"text_frames_recovered\": 3,\n"
              "      \"images_recovered\": 0,\n"
              "      \"export_paths\": [\"out/a.pdf\", \"out/a \\\"q\\\".rtf\"],\n"
              "      \"integrity_notes\": [\"n1\", \"n2\"],\n"
              "      \"limitations\": [\"l1\"],\n"
              "      \"source_modified\": true,\n"
              "      \"source_sha256_before\": \"00\",\n"
              "      \"source_sha256_after\": \"11\",\n"
              "      \"error\": null\n"
              "    },\n"
              "    {\n"
              "      \"source_path\": \"in/b.pub\",\n"
              "      \"status\": \"unsupported\",\n"
              "      \"format\": null,\n"
              "      \"pub_version\": null,\n"
              "      \"pages_recovered\": null,\n"
              "      \"text_frames_recovered\": 0,\n"
              "      \"images_recovered\": 0,\n"
              "      \"export_paths\": [],\n"
              "      \"integrity_notes\": [],\n"
              "      \"limitations\": [],\n"
              "      \"source_modified\": false,\n"
              "      \"source_sha256_before\": null,\n"
              "      \"source_sha256_after\": null,\n"
              "      \"error\": \"bad\"\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

// Python's json module reads the file as an independent parser. The object_pairs_hook stores each
// object's keys, in file order, under "__keys__", so key order is checked for the top level and
// for every entry.
TEST(ReportText, PythonReadsItWithKeysInOrder) {
    test::TempDir dir;
    RecoveryReport report = two_entry_report();
    // 11 bytes are "ctl" (3), DEL, tab, U+0085 (2 bytes), U+2028 (3 bytes) and '/'.
    report.files[1].source_path = std::string("ctl\x7f\t\u0085\u2028/", 11);
    test::write_text(dir / "r.json", build_report_text(report));
    // The file is opened as UTF-8, so any invalid byte left in the output would make json.load
    // fail. Each assert prints the actual value, which ends up in run.err on failure.
    const auto run = test::run_python(
        "import json, sys\n"
        "r = json.load(open(sys.argv[1], encoding='utf-8'), object_pairs_hook=lambda p: dict(p, __keys__=[k for k, _ in p]))\n"
        "assert r['__keys__'] == ['tool', 'version', 'input', 'export_dir', 'generated_unix_seconds', 'files'], r['__keys__']\n"
        "keys = ['source_path', 'status', 'format', 'pub_version', 'pages_recovered', 'text_frames_recovered', 'images_recovered', 'export_paths', 'integrity_notes', 'limitations', 'source_modified', 'source_sha256_before', 'source_sha256_after', 'error']\n"
        "for f in r['files']: assert f['__keys__'] == keys, f['__keys__']\n"
        "assert r['input'] == 'in\\x01put'\n"
        "assert r['export_dir'] == 'out\\ufffd'\n"
        "assert r['files'][1]['source_path'] == 'ctl\\x7f\\t\\x85\\u2028/', repr(r['files'][1]['source_path'])\n"
        "assert r['files'][0]['export_paths'] == ['out/a.pdf', 'out/a \"q\".rtf']\n"
        "assert r['files'][0]['source_modified'] is True and r['files'][1]['error'] == 'bad'\n",
        {(dir / "r.json").string()});
    // A zero exit code means every Python assert passed. stderr is streamed into the failure
    // message.
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace korvane
