#include "headless.hpp"

#include <cstdio>

namespace korvane::shell {

int run_headless(int, char**) {
    std::fputs("error: the headless run is not built yet\n", stderr);
    return 101;
}

}  // namespace korvane::shell
