// One child process, started and waited for, with the whole-process figures
// the benchmarks report: wall time from start to exit, CPU time (user and
// system), and peak memory (maximum resident set size, from wait4's rusage).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace korvane::bench {

struct ChildFigures {
    double wall_ms = 0;
    double cpu_ms = 0;
    long peak_rss_kib = 0;
    int exit_status = -1;  // -1 when it could not be started or did not exit normally
};

enum class ChildOutput { Inherited, Discarded };

inline double ms_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// Runs `args` (the program's path first); with ChildOutput::Discarded its
// standard output and error go to /dev/null.
inline ChildFigures run_child(std::vector<std::string> args, ChildOutput output) {
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    ChildFigures out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == ChildOutput::Discarded) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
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

}  // namespace korvane::bench
