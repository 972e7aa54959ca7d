/*
 * Named constructors build a KorvaneError of one kind each, setting only the fields that kind
 * uses. display_text turns an error into its message: for an Io error, the path and the operating
 * system's text for the code; for every other kind, the stored message.
 */
#include "engine.hpp"

#include <cerrno>
#include <system_error>

#include "common/utf.hpp"

namespace korvane {

KorvaneError KorvaneError::io(std::filesystem::path path, int os_error) {
    KorvaneError e;
    e.kind = Kind::Io;
    e.path = std::move(path);
    e.os_error = os_error;
    return e;
}

KorvaneError KorvaneError::invalid_input(std::string message) {
    KorvaneError e;
    e.kind = Kind::InvalidInput;
    e.message = std::move(message);
    return e;
}

KorvaneError KorvaneError::failed(std::string message) {
    KorvaneError e;
    e.kind = Kind::Failed;
    e.message = std::move(message);
    return e;
}

KorvaneError KorvaneError::unsupported(std::string message) {
    KorvaneError e;
    e.kind = Kind::Unsupported;
    e.message = std::move(message);
    return e;
}

// The raw number follows the message, so a code whose text is vague or unknown can still be
// identified.
std::string os_error_text(int os_error) {
    return std::generic_category().message(os_error) + " (os error " + std::to_string(os_error) + ")";
}

std::string KorvaneError::display_text() const {
    // A native path may hold bytes that are not UTF-8, so each invalid sequence becomes U+FFFD
    // before the path is joined into the text.
    if (kind == Kind::Io) return utf::sanitize_utf8(path.native()) + ": " + os_error_text(os_error);
    return message;
}

Result<RunSummary, KorvaneError> run(const Cli&) { return fail(KorvaneError::failed("not built yet")); }

}  // namespace korvane
