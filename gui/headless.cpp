#include "headless.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "common/file_io.hpp"
#include "common/utf.hpp"
#include "recovery/export_writer.hpp"

namespace korvane::shell {
namespace {

constexpr int interruption_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Ctrl-C, a kill or a closed terminal: the temporary files the run holds
// (the report's, the export being written) are removed, then the process
// ends as the signal would have ended it, with the signal's own status.
// Exports already moved to their final names stay. Only async-signal-safe
// calls from here on.
void end_interrupted_run(int signal_number) {
    file_io::remove_open_temporaries();
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    sigaction(signal_number, &usual, nullptr);
    sigset_t this_one;
    sigemptyset(&this_one);
    sigaddset(&this_one, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &this_one, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);  // not reached: the default action ends the process
}

// A signal that was ignored when the process started (nohup, a background
// job of a non-interactive shell) stays ignored. While the handler runs the
// other two signals wait, and the process ends before they are delivered.
void clean_up_on_interruption() {
    struct sigaction action {};
    action.sa_handler = end_interrupted_run;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : interruption_signals) sigaddset(&action.sa_mask, signal_number);
    for (const int signal_number : interruption_signals) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace

std::optional<Cli> ParsedFlags::to_cli() const {
    if (!input || !report || !export_dir) return std::nullopt;
    return Cli{*input, *report, *export_dir, extract_text, preview};
}

ParsedFlags parse_flags(const std::vector<std::string>& arguments) {
    ParsedFlags flags;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view arg = arguments[i];
        std::optional<std::string>* value = nullptr;
        if (arg == "--input") {
            value = &flags.input;
        } else if (arg == "--report") {
            value = &flags.report;
        } else if (arg == "--export-dir") {
            value = &flags.export_dir;
        } else if (arg == "--extract-text") {
            flags.extract_text = true;
        } else if (arg == "--preview") {
            flags.preview = true;
        }
        if (value == nullptr) continue;
        if (i + 1 == arguments.size()) {
            // A value flag with nothing after it empties that value, even one
            // given earlier, so the request is incomplete.
            value->reset();
            break;
        }
        *value = arguments[++i];
    }
    return flags;
}

EngineOutcome run_engine_guarded(const Cli& cli, const BeforeReportMove& before_report_move) noexcept {
    // Counts the exports, which stay on disk whatever escapes the engine.
    std::optional<ExportLog> log;
    try {
        log.emplace();
        auto result = korvane::run(cli, before_report_move);
        // Moved, not copied: the summary holds the whole report text, and
        // once the report is in place there may be no memory for a copy.
        if (result.ok()) return std::move(result).value();
        return std::move(result).error();
    } catch (...) {
        // Whatever escaped is dropped unread: the verdict has its own text.
        return InternalFailure{log ? log->written_count() : 0, log && log->report_in_place()};
    }
}

namespace {

constexpr std::string_view report_says = " The report saved beside the export says what happened to each file.";
constexpr std::string_view try_again = "Close other programs or recover fewer files at once, then try again.";
constexpr std::string_view input_cap = " the 512 MiB input cap";
constexpr std::string_view not_publisher = " could not be read as Publisher documents in this release";
constexpr std::string_view not_a_publisher_document = " could not be read as a Publisher document in this release";

// Clauses joined as one list: "a", "a, and b", "a, b, and c".
std::string listed(const std::vector<std::string>& clauses) {
    std::string out;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        if (i > 0) out += i + 1 == clauses.size() ? ", and " : ", ";
        out += clauses[i];
    }
    return out;
}

std::string some_of(std::size_t n, std::size_t files) {
    return std::to_string(n) + " of the " + std::to_string(files) + " files";
}

// The files that failed neither at writing, nor for memory, nor at the cap:
// those that could not be read as Publisher documents (or were refused as
// outside the supported formats).
std::size_t unreadable(const RunSummary& summary) {
    const std::size_t not_recovered = summary.files - summary.recovered;
    const std::size_t explained = summary.write_failed + summary.out_of_memory + summary.over_cap;
    return not_recovered > explained ? not_recovered - explained : 0;
}

// The status-3 line for a run whose exports could not all be written: a
// file size limit is named as such (another drive would not help), the
// rest may be the folder or its disk. Files that failed otherwise follow,
// each cause with its count.
std::string not_saved_line(const RunSummary& summary, bool unchanged) {
    std::string line = "error: none of your files could be saved in full, so the export did not complete.";
    const std::size_t limited = summary.write_size_limited;
    if (limited == summary.write_failed) {
        line += " A file size limit stopped the writes: the limit set for this program (as with ulimit -f), or the "
                "largest file the export folder's file system can hold. Raise or lift the limit, then export again.";
    } else {
        if (limited > 0) {
            line += " A file size limit (as with ulimit -f) stopped the writes of " + std::to_string(limited) + " of " +
                    std::to_string(summary.write_failed) + " files; for the others:";
        }
        line += " If you chose a USB stick, a network drive or a protected folder, it may be read-only, or the disk "
                "may be full: please try a folder on your own computer's drive.";
    }
    const std::size_t files = summary.files;
    if (summary.out_of_memory > 0) {
        line += " There was not enough memory to recover " + some_of(summary.out_of_memory, files) + ". " +
                std::string(try_again);
    }
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on
    // " " + a temporary string.
    if (summary.over_cap > 0) {
        line += ' ';
        line += some_of(summary.over_cap, files);
        line += summary.over_cap == 1 ? " exceeds" : " exceed";
        line += input_cap;
        line += '.';
    }
    if (const std::size_t others = unreadable(summary); others > 0) {
        line += ' ';
        line += some_of(others, files);
        line += others == 1 ? not_a_publisher_document : not_publisher;
        line += '.';
    }
    return line + (unchanged ? " Your original file is unchanged." : "");
}

// The status-3 line for a run whose files could not be recovered, where
// none failed at writing: each cause among the files (memory, the input
// cap, files that could not be read), and "Nothing was written" only when
// no entry lists an export.
std::string not_recovered_line(const RunSummary& summary, bool unchanged) {
    const bool nothing_written = summary.exports_listed == 0;
    const std::size_t files = summary.files;
    std::vector<std::string> causes;
    if (summary.out_of_memory > 0) {
        causes.push_back("there was not enough memory to recover " +
                         (summary.out_of_memory == files ? std::string("the files")
                                                         : some_of(summary.out_of_memory, files)));
    }
    if (summary.over_cap > 0) {
        const bool one = summary.over_cap == 1;
        causes.push_back((summary.over_cap == files ? std::string(one ? "the file" : "the files")
                                                    : some_of(summary.over_cap, files)) +
                         (one ? " exceeds" : " exceed") + std::string(input_cap));
    }
    if (causes.empty()) {
        causes.push_back("none of the files could be read as Publisher documents in this release");
    } else if (unreadable(summary) > 0) {
        causes.push_back("the others" + std::string(not_publisher));
    }
    std::string line = "error: nothing could be recovered: " + listed(causes) + ".";
    if (summary.out_of_memory > 0) {
        line += " " + std::string(try_again);
        // Said only where it is so; a run whose every file ran out of
        // memory has always said nothing about what was written.
        if (nothing_written && summary.out_of_memory < files) line += " Nothing was written.";
        return line + (unchanged ? " Your original file is unchanged." : "") + std::string(report_says);
    }
    if (nothing_written) {
        line += unchanged ? " Nothing was written, and your original file is unchanged." : " Nothing was written.";
    } else if (unchanged) {
        line += " Your original file is unchanged.";
    }
    return line + std::string(report_says);
}

// The verdict's line for a run that returned `summary`: empty when it
// recovered a file.
std::string summary_verdict_line(const RunSummary& summary) {
    if (summary.recovered > 0) return {};
    if (summary.files == 0) {
        return "error: there were no files to work on, so nothing was written. Check the folder you picked actually "
               "holds .pub files.";
    }
    // Said only where the report shows it for every file: both digests
    // taken, and equal.
    const bool unchanged = summary.sources_unverified == 0;
    // The disk sentence only when an export could not be written; files
    // that could not be read say nothing about the folder.
    if (summary.write_failed > 0) return not_saved_line(summary, unchanged);
    return not_recovered_line(summary, unchanged);
}

}  // namespace

