#include "reader/mspub/quill.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "common/limits.hpp"
#include "common/utf.hpp"

namespace korvane::mspub {
namespace {

// ---- Format constants of the Quill store -------------------------------

// Chunk directory block:
//   +0 u16  not read
//   +2 u16  entry count
//   +4 u32  offset of the next block, 0xFFFFFFFF ends the chain
//   +8      entries of 24 bytes
inline constexpr std::uint64_t first_directory_block = 0x18;
inline constexpr std::uint64_t directory_header_len = 8;
inline constexpr std::uint32_t directory_chain_end = 0xFFFFFFFF;
// Directory entry:
//   +0  u16     not read
//   +2  char[4] chunk name ("TEXT", "STRS", ...)
//   +6  10 bytes not read
//   +16 u32     chunk offset
//   +20 u32     chunk length
inline constexpr std::uint64_t directory_entry_len = 24;
inline constexpr std::uint64_t entry_name_offset = 2;
inline constexpr std::uint64_t entry_chunk_offset = 16;
inline constexpr std::uint64_t entry_chunk_length = 20;

// Character-format (TXBT) record, 18 bytes:
//   +0 u32 start (units from the start of TEXT)   +4 u32 length (units)
//   +8 u8  flags                                  +9 not read
//   +10 u16 size in half-points                   +12 u16 font record number
//   +14 u8 red, +15 green, +16 blue               +17 not read
inline constexpr std::uint64_t txbt_record_len = 18;
inline constexpr std::uint8_t txbt_bold = 0x01;
inline constexpr std::uint8_t txbt_italic = 0x02;
inline constexpr std::uint8_t txbt_underline = 0x04;
inline constexpr std::uint8_t txbt_has_colour = 0x08;
inline constexpr std::uint8_t txbt_has_size = 0x10;
inline constexpr std::uint8_t txbt_has_font = 0x20;

// Paragraph (PLNT) record, 12 bytes: +0 u32 start, +4 u32 length, +8 u8
// alignment (0..3), 3 bytes not read.
inline constexpr std::uint64_t plnt_record_len = 12;

// ---- Note texts ---------------------------------------------------------

inline constexpr std::string_view note_directory_truncated =
    "Quill chunk directory is truncated; using what was readable.";
inline constexpr std::string_view note_entries_truncated =
    "Quill chunk directory entry list is truncated; using what was readable.";
inline constexpr std::string_view note_directory_cycle =
    "Cycle detected in the Quill chunk directory (damaged file); recovery continued with the chunks already read.";
inline constexpr std::string_view note_txbt_truncated =
    "Character-format table (TXBT) was truncated; the runs that were readable are applied, the rest of that text "
    "stays unstyled (never guessed).";
inline constexpr std::string_view note_no_text =
    "No TEXT chunk in the Quill store; document has no recoverable text flow.";
inline constexpr std::string_view note_no_story_lengths =
    "TEXT chunk present but story-length table (STRS) missing; text boundaries unknown, so no text was extracted "
    "rather than guessing.";
inline constexpr std::string_view note_run_cap =
    "Character formatting was kept for the first 1,048,576 styled runs only; the rest of the text stays unstyled "
    "(never guessed).";
static_assert(limits::quill_max_runs_per_document == 1048576, "the run-cap note quotes the limit");

std::string note_ended_early(std::size_t read, std::size_t total) {
    return "Text store ended early: " + std::to_string(read) + " of " + std::to_string(total) + " stories recovered.";
}

std::string note_story_truncated(std::size_t number, std::uint64_t present, std::uint64_t declared) {
    return "Story " + std::to_string(number) + " is truncated (" + std::to_string(present) + " of " +
           std::to_string(declared) + " characters present).";
}

// ---- Pieces -------------------------------------------------------------

struct QuillChunk {
    std::array<std::uint8_t, 4> name{};
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct TxbtEntry {
    CharRun run;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

struct AlignRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint8_t alignment = alignment_none;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The walk follows the block chain from 0x18. Blocks name their successor;
// the visited set holds every successor offset seen, so a chain that loops
// ends after one pass, and the block cap bounds a long honest chain.
std::vector<QuillChunk> read_directory(Bytes stream, std::vector<std::string>& notes) {
    std::vector<QuillChunk> entries;
    std::unordered_set<std::uint32_t> visited;
    std::uint64_t block = first_directory_block;
    for (std::size_t blocks = 0; blocks < limits::quill_max_directory_blocks; ++blocks) {
        if (!slice(stream, block, directory_header_len)) {
            notes.emplace_back(note_directory_truncated);
            break;
        }
        const std::uint16_t entry_count = *read_u16_le(stream, block + 2);
        const std::uint32_t next = *read_u32_le(stream, block + 4);
        for (std::uint64_t i = 0; i < entry_count && entries.size() < limits::quill_max_directory_entries; ++i) {
            const std::uint64_t at = block + directory_header_len + i * directory_entry_len;
            if (!slice(stream, at, directory_entry_len)) {
                notes.emplace_back(note_entries_truncated);
                break;
            }
            QuillChunk chunk;
            for (std::size_t k = 0; k < 4; ++k) chunk.name[k] = *read_u8(stream, at + entry_name_offset + k);
            chunk.offset = *read_u32_le(stream, at + entry_chunk_offset);
            chunk.length = *read_u32_le(stream, at + entry_chunk_length);
            entries.push_back(chunk);
        }
        if (!visited.insert(next).second) {
            notes.emplace_back(note_directory_cycle);
            break;
        }
        if (next == directory_chain_end) break;
        block = next;
    }
    return entries;
}

std::optional<QuillChunk> find_chunk(const std::vector<QuillChunk>& entries, std::string_view name) {
    for (const QuillChunk& e : entries)
        if (std::equal(e.name.begin(), e.name.end(), name.begin(), name.end())) return e;
    return std::nullopt;
}

bool is_white_unit(char16_t u) { return utf::is_white_space(u); }

struct Fonts {
    std::vector<std::string> names;
    // For every record read: its position in `names`, or none for an empty name.
    std::vector<std::optional<std::size_t>> record_positions;
};

// FNTS: +4 u32 font count; the name records start at +20 + 4 * n. Each
// record is a u16 length in units, the UTF-16LE name, then 4 bytes not read.
Fonts read_fonts(Bytes stream, const std::optional<QuillChunk>& chunk) {
    Fonts fonts;
    if (!chunk || !slice(stream, chunk->offset, 8)) return fonts;
    const std::uint64_t n = std::min<std::uint64_t>(*read_u32_le(stream, chunk->offset + 4),
                                                    limits::quill_max_font_records);
    std::uint64_t pos = std::uint64_t{chunk->offset} + 20 + 4 * n;
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto length = read_u16_le(stream, pos);
        if (!length) break;
        std::u16string name;
        if (*length != 0) {
            const auto bytes = slice(stream, pos + 2, 2ull * *length);
            if (!bytes) break;
            name = utf::sanitize_utf16(utf::utf16le_units(*bytes));
            while (!name.empty() && name.back() == u'\0') name.pop_back();
            const auto first = std::find_if_not(name.begin(), name.end(), is_white_unit);
            const auto last = std::find_if_not(name.rbegin(), name.rend(), is_white_unit).base();
            name = first < last ? std::u16string(first, last) : std::u16string();
        }
        if (name.empty()) {
            fonts.record_positions.emplace_back(std::nullopt);
        } else {
            fonts.record_positions.emplace_back(fonts.names.size());
            fonts.names.push_back(utf::utf16_to_utf8(name));
        }
        pos += 2 + 2ull * *length + 4;
    }
    return fonts;
}

// STRS: +0 u32 story count, +4 u32 h; story length j (u32) at +4 + h + 4j.
std::vector<std::uint32_t> read_story_lengths(Bytes stream, const std::optional<QuillChunk>& chunk) {
    std::vector<std::uint32_t> lengths;
    if (!chunk) return lengths;
    const auto declared = read_u32_le(stream, chunk->offset);
    const std::uint64_t count = declared ? std::min<std::uint64_t>(*declared, limits::quill_max_stories) : 0;
    if (count == 0 || !slice(stream, chunk->offset, 8)) return lengths;
    const std::uint64_t table = std::uint64_t{chunk->offset} + 4 + *read_u32_le(stream, chunk->offset + 4);
    lengths.reserve(std::min<std::uint64_t>(count, limits::quill_reserve_story_entries));
    for (std::uint64_t j = 0; j < count; ++j) {
        const auto length = read_u32_le(stream, table + 4 * j);
        if (!length) break;
        lengths.push_back(*length);
    }
    return lengths;
}

// SYID: +0 not read, +4 u32 id count, id j (u32) at +8 + 4j.
std::vector<std::uint32_t> read_story_ids(Bytes stream, const std::optional<QuillChunk>& chunk) {
    std::vector<std::uint32_t> ids;
    if (!chunk || !slice(stream, chunk->offset, 8)) return ids;
    const std::uint64_t count = std::min<std::uint64_t>(*read_u32_le(stream, chunk->offset + 4),
                                                        limits::quill_max_story_ids);
    ids.reserve(std::min<std::uint64_t>(count, limits::quill_reserve_story_entries));
    for (std::uint64_t j = 0; j < count; ++j) {
        const auto id = read_u32_le(stream, std::uint64_t{chunk->offset} + 8 + 4 * j);
        if (!id) break;
        ids.push_back(*id);
    }
    return ids;
}

// TXBT: +0 u32 record count, records of 18 bytes from +4.
std::vector<TxbtEntry> read_char_formats(Bytes stream, const std::optional<QuillChunk>& chunk, const Fonts& fonts,
                                         std::vector<std::string>& notes) {
    std::vector<TxbtEntry> entries;
    if (!chunk) return entries;
    const auto declared = read_u32_le(stream, chunk->offset);
    if (!declared || *declared == 0) return entries;
    const std::uint64_t count = std::min<std::uint64_t>(*declared, limits::quill_max_txbt_records);
    entries.reserve(std::min<std::uint64_t>(count, limits::quill_reserve_format_records));
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto record = slice(stream, std::uint64_t{chunk->offset} + 4 + i * txbt_record_len, txbt_record_len);
        if (!record) {
            notes.emplace_back(note_txbt_truncated);
            break;
        }
        const Bytes r = *record;
        const std::uint8_t flags = r[8];
        TxbtEntry e;
        e.start = *read_u32_le(r, 0);
        e.length = *read_u32_le(r, 4);
        e.run.length = static_cast<std::size_t>(e.length);
        e.run.bold = (flags & txbt_bold) != 0;
        e.run.italic = (flags & txbt_italic) != 0;
        e.run.underline = (flags & txbt_underline) != 0;
        if (flags & txbt_has_colour) e.run.colour = RgbColour{r[14], r[15], r[16]};
        const std::uint16_t half_points = *read_u16_le(r, 10);
        if ((flags & txbt_has_size) && half_points != 0) e.run.size = static_cast<float>(half_points) * 0.5f;
        if (flags & txbt_has_font) {
            const std::uint16_t number = *read_u16_le(r, 12);
            if (number < fonts.record_positions.size()) e.run.font = fonts.record_positions[number];
        }
        e.run.alignment = alignment_none;
        entries.push_back(e);
    }
    return entries;
}

// PLNT: +0 u32 record count, records of 12 bytes from +4. Records whose
// alignment byte is not 0..3 are skipped.
std::vector<AlignRange> read_alignments(Bytes stream, const std::optional<QuillChunk>& chunk) {
    std::vector<AlignRange> ranges;
    if (!chunk) return ranges;
    const auto declared = read_u32_le(stream, chunk->offset);
    if (!declared || *declared == 0) return ranges;
    const std::uint64_t count = std::min<std::uint64_t>(*declared, limits::quill_max_plnt_records);
    ranges.reserve(std::min<std::uint64_t>(count, limits::quill_reserve_format_records));
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto record = slice(stream, std::uint64_t{chunk->offset} + 4 + i * plnt_record_len, plnt_record_len);
        if (!record) break;
        const std::uint8_t alignment = (*record)[8];
        if (alignment > alignment_justify) continue;
        ranges.push_back({*read_u32_le(*record, 0), *read_u32_le(*record, 4), alignment});
    }
    return ranges;
}

// The alignment of a position is that of the first PLNT range, in record
// order, holding it. Ranges may overlap in any way, so the lookup is built
// once: the range boundaries cut the unit axis into elementary intervals,
// and each interval takes the alignment of the earliest range covering it.
// Painting ranges in record order and skipping intervals already painted
// (a "next unpainted" chain with path halving) makes the build
// O(R log R) and each lookup a binary search.
class AlignmentLookup {
public:
    explicit AlignmentLookup(const std::vector<AlignRange>& ranges) {
        for (const AlignRange& r : ranges) {
            if (r.length == 0) continue;
            bounds_.push_back(r.start);
            bounds_.push_back(saturating_add(r.start, r.length));
        }
        std::sort(bounds_.begin(), bounds_.end());
        bounds_.erase(std::unique(bounds_.begin(), bounds_.end()), bounds_.end());
        if (bounds_.size() < 2) return;
        const std::size_t intervals = bounds_.size() - 1;
        alignment_.assign(intervals, alignment_none);
        std::vector<std::size_t> next_unpainted(intervals + 1);
        std::iota(next_unpainted.begin(), next_unpainted.end(), std::size_t{0});
        const auto find = [&](std::size_t i) {
            while (next_unpainted[i] != i) {
                next_unpainted[i] = next_unpainted[next_unpainted[i]];
                i = next_unpainted[i];
            }
            return i;
        };
        for (const AlignRange& r : ranges) {
            if (r.length == 0) continue;
            const std::size_t first = interval_of(r.start);
            const std::size_t last = interval_of(saturating_add(r.start, r.length));  // exclusive
            for (std::size_t i = find(first); i < last; i = find(i)) {
                alignment_[i] = r.alignment;
                next_unpainted[i] = i + 1;
            }
        }
    }

