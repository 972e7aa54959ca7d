// The window face lives in a shared module of its own, "korvane-window.so",
// installed next to the executable. Everything that needs GTK, WebKitGTK,
// GLib/GIO, gdk-pixbuf, Brotli or nlohmann-json (the window, the page
// commands, the built-in page, the icon) is linked into the module, so the
// executable starts with the C and C++ runtimes alone and the headless face
// never loads any of it.
//
// The boundary is one C function that the module exports and `open_window`
// looks up by name: only an int and the argument vector cross it, never a
// C++ type. The module carries its own copy of the engine and the commands
// and exports nothing else.
#pragma once

namespace korvane::shell {

// The module's file name, looked for in the executable's own folder.
inline constexpr const char* window_module_name = "korvane-window.so";

// The name under which the module exports `korvane_window_main`.
inline constexpr const char* window_entry_name = "korvane_window_main";

// Opens the window face: finds the module in the folder of the running
// executable (read from /proc/self/exe, so neither the current folder nor
// LD_LIBRARY_PATH nor the name the program was started under matters), loads
// it and returns what its entry returns (run_window's exit status). When the
// folder cannot be read, or the module is missing, cannot be loaded or lacks
// its entry, prints "error while running the korvane GUI: " and the reason
// (the dynamic loader's own text) on standard error and returns 101.
int open_window(int argc, char** argv);

}  // namespace korvane::shell

// The module's entry: run_window (window.hpp) behind a C name. No exception
// leaves it.
extern "C" int korvane_window_main(int argc, char** argv) noexcept;
