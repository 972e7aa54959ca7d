/*
 * Assembles whole test documents from the contents, quill, escher and cfb builders, each filling a
 * Streams value or a CfbBuilder with the four streams the reader looks at. In the Contents stream,
 * 0x43 entries add the pages (the master at index 1, the other pages from 2 on) and a 0x44 entry
 * gives the page size. Each page lists the ids that its drawing shapes carry as client data. Shape
 * anchors are in EMU, measured from the page centre. The last function rewrites a built
 * container's miniFAT and directory once its layout is known.
 */
#include "support/pub_builder.hpp"

#include <zlib.h>

#include <stdexcept>

#include "reader/cfb.hpp"
#include "support/contents_builder.hpp"
#include "support/escher_builder.hpp"
#include "support/png_builder.hpp"
#include "support/quill_builder.hpp"
#include "support/test_support.hpp"

namespace korvane::test {
namespace {

// A4 in EMU.
constexpr std::uint32_t a4_width = 7560000;
// 210 mm x 297 mm at 36,000 EMU per mm.
constexpr std::uint32_t a4_height = 10692000;

}  // namespace

std::vector<std::uint8_t> picture_document(const std::vector<std::uint8_t>& delay_stream) {
    // 914,400 EMU per inch, so the anchor below spans 2 x 1 inches around the page centre.
    constexpr std::int32_t inch = 914400;
    ContentsBuilder contents(0x2C);
    // The master lists no shapes; page "One" lists shape ids 1 and 2.
    const auto master = contents.add_chunk(page_blocks({}, "Master", 3));
    const auto page = contents.add_chunk(page_blocks({1, 2}, "One"));
    contents.entry(0x43, master, 1).entry(0x43, page, 2);
    contents.entry(0x44, contents.add_chunk(document_blocks(a4_width, a4_height)));

    // Client anchors have their origin at the page centre.
    escher::ShapeSpec picture;
    picture.client_anchor = escher::Rect32{-inch, -inch / 2, inch, inch / 2};
    picture.picture_id = 1;
    picture.client_data_id = 2;  // the page's second shape id
    // The drawing group holds only an empty property table (0xF00B); the drawing holds the single
    // picture shape.
    const auto drawings = escher::concat({escher::drawing_group({escher::record(0xF00B, 0, {})}),
                                          escher::drawing({escher::shape(picture)})});

    CfbBuilder b;
    b.add_stream("Contents", contents.build());
    // One story of 5 UTF-16 units, the length of "Hello".
    b.add_stream("Quill/QuillSub/CONTENTS", QuillBuilder().text(u"Hello").story_lengths({5}).build());
    b.add_stream("Escher/EscherStm", drawings);
    b.add_stream("Escher/EscherDelayStm", delay_stream);
    return b.build();
}

}  // namespace korvane::test

