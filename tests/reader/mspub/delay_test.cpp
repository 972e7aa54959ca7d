// Picture records of the delay stream: raster pictures as stored, DIBs
// rebuilt as BMP files, metafiles decompressed or stored, and every record
// that cannot be exported listed with its reason.
#include "reader/mspub/delay.hpp"

#include <gtest/gtest.h>

#include "common/limits.hpp"
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reader/cfb.hpp"
#include "support/escher_builder.hpp"
#include "support/png_builder.hpp"
#include "support/test_support.hpp"

namespace korvane::mspub {
namespace {

namespace eb = korvane::test::escher;
using eb::ByteVec;

ExtractedImages parse(const ByteVec& stream, std::vector<std::string>& notes) {
    return parse_escher_delay(Bytes(stream.data(), stream.size()), notes);
}

ByteVec counting_bytes(std::size_t n, std::uint8_t start = 0) {
    ByteVec v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + i);
    return v;
}

std::uint32_t u32_at(const ByteVec& v, std::size_t off) {
    return static_cast<std::uint32_t>(v[off] | (v[off + 1] << 8) | (v[off + 2] << 16) | (v[off + 3] << 24));
}

const std::string raster_empty = "record header present but the image payload was empty or truncated";
const std::string dib_short = "embedded DIB header was too short or malformed to rebuild";
const std::string metafile_short = "record too short to hold the metafile header";
const std::string metafile_empty = "metafile payload was empty or truncated";

TEST(Delay, EmptyStreamGivesNothing) {
    std::vector<std::string> notes;
    auto out = parse({}, notes);
    EXPECT_TRUE(out.images.empty());
    EXPECT_TRUE(out.undecoded.empty());
    EXPECT_TRUE(notes.empty());
}

// The header before the data is 17 bytes for the single-identifier
// instances, else 33; the picture is the rest of the content as stored.
TEST(Delay, RasterHeaderSizeByInstance) {
    struct Case {
        const char* name;
        std::uint16_t type;
        std::uint16_t instance;
        std::size_t expected_drop;
        ImageKind kind;
    };
    const Case cases[] = {
        {"PNG single id", 0xF01E, 0x6E0, 17, ImageKind::Png},
        {"PNG two ids", 0xF01E, 0x6E1, 33, ImageKind::Png},
        {"JPEG 0x46A", 0xF01D, 0x46A, 17, ImageKind::Jpeg},
        {"JPEG 0x6E2", 0xF01D, 0x6E2, 17, ImageKind::Jpeg},
        {"JPEG 0x46B", 0xF01D, 0x46B, 33, ImageKind::Jpeg},
        {"CMYK JPEG 0x46B", 0xF02A, 0x46B, 33, ImageKind::Jpeg},
        {"CMYK JPEG 0x6E2", 0xF02A, 0x6E2, 17, ImageKind::Jpeg},
        {"CMYK JPEG 0x46A", 0xF02A, 0x46A, 17, ImageKind::Jpeg},
        {"TIFF 0x6E4", 0xF029, 0x6E4, 17, ImageKind::Tiff},
        {"TIFF 0x6E5", 0xF029, 0x6E5, 33, ImageKind::Tiff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVec payload = counting_bytes(100);
        std::vector<std::string> notes;
        auto out = parse(eb::raster_blip(c.type, c.instance, 17, payload), notes);
        ASSERT_EQ(out.images.size(), 1u);
        EXPECT_EQ(out.images[0].record, 1u);
        EXPECT_EQ(out.images[0].kind, c.kind);
        const std::size_t kept = 117 - c.expected_drop;
        EXPECT_EQ(out.images[0].bytes, ByteVec(payload.end() - static_cast<std::ptrdiff_t>(kept), payload.end()));
        EXPECT_TRUE(notes.empty());
    }
}

TEST(Delay, RasterWithoutDataIsListed) {
    struct Case {
        const char* name;
        ByteVec stream;
        std::string label;
    };
    const Case cases[] = {
        {"PNG content exactly its header", eb::raster_blip(0xF01E, 0x6E0, 17, {}), "PNG image (record 1)"},
        {"JPEG shorter than its header", eb::raster_blip(0xF01D, 0x46B, 20, {}), "JPEG image (record 1)"},
        {"CMYK JPEG", eb::raster_blip(0xF02A, 0x46A, 17, {}), "JPEG image (record 1)"},
        {"TIFF empty content", eb::raster_blip(0xF029, 0x6E4, 0, {}), "TIFF image (record 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> notes;
        auto out = parse(c.stream, notes);
        EXPECT_TRUE(out.images.empty());
        ASSERT_EQ(out.undecoded.size(), 1u);
        EXPECT_EQ(out.undecoded[0], (UndecodedImage{c.label, raster_empty, 1}));
        EXPECT_EQ(notes, (std::vector<std::string>{
                             "1 embedded image record(s) could not be exported; each is listed with its reason so "
                             "nothing is lost silently.",
                             "Not exported: " + c.label + " \u2014 " + raster_empty + "."}));
    }
}

TEST(Delay, TruncatedLastRecordKeepsWhatIsPresent) {
    ByteVec stream = eb::raster_blip(0xF01E, 0x6E0, 17, counting_bytes(100));
    stream.resize(stream.size() - 40);  // the length field still claims 117 bytes
    std::vector<std::string> notes;
    auto out = parse(stream, notes);
    ASSERT_EQ(out.images.size(), 1u);
    EXPECT_EQ(out.images[0].bytes, counting_bytes(60));

    // A length that would wrap a 32-bit sum does not bring the walk back.
    ByteVec huge = eb::record(0xF01E, 0x6E0, ByteVec(30, 0x55), 0xFFFFFFFFu);
    eb::append(huge, eb::raster_blip(0xF01E, 0x6E0, 17, counting_bytes(10)));
    out = parse(huge, notes);
    ASSERT_EQ(out.images.size(), 1u);
    EXPECT_EQ(out.images[0].bytes.size(), huge.size() - 8 - 17);
}

TEST(Delay, DibRebuiltAsBmp) {
    struct Case {
        const char* name;
        ByteVec dib;
        std::uint32_t data_offset;
    };
    const Case cases[] = {
        {"8 bits, colours used 0", eb::dib(40 + 1024 + 4096, 8, 0), 1078},
        {"24 bits", eb::dib(40 + 1024 + 4096, 24, 0), 54},
        {"8 bits, colours used 300 capped at 256", eb::dib(40 + 1024 + 4096, 8, 300), 1078},
        {"1 bit", eb::dib(40 + 8 + 64, 1, 0), 62},
        {"4 bits, colours used 3", eb::dib(40 + 12 + 64, 4, 3), 66},
        // A stored header larger than 40 bytes (BITMAPV5HEADER) or colour
        // masks after a 40-byte header move the pixel data.
        {"V5 header, 24 bits", eb::dib(124 + 300, 24, 0, 124), 138},
        {"V4 header, 8 bits", eb::dib(108 + 1024 + 64, 8, 0, 108), 14 + 108 + 1024},
        {"bit fields after 40 bytes", eb::dib(40 + 12 + 512, 16, 0, 40, 3), 66},
        {"alpha bit fields after 40 bytes", eb::dib(40 + 16 + 1024, 32, 0, 40, 6), 70},
        {"header size past the DIB uses the plain formula", eb::dib(60, 24, 0, 0xFFFFFFFF), 54},
        {"shortest DIB", eb::dib(50, 24, 0), 54},
        // The 12-byte core header: its bit count at 10 and palette entries
        // of 3 bytes, always 2^bits of them up to 8 bits.
        {"core header, 8 bits", eb::core_dib(12 + 768 + 256, 8), 14 + 12 + 768},
        {"core header, 4 bits", eb::core_dib(12 + 48 + 128, 4), 14 + 12 + 48},
        {"core header, 1 bit", eb::core_dib(12 + 6 + 64, 1), 14 + 12 + 6},
        {"core header, 24 bits", eb::core_dib(12 + 768, 24), 14 + 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> notes;
        auto out = parse(eb::raster_blip(0xF01F, 0x7A8, 17, c.dib), notes);
        ASSERT_EQ(out.images.size(), 1u);
        const ByteVec& bmp = out.images[0].bytes;
        EXPECT_EQ(out.images[0].kind, ImageKind::Bmp);
        ASSERT_EQ(bmp.size(), c.dib.size() + 14);
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(u32_at(bmp, 2), c.dib.size() + 14);
        EXPECT_EQ(u32_at(bmp, 6), 0u);
        EXPECT_EQ(u32_at(bmp, 10), c.data_offset);
        EXPECT_EQ(ByteVec(bmp.begin() + 14, bmp.end()), c.dib);
        EXPECT_TRUE(notes.empty());
    }
}

TEST(Delay, ExampleDibHasItsExactFileSize) {
    std::vector<std::string> notes;
    auto out = parse(eb::raster_blip(0xF01F, 0x7A9, 33, eb::dib(40 + 1024 + 4096, 8, 0)), notes);
    ASSERT_EQ(out.images.size(), 1u);
    EXPECT_EQ(out.images[0].bytes.size(), 5174u);
    EXPECT_EQ(u32_at(out.images[0].bytes, 2), 5174u);
}

TEST(Delay, ShortDibIsListed) {
    struct Case {
        const char* name;
        ByteVec stream;
    };
    const Case cases[] = {
        {"49-byte DIB", eb::raster_blip(0xF01F, 0x7A8, 17, eb::dib(49, 24, 0))},
        {"content shorter than the header", eb::raster_blip(0xF01F, 0x7A9, 20, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> notes;
        auto out = parse(c.stream, notes);
        EXPECT_TRUE(out.images.empty());
        ASSERT_EQ(out.undecoded.size(), 1u);
        EXPECT_EQ(out.undecoded[0], (UndecodedImage{"DIB bitmap (record 1)", dib_short, 1}));
    }
}

// An independent reader opens the rebuilt file and sees the pixels: 2 x 2,
// bottom-up rows padded to 4 bytes, red, white on top of blue, green.
TEST(Delay, RebuiltBmpOpensInPil) {
    ByteVec info_dib = eb::dib(40, 24, 0);
    info_dib[4] = 2;  // width
    info_dib[8] = 2;  // height
    eb::append(info_dib, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0,        // bottom row: blue, green (BGR)
                          0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0});  // top row: red, white
    // The same picture at 8 bits behind a core header and a palette of
    // 3-byte entries: 0 blue, 1 green, 2 red, 3 white.
    ByteVec core_dib = eb::core_dib(12 + 256 * 3, 8, 2, 2);
    const ByteVec palette = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(palette.begin(), palette.end(), core_dib.begin() + 12);
    eb::append(core_dib, {0, 1, 0, 0,    // bottom row
                          2, 3, 0, 0});  // top row
    struct Case {
        const char* name;
        ByteVec dib;
    };
    const Case cases[] = {{"40-byte header, 24 bits", info_dib}, {"core header, 8 bits", core_dib}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> notes;
        auto out = parse(eb::raster_blip(0xF01F, 0x7A8, 17, c.dib), notes);
        ASSERT_EQ(out.images.size(), 1u);
        test::TempDir dir;
        test::write_file(dir / "x.bmp", out.images[0].bytes);
        auto r = test::run_python(
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
            "print(im.size, im.getpixel((0,0)), im.getpixel((1,0)), im.getpixel((0,1)), im.getpixel((1,1)))",
            {(dir / "x.bmp").string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "(2, 2) (255, 0, 0) (255, 255, 255) (0, 0, 255) (0, 255, 0)\n");
    }
}

TEST(Delay, MetafilesStoredOrDecompressed) {
    const ByteVec picture = counting_bytes(3000, 7);
    ByteVec real_zlib(compressBound(static_cast<uLong>(picture.size())));
    uLongf real_len = static_cast<uLongf>(real_zlib.size());
    ASSERT_EQ(compress2(real_zlib.data(), &real_len, picture.data(), static_cast<uLong>(picture.size()), 9), Z_OK);
    real_zlib.resize(real_len);
    ByteVec real_raw(picture.size() + 64);
    {
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        z.next_in = const_cast<Bytef*>(picture.data());
        z.avail_in = static_cast<uInt>(picture.size());
        z.next_out = real_raw.data();
        z.avail_out = static_cast<uInt>(real_raw.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        real_raw.resize(z.total_out);
        deflateEnd(&z);
    }

    struct Case {
        const char* name;
        eb::MetafileSpec metafile;
        ByteVec expected;
        ImageKind kind;
    };
    const Case cases[] = {
        {"EMF stored, compressed size 0 takes the whole payload",
         {0xF01A, 0x3D4, 50, 0, 0, 0xFE, picture}, picture, ImageKind::Emf},
        {"WMF stored, compressed size past the end takes what is present",
         {0xF01B, 0x216, 50, 0, 999999, 0xFE, picture}, picture, ImageKind::Wmf},
        {"PICT stored, compressed size cuts the payload",
         {0xF01C, 0x543, 66, 0, 100, 0xFE, picture}, ByteVec(picture.begin(), picture.begin() + 100),
         ImageKind::Pict},
        {"WMF raw stored blocks", {0xF01B, 0x216, 50, 3000, 0, 0x00, eb::stored_deflate(picture)}, picture,
         ImageKind::Wmf},
        {"EMF zlib stored blocks after raw fails", {0xF01A, 0x3D5, 66, 3000, 0, 0x00, eb::stored_zlib(picture)},
         picture, ImageKind::Emf},
        {"WMF compressed by zlib", {0xF01B, 0x217, 66, 3000, static_cast<std::uint32_t>(real_zlib.size()), 0x00,
                                    real_zlib},
         picture, ImageKind::Wmf},
        {"EMF raw DEFLATE by zlib", {0xF01A, 0x3D4, 50, 3000, 0, 0x00, real_raw}, picture, ImageKind::Emf},
        {"uncompressed size 0 decodes with the 64 MiB limit", {0xF01B, 0x216, 50, 0, 0, 0x00, real_raw}, picture,
         ImageKind::Wmf},
        {"uncompressed size past 64 MiB decodes with the 64 MiB limit",
         {0xF01B, 0x216, 50, 0xFFFFFFFF, 0, 0x00, real_raw}, picture, ImageKind::Wmf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> notes;
        auto out = parse(eb::metafile_blip(c.metafile), notes);
        ASSERT_EQ(out.images.size(), 1u);
        EXPECT_TRUE(out.undecoded.empty());
        EXPECT_EQ(out.images[0].kind, c.kind);
        EXPECT_EQ(out.images[0].bytes, c.expected);
        EXPECT_EQ(notes, (std::vector<std::string>{
                             "1 embedded WMF/EMF/PICT metafile(s) decompressed and exported as real files."}));
    }
}

TEST(Delay, MetafileReasons) {
    const ByteVec picture = counting_bytes(200);
    ByteVec bad_adler = eb::stored_zlib(picture);
    bad_adler.back() ^= 1;
    ByteVec reserved_block = {0x07, 0, 0, 0, 0, 0, 0, 0};
    ByteVec raw_header = eb::record(0xF01B, 0x216, ByteVec(49, 0));  // one byte short of the 50-byte header

    struct Case {
        const char* name;
        ByteVec stream;
        std::string label;
        std::string reason;
    };
    const Case cases[] = {
        {"content shorter than its header", raw_header, "WMF metafile (record 1)", metafile_short},
        {"66-byte header with 65 bytes", eb::record(0xF01A, 0x3D5, ByteVec(65, 0)), "EMF metafile (record 1)",
         metafile_short},
        {"no payload", eb::metafile_blip({0xF01C, 0x542, 50, 0, 0, 0xFE, {}}), "PICT metafile (record 1)",
         metafile_empty},
        {"compression flag 0x01", eb::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0x01, picture}),
         "WMF metafile (record 1)", "unknown metafile compression flag 0x01 (expected 0x00 deflate or 0xFE none)"},
        {"compression flag 0xAB", eb::metafile_blip({0xF01A, 0x3D4, 50, 0, 0, 0xAB, picture}),
         "EMF metafile (record 1)", "unknown metafile compression flag 0xAB (expected 0x00 deflate or 0xFE none)"},
        {"neither raw nor zlib", eb::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0x00, reserved_block}),
         "WMF metafile (record 1)", "deflate decompression failed (BadZlibHeader)"},
        {"zlib checksum wrong", eb::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0x00, bad_adler}),
         "WMF metafile (record 1)", "deflate decompression failed (Invalid(\"zlib Adler-32 checksum mismatch\"))"},
        {"zlib output past the declared size", eb::metafile_blip({0xF01B, 0x216, 50, 199, 0, 0x00,
                                                                  eb::stored_zlib(picture)}),
         "WMF metafile (record 1)", "deflate decompression failed (OutputTooLarge)"},
        {"raw output past the declared size shows the zlib attempt's error",
         eb::metafile_blip({0xF01B, 0x216, 50, 199, 0, 0x00, eb::stored_deflate(picture)}),
         "WMF metafile (record 1)", "deflate decompression failed (BadZlibHeader)"},
        {"zlib stream cut short", eb::metafile_blip({0xF01C, 0x543, 66, 0, 30, 0x00, eb::stored_zlib(picture)}),
         "PICT metafile (record 1)", "deflate decompression failed (UnexpectedEnd)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> notes;
        auto out = parse(c.stream, notes);
        EXPECT_TRUE(out.images.empty());
        ASSERT_EQ(out.undecoded.size(), 1u);
        EXPECT_EQ(out.undecoded[0], (UndecodedImage{c.label, c.reason, 1}));
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[1], "Not exported: " + c.label + " \u2014 " + c.reason + ".");
    }
}

// A metafile whose data decodes without error to nothing is no picture:
// it is listed with its reason instead of exported as an empty file.
TEST(Delay, MetafileDecompressedToNothingIsListed) {
    const std::string reason = "the metafile decompressed to no data";
    struct Case {
        const char* name;
        eb::MetafileSpec metafile;
        std::string label;
    };
    const Case cases[] = {
        {"raw DEFLATE, one empty stored block", {0xF01B, 0x216, 50, 0, 0, 0x00, eb::stored_deflate({})},
         "WMF metafile (record 1)"},
        {"raw DEFLATE, one empty fixed block", {0xF01A, 0x3D4, 50, 100, 0, 0x00, {0x03, 0x00}},
         "EMF metafile (record 1)"},
        {"zlib stream of nothing", {0xF01C, 0x543, 66, 0, 0, 0x00, eb::stored_zlib({})}, "PICT metafile (record 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> notes;
        auto out = parse(eb::metafile_blip(c.metafile), notes);
        EXPECT_TRUE(out.images.empty());
        ASSERT_EQ(out.undecoded.size(), 1u);
        EXPECT_EQ(out.undecoded[0], (UndecodedImage{c.label, reason, 1}));
        EXPECT_EQ(notes, (std::vector<std::string>{
                             "1 embedded image record(s) could not be exported; each is listed with its reason so "
                             "nothing is lost silently.",
                             "Not exported: " + c.label + " \u2014 " + reason + "."}));
    }
}

// A picture kept as stored takes the kind its own signature names, whatever
// the record type says: Publisher stores GIF pictures in PNG records.
TEST(Delay, StoredPictureTakesTheKindOfItsSignature) {
    const auto starting = [](std::string head) {
        ByteVec v(head.begin(), head.end());
        eb::append(v, counting_bytes(40, 0x30));
        return v;
    };
    const ByteVec png_sig = test::picture::png_signature();
    const auto png_then = [&](std::size_t n) {
        ByteVec v = png_sig;
        eb::append(v, counting_bytes(n, 0x30));
        return v;
    };
    struct Case {
        const char* name;
        std::uint16_t type;
        std::uint16_t instance;
        ByteVec picture;
        ImageKind kind;
    };
    const Case cases[] = {
        {"GIF89a in a PNG record", 0xF01E, 0x6E0, starting("GIF89a"), ImageKind::Gif},
        {"GIF87a in a PNG record with two ids", 0xF01E, 0x6E1, starting("GIF87a"), ImageKind::Gif},
        {"GIF in a JPEG record", 0xF01D, 0x46A, starting("GIF89a"), ImageKind::Gif},
        {"GIF in a CMYK JPEG record", 0xF02A, 0x6E2, starting("GIF89a"), ImageKind::Gif},
        {"GIF in a TIFF record", 0xF029, 0x6E4, starting("GIF87a"), ImageKind::Gif},
        {"JPEG in a PNG record", 0xF01E, 0x6E0, starting("\xFF\xD8\xFF"), ImageKind::Jpeg},
        {"PNG in a JPEG record", 0xF01D, 0x46A, png_then(40), ImageKind::Png},
        {"PNG in a TIFF record", 0xF029, 0x6E4, png_then(40), ImageKind::Png},
        {"little-endian TIFF in a PNG record", 0xF01E, 0x6E0, starting(std::string("II*\0", 4)), ImageKind::Tiff},
        {"big-endian TIFF in a JPEG record", 0xF01D, 0x46A, starting(std::string("MM\0*", 4)), ImageKind::Tiff},
        {"BMP file in a PNG record", 0xF01E, 0x6E0, starting("BM"), ImageKind::Bmp},
        {"PNG in a PNG record", 0xF01E, 0x6E0, png_then(40), ImageKind::Png},
        {"no known signature keeps the record's kind", 0xF01D, 0x46A, starting("GIF88a"), ImageKind::Jpeg},
        {"a signature cut short keeps the record's kind", 0xF01E, 0x6E0, ByteVec{'G', 'I', 'F', '8', '9'},
         ImageKind::Png},
        {"part of the PNG signature keeps the record's kind", 0xF029, 0x6E4,
         ByteVec(png_sig.begin(), png_sig.begin() + 7), ImageKind::Tiff},
        {"FF D8 alone is no JPEG signature", 0xF01E, 0x6E0, starting(std::string("\xFF\xD8\x00", 3)), ImageKind::Png},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t h = c.instance == 0x6E1 ? 33 : 17;
        std::vector<std::string> notes;
        auto out = parse(eb::raster_blip(c.type, c.instance, h, c.picture), notes);
        ASSERT_EQ(out.images.size(), 1u);
        EXPECT_EQ(out.images[0].kind, c.kind);
        EXPECT_EQ(out.images[0].bytes, c.picture);  // the bytes as stored
        EXPECT_EQ(out.images[0].record, 1u);
        EXPECT_TRUE(notes.empty());
    }
}

TEST(Delay, NumberingCountsPictureRecordsOnly) {
    const ByteVec stream = eb::concat({
        eb::raster_blip(0xF01E, 0x6E0, 17, eb::fake_png(40)),
        eb::record(0xF020, 0, ByteVec(12, 1)),  // not a picture record
        eb::record(0xF028, 0, {}),
        eb::raster_blip(0xF01E, 0x6E0, 17, {}),  // record 2, empty
        eb::record(0xF007, 0, ByteVec(36, 0)),   // a blip store entry: not a picture either
        eb::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0xFE, ByteVec(10, 3)}),
    });
    std::vector<std::string> notes;
    auto out = parse(stream, notes);
    ASSERT_EQ(out.images.size(), 2u);
    EXPECT_EQ(out.images[0].record, 1u);
    EXPECT_EQ(out.images[1].record, 3u);
    ASSERT_EQ(out.undecoded.size(), 1u);
    EXPECT_EQ(out.undecoded[0].record, 2u);
    EXPECT_EQ(out.undecoded[0].label, "PNG image (record 2)");
}

TEST(Delay, StopsAfter4096Pictures) {
    ByteVec stream;
    for (int i = 0; i < 5000; ++i) eb::append(stream, eb::raster_blip(0xF01E, 0x6E0, 17, {0x89, 'P'}));
    std::vector<std::string> notes;
    auto out = parse(stream, notes);
    EXPECT_EQ(out.images.size(), 4096u);
    EXPECT_EQ(out.images.back().record, 4096u);
    EXPECT_TRUE(out.undecoded.empty());
    EXPECT_TRUE(notes.empty());
}

TEST(Delay, NoteOrderForExportedAndFailedMetafiles) {
    const ByteVec stream = eb::concat({
        eb::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0xFE, ByteVec(10, 1)}),
        eb::metafile_blip({0xF01A, 0x3D4, 50, 0, 0, 0x00, eb::stored_deflate(ByteVec(10, 2))}),
        eb::metafile_blip({0xF01C, 0x542, 50, 0, 0, 0x02, ByteVec(10, 3)}),
        eb::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0x00, eb::stored_zlib(ByteVec(10, 4))}),
        eb::record(0xF01A, 0x3D4, ByteVec(10, 0)),
    });
    std::vector<std::string> notes;
    auto out = parse(stream, notes);
    EXPECT_EQ(out.images.size(), 3u);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "3 embedded WMF/EMF/PICT metafile(s) decompressed and exported as real files.",
                         "2 embedded image record(s) could not be exported; each is listed with its reason so "
                         "nothing is lost silently.",
                         "Not exported: PICT metafile (record 3) \u2014 unknown metafile compression flag 0x02 "
                         "(expected 0x00 deflate or 0xFE none).",
                         "Not exported: EMF metafile (record 5) \u2014 record too short to hold the metafile "
                         "header.",
                     }));
}

