// The Quill text store: the stream "CONTENTS" of the storage "QuillSub" of
// the storage "Quill" of a Publisher document. It holds the text of every
// story, the font names and the character and paragraph formatting.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/byte_reader.hpp"
#include "reader/mspub/document.hpp"

namespace korvane::mspub {

struct QuillContent {
    std::vector<Story> stories;
    std::vector<std::string> fonts;  // the non-empty font names, UTF-8, in record order
    // The (format record, story) pairs the run assignment stepped through,
    // which is its work: the runs kept, plus one when the run cap ended it.
    std::size_t run_step_count = 0;
};

// Reads the stories and font names of a Quill store.
//
// Never fails: every damaged or truncated structure appends one sentence to
// `notes` and reading goes on with what was readable; formatting that cannot
// be read is left out, never guessed. Notes come in this order: directory
// notes, the truncated-format-table note, the story notes, the run-cap note.
//
// Borrows `stream` for the call only; the result owns its data.
//
// Limits (common/limits.hpp): 64 directory blocks, 4,096 directory entries,
// 4,096 font records, 100,000 stories and story ids, 262,144 character-format
// and paragraph records, and 1,048,576 runs kept over all stories (a note
// says when runs were dropped).
[[nodiscard]] QuillContent parse_quill(Bytes stream, std::vector<std::string>& notes);

}  // namespace korvane::mspub