    [[nodiscard]] std::uint8_t at(std::uint64_t pos) const {
        if (bounds_.size() < 2 || pos < bounds_.front() || pos >= bounds_.back()) return alignment_none;
        return alignment_[interval_of(pos)];
    }

private:
    // Index of the interval starting at the last boundary <= pos.
    [[nodiscard]] std::size_t interval_of(std::uint64_t pos) const {
        return static_cast<std::size_t>(std::upper_bound(bounds_.begin(), bounds_.end(), pos) - bounds_.begin()) - 1;
    }

    std::vector<std::uint64_t> bounds_;
    std::vector<std::uint8_t> alignment_;
};

// Where a story's units sit in the TEXT unit axis.
struct StorySpan {
    std::size_t story = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // start + units read; > start
};

// Gives every story the runs of the TXBT records that overlap it. Story
// spans are sorted and disjoint (each story starts at the previous start
// plus its declared length, and holds at most that many units), so each
// record finds its first story by binary search and walks forward only
// over stories it really overlaps: the work is one pass over the records
// plus the runs produced, and the run cap bounds the latter.
// Returns the number of steps taken.
std::size_t assign_runs(std::vector<Story>& stories, const std::vector<StorySpan>& spans,
                        const std::vector<TxbtEntry>& formats, const AlignmentLookup& alignments,
                        std::vector<std::string>& notes) {
    std::size_t kept = 0;
    std::size_t steps = 0;
    for (const TxbtEntry& f : formats) {
        const std::uint64_t f_end = saturating_add(f.start, f.length);
        if (f_end <= f.start) continue;
        auto it = std::upper_bound(spans.begin(), spans.end(), f.start,
                                   [](std::uint64_t pos, const StorySpan& s) { return pos < s.end; });
        for (; it != spans.end() && it->start < f_end; ++it) {
            ++steps;
            if (kept == limits::quill_max_runs_per_document) {
                notes.emplace_back(note_run_cap);
                return steps;
            }
            const std::uint64_t from = std::max(f.start, it->start);
            const std::uint64_t to = std::min(f_end, it->end);
            CharRun run = f.run;
            run.length = static_cast<std::size_t>(to - from);
            run.alignment = alignments.at(from);
            stories[it->story].runs.push_back(run);
            ++kept;
        }
    }
    return steps;
}

}  // namespace

