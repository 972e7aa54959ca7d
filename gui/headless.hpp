// The headless face: "--korvane-run" with its flags runs the engine once, in
// this process, prints the verdict on standard error and returns the exit
// status. It never touches GTK. The flag grammar, the guarded engine call and
// the verdict are shared with the window's run command.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recovery/engine.hpp"

namespace korvane::shell {

inline constexpr const char* run_flag = "--korvane-run";

inline constexpr const char* usage_text =
    "usage: korvane-gui --korvane-run --input <path> --report <path> --export-dir <path> [--extract-text] [--preview]\n";

// Exit statuses, part of the command's interface.
inline constexpr int exit_recovered = 0;       // at least one file recovered
inline constexpr int exit_run_failed = 1;      // a run-level KorvaneError
inline constexpr int exit_incomplete = 2;      // input, report or export folder missing
inline constexpr int exit_nothing_recovered = 3;
inline constexpr int exit_internal_failure = 101;

// What the flags said. The three values are absent until their flag is seen
// with a following argument; a value flag given as the last argument drops
// any earlier value.
struct ParsedFlags {
    std::optional<std::string> input;
    std::optional<std::string> report;
    std::optional<std::string> export_dir;
    bool extract_text = false;
    bool preview = false;

    // The engine request, or nullopt when input, report or export folder is
    // absent (an empty text counts as present).
    [[nodiscard]] std::optional<Cli> to_cli() const;
};

// Walks the whole argument list (the program's path and "--korvane-run"
// included; unknown arguments are skipped). Flags match whole arguments
// exactly: "--input", "--report", "--export-dir" take the next argument,
// whatever it looks like, as their value (the last one wins);
// "--extract-text" and "--preview" are switches.
[[nodiscard]] ParsedFlags parse_flags(const std::vector<std::string>& arguments);

// The engine's outcome as the verdict sees it: a summary, a run-level error,
// or an unexpected internal failure caught at the call, with the number of
// export files the run had written before it (they stay on disk) and
// whether its report had been moved into place.
struct InternalFailure {
    std::size_t exports_written = 0;
    bool report_written = false;
};
using EngineOutcome = std::variant<RunSummary, KorvaneError, InternalFailure>;

// Calls korvane::run (with `before_report_move`, see there); any exception
// escaping it becomes InternalFailure. The summary is moved out of the
// engine's result, never copied: it holds the whole report text, and the
// report may already be in place.
[[nodiscard]] EngineOutcome run_engine_guarded(const Cli& cli,
                                               const BeforeReportMove& before_report_move = {}) noexcept;

struct Verdict {
    int status = 0;
    std::string message;  // one line without its line break; empty prints nothing
};

// 0 and no message when a file was recovered; 3 with one line when none
// was. The line names every cause among the files: no files; exports that
// could not be written (`write_failed`), naming a file size limit where
// that stopped the writes (`write_size_limited`) rather than sending the
// user to another drive; memory that ran out (`out_of_memory`); files over
// the input cap (`over_cap`); files that could not be read as Publisher
// documents (the rest). The lines say that the original file is unchanged
// only when every source's two digests were taken and are equal
// (`sources_unverified` is 0), and "Nothing was written" only when no entry
// lists an export (`exports_listed` is 0). 1 with "error: {display text}"
// for a KorvaneError; 101 with a fixed sentence for an internal failure,
// which says that the report was written when it had been moved into
// place, and otherwise that nothing was written only when no export had
// been.
[[nodiscard]] Verdict verdict_of_engine_run(const EngineOutcome& outcome);

// The verdict's status for a run that returned `summary`; allocates nothing.
[[nodiscard]] int status_of(const RunSummary& summary) noexcept;

// The line for a run that recovered files (status 0) while the exports of
// others could not be written in full (`write_failed`): how many, why (a
// file size limit, or the disk or folder), the other causes among the files
// that were not recovered (memory, the input cap, files that could not be
// read), and where the report is. Empty when every export was written.
[[nodiscard]] std::string incomplete_exports_notice(const RunSummary& summary);

// The same line for the window, which keeps the report in its private
// staging folder and shows the person what it says: it ends after the
// causes, naming no report path.
[[nodiscard]] std::string incomplete_exports_notice_in_window(const RunSummary& summary);

// The line for a run whose report could not take the path asked for,
// because a file there may be one of the run's own sources or exports: where
// the report went instead. Empty when it took the path asked for.
[[nodiscard]] std::string report_elsewhere_notice(const Cli& cli, const RunSummary& summary);

// What run_headless prints of a run that returned `summary`: the verdict's
// line, or at status 0 incomplete_exports_notice, then
// report_elsewhere_notice, each that says something on a line of its own
// (ending in a line break). Empty when neither says anything.
[[nodiscard]] std::string summary_lines(const Cli& cli, const RunSummary& summary);

// Parses the command line, runs the engine, prints the verdict or the usage
// on standard error (never on standard output) and returns the exit status.
// A run that wrote its report prints summary_lines, made before the report
// was moved into place (BeforeReportMove): once it is there nothing is
// allocated, so memory that runs out then cannot turn a written report
// into a failure or a line that denies it. SIGXFSZ is ignored, so that a
// write past a file size limit (ulimit -f) fails with EFBIG, as a full disk
// fails one, instead of ending the process. While the engine runs, SIGINT, SIGTERM and SIGHUP
// (unless ignored when the process started) remove the temporary files the
// run holds (file_io::remove_open_temporaries) and then end the process
// with the signal, as it would have ended it.
int run_headless(int argc, char** argv);

}  // namespace korvane::shell
