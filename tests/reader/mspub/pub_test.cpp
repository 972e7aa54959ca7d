/*
 * Runs parse_pub end to end on compound files built in memory by the CFB, Contents and Quill
 * builders, and on sample files from the test data directory. Each test builds a container and
 * passes its bytes to parse. It then checks either the refusal error or the fields and ordered
 * notes of the resulting PubDocument. The note strings are compared whole, so any change to their
 * wording, or to the order in which the readers append them, must be mirrored here. Refusals cover
 * the container, the Contents stream lookup, the signature and the version marker; accepted files
 * cover layout, text store, drawing and picture outcomes.
 */
#include "reader/mspub/pub.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "common/byte_reader.hpp"
#include "common/utf.hpp"
#include "support/cfb_builder.hpp"
#include "support/contents_builder.hpp"
#include "support/escher_builder.hpp"
#include "support/quill_builder.hpp"
#include "support/test_support.hpp"

namespace korvane::mspub {
namespace {

using test::ByteVec;
using test::CfbBuilder;
using test::ContentsBuilder;
using test::QuillBuilder;
using Notes = std::vector<std::string>;

// Expected note and refusal texts shared by several tests; each is compared character for
// character against PubDocument::notes or the error message.
const std::string kNoQuill = "Quill text store missing or unreadable; no text could be recovered.";
const std::string kNoRectangles =
    "The drawing stream carried no decodable frame rectangles for this file; shapes are listed rather than "
    "positioned.";
const std::string kPub97 =
    "Publisher 97 document detected (no Quill text store); Publisher 97/98 use an earlier, out-of-scope format";
const std::string kNoContents =
    "OLE2 container has no Contents stream; this does not look like a Microsoft Publisher document";
const std::string kSignature =
    "Contents stream does not carry the Publisher signature; this OLE2 file is probably another Office format";

// Adapts a test byte vector to parse_pub's Bytes input so that builder output and files read from
// disk can be passed directly.
Result<PubDocument, PubParseError> parse(const ByteVec& bytes) { return parse_pub(Bytes(bytes.data(), bytes.size())); }

// A Contents stream from the builder with the given version marker, used wherever only the marker
// matters to the outcome.
ByteVec contents_with_marker(std::uint8_t marker) { return ContentsBuilder(marker).build(); }

// The smallest text store the tests use: one story of five UTF-16 units, so a successful parse
// yields exactly one story, "Hello".
ByteVec simple_quill() { return QuillBuilder().text(u"Hello").story_lengths({5}).build(); }

// Expected refusal for an unknown marker; hex must be written as the parser prints it, e.g. "AB"
// for 0xAB and "05" for 0x05.
std::string marker_message(const char* hex) {
    return std::string("unrecognized Publisher version marker 0x") + hex +
           "; only Publisher 2000\u20132019 are in scope";
}

TEST(PubEntry, Refusals) {
    struct Case {
        const char* name;
        ByteVec file;
        PubParseError expected;
    };
    // Stores the Contents bytes under the given path and, if asked, a valid text store at the path
    // the parser reads, so that each refusal case isolates one check.
    const auto with = [](const std::string& contents_name, const ByteVec& contents, bool quill) {
        CfbBuilder b;
        b.add_stream(contents_name, contents);
        if (quill) b.add_stream("Quill/QuillSub/CONTENTS", simple_quill());
        return b.build();
    };
    // The first case is 600 bytes of 0x41 with no CFB signature, so it is Unreadable; the others
    // are valid containers refused as Unsupported. "Sub/Contents" shows that only a Contents
    // stream at the root counts. The 3-byte case shows the signature check needs four bytes. The
    // 6-byte case fails only on its fourth byte. "contents" fails on its second byte rather than
    // being missing, so the name is matched regardless of case. Marker 0x22 is called Publisher 97
    // only when there is no text store; 0x05 with no text store is refused for its marker instead.
    const std::vector<Case> cases = {
        {"not a compound file", ByteVec(600, 0x41),
         PubParseError::unreadable("unreadable OLE2/CFB container: missing OLE2/CFB signature")},
        {"no Contents stream", [] { CfbBuilder b; b.add_stream("Other", ByteVec{1}); return b.build(); }(),
         PubParseError::unsupported(kNoContents)},
        {"Contents inside a storage only", with("Sub/Contents", contents_with_marker(0x2C), true),
         PubParseError::unsupported(kNoContents)},
        {"3-byte Contents", with("Contents", {0xE8, 0xAC, 0x2C}, true), PubParseError::unsupported(kSignature)},
        {"fourth byte not zero", with("Contents", {0xE8, 0xAC, 0x2C, 0x01, 0, 0}, true), PubParseError::unsupported(kSignature)},
        {"first byte wrong", with("Contents", {0xE9, 0xAC, 0x2C, 0x00}, true), PubParseError::unsupported(kSignature)},
        {"lower-case name still found", with("contents", {0xE8, 0xAD, 0x2C, 0x00}, true), PubParseError::unsupported(kSignature)},
        {"marker 0x22 without Quill", with("Contents", contents_with_marker(0x22), false), PubParseError::unsupported(kPub97)},
        {"marker 0x23", with("Contents", contents_with_marker(0x23), true), PubParseError::unsupported(marker_message("23"))},
        {"marker 0x05 without Quill", with("Contents", contents_with_marker(0x05), false), PubParseError::unsupported(marker_message("05"))},
        {"marker 0xAB", with("Contents", {0xE8, 0xAC, 0xAB, 0x00}, true), PubParseError::unsupported(marker_message("AB"))},
    };
    // ASSERT_FALSE returns from the whole test on an unexpected success, so error() is never read
    // from a Result that holds none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = parse(c.file);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.expected);
    }
}

TEST(PubEntry, VersionMarkers) {
    // Both in-scope markers parse when a text store is present: 0x22 gives is_2002_or_later false
    // and 0x2C gives true.
    for (const auto& [marker, later] : {std::pair{std::uint8_t{0x22}, false}, std::pair{std::uint8_t{0x2C}, true}}) {
        SCOPED_TRACE(int(marker));
        CfbBuilder b;
        b.add_stream("CONTENTS", contents_with_marker(marker));  // any letter case
        // The storage and stream path is lower case, while the parser's usual path is mixed case,
        // so this lookup is case-insensitive too.
        b.add_stream("quill/quillsub/contents", simple_quill());
        const auto r = parse(b.build());
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->is_2002_or_later, later);
        ASSERT_EQ(r->stories.size(), 1u);
        EXPECT_EQ(r->stories[0].text, u"Hello");
        // The builder's bare Contents has no document chunk, so the only note is the unknown page
        // size.
        EXPECT_EQ(r->notes, (Notes{"No document chunk found in the layout trailer; page size unknown."}));
    }
}

