// What the executable loads: korvane-gui itself needs none of the window's
// libraries (readelf reads its dynamic section), and the window module is
// looked for only beside the real executable, only for the window face. No
// display is needed: every window start here fails before GTK is reached.
#include <link.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace fs = std::filesystem;
using korvane::test::run_command;
using korvane::test::TempDir;

namespace {

const fs::path gui_exe = KORVANE_GUI_EXE;
const fs::path window_module = gui_exe.parent_path() / "korvane-window.so";

const std::string usage =
    "usage: korvane-gui --korvane-run --input <path> --report <path> --export-dir <path> [--extract-text] [--preview]\n";
const std::string failure_prefix = "error while running the korvane GUI: ";

// The libraries of the window face, by the start of their file names.
constexpr std::array<const char*, 9> window_library_prefixes = {
    "libgtk", "libgdk" /* GDK and gdk-pixbuf */, "libwebkit", "libjavascriptcore", "libglib",
    "libgio", "libgobject", "libsoup", "libbrotli"};

// The NEEDED entries of an ELF file's dynamic section, as readelf shows them.
std::vector<std::string> needed_libraries(const fs::path& elf) {
    const auto r = run_command({"readelf", "--dynamic", "--wide", elf.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> needed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string marker = "(NEEDED)";
        if (line.find(marker) == std::string::npos) continue;
        const auto open = line.find('[');
        const auto close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open) {
            needed.push_back(line.substr(open + 1, close - open - 1));
        }
    }
    return needed;
}

std::vector<std::string> window_libraries_among(const std::vector<std::string>& needed) {
    std::vector<std::string> found;
    for (const auto& name : needed) {
        for (const char* prefix : window_library_prefixes) {
            if (name.rfind(prefix, 0) == 0) found.push_back(name);
        }
    }
    return found;
}

// The path of a loaded shared library whose file name starts with `prefix`.
std::string loaded_library(const std::string& prefix) {
    struct Search {
        std::string prefix;
        std::string path;
    } search{prefix, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name && fs::path(info->dlpi_name).filename().string().rfind(s->prefix, 0) == 0) {
                s->path = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &search);
    return search.path;
}

// Runs `exe` with `args` from `cwd`, with no display and with the given
// LD_LIBRARY_PATH, so that a window face that got as far as GTK could not
// open anything.
korvane::test::CommandResult run_from(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
                                      const std::string& library_path) {
    std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "LD_LIBRARY_PATH=" + library_path,
                                     "sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", cwd.string(), exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv);
}

}  // namespace

TEST(ShellStartup, ExecutableNeedsNoWindowLibraries) {
    const auto exe_needed = needed_libraries(gui_exe);
    EXPECT_NE(std::find(exe_needed.begin(), exe_needed.end(), "libc.so.6"), exe_needed.end())
        << "the dynamic section was read";
    EXPECT_EQ(window_libraries_among(exe_needed), std::vector<std::string>{});

    // The module is where they went: the same check finds them there.
    const auto module_found = window_libraries_among(needed_libraries(window_module));
    for (const char* name : {"libgtk-3.so.0", "libwebkit2gtk-4.1.so.0", "libbrotlidec.so.1"}) {
        EXPECT_NE(std::find(module_found.begin(), module_found.end(), name), module_found.end()) << name;
    }
}

// A copy of the executable in a folder of its own: its window face finds no
// usable module there, even when started from the build folder with that
// folder on LD_LIBRARY_PATH, and says why with the loader's own words; its
// headless face works all the same.
TEST(ShellStartup, WindowFaceWithoutAUsableModuleExits101AndHeadlessStillRuns) {
    const std::string libm = loaded_library("libm.so");
    ASSERT_FALSE(libm.empty());
    struct Case {
        const char* name;
        std::string module_from;  // file copied to korvane-window.so; empty: no module
        std::string module_text;  // written to korvane-window.so when not empty
        std::string reason_end;   // how the loader's reason ends
    };
    const Case cases[] = {
        {"missing", "", "", ": cannot open shared object file: No such file or directory"},
        {"empty file", "", "\n", ": file too short"},
        {"not a library", "", std::string(4096, '#') + "\n", ": invalid ELF header"},
        {"a library without the entry", libm, "", ": undefined symbol: korvane_window_main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path exe = dir / "korvane-gui";
        fs::copy_file(gui_exe, exe);
        const fs::path module = dir / "korvane-window.so";
        if (!c.module_from.empty()) fs::copy_file(c.module_from, module);
        if (!c.module_text.empty()) korvane::test::write_text(module, c.module_text);

        const auto window = run_from(exe, {}, gui_exe.parent_path(), gui_exe.parent_path().string());
        EXPECT_EQ(window.exit_code, 101);
        EXPECT_EQ(window.out, "");
        EXPECT_EQ(window.err.rfind(failure_prefix, 0), 0u) << window.err;
        EXPECT_NE(window.err.find(module.string()), std::string::npos) << window.err;
        const std::string tail = c.reason_end + "\n";
        EXPECT_TRUE(window.err.size() >= tail.size() &&
                    window.err.compare(window.err.size() - tail.size(), tail.size(), tail) == 0)
            << window.err;
        EXPECT_EQ(std::count(window.err.begin(), window.err.end(), '\n'), 1) << window.err;

        const auto usage_run = run_from(exe, {"--korvane-run"}, dir.path(), "");
        EXPECT_EQ(usage_run.exit_code, 2);
        EXPECT_EQ(usage_run.err, usage);

        fs::copy_file(korvane::test::data_path("fixture-sample.pub"), dir / "in.pub");
        const auto run = run_from(exe,
                                  {"--korvane-run", "--input", (dir / "in.pub").string(), "--report",
                                   (dir / "r.json").string(), "--export-dir", (dir / "out").string()},
                                  dir.path(), "");
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fs::exists(dir / "r.json"));
        EXPECT_TRUE(fs::exists(dir / "out" / "in.pdf"));
    }
}