// The list in the notes stops at 4,096 lines; the count stays whole and one
// line says how many more there are.
TEST(Delay, UndecodedListInNotesIsCapped) {
    ByteVec stream;
    for (int i = 0; i < 4100; ++i) eb::append(stream, eb::raster_blip(0xF01E, 0x6E0, 17, {}));
    std::vector<std::string> notes;
    auto out = parse(stream, notes);
    EXPECT_EQ(out.undecoded.size(), 4100u);
    ASSERT_EQ(notes.size(), 1u + 4096u + 1u);
    EXPECT_EQ(notes.front(),
              "4100 embedded image record(s) could not be exported; each is listed with its reason so nothing is "
              "lost silently.");
    EXPECT_EQ(notes[4096], "Not exported: PNG image (record 4096) \u2014 " + raster_empty + ".");
    EXPECT_EQ(notes.back(), "4 further image record(s) that could not be exported are not listed one by one here.");
}

// Decompressed bytes are budgeted per document: once the budget is spent,
// further metafiles are listed with their own reason instead of decoded.
const std::string over_budget =
    "the document's pictures already used the 512 MiB allowed for decompressed pictures, so this metafile was not "
    "decompressed";

// Each DEFLATE block is charged as at least this many bytes.
constexpr std::uint64_t min_charge = limits::inflate_min_block_charge;
static_assert(min_charge == 32768);

