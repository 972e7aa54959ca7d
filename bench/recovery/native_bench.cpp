// Starts korvane-gui once per run and prints whole-process figures: the wall
// time from start to exit, the CPU time, and the peak memory (maximum resident
// set size) of that process, each the median of several runs. The first row is the
// usage-only start ("--korvane-run" alone, which prints the usage and exits 2:
// what every run pays before any work); then one row per ".pub" file of the
// folder, exported in full with "--extract-text".
//
//   native_bench [korvane-gui] [folder] [runs]
// Defaults: ../gui/korvane-gui next to this program, tests/data, 15 runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int default_run_count = 15;

struct Figures {
    double wall_ms = 0;
    double cpu_ms = 0;  // user and system time of the process
    long peak_rss_kib = 0;
    int exit_status = -1;
};

double ms_of(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

// One process, its standard output and error sent to /dev/null, waited for;
// -1 as the status when it could not be started or did not exit normally.
Figures run_once(std::vector<std::string> args) {
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    Figures out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return out;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return out;
    out.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    out.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    out.peak_rss_kib = usage.ru_maxrss;
    out.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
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
