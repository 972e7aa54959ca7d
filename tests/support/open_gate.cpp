/*
 * Runs a listener thread that reads fanotify open-permission events for one file or for the files
 * directly inside a folder, asks the test's callback about each open in turn, and writes back
 * allow or deny. The constructor sets up the fanotify group and the mark, and starts the thread
 * only when both succeed; otherwise it leaves the reason in why_not_. The destructor raises stop_,
 * joins the thread and then closes the descriptor. The kernel holds each open until its answer is
 * written, so a callback that blocks also pauses the program doing the open.
 */
#include "support/open_gate.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::test {

OpenGate::OpenGate(const std::filesystem::path& where, Watch watch, Decide decide) : decide_(std::move(decide)) {
    fan_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fan_ < 0) {
        why_not_ = std::string("fanotify is not available (") + std::strerror(errno) + ")";
        return;
    }
    // FAN_EVENT_ON_CHILD widens a mark on a folder to the files directly inside it.
    const std::uint64_t mask = watch == Watch::File ? FAN_OPEN_PERM : FAN_OPEN_PERM | FAN_EVENT_ON_CHILD;
    if (fanotify_mark(fan_, FAN_MARK_ADD, mask, AT_FDCWD, where.c_str()) != 0) {
        why_not_ = std::string("fanotify cannot hold opens here (") + std::strerror(errno) + ")";
        return;
    }
    // The thread is started last, so ready() is true only when both fanotify_init and
    // fanotify_mark worked.
    listener_ = std::thread([this] { listen(); });
}

OpenGate::~OpenGate() {
    // The listener polls with a 20 ms timeout and sees stop_ within about that time; joining
    // before the close keeps the thread from reading a closed descriptor.
    stop_ = true;
    if (listener_.joinable()) listener_.join();
    if (fan_ >= 0) ::close(fan_);
}

void OpenGate::listen() {
    alignas(fanotify_event_metadata) char buffer[4096];
    while (!stop_) {
        pollfd p{fan_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t len = ::read(fan_, buffer, sizeof buffer);
        if (len <= 0) continue;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        // One read can return several events, and FAN_EVENT_OK and FAN_EVENT_NEXT step through
        // them by each event's own length.
        for (ssize_t left = len; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->fd < 0) continue;
            if (event->mask & FAN_OPEN_PERM) {
                char target[4096] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
                const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                const std::string name =
                    n > 0 ? std::filesystem::path(std::string(target, static_cast<std::size_t>(n))).filename().string()
                          : "";
                // opens_ counts permission events from 1 in the order they arrive, and name stays
                // empty when readlink fails.
                const bool allow = decide_(++opens_, name);
                const fanotify_response answer{event->fd, allow ? std::uint32_t{FAN_ALLOW} : std::uint32_t{FAN_DENY}};
                if (::write(fan_, &answer, sizeof answer) != sizeof answer) ADD_FAILURE() << "no answer";
            }
            ::close(event->fd);
        }
    }
}

}  // namespace korvane::test