namespace korvane::test::pub {
namespace {

constexpr const char* contents_path = "Contents";
constexpr const char* quill_path = "Quill/QuillSub/CONTENTS";
constexpr const char* drawing_path = "Escher/EscherStm";
constexpr const char* pictures_path = "Escher/EscherDelayStm";

// A text store holding `stories` one after another, story k (from 0) with
// the id k + 1.
ByteVec quill_of(const std::vector<std::u16string>& stories) {
    // Stories are joined with no separator and lengths are in UTF-16 units; for example {u"Ab",
    // u"C"} gives the text "AbC", lengths {2, 1} and ids {1, 2}.
    std::u16string text;
    std::vector<std::uint32_t> lengths, ids;
    for (std::size_t k = 0; k < stories.size(); ++k) {
        text += stories[k];
        lengths.push_back(static_cast<std::uint32_t>(stories[k].size()));
        ids.push_back(static_cast<std::uint32_t>(k + 1));
    }
    return QuillBuilder().text(text).story_lengths(lengths).story_ids(ids).build();
}

// A US Letter page in EMU.
constexpr std::int32_t letter_width = 7772400, letter_height = 10058400;

// A rectangle in points from the top-left corner of a US Letter page as a
// drawing anchor: drawing coordinates have their origin at the page centre.
escher::Rect32 letter_anchor(double left_pt, double top_pt, double width_pt, double height_pt) {
    // 12,700 EMU per point: 612 pt and 792 pt give exactly letter_width and letter_height.
    constexpr double emu_per_point = 12700;
    const auto emu = [](double points) { return static_cast<std::int32_t>(points * emu_per_point); };
    // Example: left_pt 72 is 914,400 EMU; subtracting half the width (3,886,200) gives -2,971,800.
    // The cast truncates any fraction toward zero.
    const std::int32_t left = emu(left_pt) - letter_width / 2, top = emu(top_pt) - letter_height / 2;
    return escher::Rect32{left, top, left + emu(width_pt), top + emu(height_pt)};
}

}  // namespace

Streams real_streams(const std::string& data_file) {
    const ByteVec file = read_file(data_path(data_file));
    // The file is parsed by the engine's own reader, so a file that the reader rejects throws with
    // the reader's error.
    auto container = cfb::Cfb::parse(Bytes(file.data(), file.size()));
    if (!container.ok()) throw std::runtime_error(data_file + ": " + container.error());
    // A stream that is absent comes back empty, and container_of then leaves it out.
    auto get = [&](std::initializer_list<std::string_view> path) { return container->stream(path).value_or(ByteVec{}); };
    return Streams{get({"Contents"}), get({"Quill", "QuillSub", "CONTENTS"}), get({"Escher", "EscherStm"}),
                   get({"Escher", "EscherDelayStm"})};
}

CfbBuilder container_of(const Streams& streams) {
    CfbBuilder b;
    const std::pair<const char*, const ByteVec*> all[] = {{contents_path, &streams.contents},
                                                          {quill_path, &streams.quill},
                                                          {drawing_path, &streams.drawing},
                                                          {pictures_path, &streams.pictures}};
    // Streams are added in the fixed order of the table above, and empty ones are skipped.
    for (const auto& [path, bytes] : all) {
        if (!bytes->empty()) b.add_stream(path, *bytes);
    }
    return b;
}

Streams framed_pictures(const ByteVec& png, std::size_t copies) {
    namespace eb = escher;
    ContentsBuilder contents(0x2C);
    contents.entry(0x44, contents.add_chunk(document_blocks(a4_width, a4_height)));

    // Drawing coordinates have their origin at the page centre: 2 cm frames
    // in rows of ten from the top-left corner of the page.
    std::vector<ByteVec> shapes;
    for (std::size_t k = 0; k < copies; ++k) {
        // Frames are 600,000 EMU square and 700,000 EMU apart, starting 3,500,000 EMU left of and
        // 5,000,000 EMU above the centre; k = 23 gives column 3 and row 2, so left -1,400,000 and
        // top -3,600,000. From k = 140 on, the positions repeat.
        const auto left = static_cast<std::int32_t>(-3500000 + 700000 * static_cast<std::int32_t>(k % 10));
        const auto top = static_cast<std::int32_t>(-5000000 + 700000 * static_cast<std::int32_t>((k / 10) % 14));
        eb::ShapeSpec s;
        s.client_anchor = eb::Rect32{left, top, left + 600000, top + 600000};
        s.picture_id = static_cast<std::uint32_t>(k + 1);
        shapes.push_back(eb::shape(s));
    }

    // Every copy is the same PNG blip (type 0xF01E, instance 0x6E0, 17-byte header), laid end to
    // end, so frame k's picture id k + 1 names the (k + 1)-th copy.
    const ByteVec record = eb::raster_blip(0xF01E, 0x6E0, 17, png);
    ByteVec pictures;
    pictures.reserve(record.size() * copies);
    for (std::size_t k = 0; k < copies; ++k) pictures.insert(pictures.end(), record.begin(), record.end());

    return Streams{contents.build(), QuillBuilder().text(u"Hello").story_lengths({5}).build(), eb::drawing(shapes),
                   std::move(pictures)};
}

Streams text_frames(const std::vector<std::u16string>& stories, const std::vector<TextFrameSpec>& frames,
                    const std::string& master_name) {
    namespace eb = escher;

    // Shape k (from 1) is listed by the page and is the k-th frame.
    std::vector<std::uint32_t> shape_ids;
    std::vector<ByteVec> shapes;
    // Client data id k + 1 ties frame k to the k-th entry in page "One"'s shape list.
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const TextFrameSpec& f = frames[k];
        eb::ShapeSpec s;
        s.client_anchor = letter_anchor(f.left_pt, f.top_pt, f.width_pt, f.height_pt);
        s.text_id = f.story_id;
        s.client_data_id = static_cast<std::uint32_t>(k + 1);
        shapes.push_back(eb::shape(s));
        shape_ids.push_back(static_cast<std::uint32_t>(k + 1));
    }
    ContentsBuilder contents(0x2C);
    const auto master = contents.add_chunk(page_blocks({}, master_name, 3));
    const auto page = contents.add_chunk(page_blocks(shape_ids, "One"));
    contents.entry(0x43, master, 1).entry(0x43, page, 2);
    contents.entry(0x44, contents.add_chunk(document_blocks(letter_width, letter_height)));