TEST(PubEntry, Publisher2002WithoutQuillIsKeptWithANote) {
    CfbBuilder b;
    // Without a text store, and with a trailer offset of 0xFFFFFF00 that the expected note reports
    // as outside the small Contents stream, the file is still accepted.
    b.add_stream("Contents", ContentsBuilder(0x2C).trailer_offset_override(0xFFFFFF00).build());
    const auto r = parse(b.build());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->stories.empty());
    EXPECT_TRUE(r->fonts.empty());
    // Text-store note first, then the layout note: the same reader order as in the next test.
    EXPECT_EQ(r->notes, (Notes{kNoQuill,
                               "Layout trailer offset points outside the Contents stream (damaged file); page "
                               "structure not recovered."}));
    // No page chunks could be counted because the trailer was never reached.
    EXPECT_FALSE(r->page_chunk_count);
}

// One damaged part in each stream: the notes come in the fixed order of
// the readers (text store, layout directory, drawings, pictures).
TEST(PubEntry, NoteOrderFollowsTheReaders) {
    ContentsBuilder contents(0x2C);
    contents.entry(1, contents.add_chunk({}));  // one shape item, no document chunk
    // A delay-stream record from the escher builder with 17 zero bytes after its header; the
    // expected notes list it as not exported with its reason, and it lands in undecoded_images.
    const ByteVec empty_png = test::escher::record(0xF01E, 0x6E0, ByteVec(17, 0));
    CfbBuilder b;
    b.add_stream("Contents", contents.build());
    // Ten zero bytes cannot hold the Quill prelude and first directory block, giving the
    // truncation note followed by the missing-TEXT note.
    b.add_stream("Quill/QuillSub/CONTENTS", ByteVec(10, 0));
    // A drawing stream of 16 zero bytes next to a census with a shape item yields kNoRectangles.
    b.add_stream("Escher/EscherStm", ByteVec(16, 0));
    b.add_stream("Escher/EscherDelayStm", empty_png);
    const auto r = parse(b.build());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->notes,
              (Notes{"Quill chunk directory is truncated; using what was readable.",
                     "No TEXT chunk in the Quill store; document has no recoverable text flow.",
                     "No document chunk found in the layout trailer; page size unknown.",
                     kNoRectangles,
                     "1 embedded image record(s) could not be exported; each is listed with its reason so nothing is "
                     "lost silently.",
                     "Not exported: PNG image (record 1) \u2014 record header present but the image payload was empty "
                     "or truncated."}));
    // The failed picture is kept in undecoded_images rather than dropped; layout_item_count counts
    // the one directory entry.
    EXPECT_EQ(r->undecoded_images.size(), 1u);
    EXPECT_EQ(r->layout_item_count, 1u);
    ASSERT_EQ(r->frames.size(), 1u);  // the trailer's frame stays
}

