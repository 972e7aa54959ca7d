// Builds whole Publisher documents for end-to-end tests out of the stream
// builders (cfb, contents, quill, escher).
#pragma once

#include <cstdint>
#include <vector>

namespace korvane::test {

// A Publisher 2002-2019 document with one story ("Hello"), an A4 page whose
// only shape is a picture frame (2 x 1 inches, centred) showing picture
// record 1, and `delay_stream` as its "Escher/EscherDelayStm".
[[nodiscard]] std::vector<std::uint8_t> picture_document(const std::vector<std::uint8_t>& delay_stream);

}  // namespace korvane::test
