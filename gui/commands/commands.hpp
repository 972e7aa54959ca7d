// The five commands the window's page calls, and their routing.
//
// This library needs no display: it links GLib/GIO (checksums, Base64,
// spawning), gdk-pixbuf (thumbnails) and nlohmann-json, never GTK or WebKit,
// so every command is tested without a window. The window only moves JSON
// between the page and `dispatch`, on a worker thread.
//
// Folders: the application-data folder is $XDG_DATA_HOME/com.almeric.korvane
// (or ~/.local/share/com.almeric.korvane), resolved afresh on every call; the
// staging root is its `preview-staging`, and each window process stages in a
// folder of its own inside the root (see `process_staging_dir`), so copies of
// the window running at once never touch each other's files. Every command
// that changes this process's folder (`run_korvane`, `discard_preview_staging`)
// holds one lock, so a discard never deletes it under a running engine.
//
// Paths between the page and the shell: a path that is valid UTF-8 travels as
// itself; any other is sent to the page as its file URI, whose percent-escapes
// keep every byte (see `path_for_page`), and every path argument the page
// passes back is read with `path_from_page`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/limits.hpp"
#include "common/result.hpp"
#include "headless.hpp"

namespace korvane::shell {

using Json = nlohmann::ordered_json;

inline constexpr const char* app_identifier = "com.almeric.korvane";
inline constexpr const char* staging_folder_name = "preview-staging";
inline constexpr const char* report_file_name = "recovery-report.json";
inline constexpr const char* preview_exports_name = "exports";

// Thumbnails: the box edge is clamped to this range; the file-size and pixel
// limits are limits::thumb_max_file_bytes and limits::thumb_max_pixels.
inline constexpr std::uint32_t thumb_min_edge = 64;
inline constexpr std::uint32_t thumb_max_edge = 400;
inline constexpr int thumb_jpeg_quality = 72;

// The product manifest built into the program (gui/manifest.json).
[[nodiscard]] std::string_view manifest_text();

// The maker's support address shown in the run command's working-file error.
[[nodiscard]] std::string_view support_address();

// $XDG_DATA_HOME (when set and absolute) or $HOME/.local/share, joined with
// the identifier. Error: a sentence saying neither could be determined.
[[nodiscard]] Result<std::filesystem::path, std::string> app_data_dir();
// The staging root: the application-data folder joined with `preview-staging`.
[[nodiscard]] Result<std::filesystem::path, std::string> staging_dir();

// This process's own staging folder, "run-{pid}-XXXXXX" inside the root, made
// on first use with mode 0700 under a name no other process can take, and
// locked (flock) until `release_process_staging` or the process's end. A
// link or file found at the root is removed and a real folder made. The
// same folder is returned until it is released, the root changes or the
// folder is deleted by someone else; then a new one is made. Errors: the
// application-data folder's, or the system's description of why no folder
// could be made.
[[nodiscard]] Result<std::filesystem::path, std::string> process_staging_dir();

// Deletes this process's folder, if it has one, and gives up its lock; then
// the root, when that is left empty. Failures are ignored.
void release_process_staging();

// Start-up's clean-up: deletes from the staging root every folder that no
// living process holds (its process has ended) and every file or link there
// (never a process's folder), then the root when it is left empty. Folders of
// other running copies are left alone. A root that is not a real folder (a
// symbolic link, a file) is removed itself, never followed; the next
// `process_staging_dir` makes a real folder there. Failures are ignored.
void remove_abandoned_staging();

// A path of the file system as the page gets it: the path itself when it is
// valid UTF-8, otherwise its "file://" URI (bytes outside ASCII's printable
// set percent-escaped). A relative path that is not valid UTF-8 is passed with
// its invalid sequences replaced, as no URI can carry it.
[[nodiscard]] std::string path_for_page(const std::string& bytes);

// A path argument from the page as the file system's bytes: a "file://" URI
// is decoded byte for byte; any other text is the path itself.
[[nodiscard]] std::string path_from_page(const std::string& text);

// ---- run_korvane ----------------------------------------------------------

// The engine as the run command calls it. The real one is
// `run_engine_guarded`; tests inject their own. Anything it throws becomes an
// internal failure (status 101).
using Engine = std::function<EngineOutcome(const Cli&)>;

struct RunEnvironment {
    Engine engine;                     // empty: the real engine
    std::optional<std::string> manifest;  // nullopt: the built-in manifest
};

struct IntegrityCheck {
    std::string before;  // 64 lower-case hex digits, or empty when skipped
    std::string after;   // empty when skipped or when the second digest failed
    bool verified = false;
    std::optional<std::string> skipped;
};

struct KorvaneResult {
    int exit_code = 0;
    std::string report_json;
    std::string stderr_text;
    std::string export_dir;
    IntegrityCheck integrity;
    // At status 0, the line the headless face prints in the verdict's place
    // when the exports of some files could not be written in full, without
    // the staging report's path (incomplete_exports_notice_in_window); empty
    // otherwise.
    std::string warning;
};

inline constexpr const char* integrity_skipped_text =
    "Input is a folder — per-file checks are done by the tool itself.";

// JSON with the keys in their fixed order: exitCode, reportJson, stderr,
// stdout (always ""), exportDir, integrity {algorithm, before, after,
// verified[, skipped]}, warning.
[[nodiscard]] Json to_json(const KorvaneResult& result);

// Runs the engine once for a preview (`export_dir` absent) or an export.
// `phase` ("preview" or "export") only picks the argument template. Errors
// (the exact texts): "Could not resolve a working folder: {e}", the two
// "internal: ..." template texts, "The chosen item no longer exists: {input}",
// "Could not prepare the working folder: {e}", "Could not prepare the preview
// folder: {e}", "Could not create the export folder: {e}", and the working-file
// text when no report can be read (statuses 1, 2 and 101 end there). The
// report's text is the run's own (`RunSummary::report_text`); the report file
// is read only when the run gave none. An export whose report alone could not
// be written into the working folder (it was removed during the run) is
// answered as the run finished, from that text.
[[nodiscard]] Result<KorvaneResult, std::string> run_korvane(const std::string& input_path,
                                                             const std::optional<std::string>& export_dir,
                                                             const std::string& phase,
                                                             const RunEnvironment& env = {});

// The manifest's template for "preview" or "export" (exact, case-sensitive).
// Errors: "internal: product manifest is malformed: {e}",
// "internal: unknown run phase {quoted phase}".
[[nodiscard]] Result<std::vector<std::string>, std::string> args_template_for(std::string_view phase,
                                                                              std::string_view manifest);

// Replaces every "{input}", "{report}" and "{exportDir}" in each element, in
// one left-to-right pass over the template's own text: a path that holds a
// placeholder's name is put in as it is, never expanded again.
[[nodiscard]] std::vector<std::string> expand_args_template(const std::vector<std::string>& templates,
                                                            std::string_view input, std::string_view report,
                                                            std::string_view output);

// SHA-256 of the file's content, 64 lower-case hex digits; nullopt when it
// cannot be opened or read. Streams through one 64 KiB buffer.
[[nodiscard]] std::optional<std::string> sha256_file(const std::filesystem::path& path);

// Deletes every regular file directly inside `folder` whose extension is not
// a raster picture's (png jpg jpeg gif bmp tif tiff webp, any letter case);
// sub-folders are left alone; every failure is ignored.
void purge_staged_documents(const std::filesystem::path& folder);

// ---- the page's small commands ---------------------------------------------

struct ProofThumb {
    std::string source_path;
    std::string name;
    std::string data_url;  // "data:image/jpeg;base64,..."
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

[[nodiscard]] Json to_json(const ProofThumb& thumb);

// Thumbnails of the pictures among `paths` that lie inside the
// application-data folder, in the given order; a path that cannot be used
// leaves no trace. Error: "Could not resolve the app folder: {e}".
[[nodiscard]] Result<std::vector<ProofThumb>, std::string> make_thumbnails(const std::vector<std::string>& paths,
                                                                           std::uint32_t max_edge);

// One thumbnail: a regular file of 1 byte to 64 MiB, decoded by the loader
// its extension names (png, jpg/jpeg, gif, bmp, tif/tiff), at most 100
// megapixels, scaled to fit an edge x edge box (small pictures enlarged), as
// JPEG at quality 72 without alpha.
[[nodiscard]] std::optional<ProofThumb> thumbnail_one(const std::filesystem::path& path, std::uint32_t edge);

// The size a width x height picture gets in an edge x edge box: both sides
// times min(edge/width, edge/height), rounded half up, at least 1.
struct ThumbSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ThumbSize&, const ThumbSize&) = default;
};
[[nodiscard]] ThumbSize thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t edge);