TEST(PubEntry, DrawingNoteNeedsACensusAndADrawingStream) {
    struct Case {
        const char* name;
        bool shape_item;
        bool drawing_stream;
        bool note;
    };
    // The rectangles note needs both a shape item in the census and an EscherStm stream, even an
    // empty one; removing either one silences the note.
    const std::vector<Case> cases = {
        {"shape item and empty drawing stream", true, true, true},
        {"no shape item", false, true, false},
        {"no drawing stream", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentsBuilder contents(0x2C);
        // Every case has a 100 by 100 document chunk, so no page-size note can mix in and
        // kNoRectangles is the only possible note.
        contents.entry(0x44, contents.add_chunk(test::document_blocks(100, 100)));
        if (c.shape_item) contents.entry(48, contents.add_chunk({}));
        CfbBuilder b;
        b.add_stream("Contents", contents.build());
        b.add_stream("Quill/QuillSub/CONTENTS", simple_quill());
        if (c.drawing_stream) b.add_stream("Escher/EscherStm", ByteVec{});
        const auto r = parse(b.build());
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->notes, c.note ? Notes{kNoRectangles} : Notes{});
        EXPECT_TRUE(r->images.empty());
        EXPECT_TRUE(r->undecoded_images.empty());
    }
}

TEST(PubEntry, LayoutFieldsReachTheDocument) {
    ContentsBuilder contents(0x2C);
    // The same page chunk is referenced twice: once by the page entry 0x43 and once by entry 48.
    const auto page = contents.add_chunk(test::page_blocks({5, 6}, "Front"));
    contents.entry(0x43, page, 1);
    // 7772400 by 10058400 are the Letter sizes also checked against a real file below.
    contents.entry(0x44, contents.add_chunk(test::document_blocks(7772400, 10058400)));
    contents.entry(16, contents.add_chunk(test::frame_blocks(test::FrameRectSpec{1, 2, 3, 4})), 1);
    contents.entry(48, page);
    CfbBuilder b;
    b.add_stream("Contents", contents.build());
    b.add_stream("Quill/QuillSub/CONTENTS", QuillBuilder().text(u"ab").story_lengths({2}).fonts({u"Arial"}).build());
    const auto r = parse(b.build());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->page_chunk_count, 1u);
    ASSERT_EQ(r->pages.size(), 1u);
    EXPECT_EQ(r->pages[0], (PageStructure{{5, 6}, "Front", false}));
    EXPECT_EQ(r->page_width, 7772400);
    EXPECT_EQ(r->page_height, 10058400);
    // Four entries, but layout_item_count is 2: the page and document entries are not counted,
    // while the frame entry and the entry that reuses the page chunk are.
    EXPECT_EQ(r->layout_item_count, 2u);
    EXPECT_EQ(r->table_item_count, 1u);
    EXPECT_EQ(r->group_item_count, 1u);
    EXPECT_EQ(r->unpositioned_frame_count, 0u);
    ASSERT_EQ(r->frames.size(), 1u);
    // The frame keeps the 1, 2, 3, 4 rectangle from its FrameRectSpec and is typed Table, which
    // agrees with table_item_count.
    EXPECT_EQ(r->frames[0], (FrameRecord{0, std::nullopt, std::nullopt, Rect{1, 2, 3, 4}, FrameKind::Table}));
    EXPECT_EQ(r->fonts, (std::vector<std::string>{"Arial"}));
    // With a document chunk, placed frames and a readable text store, no notes are produced.
    EXPECT_TRUE(r->notes.empty());
}

// A damaged directory that types the "Quill" storage as a stream still
// leads to the text store under it.
TEST(PubEntry, QuillStorageTypedAsAStreamStillGivesItsStories) {
    CfbBuilder b;
    b.add_stream("Contents", contents_with_marker(0x2C));
    b.add_stream("Quill/QuillSub/CONTENTS", QuillBuilder().text(u"Hello world").story_lengths({5, 6}).build());
    test::CfbFile f = b.build_file();
    // Directory type 2 marks a stream in CFB; the parser must still descend into this entry's
    // children to reach QuillSub/CONTENTS.
    f.set_dir("Quill", test::DirField::Type, 2);
    const auto r = parse(f.bytes);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->stories.size(), 2u);
    EXPECT_EQ(r->stories[0].text, u"Hello");
    EXPECT_EQ(r->stories[1].text, u" world");
    // kNoQuill is absent, so the text store was found under the mistyped storage.
    EXPECT_FALSE(std::find(r->notes.begin(), r->notes.end(), kNoQuill) != r->notes.end());
}

