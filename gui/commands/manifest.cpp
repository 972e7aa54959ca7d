/*
 * Exposes the embedded product manifest and the support address fixed at build time.
 */
#include "commands.hpp"

namespace korvane::shell {

namespace embedded {
std::string_view manifest_json();  // generated from gui/manifest.json
}

std::string_view manifest_text() { return embedded::manifest_json(); }

std::string_view support_address() { return KORVANE_SUPPORT_EMAIL; }

}  // namespace korvane::shell