// A budget of 100,000: 600 bytes in one block cost the minimum charge
// (67,232 left); 70,000 bytes in two stored blocks pay 65,535 for the first
// and find too little left to begin the second; stored metafiles cost
// nothing; then not even one block can begin.
TEST(Delay, DecompressionBudgetPerDocument) {
    const ByteVec stream = eb::concat({
        eb::metafile_blip({0xF01B, 0x216, 50, 600, 0, 0x00, eb::stored_deflate(ByteVec(600, 1))}),
        eb::metafile_blip({0xF01B, 0x216, 50, 70000, 0, 0x00, eb::stored_deflate(ByteVec(70000, 2))}),
        eb::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0xFE, ByteVec(600, 3)}),  // stored: not budgeted
        eb::metafile_blip({0xF01B, 0x216, 50, 1, 0, 0x00, eb::stored_deflate(ByteVec(1, 5))}),  // nothing left
        eb::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0x00, {0x07, 0, 0, 0, 0, 0}}),  // nothing left either
    });
    std::vector<std::string> notes;
    auto out = detail::parse_escher_delay(Bytes(stream.data(), stream.size()), notes, 100000);
    ASSERT_EQ(out.images.size(), 2u);
    EXPECT_EQ(out.images[0].record, 1u);
    EXPECT_EQ(out.images[1].record, 3u);
    ASSERT_EQ(out.undecoded.size(), 3u);
    EXPECT_EQ(out.undecoded[0], (UndecodedImage{"WMF metafile (record 2)", over_budget, 2}));
    EXPECT_EQ(out.undecoded[1], (UndecodedImage{"WMF metafile (record 4)", over_budget, 4}));
    EXPECT_EQ(out.undecoded[2], (UndecodedImage{"WMF metafile (record 5)", over_budget, 5}));

    // With 32,768 + 65,535 + 32,768 the second fits exactly, and nothing is
    // left for the fourth.
    notes.clear();
    out = detail::parse_escher_delay(Bytes(stream.data(), stream.size()), notes, 2 * min_charge + 65535);
    ASSERT_EQ(out.images.size(), 3u);
    EXPECT_EQ(out.images[1].record, 2u);
    EXPECT_EQ(out.images[1].bytes, ByteVec(70000, 2));
    ASSERT_EQ(out.undecoded.size(), 2u);
    EXPECT_EQ(out.undecoded[0].record, 4u);
    EXPECT_EQ(out.undecoded[0].reason, over_budget);

    // A failure unrelated to the budget keeps its own reason.
    notes.clear();
    const ByteVec bad = eb::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0x00, {0x07, 0, 0, 0, 0, 0}});
    out = detail::parse_escher_delay(Bytes(bad.data(), bad.size()), notes, 100000);
    ASSERT_EQ(out.undecoded.size(), 1u);
    EXPECT_EQ(out.undecoded[0].reason, "deflate decompression failed (BadZlibHeader)");
}

