// The headless face: "--korvane-run" with its flags runs the engine once.
#pragma once

namespace korvane::shell {

inline constexpr const char* run_flag = "--korvane-run";

// Parses the command line, runs the engine, prints the verdict or usage on
// standard error and returns the exit status.
int run_headless(int argc, char** argv);

}  // namespace korvane::shell
