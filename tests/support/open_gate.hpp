// Holds the opening of files until the test answers it: fanotify's
// permission events make an open wait in the kernel, so a test can act at an
// exact point of a run (between the recovery's read and the digest after it,
// as an export's temporary file is created) without racing.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace korvane::test {

class OpenGate {
public:
    // Answers the n-th open (from 1) of a watched file, named by its file
    // name: true lets it through, false makes it fail with EPERM. It runs on
    // the gate's own thread and may wait; the open waits with it.
    using Decide = std::function<bool(int n, const std::string& name)>;

    enum class Watch {
        File,            // `where` is the one file watched
        FilesInsideFolder,  // every file directly inside the folder `where`
    };

    // Needs CAP_SYS_ADMIN; where that is missing `ready()` is false and
    // `why_not()` says why.
    OpenGate(const std::filesystem::path& where, Watch watch, Decide decide);
    ~OpenGate();
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    [[nodiscard]] bool ready() const { return listener_.joinable(); }
    [[nodiscard]] const std::string& why_not() const { return why_not_; }
    [[nodiscard]] int opens() const { return opens_; }

private:
    void listen();

    Decide decide_;
    int fan_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> opens_{0};
    std::thread listener_;
    std::string why_not_;
};

}  // namespace korvane::test