// A text store in the mini stream whose chain leaves the mini stream half
// way through its text and runs on through a miniFAT that fills the file:
// the store is cut where the chain leaves, and the text store's own note
// says how much of the story was there. (Reading on would give zeros, one
// 64-byte mini sector per 4-byte miniFAT entry, and a story of full length,
// half of it NUL characters.)
TEST(PubEntry, TextStoreWhoseMiniChainLeavesTheMiniStreamIsCutWithANote) {
    // STRS at 80 (12 bytes), TEXT at 92 (200 bytes): 292 bytes, 5 mini sectors.
    const ByteVec quill = QuillBuilder().story_lengths({100}).text(std::u16string(100, u'q')).build();
    // 292 bytes take 5 mini sectors of 64 bytes (320 bytes of chain); the steps below rely on that
    // count.
    ASSERT_EQ(quill.size(), 292u);
    CfbBuilder b;
    b.add_stream("Contents", contents_with_marker(0x2C));
    b.add_stream("Quill/QuillSub/CONTENTS", quill);
    // 1024 miniFAT sectors of 128 four-byte entries each give the 1024 * 128 entries chained
    // below.
    test::CfbFile f = b.min_minifat_sectors(1024).build_file();
    // A mini-stream cutoff of 0xFFFFFFFF keeps every stream below it in the mini stream, including
    // the 0xFFFFFFFE size set below.
    f.set_header_u32(test::HeaderField::MiniCutoff, 0xFFFFFFFF);
    const std::vector<std::uint32_t>& chain = f.layout.chain_of.at("Quill/QuillSub/CONTENTS");
    // Together, the two streams' chains occupy the mini sectors below mini_end, so mini_end is the
    // first mini sector outside both.
    const std::uint32_t mini_end = static_cast<std::uint32_t>(f.layout.chain_of.at("Contents").size() + chain.size());
    // Links the miniFAT from mini_end onward into one long chain over the whole miniFAT, so a
    // reader that followed it would keep reading zeros.
    f.chain_minifat(mini_end, 1024 * 128);
    f.set_minifat(chain[2], mini_end);  // leaves after 192 bytes: 100 of TEXT's 200
    // A declared size of nearly 4 GiB means the size cannot stop the read; only leaving the mini
    // stream can.
    f.set_dir("Quill/QuillSub/CONTENTS", test::DirField::Size, 0xFFFFFFFE);

    const auto r = parse(f.bytes);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->stories.size(), 1u);
    // 192 bytes minus TEXT's start at 92 leaves 100 bytes, which is 50 of the 100 units.
    EXPECT_EQ(r->stories[0].text, std::u16string(50, u'q'));
    ASSERT_FALSE(r->notes.empty());
    // The story note is first because the text store is read before any other reader adds notes.
    EXPECT_EQ(r->notes[0], "Story 1 is truncated (50 of 100 characters present).");
}

// ---- Real files ------------------------------------------------------------

// ASCII letters and digits in order; everything else separates words.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char ch : text) {
        // isalnum needs a value that fits in unsigned char, hence the cast for bytes of UTF-8 text
        // above 0x7F.
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            word.push_back(ch);
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    // Flushes the last word when the text does not end with a separator.
    if (!word.empty()) out.push_back(word);
    return out;
}

// Reads a sample file from the test data directory and parses it as is.
Result<PubDocument, PubParseError> parse_data(const std::string& name) { return parse(test::read_file(test::data_path(name))); }

TEST(PubRealFiles, Publisher2002SampleHoldsTheExpectedText) {
    const auto r = parse_data("pub2002plus-sample.pub");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->is_2002_or_later);
    std::string all;
    // Stories are joined with newlines; words() treats those newlines, and all punctuation, as
    // separators, so only the order of words is compared.
    for (const auto& s : r->stories) all += utf::utf16_to_utf8(s.text) + "\n";
    EXPECT_EQ(r->stories.size(), 6u);
    EXPECT_EQ(words(all), words(test::read_text(test::data_path("pub2002plus-sample.expected-text.txt"))));
    // A4: 210 x 297 mm.
    EXPECT_EQ(r->page_width, 7560000);
    EXPECT_EQ(r->page_height, 10692000);
    // Seven page chunks; the first is the master page.
    EXPECT_EQ(r->page_chunk_count, 7u);
    EXPECT_TRUE(r->pages[0].is_master);
    EXPECT_EQ(r->pages[0].name, "Master Page A");
}