// Decompression that fails after decoding is charged as well: a record
// that inflates to 64 MiB and then fails would otherwise cost its work for
// nothing, over and over. Each failing payload below costs 40,000 bytes for
// the attempt that decodes them, and 32,768 for the one block that the other
// attempt begins and fails in (a zlib header read as raw DEFLATE, or a
// reserved block type after the raw data). Two of them spend a budget of
// 145,536, so a small valid metafile after them is refused; with 50,000 left
// for the second, its second attempt cannot begin.
TEST(Delay, FailedDecompressionIsChargedToTheBudget) {
    const std::string bad_sum_reason = "deflate decompression failed (Invalid(\"zlib Adler-32 checksum mismatch\"))";
    auto wrong_adler = [](ByteVec zlib) {
        zlib.back() ^= 1;
        return zlib;
    };
    auto real_zlib = [](const ByteVec& data) {
        ByteVec out(compressBound(static_cast<uLong>(data.size())));
        uLongf len = static_cast<uLongf>(out.size());
        EXPECT_EQ(compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
        out.resize(len);
        return out;
    };
    // Raw DEFLATE that decodes its bytes in a non-final stored block, then
    // meets a reserved block type; as a zlib stream its header is refused.
    auto damaged_tail = [](const ByteVec& data) {
        ByteVec out = eb::stored_deflate(data);
        out[0] = 0x00;  // not the final block
        out.push_back(0x07);
        return out;
    };
    constexpr std::uint64_t failing_cost = 40000 + min_charge;
    struct Case {
        const char* name;
        ByteVec failing;  // a payload that decodes 40,000 bytes and then fails
        std::uint64_t budget;
        std::string first_reason;
        std::string second_reason;
    };
    const Case cases[] = {
        {"zlib stored block, wrong Adler-32", wrong_adler(eb::stored_zlib(counting_bytes(40000))), 2 * failing_cost,
         bad_sum_reason, bad_sum_reason},
        {"compressed zlib, wrong Adler-32", wrong_adler(real_zlib(counting_bytes(40000))), 2 * failing_cost,
         bad_sum_reason, bad_sum_reason},
        {"raw DEFLATE, damaged tail", damaged_tail(counting_bytes(40000)), 2 * failing_cost,
         "deflate decompression failed (BadZlibHeader)", "deflate decompression failed (BadZlibHeader)"},
        {"zlib stored block, wrong Adler-32, 50,000 left for the second", wrong_adler(eb::stored_zlib(counting_bytes(40000))),
         failing_cost + 50000, bad_sum_reason, over_budget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVec stream = eb::concat({
            eb::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0x00, c.failing}),
            eb::metafile_blip({0xF01A, 0x3D4, 50, 0, 0, 0x00, c.failing}),
            eb::metafile_blip({0xF01C, 0x542, 50, 10, 0, 0x00, eb::stored_deflate(ByteVec(10, 7))}),
        });
        std::vector<std::string> notes;
        auto out = detail::parse_escher_delay(Bytes(stream.data(), stream.size()), notes, c.budget);
        EXPECT_TRUE(out.images.empty());
        ASSERT_EQ(out.undecoded.size(), 3u);
        EXPECT_EQ(out.undecoded[0], (UndecodedImage{"WMF metafile (record 1)", c.first_reason, 1}));
        EXPECT_EQ(out.undecoded[1], (UndecodedImage{"EMF metafile (record 2)", c.second_reason, 2}));
        EXPECT_EQ(out.undecoded[2], (UndecodedImage{"PICT metafile (record 3)", over_budget, 3}));

        // With room for all three, the valid one is decoded as before.
        notes.clear();
        out = detail::parse_escher_delay(Bytes(stream.data(), stream.size()), notes, 2 * failing_cost + min_charge);
        ASSERT_EQ(out.images.size(), 1u);
        EXPECT_EQ(out.images[0].record, 3u);
        EXPECT_EQ(out.images[0].bytes, ByteVec(10, 7));
    }
}