int status_of(const RunSummary& summary) noexcept {
    return summary.recovered > 0 ? exit_recovered : exit_nothing_recovered;
}

Verdict verdict_of_engine_run(const EngineOutcome& outcome) {
    if (const auto* summary = std::get_if<RunSummary>(&outcome)) {
        return {status_of(*summary), summary_verdict_line(*summary)};
    }
    if (const auto* error = std::get_if<KorvaneError>(&outcome)) {
        return {exit_run_failed, "error: " + error->display_text()};
    }
    const InternalFailure& failure = std::get<InternalFailure>(outcome);
    if (failure.report_written) {
        return {exit_internal_failure,
                "That file defeated the recovery engine after the recovery report was written. Your original is "
                "untouched, and the report says what was written."};
    }
    if (failure.exports_written > 0) {
        return {exit_internal_failure, "That file defeated the recovery engine. Your original is untouched; " +
                                           std::to_string(failure.exports_written) +
                                           " export file(s) were written before that and stay in the export "
                                           "folder, but no report was written."};
    }
    return {exit_internal_failure,
            "That file defeated the recovery engine. Your original is untouched, and nothing was written."};
}

namespace {

// The incomplete-exports line up to its causes, without its ending.
std::string incomplete_exports_causes(const RunSummary& summary) {
    const std::size_t limited = summary.write_size_limited;
    std::string why;
    if (limited == summary.write_failed) {
        why = "a file size limit stopped the writes, as ulimit -f sets; raise or lift it and export again";
    } else if (limited > 0) {
        why = "a file size limit, as ulimit -f sets, stopped " + std::to_string(limited) +
              " of them; for the others the disk may be full, or the folder read-only";
    } else {
        why = "the disk may be full, or the folder read-only";
    }
    // The other files that were not recovered, each cause with its count.
    const auto other_files = [](std::size_t n) {
        return n == 1 ? std::string("1 other file") : std::to_string(n) + " other files";
    };
    std::vector<std::string> others;
    if (summary.out_of_memory > 0) {
        others.push_back("there was not enough memory to recover " + other_files(summary.out_of_memory));
    }
    if (summary.over_cap > 0) {
        others.push_back(other_files(summary.over_cap) + (summary.over_cap == 1 ? " exceeds" : " exceed") +
                         std::string(input_cap));
    }
    if (const std::size_t n = unreadable(summary); n > 0) {
        others.push_back(other_files(n) + std::string(n == 1 ? not_a_publisher_document : not_publisher));
    }
    return "warning: the exports of " + std::to_string(summary.write_failed) + " of " + std::to_string(summary.files) +
           " files could not be written in full (" + why + ")" + (others.empty() ? "" : "; " + listed(others));
}

}  // namespace

