#include "headless.hpp"

#include <cstdio>
#include <string_view>

namespace korvane::shell {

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
    try {
        auto result = korvane::run(cli);
        if (result.ok()) return result.value();
        return std::move(result).error();
    } catch (...) {
        // Whatever escaped is dropped unread: the verdict has its own text.
        return InternalFailure{};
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
        // The disk sentence only when an export could not be written; files
        // that could not be read say nothing about the folder.
        if (summary->write_failed > 0) {
            return {exit_nothing_recovered,
                    "error: none of your files could be saved in full, so the export did not complete. If you chose "
                    "a USB stick, a network drive or a protected folder, it may be read-only, or the disk may be "
                    "full: please try a folder on your own computer's drive. Your original file is unchanged."};
        }
        return {exit_nothing_recovered,
                "error: nothing could be recovered: none of the files could be read as Publisher documents in this "
                "release. Nothing was written, and your original file is unchanged. The report saved beside the "
                "export says what happened to each file."};
    }
    if (const auto* error = std::get_if<KorvaneError>(&outcome)) {
        return {exit_run_failed, "error: " + error->display_text()};
    }
    return {exit_internal_failure,
            "That file defeated the recovery engine. Your original is untouched, and nothing was written."};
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
    const Verdict verdict = verdict_of_engine_run(run_engine_guarded(*cli));
    if (!verdict.message.empty()) {
        std::fputs(verdict.message.c_str(), stderr);
        std::fputc('\n', stderr);
    }
    return verdict.status;
}

}  // namespace korvane::shell