    const ByteVec quill = quill_of(stories);
    const ByteVec drawings = escher::concat({eb::drawing_group({eb::record(0xF00B, 0, {})}), eb::drawing(shapes)});
    // The picture stream is empty, which keeps it out of the container.
    return Streams{contents.build(), quill, drawings, {}};
}

Streams grouped_frames(const std::vector<std::u16string>& stories, std::size_t page_count,
                       const std::vector<FrameSpec>& first_page, const std::vector<GroupSpec>& groups, const ByteVec& png,
                       std::size_t picture_count) {
    namespace eb = escher;
    // next_id is shared by frames, groups and group members in the order they are built, so ids
    // run 1, 2, 3, ... across all of them.
    std::uint32_t next_id = 1;
    const auto frame_shape = [&](const FrameSpec& f) {
        eb::ShapeSpec s;
        s.client_anchor = letter_anchor(f.left_pt, f.top_pt, f.width_pt, f.height_pt);
        s.text_id = f.story_id;
        s.picture_id = f.picture_id;
        s.client_data_id = next_id++;
        return s;
    };

    std::vector<std::vector<std::uint32_t>> listed(page_count);
    std::vector<ByteVec> top_level;
    for (const FrameSpec& f : first_page) {
        const eb::ShapeSpec s = frame_shape(f);
        // Frames of first_page are listed by page index 0, the first page after the master.
        listed.at(0).push_back(*s.client_data_id);
        top_level.push_back(eb::shape(s));
    }
    for (const GroupSpec& g : groups) {
        // The group's shape: its id, anchored on the whole page, with a group
        // rectangle of the same size, so its members' anchors map as they are.
        eb::ShapeSpec group_shape;
        // The group takes its id before its members do; after two first-page frames, a group gets
        // 3 and its members 4 onward.
        group_shape.client_data_id = next_id++;
        group_shape.client_anchor = eb::Rect32{-letter_width / 2, -letter_height / 2, letter_width / 2, letter_height / 2};
        group_shape.group_rect = group_shape.client_anchor;
        // listed.at throws std::out_of_range when the page index is not below page_count.
        if (g.page) listed.at(*g.page).push_back(*group_shape.client_data_id);
        std::vector<ByteVec> members;
        for (const FrameSpec& f : g.members) members.push_back(eb::shape(frame_shape(f)));
        top_level.push_back(eb::group(group_shape, members));
    }
    eb::ShapeSpec patriarch;  // no anchor and no client data, as Publisher writes it
    // The top-level shapes and groups all nest inside this group, which has a zero group
    // rectangle.
    patriarch.group_rect = eb::Rect32{0, 0, 0, 0};

    ContentsBuilder contents(0x2C);
    const auto master = contents.add_chunk(page_blocks({}, "Master", 3));
    contents.entry(0x43, master, 1);
    // Page p is entered with index p + 2, after the master's 1.
    for (std::size_t p = 0; p < page_count; ++p)
        contents.entry(0x43, contents.add_chunk(page_blocks(listed[p])), static_cast<std::uint32_t>(p + 2));
    contents.entry(0x44, contents.add_chunk(document_blocks(letter_width, letter_height)));

    const ByteVec quill = quill_of(stories);
    const ByteVec drawings =
        eb::concat({eb::drawing_group({eb::record(0xF00B, 0, {})}), eb::drawing({eb::group(patriarch, top_level)})});
    const ByteVec record = eb::raster_blip(0xF01E, 0x6E0, 17, png);
    ByteVec pictures;
    // Picture records are the same PNG blip repeated picture_count times; zero gives an empty
    // picture stream, which is left out of the container.
    for (std::size_t k = 0; k < picture_count; ++k) pictures.insert(pictures.end(), record.begin(), record.end());
    return Streams{contents.build(), quill, drawings, std::move(pictures)};
}

