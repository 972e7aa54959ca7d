// Runs the headless export on every ".pub" file of a folder, one process per
// file, and prints each file's wall time and peak memory (maximum resident
// set size of that process).
//
//   native_bench [korvane-gui] [folder]
// Defaults: ../gui/korvane-gui next to this program, and tests/data.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// posix_spawn receives this environment, so the child inherits it.
extern char** environ;

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    // On Linux, /proc/self/exe resolves this program's own path. The default korvane-gui is
    // therefore found relative to the binary, not the current directory.
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path gui = argc > 1 ? fs::path(argv[1]) : self.parent_path().parent_path() / "gui" / "korvane-gui";
    // KORVANE_BENCH_DATA_DIR is a macro that the build has to define.
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::path(KORVANE_BENCH_DATA_DIR);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        // The extension is lowercased before the comparison, so ".PUB" also counts.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (entry.is_regular_file() && ext == ".pub") files.push_back(entry.path());
    }
    // Sorting gives a stable row order, because directory_iterator's order is unspecified.
    std::sort(files.begin(), files.end());
    const fs::path work = fs::temp_directory_path() / ("korvane-bench-" + std::to_string(getpid()));
    std::printf("%-32s %10s %9s %12s %5s\n", "file", "size KiB", "wall ms", "peak RSS KiB", "exit");
    for (const auto& file : files) {
        const fs::path out = work / file.filename();
        const std::string report = (work / (file.filename().string() + ".json")).string();
        std::vector<std::string> args = {gui.string(), "--korvane-run", "--input", file.string(), "--report", report,
                                         "--export-dir", out.string(), "--extract-text"};
        std::vector<char*> argp;
        // argp points into the strings in args, so args must outlive the spawn.
        for (auto& a : args) argp.push_back(a.data());
        argp.push_back(nullptr);
        // The clock starts before the spawn, so the wall time includes process start-up.
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = -1;
        // posix_spawn does not search PATH, so gui must be a usable path. A failed start ends the
        // benchmark with status 1.
        if (posix_spawn(&pid, argp[0], nullptr, nullptr, argp.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", argp[0]);
            return 1;
        }
        int status = 0;
        rusage usage{};
        // wait4 returns this child's own rusage. On Linux, ru_maxrss is in KiB.
        wait4(pid, &status, 0, &usage);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // A child killed by a signal is shown with exit -1.
        std::printf("%-32s %10ju %9.1f %12ld %5d\n", file.filename().c_str(), static_cast<std::uintmax_t>(fs::file_size(file) / 1024),
                    ms, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    std::error_code ec;
    // The error_code overload means that a missing work folder does not throw.
    fs::remove_all(work, ec);
    return 0;
}
