// Every limit the engine applies to what a file declares, with its reason.
// A count read from a file is capped by one of these before it sizes anything.
// Modules add their limits here, grouped by module, each with a comment.
#pragma once

#include <cstdint>

namespace korvane::limits {

// The largest source file the recovery reads. Larger files are refused.
inline constexpr std::uint64_t max_source_bytes = 512ull * 1024 * 1024;

}  // namespace korvane::limits
