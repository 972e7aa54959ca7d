/*
 * Runs parse_quill directly on text-store byte images and checks the stories, fonts and runs it
 * returns and the notes it appends. Most images come from QuillBuilder; the directory tests build
 * theirs by hand with put_block. The tests follow the reader's stages. First comes the chain of
 * directory blocks starting at offset 0x18. Next, TEXT is split into stories by STRS lengths and
 * the font table is read. Finally, TXBT character formats and PLNT paragraph alignments are mapped
 * onto stories as runs. Several tests fix limits: caps on directory entries, blocks and kept runs,
 * and run_step_count, which counts the steps of the run assignment.
 */
#include "reader/mspub/quill.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/quill_builder.hpp"

namespace korvane::mspub {
namespace {

using test::LeBytes;
using test::PlntRecord;
using test::QuillBuilder;
using test::TxbtRecord;
using Notes = std::vector<std::string>;

// Note texts compared exactly, and in order, against what parse_quill appends.
const std::string kDirTruncated = "Quill chunk directory is truncated; using what was readable.";
const std::string kEntriesTruncated = "Quill chunk directory entry list is truncated; using what was readable.";
const std::string kCycle =
    "Cycle detected in the Quill chunk directory (damaged file); recovery continued with the chunks already read.";
const std::string kTxbtTruncated =
    "Character-format table (TXBT) was truncated; the runs that were readable are applied, the rest of that text "
    "stays unstyled (never guessed).";
const std::string kNoText = "No TEXT chunk in the Quill store; document has no recoverable text flow.";
const std::string kNoLengths =
    "TEXT chunk present but story-length table (STRS) missing; text boundaries unknown, so no text was extracted "
    "rather than guessing.";
const std::string kRunCap =
    "Character formatting was kept for the first 1,048,576 styled runs only; the rest of the text stays unstyled "
    "(never guessed).";

// parse_quill appends to notes, so every test passes a fresh vector before comparing it whole.
QuillContent parse(const std::vector<std::uint8_t>& bytes, Notes& notes) {
    return parse_quill(Bytes(bytes.data(), bytes.size()), notes);
}

// Just the story texts, in order, for compact comparisons.
std::vector<std::u16string> texts(const QuillContent& q) {
    std::vector<std::u16string> out;
    for (const auto& s : q.stories) out.push_back(s.text);
    return out;
}

// A directory block written by hand: u16 0, u16 count, u32 next, then
// 24-byte entries naming `name` at `offset` with `length`.
struct DirEntry {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};
// count_override lets a block declare more entries than it holds; 0 means the real count is used.
void put_block(LeBytes& b, std::uint32_t next, const std::vector<DirEntry>& entries, std::uint16_t count_override = 0) {
    b.u16(0).u16(count_override ? count_override : static_cast<std::uint16_t>(entries.size())).u32(next);
    // Each entry is 24 bytes: u16 0, a 4-byte name, 10 zero bytes, u32 offset and u32 length;
    // names must be exactly four ASCII characters to keep that size.
    for (const auto& e : entries) b.u16(0).ascii(e.name).zeros(10).u32(e.offset).u32(e.length);
}

TEST(QuillDirectory, ShortStreamGivesTruncationAndNoText) {
    // Lengths 0, 10 and 31 are all shorter than the 0x18 prelude plus an 8-byte block header (32
    // bytes), so no directory block can be read.
    for (std::size_t len : {0u, 10u, 31u}) {
        SCOPED_TRACE(len);
        Notes notes;
        const auto q = parse(std::vector<std::uint8_t>(len, 0), notes);
        EXPECT_TRUE(q.stories.empty());
        EXPECT_TRUE(q.fonts.empty());
        EXPECT_EQ(notes, (Notes{kDirTruncated, kNoText}));
    }
}

// Three blocks chained 0x18 -> A -> B -> end, with TEXT and STRS in
// different blocks: both are found and no note is given.
TEST(QuillDirectory, FollowsTheChainAcrossBlocks) {
    LeBytes b;
    b.zeros(0x18);
    // Each block here is an 8-byte header plus one 24-byte entry, so block A begins at 0x18 + 32 =
    // 0x38.
    const std::size_t block_a = 0x18 + 8 + 24;
    const std::size_t block_b = block_a + 8 + 24;
    // The third block has no entries, so the data begins right after its 8-byte header.
    const std::size_t text_at = block_b + 8;
    const std::size_t strs_at = text_at + 4;
    put_block(b, static_cast<std::uint32_t>(block_a), {{"TEXT", static_cast<std::uint32_t>(text_at), 4}});
    put_block(b, static_cast<std::uint32_t>(block_b), {{"STRS", static_cast<std::uint32_t>(strs_at), 12}});
    put_block(b, 0xFFFFFFFF, {});
    b.utf16(u"hi");
    // STRS holds three u32 values written as in every hand-built store; the last one is the story
    // length in UTF-16 units, 2 for "hi".
    b.u32(1).u32(4).u32(2);
    Notes notes;
    const auto q = parse(b.bytes, notes);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(texts(q), (std::vector<std::u16string>{u"hi"}));
}

TEST(QuillDirectory, CycleIsNotedOnceAndKeepsEntries) {
    // Block at 0x18 names block A; A names 0x18 again. 0x18 itself is not in
    // the visited set, so it is read a second time before A repeats.
    LeBytes b;
    b.zeros(0x18);
    const std::uint32_t block_a = 0x18 + 8 + 24;
    const std::uint32_t text_at = block_a + 8 + 24;
    put_block(b, block_a, {{"TEXT", text_at, 2}});
    put_block(b, 0x18, {{"STRS", text_at + 2, 12}});
    b.utf16(u"x");
    b.u32(1).u32(4).u32(1);
    Notes notes;
    const auto q = parse(b.bytes, notes);
    // One cycle note, although the block at 0x18 is read twice; entries gathered before the cycle
    // are kept, so both TEXT and STRS are found.
    EXPECT_EQ(notes, (Notes{kCycle}));
    EXPECT_EQ(texts(q), (std::vector<std::u16string>{u"x"}));
}

TEST(QuillDirectory, SelfLoopAndTruncatedEntryList) {
    struct Case {
        const char* name;
        std::uint32_t next;
        std::uint16_t declared;  // entries claimed by the block
        Notes expected;
    };
    // The block holds one real entry (an unknown chunk) and the stream ends.
    const std::vector<Case> cases = {
        {"self loop", 0x18, 1, {kCycle, kNoText}},
        {"entry past end, chain ends", 0xFFFFFFFF, 2, {kEntriesTruncated, kNoText}},
        {"entry past end, next block outside", 0x1000, 2, {kEntriesTruncated, kDirTruncated, kNoText}},
    };
    // The lone entry has an unknown name, so kNoText always comes last. A next pointer back to the
    // same block is caught as a cycle. Declaring 2 entries when only 1 is stored gives
    // kEntriesTruncated. A next pointer of 0x1000, past the end of the stream, also adds
    // kDirTruncated.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeBytes b;
        b.zeros(0x18);
        put_block(b, c.next, {{"ABCD", 0, 0}}, c.declared);
        Notes notes;
        (void)parse(b.bytes, notes);
        EXPECT_EQ(notes, c.expected);
    }
}

TEST(QuillDirectory, EntryAndBlockCapsAreSilent) {
    // 4,096 filler entries, then TEXT and STRS: over the cap, so not found.
    {
        LeBytes b;
        b.zeros(0x18);
        // TEXT is entry 4,097, so at most 4,096 entries are read, and reaching that cap adds no
        // note of its own.
        std::vector<DirEntry> entries(4096, DirEntry{"FILL", 0, 0});
        entries.push_back({"TEXT", 0, 0});
        put_block(b, 0xFFFFFFFF, entries);
        Notes notes;
        (void)parse(b.bytes, notes);
        EXPECT_EQ(notes, (Notes{kNoText}));
    }
    // 64 chained blocks with empty entry lists, a 65th holding TEXT: never read.
    {
        LeBytes b;
        b.zeros(0x18);
        // An empty block is 8 bytes, so block i links to 0x18 + 8 * (i + 1), the block right after
        // it.
        for (std::uint32_t i = 0; i < 64; ++i) put_block(b, static_cast<std::uint32_t>(0x18 + 8 * (i + 1)), {});
        put_block(b, 0xFFFFFFFF, {{"TEXT", 0, 0}});
        Notes notes;
        (void)parse(b.bytes, notes);
        EXPECT_EQ(notes, (Notes{kNoText}));
    }
}

TEST(QuillDirectory, FirstEntryOfANameIsUsed) {
    LeBytes b;
    b.zeros(0x18);
    const std::uint32_t data = 0x18 + 8 + 3 * 24;
    // The data begins after one header and three entries; the second TEXT entry points at "cd",
    // but only the first entry named TEXT is used.
    put_block(b, 0xFFFFFFFF, {{"TEXT", data, 4}, {"TEXT", data + 4, 4}, {"STRS", data + 8, 12}});
    b.utf16(u"ab").utf16(u"cd");
    b.u32(1).u32(4).u32(2);
    Notes notes;
    const auto q = parse(b.bytes, notes);
    EXPECT_EQ(texts(q), (std::vector<std::u16string>{u"ab"}));
}

// Runs of one story "abcdef" made from the given format records.
std::vector<CharRun> runs_for(const std::vector<std::u16string>& fonts, const std::vector<TxbtRecord>& formats,
                              Notes& notes) {
    QuillBuilder b;
    b.text(u"abcdef").story_lengths({6}).char_formats(formats);
    // Fonts are added only when given, so the format tests run without a font table.
    if (!fonts.empty()) b.fonts(fonts);
    const auto q = parse(b.build(), notes);
    // An unexpected story count shows up as no runs, which the callers' size assertions catch.
    if (q.stories.size() != 1) return {};
    return q.stories[0].runs;
}

TEST(QuillFonts, NamesAndRecordNumbers) {
    // The explicit length of 12 keeps both trailing NULs, which construction from the literal
    // alone would drop at the first NUL.
    const std::u16string garamond(u"  Garamond\0\0", 12);
    const std::vector<std::u16string> names = {u"Arial", u"", u"Times", garamond, u"  ", u"\u3000Mincho\u00A0"};
    Notes notes;
    QuillBuilder b;
    b.fonts(names);
    const auto q = parse(b.build(), notes);
    // Empty and blank names are dropped, and leading spaces, U+3000, U+00A0 and trailing NULs are
    // trimmed, so six records give four fonts.
    EXPECT_EQ(q.fonts, (std::vector<std::string>{"Arial", "Times", "Garamond", "Mincho"}));

    struct Case {
        const char* name;
        std::uint16_t record;
        std::optional<std::size_t> font;
    };
    // A run's font is an index into fonts, not a record number: record 2 (Times) becomes font 1
    // because record 1 was dropped, and records that name dropped or absent entries give no font.
    const std::vector<Case> cases = {
        {"first record", 0, 0},     {"empty name names no font", 1, std::nullopt},
        {"third record is Times", 2, 1}, {"trimmed Garamond", 3, 2},
        {"blank name dropped", 4, std::nullopt}, {"unicode spaces trimmed", 5, 3},
        {"no such record", 6, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Notes n;
        // Flag 0x20 makes the fifth record field, the font record number, count for the run.
        const auto runs = runs_for(names, {{0, 6, 0x20, 0, c.record}}, n);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].font, c.font);
    }
    // Bit 5 clear: no font whatever the record number.
    Notes n;
    const auto runs = runs_for(names, {{0, 6, 0x00, 0, 0}}, n);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].font);
}