// A metafile whose payload is nothing but empty DEFLATE blocks decodes to
// nothing, yet each block costs the work of its header and code tables:
// counted by output alone, a 66 MB file of them decoded for half a minute
// and exported an empty picture. Charged as 32 KiB each, 16,384 of them
// spend the document's 512 MiB, so this record and every later one are
// listed with the budget's reason.
TEST(Delay, EmptyDeflateBlocksSpendTheDocumentBudget) {
    const std::size_t blocks = limits::delay_max_decompressed_bytes / min_charge + 100;
    const ByteVec stream = eb::concat({
        eb::metafile_blip({0xF01B, 0x216, 50, 0, 0, 0x00, eb::empty_blocks_deflate(blocks)}),
        eb::metafile_blip({0xF01A, 0x3D4, 50, 10, 0, 0x00, eb::stored_deflate(ByteVec(10, 7))}),
        eb::raster_blip(0xF01E, 0x6E0, 17, eb::fake_png(40)),  // not decompressed: still exported
    });
    // Real zlib reads the payload as valid DEFLATE data with no output.
    const ByteVec as_zlib = eb::empty_blocks_zlib(blocks);
    ASSERT_EQ(test::picture::zlib_uncompress(as_zlib, 15), ByteVec{});

    std::vector<std::string> notes;
    const auto out = parse(stream, notes);
    ASSERT_EQ(out.images.size(), 1u);
    EXPECT_EQ(out.images[0].record, 3u);
    ASSERT_EQ(out.undecoded.size(), 2u);
    EXPECT_EQ(out.undecoded[0], (UndecodedImage{"WMF metafile (record 1)", over_budget, 1}));
    EXPECT_EQ(out.undecoded[1], (UndecodedImage{"EMF metafile (record 2)", over_budget, 2}));
}

}  // namespace
}  // namespace korvane::mspub

