// Start-up: "--korvane-run" anywhere among the arguments (the program's own
// path, the first of them, included) selects the headless face, which never
// touches GTK; otherwise the window module is loaded and the window opens.
#include <string_view>

#include "headless.hpp"
#include "window_module.hpp"

int main(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == korvane::shell::run_flag) return korvane::shell::run_headless(argc, argv);
    }
    return korvane::shell::open_window(argc, argv);
}
