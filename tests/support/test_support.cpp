/*
 * Implements the shared test helpers over POSIX calls and std::filesystem: scoped temporary
 * folders and tmpfs mounts, whole-file reads and writes, golden comparison, and a
 * spawn-and-capture runner. The Python, sha256sum and pdftotext helpers are built on that runner.
 * bbox_words turns pdftotext's -bbox output into BoxWord lists by string searches, and
 * words_laid_over and label_and_text_words work on those lists. File errors and mkdtemp failures
 * throw, while run_command and the mount report trouble in the values they return.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "common/limits.hpp"

// Declared here so that posix_spawnp can hand the test process's own environment to each child.
extern char** environ;

namespace korvane::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string
    // and path_ is taken from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "korvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again so that tests which drop permissions
    // still clean up.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

SmallFileSystem::SmallFileSystem(std::uint64_t size_bytes, bool read_only) {
    // dir_ already exists here, having been built before this body ran. If the mount is refused,
    // the folder stays as an ordinary directory and is removed with dir_.
    fs::create_directory(path());
    const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0755";
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC | (read_only ? MS_RDONLY : 0);
    if (::mount("tmpfs", path().c_str(), "tmpfs", flags, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        // errno is read straight after the failed mount, before anything else can change it.
        why_not_ = std::string("mounting a tmpfs was refused (") + std::strerror(errno) +
                   "); this needs root with CAP_SYS_ADMIN";
    }
}

// dir_ is destroyed after this body, so the mount is already detached when its folder is removed.
SmallFileSystem::~SmallFileSystem() {
    // Detached so that a file still open somewhere cannot keep it mounted.
    if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
}

ByteVec read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // An empty file gives an empty vector. The extra parentheses keep this from being parsed as a
    // function declaration.
    return ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& path) {
    auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // Missing parent folders are created first, and an existing file is truncated.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text) {
    write_file(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void take_every_export_name(const std::filesystem::path& folder, const std::string& stem, const std::string& ext) {
    write_text(folder / (stem + "." + ext), "0");
    // There is no "(1)" name: numbering starts at 2 and runs up to
    // limits::export_last_numbered_name.
    for (int n = 2; n <= limits::export_last_numbered_name; ++n) {
        write_text(folder / (stem + " (" + std::to_string(n) + ")." + ext), std::to_string(n));
    }
}

fs::path data_path(const std::string& name) { return fs::path(KORVANE_TEST_DATA_DIR) / name; }
fs::path golden_path(const std::string& name) { return fs::path(KORVANE_GOLDEN_DIR) / name; }

std::string compare_golden(const std::string& name, std::span<const std::uint8_t> actual) {
    fs::path path = golden_path(name);
    // Only the variable's presence counts, so any value, even an empty one, turns the call into a
    // write that reports a match.
    if (std::getenv("KORVANE_UPDATE_GOLDEN") != nullptr) {
        write_file(path, actual);
        return {};
    }
    if (!fs::exists(path)) return "golden file " + path.string() + " is missing (run with KORVANE_UPDATE_GOLDEN=1 to create it)";
    ByteVec expected = read_file(path);
    // The common prefix is compared first, so a byte difference is reported ahead of a length
    // difference. For example, expected "abc" and got "abd" reports byte 2 (expected 99, got 100).
    std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (expected[i] != actual[i])
            return name + ": first difference at byte " + std::to_string(i) + " (expected " + std::to_string(expected[i]) +
                   ", got " + std::to_string(actual[i]) + ")";
    }
    // Reached only when one content is a prefix of the other.
    if (expected.size() != actual.size())
        return name + ": length " + std::to_string(actual.size()) + ", expected " + std::to_string(expected.size());
    return {};
}

std::string compare_golden(const std::string& name, const std::string& actual) {
    return compare_golden(name, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(actual.data()), actual.size()));
}

CommandResult run_command(const std::vector<std::string>& argv, const std::string& stdin_text) {
    CommandResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Every pipe end is close-on-exec, and the dup2 actions give the child fresh descriptors 0 to
    // 2 without that flag. If any pipe cannot be made, the default result comes back: exit code -1
    // and no output.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> args;
    // posix_spawnp takes non-const pointers; the strings stay valid while argv lives.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that its reads see end of file once the child's copies
    // close.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    std::size_t written = 0;
    // With no input, stdin is closed at once so the child sees end of file. Otherwise the write
    // end is made non-blocking, so a full pipe cannot stall the loop while the child waits for its
    // own output to be drained.
    if (stdin_text.empty()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    } else {
        fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    }
    bool out_open = true, err_open = true;
    char buffer[65536];
    // One poll loop serves all three pipes, so neither output pipe can fill up and block the child
    // while the parent is busy with another.
    while (out_open || err_open) {
        pollfd fds[3];
        nfds_t count = 0;
        if (out_open) fds[count++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[count++] = {err_pipe[0], POLLIN, 0};
        if (in_pipe[1] >= 0) fds[count++] = {in_pipe[1], POLLOUT, 0};
        // A timeout of -1 waits without limit. EINTR retries the poll, and any other poll error
        // stops the loop, keeping what was read so far.
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_pipe[1]) {
                // A partial write advances `written`, and the next POLLOUT continues from there. A
                // write error closes this end and drops the rest of the input.
                ssize_t n = write(in_pipe[1], stdin_text.data() + written, stdin_text.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 || written == stdin_text.size()) {
                    close(in_pipe[1]);
                    in_pipe[1] = -1;
                }
                continue;
            }
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // A hang-up without data makes read return 0, and a read error gives a negative count;
            // either one ends that stream.
            if (n <= 0) {
                if (fds[i].fd == out_pipe[0]) out_open = false;
                else err_open = false;
            } else {
                (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    // The child is reaped only after both output pipes have closed, and waitpid is retried on
    // EINTR.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child killed by a signal reports -1, the same as one that could not be started.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool have_program(const std::string& program) {
    // A name containing a slash, relative or absolute, is checked as given, with no PATH search.
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string all = path;
    std::size_t start = 0;
    // Using <= lets a trailing colon yield one last empty entry. Empty entries are skipped rather
    // than taken as the current folder.
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string system_python() {
    // Otherwise the bare name is returned, so the PATH search picks the interpreter.
    if (access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return "python3";
}

CommandResult run_python(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{system_python(), "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv);
}

std::string sha256sum_of(const fs::path& path) {
    CommandResult r = run_command({"sha256sum", path.string()});
    // The first 64 characters are the hex digest that sha256sum prints before the file name. A
    // failed run gives an empty or shorter string.
    return r.out.substr(0, 64);
}

std::vector<BoxWord> bbox_words(const std::filesystem::path& pdf) {
    const CommandResult r = run_command({"pdftotext", "-bbox", pdf.string(), "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<BoxWord> words;
    std::size_t page = 0;
    double page_width = 0, page_height = 0;
    // Each step finds the next "<page " and "<word " from pos and handles whichever comes first.
    // This way the page number and size are current for every word that follows.
    for (std::size_t pos = 0; pos < r.out.size();) {
        const std::size_t page_at = r.out.find("<page ", pos);
        const std::size_t word_at = r.out.find("<word ", pos);
        // The scan stops after the last word, so pages after it are never counted.
        if (word_at == std::string::npos) break;
        if (page_at < word_at) {
            ++page;
            // std::stod parses the leading number of everything after the attribute's quote. For
            // example, width="612.000000" gives 612.
            page_width = std::stod(r.out.substr(r.out.find("width=\"", page_at) + 7));
            page_height = std::stod(r.out.substr(r.out.find("height=\"", page_at) + 8));
            // Moving one character past the tag keeps the same "<page " from being found again.
            pos = page_at + 1;
            continue;
        }
        BoxWord word;
        word.page = page;
        word.page_width = page_width;
        word.page_height = page_height;
        word.x_min = std::stod(r.out.substr(r.out.find("xMin=\"", word_at) + 6));
        word.x_max = std::stod(r.out.substr(r.out.find("xMax=\"", word_at) + 6));
        word.y_min = std::stod(r.out.substr(r.out.find("yMin=\"", word_at) + 6));
        word.y_max = std::stod(r.out.substr(r.out.find("yMax=\"", word_at) + 6));
        // The word's text runs from the end of its opening tag up to "</word>".
        const std::size_t text_at = r.out.find('>', word_at) + 1;
        const std::size_t text_end = r.out.find("</word>", text_at);
        std::string text = r.out.substr(text_at, text_end - text_at);
        // &amp; is resolved last, so that "&amp;lt;" becomes "&lt;" rather than "<".
        for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"},
                                        {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
            for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
                text.replace(at, entity.size(), c);
        }
        word.text = std::move(text);
        words.push_back(std::move(word));
        pos = text_end;
    }
    return words;
}

std::vector<std::string> words_laid_over(const std::vector<BoxWord>& over, const std::vector<BoxWord>& under) {
    // Boxes must be on the same page and overlap by more than 0.01 pt on both axes. For example, x
    // ranges 10–20 and 19.995–30 give 19.995 < 19.99, which is false, so the boxes do not count.
    const auto overlap = [](const BoxWord& a, const BoxWord& b) {
        return a.page == b.page && a.x_min < b.x_max - 0.01 && b.x_min < a.x_max - 0.01 &&
               a.y_min < b.y_max - 0.01 && b.y_min < a.y_max - 0.01;
    };
    std::vector<std::string> found;
    // Each pair within `over` is tested once (j > i) and reported as over[i] over over[j]. Pairs
    // within `under` are never tested.
    for (std::size_t i = 0; i < over.size(); ++i) {
        for (const BoxWord& word : under)
            if (overlap(over[i], word)) found.push_back(over[i].text + " over " + word.text);
        for (std::size_t j = i + 1; j < over.size(); ++j)
            if (overlap(over[i], over[j])) found.push_back(over[i].text + " over " + over[j].text);
    }
    return found;
}

LabelAndTextWords label_and_text_words(const std::filesystem::path& pdf, std::size_t page, const std::string& label,
                                       const std::string& text_prefix) {
    std::vector<std::string> label_words;
    std::istringstream in(label);
    // The label is split on whitespace, and words match only on equal text.
    for (std::string word; in >> word;) label_words.push_back(word);
    LabelAndTextWords words;
    for (BoxWord& word : bbox_words(pdf)) {
        if (word.page != page) continue;
        // A word that is a label word and also starts with the prefix goes to label only.
        if (std::find(label_words.begin(), label_words.end(), word.text) != label_words.end()) {
            words.label.push_back(std::move(word));
        } else if (word.text.rfind(text_prefix, 0) == 0) {
            words.text_sorted.push_back(word.text);
            words.text.push_back(std::move(word));
        }
    }
    // Only text_sorted is sorted; text keeps reading order.
    std::sort(words.text_sorted.begin(), words.text_sorted.end());
    return words;
}

}  // namespace korvane::test