// ---- Real files ----

namespace korvane::mspub {
namespace {

ByteVec delay_stream_of(const std::string& file) {
    const ByteVec bytes = test::read_file(test::data_path(file));
    auto container = cfb::Cfb::parse(Bytes(bytes.data(), bytes.size()));
    if (!container.ok()) return {};
    return container->stream({"Escher", "EscherDelayStm"}).value_or(ByteVec{});
}

bool starts_with(const ByteVec& bytes, const ByteVec& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Each PNG passes pngcheck and opens in PIL; each WMF starts with the
// standard header (memory metafile, 9-word header, version 0x300) and its
// declared size in 16-bit words matches the decompressed length.
void check_pictures(const ExtractedImages& out) {
    test::TempDir dir;
    for (const ExtractedImage& image : out.images) {
        SCOPED_TRACE(image.record);
        if (image.kind == ImageKind::Png) {
            ASSERT_TRUE(starts_with(image.bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
            const auto path = dir / ("p" + std::to_string(image.record) + ".png");
            test::write_file(path, image.bytes);
            auto check = test::run_command({"pngcheck", "-q", path.string()});
            EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
            auto decode = test::run_python(
                "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\nprint(im.size[0] > 0)",
                {path.string()});
            EXPECT_EQ(decode.out, "True\n") << decode.err;
        } else {
            ASSERT_EQ(image.kind, ImageKind::Wmf);
            ASSERT_TRUE(starts_with(image.bytes, {0x01, 0x00, 0x09, 0x00, 0x00, 0x03}));
            EXPECT_EQ(std::uint64_t{u32_at(image.bytes, 6)} * 2, image.bytes.size());
        }
    }
}

// The walk stops after 65,536 records that could not be exported, and says
// so only when a picture record after them is left unread: exactly 65,536,
// or 65,536 followed only by records that are no pictures, read every
// picture there is.
TEST(Delay, UndecodedRecordsAreCappedAndTheWalkStopsWithANote) {
    const ByteVec empty = eb::raster_blip(0xF01E, 0x6E0, 17, {});
    const ByteVec good = eb::raster_blip(0xF01E, 0x6E0, 17, {0x89, 'P', 'N', 'G'});
    const ByteVec not_a_picture = eb::record(0xF020, 0, {1, 2, 3});
    const std::string cap_note =
        "The picture stream holds more than 65,536 image records that could not be exported; the records after them "
        "were not read.";
    struct Case {
        const char* name;
        std::size_t empty_records;
        std::vector<ByteVec> after;
        bool noted;
    };
    const Case cases[] = {
        {"exactly the cap", limits::delay_max_undecoded_records, {}, false},
        {"the cap, then a record that is no picture", limits::delay_max_undecoded_records, {not_a_picture}, false},
        {"one past the cap", limits::delay_max_undecoded_records + 1, {}, true},
        {"the cap, then a good picture never reached", limits::delay_max_undecoded_records, {good}, true},
        {"the cap, a record that is no picture, a picture", limits::delay_max_undecoded_records,
         {not_a_picture, good}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteVec stream;
        stream.reserve((c.empty_records + 2) * empty.size());
        for (std::size_t i = 0; i < c.empty_records; ++i) stream.insert(stream.end(), empty.begin(), empty.end());
        for (const ByteVec& record : c.after) stream.insert(stream.end(), record.begin(), record.end());
        std::vector<std::string> notes;
        auto out = parse(stream, notes);
        EXPECT_EQ(out.undecoded.size(), limits::delay_max_undecoded_records);
        EXPECT_TRUE(out.images.empty());
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.front(), "65536 embedded image record(s) could not be exported; each is listed with its reason "
                                 "so nothing is lost silently.");
        EXPECT_EQ(notes.back() == cap_note, c.noted) << notes.back();
        EXPECT_EQ(std::count(notes.begin(), notes.end(), cap_note), c.noted ? 1 : 0);
    }
}

TEST(DelayRealFiles, Publisher2010PicturesGives13WmfAnd4Png) {
    const ByteVec stream = delay_stream_of("pub2010-pictures.pub");
    ASSERT_FALSE(stream.empty());
    std::vector<std::string> notes;
    auto out = parse(stream, notes);
    ASSERT_EQ(out.images.size(), 17u);
    EXPECT_TRUE(out.undecoded.empty());
    std::size_t wmf = 0, png = 0;
    for (std::size_t i = 0; i < out.images.size(); ++i) {
        EXPECT_EQ(out.images[i].record, i + 1);
        if (out.images[i].kind == ImageKind::Wmf) ++wmf;
        if (out.images[i].kind == ImageKind::Png) ++png;
    }
    EXPECT_EQ(wmf, 13u);
    EXPECT_EQ(png, 4u);
    EXPECT_EQ(notes, std::vector<std::string>{
                         "13 embedded WMF/EMF/PICT metafile(s) decompressed and exported as real files."});
    check_pictures(out);
}

TEST(DelayRealFiles, Publisher2002PicturesGivesOnePng) {
    const ByteVec stream = delay_stream_of("pub2002plus-pictures.pub");
    ASSERT_FALSE(stream.empty());
    std::vector<std::string> notes;
    auto out = parse(stream, notes);
    ASSERT_EQ(out.images.size(), 1u);
    EXPECT_EQ(out.images[0].kind, ImageKind::Png);
    EXPECT_TRUE(out.undecoded.empty());
    EXPECT_TRUE(notes.empty());
    check_pictures(out);
}

}  // namespace
}  // namespace korvane::mspub
