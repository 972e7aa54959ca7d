// The window face of the executable: one GTK window holding a WebKitGTK web
// view that shows the built-in page, with the page's bridge to the commands.
#pragma once

#include <cstdio>
#include <string>

namespace korvane::shell {

// Every failure to open the window prints this, then its reason, on standard
// error, and ends the process with this status.
inline constexpr const char* window_failure_prefix = "error while running the korvane GUI: ";
inline constexpr int exit_window_failure = 101;
// The window cannot be drawn under the process's file size limit (ulimit
// -f); one line on standard error says so, with the size needed and the
// headless command instead.
inline constexpr int exit_window_not_drawable = 1;

// Prints the prefix and `reason` on standard error; returns the status.
inline int window_failure(const std::string& reason) {
    std::fprintf(stderr, "%s%s\n", window_failure_prefix, reason.c_str());
    return exit_window_failure;
}

// Ignores SIGXFSZ, so that a write past a file size limit fails as a write
// failure, as in the headless face. Refuses to start, with status 1 and one
// line on standard error, when the file size limit is below what drawing the
// largest window it may show needs. Builds the configuration on its own
// 8 MiB-stack thread, clears the staging folder left by an earlier start,
// opens the window and runs the event loop until it closes. Closing hides
// the window at once; the loop ends when the commands running then have
// answered, and the staging folder is deleted before this returns. Returns the process's exit status: 0 when the window
// was closed, 101 (with "error while running the korvane GUI: ..." on standard
// error) when no window can be opened, for example without a display.
int run_window(int argc, char** argv);

}  // namespace korvane::shell