ByteVec solid_rgba_png(std::uint32_t width, std::uint32_t height) {
    // Rows of filter type 0 and the colour, compressed one row at a time.
    ByteVec row(1 + std::size_t{width} * 4);
    // Byte 0 of the row stays zero for filter type None; the same row buffer is fed once per image
    // line, so memory use stays at one row whatever the height.
    for (std::size_t x = 0; x < width; ++x) {
        row[1 + 4 * x] = 0x30;
        row[2 + 4 * x] = 0x90;
        row[3 + 4 * x] = 0xC0;
        row[4 + 4 * x] = 0x80;  // half transparent
    }
    // deflateInit writes a zlib-wrapped stream, the form that IDAT data takes.
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
    ByteVec idat;
    ByteVec buffer(1 << 16);
    auto pump = [&](int flush) {
        // The loop runs again while deflate fills the whole 64 KiB buffer, since a full buffer may
        // leave output pending; a partly filled buffer means deflate has taken all of this input.
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            idat.insert(idat.end(), buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(z.avail_out));
        } while (z.avail_out == 0);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        pump(Z_NO_FLUSH);
    }
    // Z_FINISH flushes what is left and writes the zlib trailer.
    pump(Z_FINISH);
    deflateEnd(&z);
    // Bit depth 8 with colour type 6 is 8-bit RGBA.
    return picture::simple_png(width, height, 8, 6, idat);
}

ByteVec empty_blocks_metafile(std::size_t empty_blocks) {
    escher::MetafileSpec wmf;
    wmf.compression = 0x00;  // deflate; no declared sizes
    // Nothing follows the empty blocks, so the payload inflates to zero bytes.
    wmf.payload = escher::empty_blocks_deflate(empty_blocks);
    return escher::metafile_blip(wmf);
}

ByteVec mini_chains_past_the_mini_stream(const Streams& streams, std::size_t file_len) {
    constexpr std::size_t sector = 512;
    // A 512-byte sector holds 128 four-byte miniFAT entries.
    constexpr std::uint32_t entries_per_sector = sector / 4;
    // At least 8 miniFAT sectors; file_len / 512 of them keep the miniFAT about as large as the
    // requested file, for example 65,536 bytes giving 128 sectors and 16,384 entries.
    const std::size_t minifat_sectors = std::max<std::size_t>(file_len / sector, 8);
    // A cutoff of 0xFFFFFFFF puts every stream in the mini stream.
    CfbFile f = container_of(streams).mini_cutoff(0xFFFFFFFF).min_minifat_sectors(minifat_sectors).build_file();

    std::uint32_t mini_end = 0;  // mini sectors in the mini stream
    // Summing the chain length of each stream kept in the mini stream gives mini_end, the number
    // of mini sectors in use.
    for (const auto& [path, chain] : f.layout.chain_of) {
        if (f.layout.in_mini.at(path)) mini_end += static_cast<std::uint32_t>(chain.size());
    }
    const auto entries = static_cast<std::uint32_t>(minifat_sectors * entries_per_sector);
    f.chain_minifat(mini_end, entries);
    for (const char* path : {quill_path, drawing_path, pictures_path}) {
        const auto chain = f.layout.chain_of.find(path);
        // A stream that is missing or empty has no chain to extend and is skipped.
        if (chain == f.layout.chain_of.end() || chain->second.empty()) continue;
        // The last mini sector of each of these three chains is linked to mini_end, the first
        // index past the mini stream; the Contents chain is left as built.
        f.set_minifat(chain->second.back(), mini_end);
        f.set_dir(path, DirField::Size, 0xFFFFFFFE);
    }
    return std::move(f.bytes);
}

}  // namespace korvane::test::pub
