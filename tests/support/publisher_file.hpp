// A small Publisher 2002-2019 document built from its parts, for tests that
// need a genuine compound file to recover end to end.
#pragma once

#include <cstddef>
#include <string>

#include "support/test_support.hpp"

namespace korvane::test {

// A compound file holding:
//   Contents                     the signature with version marker 0x2C and an
//                                empty layout directory
//   Quill/QuillSub/CONTENTS      one story of `text`
//   Escher/EscherDelayStm        `picture_count` PNG picture records, each a
//                                PNG signature padded to `picture_len` bytes
// Its recovery exports the PDF (a summary page: there is no layout), the RTF,
// the DOCX, the plain text on request, and each picture unchanged as
// "{stem}-img{nn}.png".
[[nodiscard]] ByteVec small_publisher_file(const std::u16string& text, std::size_t picture_count = 0,
                                           std::size_t picture_len = 64);

}  // namespace korvane::test
