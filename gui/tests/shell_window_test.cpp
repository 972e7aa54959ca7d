// The real executable: its window under Xvfb, its refusal without a display,
// the window module found beside it, its headless face without one, and (in test builds) the page bridge driven
// through WebKitWebDriver.
//
// The window's steps wait for what they need (the display answering, the
// window mapped, its size hints, its sandboxed web process) up to deadlines
// far beyond what a busy machine takes, and stop waiting when the window has
// died. The window's output, the screen and how the window ended are kept in
// the window tests' artifacts folder, and the output's last lines are part of
// every failure message.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace fs = std::filesystem;
using korvane::test::run_command;
using korvane::test::TempDir;

namespace {

// Runs `script` (sh) with the given environment additions; DISPLAY and
// WAYLAND_DISPLAY are cleared first, so only the test's own Xvfb (when asked
// for) is seen. Xvfb picks a free display itself (-displayfd), so parallel
// tests never race for one. It writes the number and a newline once it
// accepts clients, which can take many seconds on a loaded machine; the
// script waits for that (or for Xvfb to end) and then for a client to open
// the display. ART names the artifacts folder, and TAG (`tag`) the prefix of
// the test's files there.
korvane::test::CommandResult run_script(const std::string& script, const std::string& env, bool with_xvfb,
                                        const std::string& tag = "shell-window") {
    std::string full = "export ART='" + std::string(KORVANE_WINDOW_ARTIFACTS) + "' TAG='" + tag + "' " + env +
                       "; mkdir -p \"$ART\"; ";
    if (with_xvfb) {
        full += R"sh(t=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$t/display" >"$ART/$TAG-xvfb.log" 2>&1 & xvfb=$!
for i in $(seq 1 6000); do [ "$(wc -l <"$t/display")" -ge 1 ] && break; kill -0 $xvfb 2>/dev/null || break; sleep 0.05; done
export DISPLAY=":$(cat "$t/display")"
for i in $(seq 1 3000); do xdpyinfo >/dev/null 2>&1 && break; kill -0 $xvfb 2>/dev/null || break; sleep 0.1; done
)sh";
        full += "(" + script + "\n); status=$?; kill $xvfb; wait $xvfb 2>/dev/null; rm -rf \"$t\"; exit $status";
    } else {
        full += script;
    }
    return run_command({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "sh", "-c", full});
}

#ifdef KORVANE_TEST_AUTOMATION
// The environment of a run of bridge_check.py ($CHECK) on the window ($GUI),
// with `home` as its data folder and as H, where the paths it is given are.
std::string bridge_check_env(const TempDir& home) {
    return "GUI='" + std::string(KORVANE_GUI_EXE) + "' XDG_DATA_HOME='" + home.path().string() + "' H='" +
           home.path().string() + "' CHECK='" + KORVANE_SOURCE_DIR + "/gui/tests/bridge_check.py'";
}
#endif

}  // namespace

