#include "recovery/export_writer.hpp"

#include <cerrno>
#include <optional>
#include <string>

#include "common/file_io.hpp"
#include "common/limits.hpp"
#include "common/path_parts.hpp"
#include "common/utf.hpp"

namespace korvane {
namespace {

constexpr int first_numbered_name = 2;

// The log that collects this thread's exports, if any.
thread_local ExportLog* active_log = nullptr;

// Room for the exports of a document with a few pictures, reserved before
// the recovery, when memory is still there to take.
constexpr std::size_t log_reserved_paths = 32;

// The numbered names of a taken target, in the order they are tried.
// A long name is shortened in its head: the stem less `kept_stem_end` when
// the stem ends with it, so that end, the number and the extension survive.
class NumberedNames {
public:
    NumberedNames(const std::string& target, std::string_view kept_stem_end)
        : target_(target), folder_(path_parts::parent(target)) {
        const auto name = path_parts::file_name(target);
        const std::string_view stem = name ? path_parts::stem(*name) : std::string_view{};
        stem_ = name && utf::is_valid_utf8(stem) ? std::string(stem) : std::string("recovered");
        if (std::string_view(stem_).ends_with(kept_stem_end)) kept_len_ = kept_stem_end.size();
        if (name) {
            const auto ext = path_parts::extension(*name);
            if (ext && utf::is_valid_utf8(*ext)) extension_ = std::string(*ext);
        }
    }

    // The target itself, its stem shortened when the name is too long.
    [[nodiscard]] std::string wanted() const {
        const auto name = path_parts::file_name(target_);
        if (!name || name->size() <= limits::max_file_name_bytes) return target_;
        const auto ext = path_parts::extension(*name);
        const std::string_view stem = path_parts::stem(*name);
        const std::size_t kept = stem == stem_ ? kept_len_ : 0;
        std::string tail(stem.substr(stem.size() - kept));
        if (ext) tail.append(".").append(*ext);
        return path_parts::join(folder_,
                                path_parts::fit_name(stem.substr(0, stem.size() - kept), tail, limits::max_file_name_bytes));
    }

    [[nodiscard]] std::string name(int n) const {
        std::string tail = stem_.substr(stem_.size() - kept_len_) + " (" + std::to_string(n) + ")";
        if (extension_) tail += "." + *extension_;
        return path_parts::join(
            folder_, path_parts::fit_name(std::string_view(stem_).substr(0, stem_.size() - kept_len_), tail,
                                          limits::max_file_name_bytes));
    }

    // The first numbered name from `next_n` on that no entry holds; `next_n`
    // moves past it. Any entry counts as taken, a dangling link included: it
    // could be made to point anywhere before the move.
    [[nodiscard]] Result<std::string, KorvaneError> next_free(int& next_n) const {
        for (; next_n <= limits::export_last_numbered_name; ++next_n) {
            std::string candidate = name(next_n);
            const int state = file_io::entry_exists(candidate);
            if (state < 0) return fail(KorvaneError::io(candidate, -state));
            if (state == 0) {
                ++next_n;
                return candidate;
            }
        }
        return fail(KorvaneError::io(target_, EEXIST));
    }

private:
    std::string target_;
    std::string folder_;
    std::string stem_;
    std::size_t kept_len_ = 0;  // bytes at the end of stem_ that shortening keeps
    std::optional<std::string> extension_;
};

// The temporary file's base: the final name, or "recovered" when that is not
// UTF-8.
std::string temporary_base(const std::string& final_path) {
    const auto name = path_parts::file_name(final_path);
    return name && utf::is_valid_utf8(*name) ? std::string(*name) : std::string("recovered");
}

// Moves the written `temporary` onto `candidate`, or onto the next free
// numbered name when there is no candidate, without ever replacing an entry:
// a name taken meanwhile by someone else keeps what they wrote, and the next
// number is tried. `before_move`, when given, hears of each name before the
// move onto it. Returns the name the file now has.
Result<std::string, KorvaneError> move_without_replacing(
    file_io::TemporaryFile& temporary, const NumberedNames& numbered, int& next_n,
    std::optional<std::string> candidate, const std::function<void(const std::string&)>& before_move = {}) {
    for (;;) {
        if (!candidate) {
            auto chosen = numbered.next_free(next_n);
            if (!chosen) return fail(std::move(chosen).error());
            candidate = std::move(chosen).value();
        }
        if (before_move) before_move(*candidate);
        const int err = temporary.move_no_replace(*candidate);
        if (err == 0) return std::move(*candidate);
        if (err != EEXIST) return fail(KorvaneError::io(*candidate, err));
        candidate.reset();
    }
}

}  // namespace

Result<std::filesystem::path, KorvaneError> write_export_bytes(const std::filesystem::path& target_path, Bytes bytes,
                                                               std::string_view kept_stem_end) {
    const std::string& target = target_path.native();
    const std::string folder(path_parts::parent(target));
    if (!folder.empty()) {
        if (const int err = file_io::create_dir_all(folder); err != 0) return fail(KorvaneError::io(folder, err));
    }

    const NumberedNames numbered(target, kept_stem_end);
    int next_n = first_numbered_name;
    std::string final_path = numbered.wanted();
    const int target_state = file_io::entry_exists(final_path);
    if (target_state < 0) return fail(KorvaneError::io(final_path, -target_state));
    if (target_state == 1) {
        auto chosen = numbered.next_free(next_n);
        if (!chosen) return fail(std::move(chosen).error());
        final_path = std::move(chosen).value();
    }

    auto temporary = file_io::TemporaryFile::create(folder, temporary_base(final_path));
    if (temporary.error() != 0) return fail(KorvaneError::io(temporary.path(), temporary.error()));
    if (const int err = temporary.write_and_close(bytes); err != 0) return fail(KorvaneError::io(temporary.path(), err));
    // On a failure `temporary` removes its file as it goes.
    auto moved = move_without_replacing(temporary, numbered, next_n, std::move(final_path));
    if (!moved) return fail(std::move(moved).error());
    std::filesystem::path written(std::move(moved).value());
    for (ExportLog* log = active_log; log != nullptr; log = log->outer_) ++log->written_count_;
    if (active_log != nullptr) active_log->written_.push_back(written);
    return written;
}

ExportLog::ExportLog() : outer_(active_log) {
    written_.reserve(log_reserved_paths);
    active_log = this;
}

ExportLog::~ExportLog() { active_log = outer_; }

void ExportLog::note_report_in_place() noexcept {
    for (ExportLog* log = active_log; log != nullptr; log = log->outer_) log->report_in_place_ = true;
}

Status<KorvaneError> write_next_export(std::vector<std::filesystem::path>& written, const std::filesystem::path& target,
                                       Bytes bytes, std::string_view kept_stem_end) {
    auto path = write_export_bytes(target, bytes, kept_stem_end);
    if (!path) {
        KorvaneError error = std::move(path).error();
        error.while_writing = true;
        error.written_before = written;
        return fail(std::move(error));
    }
    written.push_back(std::move(path).value());
    return Ok{};
}

Status<KorvaneError> move_to_numbered_name(file_io::TemporaryFile& temporary, const std::filesystem::path& target,
                                           const std::function<void(const std::string& name)>& before_move) {
    const NumberedNames numbered(target.native(), {});
    int next_n = first_numbered_name;
    // The name is dropped, not turned into a path: the caller heard it
    // before the move, and a path would allocate after it.
    auto moved = move_without_replacing(temporary, numbered, next_n, std::nullopt, before_move);
    if (!moved) return fail(std::move(moved).error());
    return Ok{};
}

}  // namespace korvane
