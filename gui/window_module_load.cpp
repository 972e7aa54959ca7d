// The executable's side of the window module: find it beside the executable,
// load it, call its entry.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "window.hpp"
#include "window_module.hpp"

namespace korvane::shell {
namespace {

// The running executable's path as the kernel knows it, symbolic links
// resolved; empty with errno set when it cannot be read.
std::string executable_path() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        // readlink truncates silently; a result that fills the buffer may be cut.
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

int open_window(int argc, char** argv) {
    const std::string exe = executable_path();
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return window_failure(std::string("cannot tell the program's own folder from /proc/self/exe: ") +
                              std::strerror(errno != 0 ? errno : ENOENT));
    }
    const std::string module_path = exe.substr(0, slash + 1) + window_module_name;
    // RTLD_NOW: a module that cannot be bound fails here, with the loader's
    // reason, rather than at its first call. It is never closed: GTK and
    // WebKit keep state in it until the process ends.
    void* module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        return window_failure(reason != nullptr ? reason : module_path + ": cannot be loaded");
    }
    ::dlerror();
    void* entry = ::dlsym(module, window_entry_name);
    if (entry == nullptr) {
        const char* reason = ::dlerror();
        return window_failure(reason != nullptr ? reason : module_path + ": no " + window_entry_name);
    }
    return reinterpret_cast<decltype(&korvane_window_main)>(entry)(argc, argv);
}

}  // namespace korvane::shell
