// The run command: one engine run in this process, for a preview into the
// staging folder or for an export into the user's folder, with the shell's
// own SHA-256 of the chosen file around it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>

#include <glib.h>

#include "commands.hpp"
#include "commands/detail.hpp"
#include "common/path_parts.hpp"
#include "common/utf.hpp"
#include "recovery/engine.hpp"

namespace korvane::shell {

namespace {

namespace fs = std::filesystem;

constexpr const char* incomplete_template_text = "internal: the compiled-in argument template is incomplete";
constexpr const char* working_file_text =
    "Something went wrong at our end — the app could not read its own working file, so it cannot show you "
    "what is in your document. Your original has not been touched.";

// A JSON value's kind in the reader's error texts.
std::string kind_of(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "number";
    }
}

Result<std::vector<std::string>, std::string> string_list(const Json& value, std::string_view key) {
    if (!value.is_array())
        return fail("invalid type: " + kind_of(value) + ", expected a sequence of strings for `" + std::string(key) + "`");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string())
            return fail("invalid type: " + kind_of(item) + ", expected a string in `" + std::string(key) + "`");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The phase as a quoted literal: quotes, backslashes and control characters
// escaped, so an odd phase shows plainly in the message.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u{";
                if (c >= 0x10) out += hex[c >> 4];
                out += hex[c & 0xf];
                out += '}';
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

bool is_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::string, std::string> checked_utf8(std::string text) {
    if (!utf::is_valid_utf8(text)) return fail(std::string("stream did not contain valid UTF-8"));
    return text;
}

// The whole file as UTF-8 text; the error is the read error's description.
Result<std::string, std::string> read_utf8_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(os_error_text(err));
        }
        if (n == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return checked_utf8(std::move(text));
}

IntegrityCheck skipped_check() {
    IntegrityCheck check;
    check.skipped = integrity_skipped_text;
    return check;
}

}  // namespace

Json to_json(const KorvaneResult& result) {
    Json integrity = Json::object();
    integrity["algorithm"] = "SHA-256";
    integrity["before"] = result.integrity.before;
    integrity["after"] = result.integrity.after;
    integrity["verified"] = result.integrity.verified;
    if (result.integrity.skipped) integrity["skipped"] = *result.integrity.skipped;
    Json out = Json::object();
    out["exitCode"] = result.exit_code;
    out["reportJson"] = result.report_json;
    out["stderr"] = result.stderr_text;
    out["stdout"] = "";
    out["exportDir"] = result.export_dir;
    out["integrity"] = std::move(integrity);
    out["warning"] = result.warning;
    return out;
}

Result<std::vector<std::string>, std::string> args_template_for(std::string_view phase, std::string_view manifest) {
    const std::string prefix = "internal: product manifest is malformed: ";
    Json doc = Json::parse(manifest, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return fail(prefix + "the text is not well-formed JSON");
    if (!doc.is_object()) return fail(prefix + "invalid type: " + kind_of(doc) + ", expected struct ManifestArgs");
    auto templates = doc.find("argsTemplates");
    if (templates == doc.end()) return fail(prefix + "missing field `argsTemplates` in struct ManifestArgs");
    if (!templates->is_object())
        return fail(prefix + "invalid type: " + kind_of(*templates) + ", expected struct ArgsTemplates");
    std::vector<std::string> lists[2];
    const char* keys[2] = {"preview", "export"};
    for (int i = 0; i < 2; ++i) {
        auto list = templates->find(keys[i]);
        if (list == templates->end())
            return fail(prefix + "missing field `" + keys[i] + "` in struct ArgsTemplates");
        auto parsed = string_list(*list, keys[i]);
        if (!parsed) return fail(prefix + parsed.error());
        lists[i] = std::move(parsed.value());
    }
    if (phase == "preview") return lists[0];
    if (phase == "export") return lists[1];
    return fail("internal: unknown run phase " + quoted(phase));
}

std::vector<std::string> expand_args_template(const std::vector<std::string>& templates, std::string_view input,
                                              std::string_view report, std::string_view output) {
    // One pass over each element: a placeholder is replaced where it stands
    // in the template, and the text put in its place is never scanned again,
    // so a file named "flyer {exportDir}.pub" reaches the engine as named.
    const std::pair<std::string_view, std::string_view> placeholders[] = {
        {"{input}", input}, {"{report}", report}, {"{exportDir}", output}};
    std::vector<std::string> out;
    out.reserve(templates.size());
    for (const std::string& element : templates) {
        std::string expanded;
        std::size_t pos = 0;
        while (pos < element.size()) {
            bool replaced = false;
            for (const auto& [name, value] : placeholders) {
                if (element.compare(pos, name.size(), name) == 0) {
                    expanded += value;
                    pos += name.size();
                    replaced = true;
                    break;
                }
            }
            if (!replaced) expanded += element[pos++];
        }
        out.push_back(std::move(expanded));
    }
    return out;
}

std::optional<std::string> sha256_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    std::array<guchar, 65536> buffer{};
    bool failed = false;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (n == 0) break;
        g_checksum_update(checksum, buffer.data(), n);
    }
    ::close(fd);
    std::optional<std::string> digest;
    if (!failed) digest = g_checksum_get_string(checksum);  // lower-case hex
    g_checksum_free(checksum);
    return digest;
}

