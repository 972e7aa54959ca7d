// Start-up: "--korvane-run" anywhere among the arguments selects the headless
// face, which never touches GTK; otherwise the window opens.
#include <string_view>

#include "headless.hpp"
#include "window.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == korvane::shell::run_flag) return korvane::shell::run_headless(argc, argv);
    }
    return korvane::shell::run_window(argc, argv);
}
