#include "window.hpp"

#include <cstdio>

namespace korvane::shell {

int run_window(int, char**) {
    std::fputs("error while running the korvane GUI: the window is not built yet\n", stderr);
    return 101;
}

}  // namespace korvane::shell