TEST(QuillFonts, CountIsCappedAndDamageIsSilent) {
    // The count says 3 but the stream ends inside the second name.
    QuillBuilder b;
    b.fonts({u"Arial", u"Verdana"});
    auto bytes = b.build();
    // Cutting 8 bytes from the end stops the stream inside the second name, so only "Arial" is
    // read.
    bytes.resize(bytes.size() - 8);
    Notes notes;
    const auto q = parse(bytes, notes);
    EXPECT_EQ(q.fonts, (std::vector<std::string>{"Arial"}));
    // The damaged font table adds no note; the only note is the missing TEXT.
    EXPECT_EQ(notes, (Notes{kNoText}));
}

TEST(QuillFormats, FlagsSizeAndColour) {
    struct Case {
        const char* name;
        TxbtRecord record;
        CharRun expected;
    };
    // An expected run covering the whole six-unit story, with every other CharRun field left at
    // its default.
    const auto run = [](bool bold, bool italic, bool underline, std::optional<float> size,
                        std::optional<RgbColour> colour) {
        CharRun r;
        r.length = 6;
        r.bold = bold;
        r.italic = italic;
        r.underline = underline;
        r.size = size;
        r.colour = colour;
        return r;
    };
    // Flag bits choose which fields count: 0x01 bold, 0x02 italic, 0x04 underline, 0x08 the three
    // colour bytes, and 0x10 the size in half-points (24 gives 12.0, 21 gives 10.5, 0 gives none).
    // Bits 0x40 and 0x80 change nothing, and fields whose bit is clear are ignored, as "plain"
    // shows.
    const std::vector<Case> cases = {
        {"plain", {0, 6, 0x00, 24, 0, 1, 2, 3}, run(false, false, false, std::nullopt, std::nullopt)},
        {"bold", {0, 6, 0x01}, run(true, false, false, std::nullopt, std::nullopt)},
        {"italic", {0, 6, 0x02}, run(false, true, false, std::nullopt, std::nullopt)},
        {"underline", {0, 6, 0x04}, run(false, false, true, std::nullopt, std::nullopt)},
        {"high bits ignored", {0, 6, 0xC0}, run(false, false, false, std::nullopt, std::nullopt)},
        {"colour", {0, 6, 0x08, 0, 0, 0x10, 0x20, 0xFF}, run(false, false, false, std::nullopt, RgbColour{0x10, 0x20, 0xFF})},
        {"size 24 half-points", {0, 6, 0x10, 24}, run(false, false, false, 12.0f, std::nullopt)},
        {"size 21 half-points", {0, 6, 0x10, 21}, run(false, false, false, 10.5f, std::nullopt)},
        {"size 0 gives none", {0, 6, 0x10, 0}, run(false, false, false, std::nullopt, std::nullopt)},
        {"all", {0, 6, 0x1F, 48, 0, 0, 0, 0}, run(true, true, true, 24.0f, RgbColour{0, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Notes notes;
        const auto runs = runs_for({}, {c.record}, notes);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0], c.expected);
        EXPECT_TRUE(notes.empty());
    }
}

TEST(QuillStories, LengthsAndTruncation) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::uint32_t> lengths;
        std::vector<std::u16string> stories;
        Notes notes;
    };
    // Stories are consecutive slices of TEXT, using the STRS lengths. A story that runs past the
    // end keeps what is there and gets a note: with 4, 5 over 6 units, story 2 has 2 of 5. Stories
    // that begin at the end are dropped with a count note, except zero-length ones, which are
    // still read. Control characters and NULs pass through; unpaired surrogates become U+FFFD,
    // while the valid pair D83D DE00 is kept.
    const std::vector<Case> cases = {
        {"3, 0, 2 over 5 units", u"abcde", {3, 0, 2}, {u"abc", u"", u"de"}, {}},
        {"4, 5 over 6 units", u"abcdef", {4, 5}, {u"abcd", u"ef"}, {"Story 2 is truncated (2 of 5 characters present)."}},
        {"4, 5, 1 over 6 units",
         u"abcdef",
         {4, 5, 1},
         {u"abcd", u"ef"},
         {"Story 2 is truncated (2 of 5 characters present).", "Text store ended early: 2 of 3 stories recovered."}},
        {"zero-length story after the end is still read", u"ab", {1, 1, 0}, {u"a", u"b", u""}, {}},
        {"controls kept", std::u16string(u"a\r\0\x0b", 4), {4}, {std::u16string(u"a\r\0\x0b", 4)}, {}},
        {"unpaired surrogates replaced",
         std::u16string{u'a', 0xD800, u'b', 0xD83D, 0xDE00, 0xDC00},
         {6},
         {std::u16string{u'a', 0xFFFD, u'b', 0xD83D, 0xDE00, 0xFFFD}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Notes notes;
        const auto q = parse(QuillBuilder().text(c.text).story_lengths(c.lengths).build(), notes);
        EXPECT_EQ(texts(q), c.stories);
        EXPECT_EQ(notes, c.notes);
    }
}

TEST(QuillStories, OddTextLengthDropsTheLastByte) {
    // TEXT of 5 bytes: "ab" and half a unit; a story of 3 units keeps 2.
    LeBytes t;
    t.utf16(u"ab").u8('c');
    Notes notes;
    // chunk() writes TEXT's bytes directly, so its length can be odd, which text() with UTF-16
    // input cannot produce.
    const auto q = parse(QuillBuilder().chunk("TEXT", t.bytes).story_lengths({3}).build(), notes);
    EXPECT_EQ(texts(q), (std::vector<std::u16string>{u"ab"}));
    EXPECT_EQ(notes, (Notes{"Story 1 is truncated (2 of 3 characters present)."}));
}

TEST(QuillStories, TextLengthBoundsTheStories) {
    // The TEXT entry says 4 bytes although 8 follow: the second story is cut.
    LeBytes t;
    t.utf16(u"abcd");
    Notes notes;
    // The third argument, nullopt, leaves the offset to the builder; the fourth sets the declared
    // length to 4 bytes.
    const auto q = parse(QuillBuilder().chunk("TEXT", t.bytes, std::nullopt, 4).story_lengths({2, 2}).build(), notes);
    EXPECT_EQ(texts(q), (std::vector<std::u16string>{u"ab"}));
    // The second story starts at unit 2, exactly at the declared end, so it is dropped, not
    // truncated.
    EXPECT_EQ(notes, (Notes{"Text store ended early: 1 of 2 stories recovered."}));
}

TEST(QuillStories, TextOffsetPastTheEndNeverReadsOutside) {
    // Zero-length stories are read even when TEXT lies beyond the stream:
    // they must come out empty, not as a slice running backwards.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> lengths;
        std::size_t stories;
        Notes notes;
    };
    // With lengths 0, 0 both stories come out empty and there is no note; with 0, 3 the empty
    // story is kept and the three-unit story is dropped with the count note.
    const std::vector<Case> cases = {
        {"all empty", {0, 0}, 2, {}},
        {"empty then text", {0, 3}, 1, {"Text store ended early: 1 of 2 stories recovered."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xFFFFFFF0 plus the declared 0xFFFF exceeds 2^32, so a 32-bit end would wrap around;
        // both offsets must still give empty text.
        for (std::uint32_t offset : {0x10000u, 0xFFFFFFF0u}) {
            Notes notes;
            const auto q =
                parse(QuillBuilder().chunk("TEXT", {}, offset, 0xFFFF).story_lengths(c.lengths).build(), notes);
            ASSERT_EQ(q.stories.size(), c.stories);
            for (const auto& s : q.stories) EXPECT_TRUE(s.text.empty());
            EXPECT_EQ(notes, c.notes);
        }
    }
}

TEST(QuillStories, MissingTablesGiveTheirNotes) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        Notes notes;
    };
    // A missing STRS, a count of 0, or an offset past the stream all count as no length table; a
    // missing TEXT is reported instead of a missing STRS.
    const std::vector<Case> cases = {
        {"no TEXT", QuillBuilder().story_lengths({1}).fonts({u"Arial"}).build(), {kNoText}},
        {"no STRS", QuillBuilder().text(u"abc").build(), {kNoLengths}},
        {"STRS count 0", QuillBuilder().text(u"abc").story_lengths({}).build(), {kNoLengths}},
        {"STRS outside", QuillBuilder().text(u"abc").chunk("STRS", {}, 0x7FFFFFFF).build(), {kNoLengths}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Notes notes;
        const auto q = parse(c.bytes, notes);
        EXPECT_TRUE(q.stories.empty());
        EXPECT_EQ(notes, c.notes);
    }
    // The font table is read even when neither TEXT nor STRS exists.
    Notes notes;
    EXPECT_EQ(parse(QuillBuilder().fonts({u"Arial"}).build(), notes).fonts, (std::vector<std::string>{"Arial"}));
}

TEST(QuillStories, StoryIds) {
    Notes notes;
    // Two ids for three stories: ids are assigned by position, and the third story has none.
    const auto q = parse(QuillBuilder().text(u"abc").story_lengths({1, 1, 1}).story_ids({70, 71}).build(), notes);
    ASSERT_EQ(q.stories.size(), 3u);
    EXPECT_EQ(q.stories[0].id, 70u);
    EXPECT_EQ(q.stories[1].id, 71u);
    EXPECT_FALSE(q.stories[2].id);
}

// The run fields these tests check, tagged with the index of the owning story; alignment is 4
// wherever no paragraph applies.
struct RunShape {
    std::size_t story;
    std::size_t length;
    bool bold;
    std::uint8_t alignment;
    friend bool operator==(const RunShape&, const RunShape&) = default;
};
// Lets gtest print mismatched vectors readably; alignment is cast to int so it prints as a number,
// not as a character.
std::ostream& operator<<(std::ostream& os, const RunShape& r) {
    return os << "{story " << r.story << ", len " << r.length << ", bold " << r.bold << ", align "
              << int(r.alignment) << "}";
}

// Flattens the runs of all stories in story order, tagging each run with its story index.
std::vector<RunShape> run_shapes(const QuillContent& q) {
    std::vector<RunShape> out;
    for (std::size_t i = 0; i < q.stories.size(); ++i)
        for (const auto& r : q.stories[i].runs) out.push_back({i, r.length, r.bold, r.alignment});
    return out;
}

TEST(QuillRuns, OverlapsWithStoriesAndParagraphs) {
    // Stories: "abc" [0,3), "" (declared 0), "defg" [3,7), "hi" declared 4 but
    // only 2 present at [7,9).
    struct Case {
        const char* name;
        std::vector<TxbtRecord> formats;
        std::vector<PlntRecord> paragraphs;
        std::vector<RunShape> runs;
    };
    // Records are {start, length, bold} over units of the whole TEXT. Each record is cut at story
    // boundaries into one run per story it overlaps, so the empty story 1 never gets a run. Within
    // a story, runs follow table order. For example, {6, 10, 1} covers units 6 to 8: one unit of
    // story 2 and the two stored units of story 3. Zero-length records, records past the 9 stored
    // units, and a start of 0xFFFFFFFF give no run.
    const std::vector<Case> cases = {
        {"one record per story", {{0, 3, 1}, {3, 4, 0}}, {}, {{0, 3, true, 4}, {2, 4, false, 4}}},
        {"record spans two stories", {{1, 4, 1}}, {}, {{0, 2, true, 4}, {2, 2, true, 4}}},
        {"record covering no unit of a story", {{3, 1, 1}}, {}, {{2, 1, true, 4}}},
        {"records out of order keep table order", {{5, 1, 0}, {3, 1, 1}}, {}, {{2, 1, false, 4}, {2, 1, true, 4}}},
        {"record past the stored text of a truncated story", {{9, 2, 1}}, {}, {}},
        {"record spanning the truncated tail", {{6, 10, 1}}, {}, {{2, 1, true, 4}, {3, 2, true, 4}}},
        {"zero-length record", {{1, 0, 1}}, {}, {}},
        {"record start near the top saturates", {{0xFFFFFFFF, 0xFFFFFFFF, 1}}, {}, {}},
        {"alignment of the overlap start", {{0, 3, 0}, {3, 4, 0}}, {{0, 3, 1}, {3, 1, 2}}, {{0, 3, false, 1}, {2, 4, false, 2}}},
        {"first paragraph in table order wins", {{3, 4, 0}}, {{0, 10, 3}, {3, 1, 2}}, {{2, 4, false, 3}}},
        {"alignment 7 skipped", {{3, 4, 0}}, {{3, 4, 7}, {0, 10, 1}}, {{2, 4, false, 1}}},
        {"start outside every paragraph", {{0, 3, 0}}, {{1, 5, 2}}, {{0, 3, false, 4}}},
        {"paragraph end is exclusive", {{3, 4, 0}}, {{0, 3, 2}}, {{2, 4, false, 4}}},
        {"zero-length paragraph holds nothing", {{3, 4, 0}}, {{3, 0, 2}}, {{2, 4, false, 4}}},
        {"record spanning stories looks up each part", {{0, 7, 0}}, {{0, 1, 2}, {3, 1, 3}}, {{0, 3, false, 2}, {2, 4, false, 3}}},
        {"paragraph reaching the top of the axis", {{3, 4, 0}}, {{2, 0xFFFFFFFF, 1}}, {{2, 4, false, 1}}},
    };
    // Paragraphs are {start, length, alignment} with half-open ranges. A run takes the alignment
    // of the first paragraph in table order that holds its start unit, skipping values above 3, or
    // 4 when none does. An end that passes 2^32 still holds every later unit, as the last case
    // shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Notes notes;
        const auto q = parse(QuillBuilder()
                                 .text(u"abcdefghi")
                                 .story_lengths({3, 0, 4, 4})
                                 .char_formats(c.formats)
                                 .paragraphs(c.paragraphs)
                                 .build(),
                             notes);
        EXPECT_EQ(run_shapes(q), c.runs);
    }
}

