// The window face of the executable.
#pragma once

namespace korvane::shell {

// Builds the application and runs the window's event loop until it closes;
// returns the process's exit status.
int run_window(int argc, char** argv);

}  // namespace korvane::shell