// The first `max_chars` characters of a text file inside the application-data
// folder. Errors: "Could not resolve the app folder: {e}", "Could not read
// the recovered text: {e}", "Only files the preview itself produced can be
// read.". Reads at most min(4 x max_chars, 4 MiB) bytes; a character cut by
// that limit is dropped.
[[nodiscard]] Result<std::string, std::string> read_text_snippet(const std::string& path, std::uint64_t max_chars);

// Shows a folder in the file manager with `xdg-open`, started without a shell
// and not awaited. For a file it shows the folder holding it; it always passes
// one canonical absolute path. Errors: "Could not resolve the app folder: {e}",
// "That folder no longer exists.", the internal-area text for the staging
// root or anything inside it, "Could not open the folder: {e}".
[[nodiscard]] Status<std::string> reveal_in_folder(const std::string& path);
[[nodiscard]] Status<std::string> reveal_in_folder_inner(const std::filesystem::path& staging,
                                                         const std::string& path);

// Deletes this process's staging folder (the preview's files), ignoring
// failures; other processes' folders are left alone. Error: "Could not
// resolve the app folder: {e}".
[[nodiscard]] Status<std::string> discard_preview_staging();

// ---- routing ---------------------------------------------------------------

// True for the five command names (exact, case-sensitive).
[[nodiscard]] bool is_command(std::string_view name);

// A command's answer: its result as JSON, or an error text.
struct CommandReply {
    bool ok = false;
    Json value;         // when ok
    std::string error;  // when not ok
};

// Runs the named command with the page's argument object. nullopt when the
// name is not one of the five (not taken). Arguments that are missing or of
// the wrong type are answered with an "invalid args `{key}` for command
// `{name}`: ..." error, and an argument record that is not an object (for
// `discard_preview_staging` too, which reads no key) with "invalid args for
// command `{name}`: expected an object"; the command does not run. Never
// throws: anything thrown inside a command becomes an error reply.
[[nodiscard]] std::optional<CommandReply> dispatch(std::string_view name, const Json& args,
                                                   const RunEnvironment& env = {});

// The reply the bridge sends back: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}.
[[nodiscard]] Json envelope(const CommandReply& reply);

}  // namespace korvane::shell
