// Small helpers shared by the tests: temporary folders, whole-file reads and
// writes, test data paths, and running the real outside checkers (qpdf,
// python3, LibreOffice, ...) as independent judges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane::test {

using ByteVec = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A tmpfs of `size_bytes` mounted on a fresh folder, for writes that must
// fail midway (a full disk) or at once (a read-only file system); unmounted
// when the object goes. Mounting needs root's CAP_SYS_ADMIN: where it is
// refused, `mounted()` is false and `why_not()` says why, so the test can
// skip rather than fail.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::uint64_t size_bytes, bool read_only = false);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& why_not() const { return why_not_; }
    [[nodiscard]] std::filesystem::path path() const { return dir_.path() / "fs"; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path() / name; }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_not_;
};

[[nodiscard]] ByteVec read_file(const std::filesystem::path& path);
[[nodiscard]] std::string read_text(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
// Takes every name an export "{stem}.{ext}" in `folder` could have: the name
// itself (holding "0") and each numbered one, "{stem} ({n}).{ext}" holding n.
void take_every_export_name(const std::filesystem::path& folder, const std::string& stem, const std::string& ext);

// tests/data/<name>, tests/golden/<name>.
[[nodiscard]] std::filesystem::path data_path(const std::string& name);
[[nodiscard]] std::filesystem::path golden_path(const std::string& name);

// Compares `actual` with the golden file; when KORVANE_UPDATE_GOLDEN is set
// in the environment, writes it instead. Returns an empty string on a match,
// else a description of the first difference.
[[nodiscard]] std::string compare_golden(const std::string& name, std::span<const std::uint8_t> actual);
[[nodiscard]] std::string compare_golden(const std::string& name, const std::string& actual);

struct CommandResult {
    int exit_code = -1;   // -1 when the program could not be started or was killed
    std::string out;      // standard output
    std::string err;      // standard error
};

// Runs a program (no shell) with the given arguments, waits for it, and
// captures both output streams. `stdin_text` is fed to standard input.
[[nodiscard]] CommandResult run_command(const std::vector<std::string>& argv, const std::string& stdin_text = {});

// True when `program` is found on PATH (or is an existing absolute path).
[[nodiscard]] bool have_program(const std::string& program);

// Debian's own python3 (which has python3-olefile, python3-docx, PIL), not
// the newer one that may come first on PATH.
[[nodiscard]] std::string system_python();

// Runs `python3 -c script args...` with Debian's python3.
[[nodiscard]] CommandResult run_python(const std::string& script, const std::vector<std::string>& args = {});

// SHA-256 of a file by the system's sha256sum, lower-case hex.
[[nodiscard]] std::string sha256sum_of(const std::filesystem::path& path);

// The words of `pdftotext -bbox` in reading order: text (markup entities
// resolved), box (y measured down from the page's top edge), page and the
// page's size. A failed run of pdftotext fails the test that asked.
struct BoxWord {
    std::string text;
    double x_min = 0, x_max = 0;
    std::size_t page = 0;  // from 1
    double y_min = 0, y_max = 0;
    double page_width = 0, page_height = 0;
};
[[nodiscard]] std::vector<BoxWord> bbox_words(const std::filesystem::path& pdf);

// Every place where a word of `over` lies over a word of `under` or over
// another word of `over` (boxes sharing more than 0.01 pt each way), as
// "{word} over {word}": empty when none do.
[[nodiscard]] std::vector<std::string> words_laid_over(const std::vector<BoxWord>& over,
                                                       const std::vector<BoxWord>& under);

// The words of `pdf`'s page `page` (from 1) that are words of `label` (a
// caption drawn on frames, wherever it is drawn) and those that start with
// `text_prefix` (the text's), each in reading order; other words are left
// out. `text_sorted` holds the texts of `text`, sorted.
struct LabelAndTextWords {
    std::vector<BoxWord> label;
    std::vector<BoxWord> text;
    std::vector<std::string> text_sorted;
};
[[nodiscard]] LabelAndTextWords label_and_text_words(const std::filesystem::path& pdf, std::size_t page,
                                                     const std::string& label, const std::string& text_prefix);

}  // namespace korvane::test
