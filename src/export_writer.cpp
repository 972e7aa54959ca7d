/*
 * Writes an export file under a name that no directory entry holds yet. The target is used if it
 * is free; otherwise the first free numbered name is used. The bytes go to a temporary file first,
 * and a no-replace rename then moves that file into place. NumberedNames produces the candidate
 * names. A counter shared with the retry loop makes every search resume after the last number it
 * tried, so no numbered name is tried twice.
 */
#include "export_writer.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

#include "common/file_io.hpp"
#include "common/path_parts.hpp"
#include "common/utf.hpp"

namespace korvane {
namespace {

constexpr int first_numbered_name = 2;
constexpr int last_numbered_name = 1000;

// The numbered names of a taken target, in the order they are tried.
class NumberedNames {
public:
    // The folder, stem and extension are split once. A stem that is not UTF-8 becomes "recovered",
    // and such an extension is dropped. For example, "out/report.pdf" yields "out/report (2).pdf",
    // then "out/report (3).pdf".
    explicit NumberedNames(const std::string& target) : folder_(path_parts::parent(target)) {
        const auto name = path_parts::file_name(target);
        const std::string_view stem = name ? path_parts::stem(*name) : std::string_view{};
        stem_ = name && utf::is_valid_utf8(stem) ? std::string(stem) : std::string("recovered");
        if (name) {
            const auto ext = path_parts::extension(*name);
            if (ext && utf::is_valid_utf8(*ext)) extension_ = std::string(*ext);
        }
    }

    [[nodiscard]] std::string name(int n) const {
        std::string out = stem_ + " (" + std::to_string(n) + ")";
        if (extension_) out += "." + *extension_;
        return path_parts::join(folder_, out);
    }

private:
    std::string folder_;
    std::string stem_;
    std::optional<std::string> extension_;
};

// The process id in the temporary name keeps two processes writing the same final name from
// sharing one temporary file. For example, "a.docx" is written first as "a.docx.partial-{pid}".
std::string temporary_path_for(const std::string& final_path) {
    const auto name = path_parts::file_name(final_path);
    const std::string base = name && utf::is_valid_utf8(*name) ? std::string(*name) : std::string("recovered");
    return path_parts::join(path_parts::parent(final_path), base + ".partial-" + file_io::process_id_text());
}

}  // namespace

Result<std::filesystem::path, KorvaneError> write_export_bytes(const std::filesystem::path& target_path, Bytes bytes) {
    const std::string& target = target_path.native();
    const std::string folder(path_parts::parent(target));
    if (!folder.empty()) {
        if (const int err = file_io::create_dir_all(folder); err != 0) return fail(KorvaneError::io(folder, err));
    }

    // Pick the first free name. Any entry counts as taken, a dangling link
    // included: it could be made to point anywhere before the move.
    const NumberedNames numbered(target);
    // next_n outlives each call of next_free. After the rename finds "(2)" taken, the next search
    // starts at "(3)" rather than checking "(2)" again.
    int next_n = first_numbered_name;
    auto next_free = [&]() -> Result<std::string, KorvaneError> {
        for (; next_n <= last_numbered_name; ++next_n) {
            std::string candidate = numbered.name(next_n);
            const int state = file_io::entry_exists(candidate);
            // A negative state carries the error number negated, so it is negated back before
            // being reported.
            if (state < 0) return fail(KorvaneError::io(candidate, -state));
            if (state == 0) {
                // Advanced by hand because the return skips the loop's own increment; without
                // this, the next call would hand back the same name.
                ++next_n;
                return candidate;
            }
        }
        return fail(KorvaneError::io(target, EEXIST));
    };

    std::string final_path = target;
    const int target_state = file_io::entry_exists(target);
    if (target_state < 0) return fail(KorvaneError::io(target, -target_state));
    if (target_state == 1) {
        auto chosen = next_free();
        if (!chosen) return fail(std::move(chosen).error());
        final_path = std::move(chosen).value();
    }

    const std::string temporary = temporary_path_for(final_path);
    if (const int err = file_io::write_temporary(temporary, bytes); err != 0) {
        return fail(KorvaneError::io(temporary, err));
    }
    for (;;) {
        const int err = file_io::rename_no_replace(temporary, final_path);
        if (err == 0) return std::filesystem::path(final_path);
        if (err == EEXIST) {
            // Someone created the chosen name after it was found free: keep
            // what they wrote and move on to the next number.
            auto chosen = next_free();
            if (chosen) {
                final_path = std::move(chosen).value();
                continue;
            }
            ::unlink(temporary.c_str());
            return fail(std::move(chosen).error());
        }
        ::unlink(temporary.c_str());
        return fail(KorvaneError::io(final_path, err));
    }
}

}  // namespace korvane