TEST(PubRealFiles, Publisher2000TextFormat) {
    const auto r = parse_data("pub2000-text-format.pub");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_FALSE(r->is_2002_or_later);
    ASSERT_EQ(r->stories.size(), 1u);
    const std::string text = utf::utf16_to_utf8(r->stories[0].text);
    // Each phrase must appear somewhere in the UTF-8 form of the single story.
    for (const char* phrase : {"Format: Normal, bold, italic, underlined, Caladea, 12 pt, blue", "kern text at: 12 pt."})
        EXPECT_NE(text.find(phrase), std::string::npos) << phrase;
    EXPECT_EQ(r->stories[0].id, 1u);
    // This store keeps its character formats in FDPC/FONT chunks, not in
    // the TXBT and FNTS chunks this reader decodes, so the text comes
    // unstyled rather than guessed.
    EXPECT_TRUE(r->stories[0].runs.empty());
    EXPECT_TRUE(r->fonts.empty());
    EXPECT_EQ(r->notes, (Notes{"No document chunk found in the layout trailer; page size unknown."}));
}

TEST(PubRealFiles, Publisher2010PageSizeIsLetter) {
    const auto r = parse_data("pub2010-pictures.pub");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->is_2002_or_later);
    EXPECT_EQ(r->page_width, 7772400);   // 8.5 in
    EXPECT_EQ(r->page_height, 10058400); // 11 in
    // The sample has layout items and at least one picture that decodes to an image.
    EXPECT_GT(r->layout_item_count, 0u);
    EXPECT_FALSE(r->images.empty());
}

// pub2002-tables.pub and two others store "EscherDelayStm" with one NUL
// after the name. The same on a document that has a picture: the copy with
// that NUL written into its directory keeps its picture.
TEST(PubRealFiles, DelayStreamNameWithATrailingNulKeepsThePicture) {
    const ByteVec original = test::read_file(test::data_path("pub2002plus-pictures.pub"));
    ByteVec patched = original;
    // The directory record whose name is "EscherDelayStm": its length field
    // (bytes 64-65 of the 128-byte record) counts one more NUL.
    const std::u16string wanted = u"EscherDelayStm";
    std::size_t patched_records = 0;
    // Directory entries sit at multiples of 128 bytes in the file, so stepping by 128 visits each
    // of them.
    for (std::size_t at = 0; at + 128 <= patched.size(); at += 128) {
        bool same = true;
        // Compares the 14 UTF-16 units of the name and its terminating NUL, reading little-endian
        // u16 values from the start of the entry.
        for (std::size_t i = 0; i < wanted.size() + 1 && same; ++i) {
            const char16_t unit = static_cast<char16_t>(*read_u16_le(patched, at + 2 * i));
            same = unit == (i < wanted.size() ? wanted[i] : u'\0');
        }
        // The stored length must be exactly 30 bytes (15 units including the NUL), so a longer
        // name or an entry that is already patched is skipped.
        if (!same || patched[at + 64] != 2 * (wanted.size() + 1)) continue;
        // Raises the length from 30 to 32 bytes, so that it counts one more NUL after the name.
        patched[at + 64] = static_cast<std::uint8_t>(2 * (wanted.size() + 2));
        ++patched_records;
    }
    // Exactly one entry must match; otherwise the comparison below would test nothing.
    ASSERT_EQ(patched_records, 1u);

    const auto before = parse(original);
    const auto after = parse(patched);
    ASSERT_TRUE(before.ok() && after.ok());
    ASSERT_EQ(before->images.size(), 1u);
    // Images and notes must be identical: the extra NUL in the stored name length changes nothing
    // the reader reports.
    EXPECT_EQ(after->images, before->images);
    EXPECT_EQ(after->notes, before->notes);
}

TEST(PubRealFiles, OutOfScopeFilesAreRefused) {
    const auto p97 = parse_data("pub97-test.pub");
    ASSERT_FALSE(p97.ok());
    EXPECT_EQ(p97.error(), PubParseError::unsupported(kPub97));
    const auto v1 = parse_data("pub-v1-empty.PUB");
    ASSERT_FALSE(v1.ok());
    // The version-1 file is refused as Unreadable, unlike the Publisher 97 file, which is refused
    // as Unsupported.
    EXPECT_EQ(v1.error().kind, PubParseError::Kind::Unreadable);
}

}  // namespace
}  // namespace korvane::mspub
