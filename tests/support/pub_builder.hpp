// Whole Publisher documents for tests and benchmarks, put together with the
// other builders (cfb, contents, quill, escher): small end-to-end documents,
// a real document's streams in a container of our own, and documents as a
// hostile writer could make them. Large ones are generated when needed,
// never stored.
//
//     Streams s = real_streams("pub2010-pictures.pub");
//     s.pictures.insert(s.pictures.end(), big.begin(), big.end());
//     ByteVec file = container_of(s).build();
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/cfb_builder.hpp"

namespace korvane::test {

// A Publisher 2002-2019 document with one story ("Hello"), an A4 page whose
// only shape is a picture frame (2 x 1 inches, centred) showing picture
// record 1, and `delay_stream` as its "Escher/EscherDelayStm".
[[nodiscard]] std::vector<std::uint8_t> picture_document(const std::vector<std::uint8_t>& delay_stream);

}  // namespace korvane::test

namespace korvane::test::pub {

using ByteVec = std::vector<std::uint8_t>;

// The four streams the reader looks at. An empty one is left out of the
// container.
struct Streams {
    ByteVec contents;  // "Contents"
    ByteVec quill;     // "Quill/QuillSub/CONTENTS"
    ByteVec drawing;   // "Escher/EscherStm"
    ByteVec pictures;  // "Escher/EscherDelayStm"
};

// The streams of tests/data/<data_file>, read with the engine's own
// container reader.
[[nodiscard]] Streams real_streams(const std::string& data_file);

// A builder (512-byte sectors) holding the non-empty streams.
[[nodiscard]] CfbBuilder container_of(const Streams& streams);

// A small Publisher 2002-2019 document: one story "Hello", an A4 page size,
// `copies` picture frames side by side on page 0, frame k showing picture
// record k (from 1), and a picture stream of `copies` PNG records each
// holding `png`.
[[nodiscard]] Streams framed_pictures(const ByteVec& png, std::size_t copies);

// A text frame of text_frames(): its rectangle in points from the page's
// top-left corner and the id of the story it shows.
struct TextFrameSpec {
    double left_pt = 0, top_pt = 0, width_pt = 0, height_pt = 0;
    std::uint32_t story_id = 0;
};

// A small Publisher 2002-2019 document on a US Letter page (612 x 792 pt):
// `stories` in the text store, story k (from 0) with the id k + 1, and one
// page named "One" (after a master page named `master_name`) holding a text
// frame per entry of `frames`, in that order.
[[nodiscard]] Streams text_frames(const std::vector<std::u16string>& stories, const std::vector<TextFrameSpec>& frames,
                                  const std::string& master_name = "Master");

// A frame of grouped_frames(): its rectangle in points from the page's
// top-left corner, and the story (a text frame) or the picture record (a
// picture frame) it shows.
struct FrameSpec {
    double left_pt = 0, top_pt = 0, width_pt = 0, height_pt = 0;
    std::optional<std::uint32_t> story_id;
    std::optional<std::uint32_t> picture_id;
};

// A group of grouped_frames(): the page listing it (an index among the
// non-master pages; absent: no page lists it) and its members.
struct GroupSpec {
    std::optional<std::size_t> page;
    std::vector<FrameSpec> members;
};

// A small Publisher 2002-2019 document on US Letter pages (612 x 792 pt), as
// Publisher writes groups: a master page, then `page_count` pages; `stories`
// in the text store, story k (from 0) with the id k + 1. The page drawing
// holds the top-level group that every drawing starts with, inside it the
// frames of `first_page` (each listed by the first page) and one group
// container per entry of `groups`, whose own shape alone is listed by its
// page; its members have client data ids of their own that no page lists.
// The picture stream holds `picture_count` PNG records, each holding `png`.
[[nodiscard]] Streams grouped_frames(const std::vector<std::u16string>& stories, std::size_t page_count,
                                     const std::vector<FrameSpec>& first_page, const std::vector<GroupSpec>& groups,
                                     const ByteVec& png, std::size_t picture_count);

// A PNG of `width` x `height` pixels of one RGBA colour, its image data
// compressed by real zlib at level 9 (a 8,191 x 8,191 picture is 277 KB).
[[nodiscard]] ByteVec solid_rgba_png(std::uint32_t width, std::uint32_t height);

// A picture stream of one WMF metafile record whose payload is raw DEFLATE
// made of `empty_blocks` empty dynamic-Huffman blocks (11.4 bytes each): it
// decodes to nothing.
[[nodiscard]] ByteVec empty_blocks_metafile(std::size_t empty_blocks);

// The streams in a container of about `file_len` bytes (at least a few
// KiB) where every stream lies in the mini stream (mini cutoff 0xFFFFFFFF,
// which the reader takes as stored) and the mini chains of the text store,
// the drawing stream and the picture stream go on past the end of the mini
// stream, through a miniFAT that fills the file, with sizes declared as
// 0xFFFFFFFE.
[[nodiscard]] ByteVec mini_chains_past_the_mini_stream(const Streams& streams, std::size_t file_len);

}  // namespace korvane::test::pub
