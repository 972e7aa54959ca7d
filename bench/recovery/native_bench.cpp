// Starts korvane-gui once per run and prints whole-process figures: the wall
// time from start to exit, the CPU time, and the peak memory (maximum resident
// set size) of that process, each the median of several runs. The first row is the
// usage-only start ("--korvane-run" alone, which prints the usage and exits 2:
// what every run pays before any work); then one row per ".pub" file of the
// folder, exported in full with "--extract-text".
//
//   native_bench [korvane-gui] [folder] [runs]
// Defaults: ../gui/korvane-gui next to this program, tests/data, 15 runs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int default_run_count = 15;

using Figures = korvane::bench::ChildFigures;

// One process, its standard output and error sent to /dev/null.
Figures run_once(std::vector<std::string> args) {
    return korvane::bench::run_child(std::move(args), korvane::bench::ChildOutput::Discarded);
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs `make_args()` `run_count` times (a fresh argument list each time, so
// every run can write into a folder of its own) and prints the medians.
template <typename MakeArgs>
bool print_row(const std::string& label, std::uintmax_t size_kib, int run_count, MakeArgs make_args) {
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<long> rss;
    int exit_status = 0;
    for (int i = 0; i < run_count; ++i) {
        const Figures f = run_once(make_args(i));
        if (f.exit_status < 0) {
            std::fprintf(stderr, "%s: the run did not start or did not exit normally\n", label.c_str());
            return false;
        }
        wall.push_back(f.wall_ms);
        cpu.push_back(f.cpu_ms);
        rss.push_back(f.peak_rss_kib);
        exit_status = f.exit_status;
    }
    std::printf("%-32s %10ju %9.1f %8.1f %12ld %5d\n", label.c_str(), size_kib, median(wall), median(cpu), median(rss),
                exit_status);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path gui = argc > 1 ? fs::path(argv[1]) : self.parent_path().parent_path() / "gui" / "korvane-gui";
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::path(KORVANE_BENCH_DATA_DIR);
    const int run_count = argc > 3 ? std::max(1, std::atoi(argv[3])) : default_run_count;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (entry.is_regular_file() && ext == ".pub") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    const fs::path work = fs::temp_directory_path() / ("korvane-bench-" + std::to_string(getpid()));
    std::printf("medians of %d runs, one process each\n", run_count);
    std::printf("%-32s %10s %9s %8s %12s %5s\n", "file", "size KiB", "wall ms", "cpu ms", "peak RSS KiB", "exit");
    bool ok = print_row("(usage only)", 0, run_count, [&](int) {
        return std::vector<std::string>{gui.string(), "--korvane-run"};
    });
    for (const auto& file : files) {
        if (!ok) break;
        ok = print_row(file.filename().string(), fs::file_size(file) / 1024, run_count, [&](int run) {
            const fs::path out = work / (file.filename().string() + "-" + std::to_string(run));
            return std::vector<std::string>{gui.string(),  "--korvane-run", "--input",
                                            file.string(), "--report",      (out / "report.json").string(),
                                            "--export-dir", out.string(),   "--extract-text"};
        });
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return ok ? 0 : 1;
}