void purge_staged_documents(const fs::path& folder) {
    static constexpr std::string_view kept[] = {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp"};
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_entry& entry : it) {
        std::error_code type_ec;
        if (!entry.is_regular_file(type_ec)) continue;  // follows links; folders are left alone
        // The extension is what follows the last dot; a name whose only dot
        // leads (".png") has none.
        const std::string name = entry.path().filename().native();
        std::string ext(path_parts::extension(name).value_or(std::string_view()));
        bool keep = false;
        if (!ext.empty() && utf::is_valid_utf8(ext)) {
            for (char& c : ext) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            for (std::string_view k : kept) keep = keep || ext == k;
        }
        if (!keep) {
            std::error_code rm_ec;
            fs::remove(entry.path(), rm_ec);
        }
    }
}

Result<KorvaneResult, std::string> run_korvane(const std::string& input_path,
                                               const std::optional<std::string>& export_dir,
                                               const std::string& phase, const RunEnvironment& env) {
    auto root = staging_dir();
    if (!root) return fail("Could not resolve a working folder: " + root.error());

    auto templates = args_template_for(phase, env.manifest ? std::string_view(*env.manifest) : manifest_text());
    if (!templates) return fail(templates.error());

    const bool is_export = export_dir.has_value();
    // The file system's own bytes: a name that is not UTF-8 came as a file URI.
    const std::string input = path_from_page(input_path);

    struct stat input_stat {};
    if (::stat(input.c_str(), &input_stat) != 0)
        return fail("The chosen item no longer exists: " + detail::path_text(input));

    // From here on this process's staging folder is the run's alone: a
    // discard waits for the run to finish instead of deleting the folder
    // under the engine. Other processes stage in folders of their own.
    std::lock_guard lock(detail::staging_mutex());

    auto staging = process_staging_dir();
    if (!staging) return fail("Could not prepare the working folder: " + staging.error());
    // Emptied, not deleted: the folder itself carries this process's lock.
    std::error_code ec;
    std::vector<fs::path> left;
    for (fs::directory_iterator it(*staging, ec), end; !ec && it != end; it.increment(ec)) left.push_back(it->path());
    for (const fs::path& path : left) fs::remove_all(path, ec);
    ec.clear();

    const fs::path report_path = *staging / report_file_name;
    const std::string report_text = detail::path_text(report_path);

    std::string output_text;
    if (is_export) {
        const std::string folder = path_from_page(*export_dir);
        fs::create_directories(folder, ec);
        if (ec) return fail("Could not create the export folder: " + detail::error_text(ec));
        output_text = folder;
    } else {
        const fs::path exports = *staging / preview_exports_name;
        fs::create_directories(exports, ec);
        if (ec) return fail("Could not prepare the preview folder: " + detail::error_text(ec));
        output_text = detail::path_text(exports);
    }

    const std::vector<std::string> arguments =
        expand_args_template(*templates, input, report_text, output_text);

    std::optional<std::string> before;
    if (is_regular_file(input)) before = sha256_file(input);

    Verdict verdict;
    std::string warning;
    // The report's text from the run itself, when it finished: a working
    // folder removed meanwhile (a clean-up tool) loses the report file, not
    // the run's result.
    std::optional<std::string> run_report;
    if (std::optional<Cli> cli = parse_flags(arguments).to_cli()) {
        EngineOutcome outcome = InternalFailure{};
        if (env.engine) {
            try {
                outcome = env.engine(*cli);
            } catch (...) {
                outcome = InternalFailure{};
            }
        } else {
            outcome = run_engine_guarded(*cli);
        }
        // An export whose report alone could not be put in the working folder
        // is judged as it finished: its files are in the user's folder. (A
        // preview's pictures were in that folder, so it stays a failure.)
        if (auto* error = std::get_if<KorvaneError>(&outcome); is_export && error && error->finished_run) {
            RunSummary finished = std::move(*error->finished_run);  // out of the error before it is replaced
            outcome = std::move(finished);
        }
        verdict = verdict_of_engine_run(outcome);
        if (auto* summary = std::get_if<RunSummary>(&outcome)) {
            // What the headless face prints at status 0 when files were
            // recovered but not every export written in full, less the
            // staging report's path, which is no place for the person.
            if (verdict.status == exit_recovered) warning = incomplete_exports_notice_in_window(*summary);
            // Moved out, not copied: the text may be most of what memory holds.
            run_report = std::move(summary->report_text);
        }
    } else {
        verdict = Verdict{exit_incomplete, incomplete_template_text};
    }

    IntegrityCheck integrity = skipped_check();
    if (before && is_regular_file(input)) {
        std::optional<std::string> after = sha256_file(input);
        integrity = IntegrityCheck{};
        integrity.before = *before;
        integrity.after = after.value_or(std::string());
        integrity.verified = after && *after == *before;
    }

    auto report = run_report ? checked_utf8(std::move(*run_report)) : read_utf8_file(report_path);
    if (!report) {
        return fail(std::string(working_file_text) + " Please tell us at " + std::string(support_address()) +
                    ". (technical detail: " + report.error() + ")");
    }

    if (!is_export) purge_staged_documents(*staging / preview_exports_name);

    KorvaneResult result;
    result.exit_code = verdict.status;
    result.report_json = std::move(report.value());
    result.stderr_text = std::move(verdict.message);
    result.export_dir = is_export ? *export_dir : std::string();
    result.integrity = std::move(integrity);
    result.warning = std::move(warning);
    return result;
}

}  // namespace korvane::shell