QuillContent parse_quill(Bytes stream, std::vector<std::string>& notes) {
    const std::vector<QuillChunk> directory = read_directory(stream, notes);
    const auto text = find_chunk(directory, "TEXT");
    const auto strs = find_chunk(directory, "STRS");
    const auto syid = find_chunk(directory, "SYID");
    const auto fnts = find_chunk(directory, "FNTS");
    const auto txbt = find_chunk(directory, "TXBT");
    const auto plnt = find_chunk(directory, "PLNT");

    Fonts fonts = read_fonts(stream, fnts);
    const std::vector<std::uint32_t> lengths = read_story_lengths(stream, strs);
    const std::vector<std::uint32_t> ids = read_story_ids(stream, syid);
    const std::vector<TxbtEntry> formats = read_char_formats(stream, txbt, fonts, notes);
    const std::vector<AlignRange> alignment_ranges = read_alignments(stream, plnt);

    QuillContent out;
    out.fonts = std::move(fonts.names);
    if (!text) {
        notes.emplace_back(note_no_text);
        return out;
    }
    if (lengths.empty()) {
        notes.emplace_back(note_no_story_lengths);
        return out;
    }

    // The stories lie back to back in TEXT. Reading is bounded on both
    // sides: `cursor` never moves past `end`, so a TEXT offset past the end
    // of the stream gives empty stories rather than a negative length.
    const std::uint64_t end = std::min<std::uint64_t>(stream.size(), std::uint64_t{text->offset} + text->length);
    std::uint64_t cursor = text->offset;
    std::uint64_t pos = 0;
    std::vector<StorySpan> spans;
    out.stories.reserve(std::min(lengths.size(), limits::quill_reserve_story_entries));
    for (std::size_t j = 0; j < lengths.size(); ++j) {
        const std::uint64_t declared = lengths[j];
        if (declared > 0 && cursor >= end) {
            notes.push_back(note_ended_early(j, lengths.size()));
            break;
        }
        const std::uint64_t take = cursor >= end ? 0 : std::min(end - cursor, 2 * declared);
        const std::uint64_t units = take / 2;
        if (take < 2 * declared) notes.push_back(note_story_truncated(j + 1, units, declared));

        Story story;
        if (units > 0) {
            story.text = utf::sanitize_utf16(utf::utf16le_units(*slice(stream, cursor, take)));
            spans.push_back({j, pos, pos + units});
        }
        if (j < ids.size()) story.id = ids[j];
        out.stories.push_back(std::move(story));
        cursor += take;
        pos = saturating_add(pos, declared);
    }

    out.run_step_count = assign_runs(out.stories, spans, formats, AlignmentLookup(alignment_ranges), notes);
    return out;
}

}  // namespace korvane::mspub