TEST(QuillRuns, TruncatedFormatTableKeepsReadRecordsAndNoteOrder) {
    // Two records declared, one and a half present (TXBT is the last chunk,
    // so the second record runs off the end of the stream).
    LeBytes t;
    // Declared count 2, then one full record: start 0, length 2, bold.
    t.u32(2).raw(test::txbt_bytes({0, 2, 1}));
    // Only nine bytes of the second record exist before the stream ends.
    t.raw(std::vector<std::uint8_t>(9, 0));
    Notes notes;
    const auto q = parse(QuillBuilder().story_lengths({2, 3}).text(u"abc").chunk("TXBT", t.bytes).build(), notes);
    // The table note comes before the story note; story 2 has 1 of its 3 units, because "abc"
    // holds only 3.
    EXPECT_EQ(notes, (Notes{kTxbtTruncated, "Story 2 is truncated (1 of 3 characters present)."}));
    // The one readable record covers story 0's two units; story 1 gets no run.
    EXPECT_EQ(run_shapes(q), (std::vector<RunShape>{{0, 2, true, 4}}));
}

// The lookup of paragraph alignment is built once; compare it with the
// plain definition (first range in table order holding the start) on
// random overlapping tables.
TEST(QuillRuns, AlignmentMatchesTheDefinitionOnRandomTables) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::vector<PlntRecord> paragraphs;
        // Twelve paragraphs with start below 40, length below 15 and alignment 0 to 5, so values 4
        // and 5 exercise the skip of alignments above 3.
        for (int i = 0; i < 12; ++i)
            paragraphs.push_back({static_cast<std::uint32_t>(rng() % 40), static_cast<std::uint32_t>(rng() % 15),
                                  static_cast<std::uint8_t>(rng() % 6)});
        std::vector<TxbtRecord> formats;
        // One single-unit record per unit, so run s reports the alignment found at unit s.
        for (std::uint32_t s = 0; s < 40; ++s) formats.push_back({s, 1, 0});
        Notes notes;
        const auto q = parse(QuillBuilder()
                                 .text(std::u16string(40, u'x'))
                                 .story_lengths({40})
                                 .char_formats(formats)
                                 .paragraphs(paragraphs)
                                 .build(),
                             notes);
        ASSERT_EQ(q.stories.size(), 1u);
        ASSERT_EQ(q.stories[0].runs.size(), 40u);
        for (std::uint32_t s = 0; s < 40; ++s) {
            std::uint8_t expected = 4;
            for (const auto& p : paragraphs) {
                // The reference definition: the first paragraph in table order with alignment up
                // to 3 whose half-open range holds s, and 4 otherwise.
                if (p.alignment <= 3 && p.start <= s && s < p.start + p.length) {
                    expected = p.alignment;
                    break;
                }
            }
            EXPECT_EQ(q.stories[0].runs[s].alignment, expected) << "unit " << s;
        }
    }
}

