/*
 * Refuses every compound document with an Unsupported error carrying a fixed message; the
 * arguments go unread and nothing is written.
 */
#include "native.hpp"

namespace korvane {

Result<RecoveredFile, KorvaneError> recover_native(std::string_view, const std::filesystem::path&, bool, bool,
                                                   Bytes) {
    return fail(KorvaneError::unsupported(
        "This is a Publisher compound document, and reading those is not available in this build yet."));
}

}  // namespace korvane