std::string incomplete_exports_notice(const RunSummary& summary) {
    if (summary.write_failed == 0) return {};
    return incomplete_exports_causes(summary) + "; the report at " + utf::sanitize_utf8(summary.report_path.native()) +
           " says which files and why.";
}

std::string incomplete_exports_notice_in_window(const RunSummary& summary) {
    if (summary.write_failed == 0) return {};
    return incomplete_exports_causes(summary) + ".";
}

std::string report_elsewhere_notice(const Cli& cli, const RunSummary& summary) {
    if (summary.report_path.empty() || summary.report_path.native() == cli.report) return {};
    return "warning: " + utf::sanitize_utf8(cli.report) +
           " may be one of the files of this run (a source or an export), so it was kept and the report was "
           "written to " +
           utf::sanitize_utf8(summary.report_path.native()) + " instead.";
}

std::string summary_lines(const Cli& cli, const RunSummary& summary) {
    const std::string first = status_of(summary) == exit_recovered ? incomplete_exports_notice(summary)
                                                                   : summary_verdict_line(summary);
    std::string lines;
    for (const std::string& line : {first, report_elsewhere_notice(cli, summary)}) {
        if (!line.empty()) lines += line + "\n";
    }
    return lines;
}

int run_headless(int argc, char** argv) {
    std::vector<std::string> arguments;
    try {
        arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
        for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    } catch (...) {
        std::fputs("That file defeated the recovery engine. Your original is untouched, and nothing was written.\n",
                   stderr);
        return exit_internal_failure;
    }
    const auto cli = parse_flags(arguments).to_cli();
    if (arguments.empty() || !cli) {
        std::fputs(usage_text, stderr);
        return exit_incomplete;
    }
    clean_up_on_interruption();
    // A write past the file size limit then fails with EFBIG, which the
    // engine handles as it handles a full disk.
    signal(SIGXFSZ, SIG_IGN);
    // What is said of the run once its report is in place, made before the
    // report is moved there: nothing is allocated after that.
    std::string prepared;
    const EngineOutcome outcome =
        run_engine_guarded(*cli, [&](const RunSummary& summary) { prepared = summary_lines(*cli, summary); });
    if (const auto* summary = std::get_if<RunSummary>(&outcome)) {
        std::fputs(prepared.c_str(), stderr);
        return status_of(*summary);
    }
    const Verdict verdict = verdict_of_engine_run(outcome);
    if (!verdict.message.empty()) {
        std::fputs(verdict.message.c_str(), stderr);
        std::fputc('\n', stderr);
    }
    return verdict.status;
}

}  // namespace korvane::shell