// Every format record covering every one of many stories: without the
// one-sweep assignment and the run cap this is 262,144 x 100,000 overlaps.
// The assignment stops at the cap: one step per run kept, and the step that
// found the cap full.
TEST(QuillRuns, OverlappingRecordsOverManyStoriesAreCapped) {
    const std::uint32_t story_count = 100000;
    const std::uint32_t record_count = 262144;
    std::vector<std::uint32_t> lengths(story_count, 1);
    LeBytes t;
    t.u32(record_count);
    // Every record is bold and covers all 100,000 one-unit stories, starting at unit 0.
    const auto one = test::txbt_bytes({0, story_count, 1});
    for (std::uint32_t i = 0; i < record_count; ++i) t.raw(one);
    LeBytes p;
    p.u32(record_count);
    // Each paragraph record is 12 bytes: start 0, length story_count, alignment cycling 0 to 3,
    // and 3 padding bytes.
    for (std::uint32_t i = 0; i < record_count; ++i) p.u32(0).u32(story_count).u8(static_cast<std::uint8_t>(i % 4)).zeros(3);
    const auto bytes = QuillBuilder()
                           .text(std::u16string(story_count, u'x'))
                           .story_lengths(lengths)
                           .chunk("TXBT", t.bytes)
                           .chunk("PLNT", p.bytes)
                           .build();
    Notes notes;
    const auto q = parse(bytes, notes);
    ASSERT_EQ(q.stories.size(), story_count);
    std::size_t total = 0;
    for (const auto& s : q.stories) total += s.runs.size();
    // 2^20 = 1,048,576 runs kept: 10 per story for 100,000 stories is 1,000,000, and the remaining
    // 48,576 go one each to the first stories.
    EXPECT_EQ(total, 1048576u);
    EXPECT_EQ(q.run_step_count, 1048576u + 1);
    // Each story keeps a prefix of its runs in table order: 10 or 11 each.
    EXPECT_EQ(q.stories.front().runs.size(), 11u);
    EXPECT_EQ(q.stories.back().runs.size(), 10u);
    // The first run of the first story comes from the first record and takes alignment 0 from the
    // first paragraph, which covers every unit.
    EXPECT_EQ(q.stories.front().runs.front().alignment, 0);
    EXPECT_EQ(notes, (Notes{kRunCap}));
}

// Records that each cover one story of many, listed from the last story to
// the first: each finds its story at once and steps through it alone, where
// a walk from the first story would step through half the stories per record.
TEST(QuillRuns, EachRecordStepsOnlyThroughTheStoriesItOverlaps) {
    const std::uint32_t story_count = 20000;
    std::vector<TxbtRecord> formats;
    // Counts i down from story_count - 1 to 0, so the first record covers the last story.
    for (std::uint32_t i = story_count; i-- > 0;) formats.push_back({i, 1, 1});
    Notes notes;
    const auto q = parse(QuillBuilder()
                             .text(std::u16string(story_count, u'x'))
                             .story_lengths(std::vector<std::uint32_t>(story_count, 1))
                             .char_formats(formats)
                             .build(),
                         notes);
    ASSERT_EQ(q.stories.size(), story_count);
    for (const auto& s : q.stories) ASSERT_EQ(s.runs.size(), 1u);
    // One step per record, 20,000 in total, where starting each walk from the first story would
    // take about 20,000 × 10,000 steps.
    EXPECT_EQ(q.run_step_count, story_count);
    EXPECT_EQ(notes, Notes{});
}

}  // namespace
}  // namespace korvane::mspub
