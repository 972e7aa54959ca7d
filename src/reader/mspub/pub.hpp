// The entry of the Publisher document reader.
#pragma once

#include "common/byte_reader.hpp"
#include "common/result.hpp"
#include "reader/mspub/document.hpp"

namespace korvane::mspub {

// Reads one whole ".pub" file (Publisher 2000 to 2019) into a PubDocument.
//
// Refuses the file, in this order of testing, with:
//   Unreadable  "unreadable OLE2/CFB container: {}" (the compound-file
//               reader's own text)
//   Unsupported "OLE2 container has no Contents stream; this does not look
//               like a Microsoft Publisher document"
//   Unsupported "Contents stream does not carry the Publisher signature; this
//               OLE2 file is probably another Office format"
//               (Contents shorter than 4 bytes, or not E8 AC xx 00)
//   Unsupported "Publisher 97 document detected (no Quill text store);
//               Publisher 97/98 use an earlier, out-of-scope format"
//               (marker 0x22 without Quill/QuillSub/CONTENTS)
//   Unsupported "unrecognized Publisher version marker 0x{:02X}; only
//               Publisher 2000–2019 are in scope" (marker not 0x22 or 0x2C)
// Every other defect is absorbed: the sub-readers keep what they could read
// and add notes, in this order: the text store's (or the missing-text-store
// note), the layout directory's, the drawings', the pictures'.
//
// Borrows `bytes` for the call only; the document owns all its data. The
// limits are those of the compound-file reader and the sub-readers.
[[nodiscard]] Result<PubDocument, PubParseError> parse_pub(Bytes bytes);

}  // namespace korvane::mspub