TEST(ShellWindow, OpensTheTitledWindowWithASandboxedPageAndClearsAnOldStagingFolder) {
    TempDir home;
    const fs::path staging = home / "com.almeric.korvane" / "preview-staging";
    fs::create_directories(staging / "exports");
    korvane::test::write_text(staging / "exports" / "old.png", "left by a run that ended abruptly");

    // Each wait polls every tenth of a second, up to some minutes, and stops
    // when the window has died.
    const std::string script = R"sh(
"$GUI" >"$ART/$TAG.log" 2>&1 & pid=$!
alive() { kill -0 $pid 2>/dev/null; }
line=
for i in $(seq 1 3000); do
  line=$(xwininfo -root -tree | grep '"Korvane": ("korvane-gui"' | grep ' 960x760+')
  [ -n "$line" ] && break
  alive || break
  sleep 0.1
done
echo "window: ${line:+found}"
wid=$(echo "$line" | awk '{print $1}')
# GTK may set the size hints just after the window is first mapped.
if [ -n "$wid" ]; then
  for i in $(seq 1 3000); do
    props=$(xprop -id "$wid" WM_NORMAL_HINTS _NET_WM_ICON WM_NAME)
    echo "$props" | grep -q 'minimum size' && break
    alive || break
    sleep 0.1
  done
  echo "$props" | grep -E 'minimum size|Icon \(|WM_NAME'
fi
if [ -e "$STAGING" ]; then echo "staging: present"; else echo "staging: gone"; fi
# The page's web process: started by bubblewrap, in a mount namespace of its own.
sandbox=off
for i in $(seq 1 3000); do
  for b in $(pgrep -P $pid -x bwrap); do
    for w in $(pgrep -P $b) $(for c in $(pgrep -P $b); do pgrep -P $c; done); do
      [ "$(cat /proc/$w/comm 2>/dev/null)" = WebKitWebProces ] &&
        [ "$(readlink /proc/$w/ns/mnt)" != "$(readlink /proc/$pid/ns/mnt)" ] && sandbox=on
    done
  done
  [ $sandbox = on ] && break
  alive || break
  sleep 0.1
done
echo "sandbox: $sandbox"
# What the window ended with, the screen and the window's last output.
import -window root "$ART/$TAG-screen.png" 2>/dev/null
if alive; then
  kill $pid; wait $pid; end="running until the test ended it"
else
  wait $pid; s=$?; end="ended with status $s"
  [ $s -gt 128 ] && end="$end (signal $(kill -l $((s - 128))))"
fi
echo "$end" >"$ART/$TAG.end"
echo "window: $end"
echo "the window's last output ($ART/$TAG.log):"
tail -n 30 "$ART/$TAG.log"
)sh";
    auto r = run_script(script,
                        "GUI='" + std::string(KORVANE_GUI_EXE) + "' XDG_DATA_HOME='" + home.path().string() +
                            "' STAGING='" + staging.string() + "'",
                        true);
    EXPECT_NE(r.out.find("window: running until the test ended it"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("window: found"), std::string::npos) << r.out << r.err;
    const std::size_t name = r.out.find("WM_NAME(");
    ASSERT_NE(name, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find(") = ", name), 14), ") = \"Korvane\"\n") << r.out;
    EXPECT_NE(r.out.find("program specified minimum size: 720 by 560"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Icon (32 x 32)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("staging: gone"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sandbox: on"), std::string::npos) << r.out;
}

TEST(ShellWindow, WithoutADisplayExits101) {
    TempDir home;
    auto r = run_script("\"$GUI\"", "GUI='" + std::string(KORVANE_GUI_EXE) + "' XDG_DATA_HOME='" + home.path().string() + "'",
                        false);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.err.rfind("error while running the korvane GUI", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
}

// The window module is found beside the real executable, whatever name or
// folder the program is started through: a symbolic link elsewhere still
// loads it, and the window then stops only for want of a display.
TEST(ShellWindow, ModuleIsFoundBesideTheExecutableThroughASymbolicLink) {
    TempDir home;
    fs::create_directory_symlink(fs::path(KORVANE_GUI_EXE).parent_path(), home / "linked-folder");
    fs::create_symlink(home / "linked-folder" / "korvane-gui", home / "start-me");
    auto r = run_script("cd \"$H\" && ./start-me", "H='" + home.path().string() + "' XDG_DATA_HOME='" + home.path().string() + "'",
                        false);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.err, "error while running the korvane GUI: no display to open the window on\n");
}

TEST(ShellWindow, HeadlessFaceNeedsNoDisplayAndLeavesStagingAlone) {
    TempDir home;
    const fs::path marker = home / "com.almeric.korvane" / "preview-staging" / "marker";
    fs::create_directories(marker.parent_path());
    korvane::test::write_text(marker, "x");
    const std::string env = "GUI='" + std::string(KORVANE_GUI_EXE) + "' XDG_DATA_HOME='" + home.path().string() + "'";

    auto usage = run_script("\"$GUI\" --korvane-run", env, false);
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.err,
              "usage: korvane-gui --korvane-run --input <path> --report <path> --export-dir <path> [--extract-text] "
              "[--preview]\n");

    // The switch counts in every position, the program's own path included.
    auto as_program_name = run_script(
        "/usr/bin/python3 -c 'import os, sys; os.execv(sys.argv[1], [\"--korvane-run\"])' \"$GUI\"", env, false);
    EXPECT_EQ(as_program_name.exit_code, 2) << as_program_name.err;
    EXPECT_EQ(as_program_name.err, usage.err);

    fs::copy_file(korvane::test::data_path("fixture-sample.pub"), home / "in.pub");
    auto run = run_script("\"$GUI\" --input \"$H/in.pub\" --report \"$H/r.json\" --export-dir \"$H/out\" --korvane-run",
                          env + " H='" + home.path().string() + "'", false);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(fs::exists(home / "r.json"));
    EXPECT_TRUE(fs::exists(marker));
}

TEST(ShellWindow, PageBridgeThroughWebDriver) {
#ifndef KORVANE_TEST_AUTOMATION
    GTEST_SKIP() << "needs a build with KORVANE_TEST_AUTOMATION=ON";
#else
    TempDir home;
    const fs::path app = home / "com.almeric.korvane";
    fs::create_directories(app);
    korvane::test::write_text(app / "notes.txt", "hello world");
    korvane::test::write_text(home / "answers", "/tmp/chosen.pub\n\n");
    // The third dropped name is Latin-1, not UTF-8: it reaches the page as its
    // file URI, which keeps its bytes.
    auto r = run_script("/usr/bin/python3 \"$CHECK\" \"$GUI\" \"$H/answers\" \"$H/com.almeric.korvane/notes.txt\" "
                        "\"$H/a.docx\" \"$H/My File.pub\" \"$H/Caf\xE9 menu.pub\"",
                        bridge_check_env(home), true, "shell-bridge");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto seen = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(seen.is_object()) << r.out;
    EXPECT_EQ(seen["url"], "korvane://localhost/index.html");
    EXPECT_EQ(seen["snippet"], nlohmann::json({{"ok", "hello"}}));
    EXPECT_EQ(seen["unknown"], nlohmann::json({{"err", "command nope not found"}}));
    EXPECT_EQ(seen["bad_args"],
              nlohmann::json({{"err", "invalid args `maxEdge` for command `make_thumbnails`: expected an unsigned 32-bit number"}}));
    EXPECT_EQ(seen["outside"], nlohmann::json({{"err", "Only files the preview itself produced can be read."}}));
    EXPECT_EQ(seen["discard"], nlohmann::json({{"ok", nullptr}}));
    EXPECT_EQ(seen["dialog_first"], nlohmann::json({{"ok", "/tmp/chosen.pub"}}));
    EXPECT_EQ(seen["dialog_second"], nlohmann::json({{"ok", nullptr}}));
    EXPECT_EQ(seen["dialog_odd_options"], nlohmann::json({{"ok", nullptr}}));
    // The policy forbids eval; the view opens no window and never leaves the app.
    EXPECT_EQ(seen["eval"], nlohmann::json({{"ok", "blocked"}}));
    EXPECT_EQ(seen["window_open"], nlohmann::json({{"ok", "none"}}));
    // A real drag from another window: "enter", any number of "over", and the
    // drop with both full paths; the leave GTK reports just before a drop is
    // not passed on.
    const auto& drag = seen["drag"];
    ASSERT_TRUE(drag.is_array() && drag.size() >= 2) << drag.dump();
    EXPECT_EQ(drag.front(), nlohmann::json({{"type", "enter"}, {"paths", nlohmann::json::array()}}));
    for (std::size_t i = 1; i + 1 < drag.size(); ++i) EXPECT_EQ(drag[i]["type"], "over") << drag.dump();
    EXPECT_EQ(drag.back(),
              nlohmann::json({{"type", "drop"},
                              {"paths", {(home / "a.docx").string(), (home / "My File.pub").string(),
                                         "file://" + home.path().string() + "/Caf%E9%20menu.pub"}}}));
    EXPECT_EQ(seen["navigate"], nlohmann::json({{"ok", "korvane://localhost/index.html"}}));
#endif
}

// The window under a file size limit (ulimit -f) it can draw under (8 MiB,
// above the 6,400 KiB a 1280 x 1024 screen takes): an export whose RTF is
// past the limit fails as a write failure, with the status-3 line that names
// the limit, and the window answers the next call; the PDF before it is
// written in full.
TEST(ShellWindow, ExportPastAFileSizeLimitFailsAsAWriteAndTheWindowStaysUp) {
#ifndef KORVANE_TEST_AUTOMATION
    GTEST_SKIP() << "needs a build with KORVANE_TEST_AUTOMATION=ON";
#else
    TempDir home;
    std::string text = "KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 1\npage 210 297\ntextframe 1 2 3 4";
    for (int i = 0; i < 2000000; ++i) text += " word";
    korvane::test::write_text(home / "long.pub", text + "\n");
    auto r = run_script("prlimit --fsize=8388608 /usr/bin/python3 \"$CHECK\" --export \"$GUI\" \"$H/long.pub\" \"$H/out\"",
                        bridge_check_env(home), true, "shell-export");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto seen = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(seen.is_object()) << r.out;
    ASSERT_TRUE(seen["export"].contains("ok")) << seen.dump();
    EXPECT_EQ(seen["export"]["ok"]["exitCode"], 3) << seen.dump();
    EXPECT_EQ(seen["export"]["ok"]["stderr"],
              "error: none of your files could be saved in full, so the export did not complete. A file size limit "
              "stopped the writes: the limit set for this program (as with ulimit -f), or the largest file the "
              "export folder's file system can hold. Raise or lift the limit, then export again. Your original file "
              "is unchanged.");
    EXPECT_EQ(seen["alive"], nlohmann::json({{"ok", "korvane://localhost/index.html"}}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home / "out")) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"long.pdf"}) << "no torn RTF, no temporary file";
#endif
}
