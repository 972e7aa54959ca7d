// The module's side of the window module: its one exported function.
#include "window.hpp"
#include "window_module.hpp"

extern "C" [[gnu::visibility("default")]] int korvane_window_main(int argc, char** argv) noexcept {
    return korvane::shell::run_window(argc, argv);
}
