// Every limit the engine applies to what a file declares, with its reason.
// A count read from a file is capped by one of these before it sizes anything.
// Modules add their limits here, grouped by module, each with a comment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::limits {

// The largest source file the recovery reads. Larger files are refused.
inline constexpr std::uint64_t max_source_bytes = 512ull * 1024 * 1024;

// mspub/escher: the drawing stream.
// Positions examined by the top-level scan, which steps 2 bytes at a time
// through unrecognised data.
inline constexpr std::size_t escher_max_scan_positions = 65536;
// Container nesting: content that would be walked at this depth gives no
// shapes, so a hostile stream cannot recurse deeper.
inline constexpr std::size_t escher_max_depth = 16;
// A container stops collecting once its list holds more than this many shapes.
inline constexpr std::size_t escher_max_shapes_per_container = 65535;
// Blocks read by one search of a client record.
inline constexpr std::size_t escher_max_blocks_per_search = 64;

// mspub/delay: the picture records of the delay stream.
// Pictures extracted from one stream; the walk stops there.
inline constexpr std::size_t delay_max_pictures = 4096;
// Output of one metafile's decompression when its header declares no usable size.
inline constexpr std::size_t delay_max_metafile_bytes = 64ull * 1024 * 1024;
// Decompressed picture bytes for a whole document: 4,096 metafiles of 64 MiB
// each would otherwise allow 256 GiB. Records past it are listed as undecoded.
inline constexpr std::uint64_t delay_max_decompressed_bytes = 512ull * 1024 * 1024;
// Undecoded records listed one by one in the notes; the rest are counted.
inline constexpr std::size_t delay_max_listed_undecoded = 4096;

}  // namespace korvane::limits
