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
constexpr int last_numbered_name = 1000;

// The numbered names of a taken target, in the order they are tried.
class NumberedNames {
public:
    explicit NumberedNames(const std::string& target) : target_(target), folder_(path_parts::parent(target)) {
        const auto name = path_parts::file_name(target);
        const std::string_view stem = name ? path_parts::stem(*name) : std::string_view{};
        stem_ = name && utf::is_valid_utf8(stem) ? std::string(stem) : std::string("recovered");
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
        const std::string tail = ext ? "." + std::string(*ext) : std::string();
        return path_parts::join(folder_, path_parts::fit_name(path_parts::stem(*name), tail, limits::max_file_name_bytes));
    }

    [[nodiscard]] std::string name(int n) const {
        std::string tail = " (" + std::to_string(n) + ")";
        if (extension_) tail += "." + *extension_;
        return path_parts::join(folder_, path_parts::fit_name(stem_, tail, limits::max_file_name_bytes));
    }

    // The first numbered name from `next_n` on that no entry holds; `next_n`
    // moves past it. Any entry counts as taken, a dangling link included: it
    // could be made to point anywhere before the move.
    [[nodiscard]] Result<std::string, KorvaneError> next_free(int& next_n) const {
        for (; next_n <= last_numbered_name; ++next_n) {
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
    std::optional<std::string> extension_;
};

// The temporary file's base: the final name, or "recovered" when that is not
// UTF-8.
std::string temporary_base(const std::string& final_path) {
    const auto name = path_parts::file_name(final_path);
    return name && utf::is_valid_utf8(*name) ? std::string(*name) : std::string("recovered");
}

}  // namespace

Result<std::filesystem::path, KorvaneError> write_export_bytes(const std::filesystem::path& target_path, Bytes bytes) {
    const std::string& target = target_path.native();
    const std::string folder(path_parts::parent(target));
    if (!folder.empty()) {
        if (const int err = file_io::create_dir_all(folder); err != 0) return fail(KorvaneError::io(folder, err));
    }

    const NumberedNames numbered(target);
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
    // On every failure below, `temporary` removes its file as it goes.
    for (;;) {
        const int err = file_io::rename_no_replace(temporary.path(), final_path);
        if (err == 0) {
            temporary.release();
            return std::filesystem::path(final_path);
        }
        if (err != EEXIST) return fail(KorvaneError::io(final_path, err));
        // Someone created the chosen name after it was found free: keep what
        // they wrote and move on to the next number.
        auto chosen = numbered.next_free(next_n);
        if (!chosen) return fail(std::move(chosen).error());
        final_path = std::move(chosen).value();
    }
}

Status<KorvaneError> write_next_export(std::vector<std::filesystem::path>& written, const std::filesystem::path& target,
                                       Bytes bytes) {
    auto path = write_export_bytes(target, bytes);
    if (!path) {
        KorvaneError error = std::move(path).error();
        error.while_writing = true;
        error.written_before = written;
        return fail(std::move(error));
    }
    written.push_back(std::move(path).value());
    return Ok{};
}

Result<std::filesystem::path, KorvaneError> move_to_numbered_name(const std::string& temporary,
                                                                  const std::filesystem::path& target) {
    const NumberedNames numbered(target.native());
    int next_n = first_numbered_name;
    for (;;) {
        auto chosen = numbered.next_free(next_n);
        if (!chosen) return fail(std::move(chosen).error());
        const int err = file_io::rename_no_replace(temporary, chosen.value());
        if (err == 0) return std::filesystem::path(std::move(chosen).value());
        if (err != EEXIST) return fail(KorvaneError::io(chosen.value(), err));
    }
}

}  // namespace korvane
