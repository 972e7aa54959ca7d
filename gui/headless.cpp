#include "headless.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string_view>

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

EngineOutcome run_engine_guarded(const Cli& cli) noexcept {
    // Counts the exports, which stay on disk whatever escapes the engine.
    std::optional<ExportLog> log;
    try {
        log.emplace();
        auto result = korvane::run(cli);
        if (result.ok()) return result.value();
        return std::move(result).error();
    } catch (...) {
        // Whatever escaped is dropped unread: the verdict has its own text.
        return InternalFailure{log ? log->written_count() : 0};
    }
}

Verdict verdict_of_engine_run(const EngineOutcome& outcome) {
    if (const auto* summary = std::get_if<RunSummary>(&outcome)) {
        if (summary->recovered > 0) return {exit_recovered, {}};
        if (summary->files == 0) {
            return {exit_nothing_recovered,
                    "error: there were no files to work on, so nothing was written. Check the folder you picked "
                    "actually holds .pub files."};
        }
        // Said only where the report shows it for every file: both digests
        // taken, and equal.
        const bool unchanged = summary->sources_unverified == 0;
        // The disk sentence only when an export could not be written; files
        // that could not be read say nothing about the folder.
        if (summary->write_failed > 0) {
            return {exit_nothing_recovered,
                    std::string("error: none of your files could be saved in full, so the export did not complete. "
                                "If you chose a USB stick, a network drive or a protected folder, it may be "
                                "read-only, or the disk may be full: please try a folder on your own computer's "
                                "drive.") +
                        (unchanged ? " Your original file is unchanged." : "")};
        }
        // Memory says nothing about the files either.
        if (summary->out_of_memory == summary->files) {
            return {exit_nothing_recovered,
                    std::string("error: nothing could be recovered: there was not enough memory to recover the "
                                "files. Close other programs or recover fewer files at once, then try again.") +
                        (unchanged ? " Your original file is unchanged." : "") +
                        " The report saved beside the export says what happened to each file."};
        }
        return {exit_nothing_recovered,
                std::string("error: nothing could be recovered: none of the files could be read as Publisher "
                            "documents in this release. Nothing was written") +
                    (unchanged ? ", and your original file is unchanged." : ".") +
                    " The report saved beside the export says what happened to each file."};
    }
    if (const auto* error = std::get_if<KorvaneError>(&outcome)) {
        return {exit_run_failed, "error: " + error->display_text()};
    }
    const std::size_t exports = std::get<InternalFailure>(outcome).exports_written;
    if (exports > 0) {
        return {exit_internal_failure, "That file defeated the recovery engine. Your original is untouched; " +
                                           std::to_string(exports) +
                                           " export file(s) were written before that and stay in the export "
                                           "folder, but no report was written."};
    }
    return {exit_internal_failure,
            "That file defeated the recovery engine. Your original is untouched, and nothing was written."};
}

std::string incomplete_exports_notice(const RunSummary& summary) {
    if (summary.write_failed == 0) return {};
    return "warning: the exports of " + std::to_string(summary.write_failed) + " of " + std::to_string(summary.files) +
           " files could not be written in full (the disk may be full, or the folder read-only); the report at " +
           utf::sanitize_utf8(summary.report_path.native()) + " says which files and why.";
}

std::string report_elsewhere_notice(const Cli& cli, const RunSummary& summary) {
    if (summary.report_path.empty() || summary.report_path.native() == cli.report) return {};
    return "warning: " + utf::sanitize_utf8(cli.report) +
           " may be one of the files of this run (a source or an export), so it was kept and the report was "
           "written to " +
           utf::sanitize_utf8(summary.report_path.native()) + " instead.";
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
    const EngineOutcome outcome = run_engine_guarded(*cli);
    const Verdict verdict = verdict_of_engine_run(outcome);
    std::string message = verdict.message;
    std::string elsewhere;
    if (const auto* summary = std::get_if<RunSummary>(&outcome)) {
        if (verdict.status == exit_recovered) message = incomplete_exports_notice(*summary);
        elsewhere = report_elsewhere_notice(*cli, *summary);
    }
    for (const std::string* line : {&message, &elsewhere}) {
        if (line->empty()) continue;
        std::fputs(line->c_str(), stderr);
        std::fputc('\n', stderr);
    }
    return verdict.status;
}

}  // namespace korvane::shell
