// Picture embedding for the PDF: which pictures are drawn, the reason for
// each refusal, and what the PDF gives back (judged by poppler's pdfimages
// and PIL).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/limits.hpp"
#include "formats/pdf.hpp"
#include "formats/rasterimage.hpp"
#include "support/escher_builder.hpp"
#include "support/png_builder.hpp"
#include "support/test_support.hpp"

namespace korvane::rasterimage {
namespace {

using namespace korvane::test::picture;
using korvane::test::data_path;
using korvane::test::read_file;
using pdf::FilterKind;

ByteVec bytes_of(const std::string& s) { return ByteVec(s.begin(), s.end()); }

std::string reason_of(const ByteVec& input) {
    auto r = embeddable(input);
    return r.ok() ? std::string("<accepted>") : r.error();
}

const std::string samples_4 = "this PNG uses 4-bit samples, which the PDF writer does not embed";
const std::string png_truncated = "this PNG is truncated, so it may be damaged";
const std::string png_no_header = "this PNG has no image header, so it may be damaged";
const std::string png_no_data = "this PNG carries no image data, so it may be damaged";
const std::string png_zero = "this PNG reports a zero size, so it may be damaged";
const std::string png_interlaced =
    "this PNG is interlaced, which the PDF writer does not embed; it is exported beside the PDF as its own file";
const std::string png_palette =
    "this PNG uses a colour palette, which the PDF writer does not embed; it is exported beside the PDF as its own file";
const std::string too_large = "this picture is larger than the recovery tool will decode in one piece";
const std::string jpeg_no_header = "no image header was found inside this JPEG, so it may be damaged";
const std::string jpeg_cmyk = "this JPEG is CMYK (print-press colour), which the PDF writer does not embed";

// --- fixtures made by PIL (tests/data/images/make_images.py) -----------------

struct Expected {
    std::uint32_t width, height;
    bool gray;
    FilterKind filter;
    std::uint8_t bits;
    bool alpha;
};

struct FixtureCase {
    std::string file;
    std::optional<Expected> accepted;  // absent: refused with `reason`
    std::string reason;
};

const std::vector<FixtureCase>& fixture_cases() {
    static const std::vector<FixtureCase> cases{
        {"grey1.png", Expected{24, 16, true, FilterKind::FlatePng, 1, false}, ""},
        {"grey2.png", Expected{24, 16, true, FilterKind::FlatePng, 2, false}, ""},
        {"grey4.png", Expected{24, 16, true, FilterKind::FlatePng, 4, false}, ""},
        {"grey8.png", Expected{24, 16, true, FilterKind::FlatePng, 8, false}, ""},
        {"grey16.png", Expected{24, 16, true, FilterKind::FlatePng, 16, false}, ""},
        {"rgb8.png", Expected{24, 16, false, FilterKind::FlatePng, 8, false}, ""},
        {"rgb8_trns.png", Expected{24, 16, false, FilterKind::FlatePng, 8, false}, ""},
        {"rgb16.png", Expected{24, 16, false, FilterKind::FlatePng, 16, false}, ""},
        {"grey_alpha8.png", Expected{24, 16, true, FilterKind::FlatePng, 8, true}, ""},
        {"rgba8.png", Expected{24, 16, false, FilterKind::FlatePng, 8, true}, ""},
        {"rgba16.png", std::nullopt,
         "this PNG combines transparency with 16-bit samples, which the PDF writer does not embed"},
        {"grey_alpha16.png", std::nullopt,
         "this PNG combines transparency with 16-bit samples, which the PDF writer does not embed"},
        {"palette.png", std::nullopt, png_palette},
        {"interlaced.png", std::nullopt, png_interlaced},
        {"baseline.jpg", Expected{24, 16, false, FilterKind::Dct, 8, false}, ""},
        {"progressive.jpg", Expected{24, 16, false, FilterKind::Dct, 8, false}, ""},
        {"grey.jpg", Expected{24, 16, true, FilterKind::Dct, 8, false}, ""},
        {"cmyk.jpg", std::nullopt, jpeg_cmyk},
        {"precision12.jpg", std::nullopt, "this JPEG uses 12-bit precision, which the PDF writer does not embed"},
    };
    return cases;
}

TEST(Embeddable, FixturesGiveTheirReasonOrTheRightImage) {
    for (const auto& c : fixture_cases()) {
        SCOPED_TRACE(c.file);
        const ByteVec input = read_file(data_path("images/" + c.file));
        auto r = embeddable(input);
        if (!c.accepted) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.reason);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        const pdf::PdfImage& img = r.value();
        const Expected& e = *c.accepted;
        EXPECT_EQ(img.width, e.width);
        EXPECT_EQ(img.height, e.height);
        EXPECT_EQ(img.gray, e.gray);
        EXPECT_EQ(img.filter, e.filter);
        EXPECT_EQ(img.bits, e.bits);
        EXPECT_EQ(img.alpha.has_value(), e.alpha);
        if (e.filter == FilterKind::Dct) {
            EXPECT_TRUE(img.data == input);  // passed through byte for byte
        } else {
            // The stream holds the filtered rows: one filter byte per row.
            const std::size_t channels = e.alpha ? (e.gray ? 1 : 3) : (e.gray ? 1 : 3);
            const std::size_t row_bytes = (e.width * channels * e.bits + 7) / 8 + 1;
            const auto rows = zlib_uncompress(img.data, row_bytes * e.height);
            ASSERT_TRUE(rows.has_value());
            EXPECT_EQ(rows->size(), row_bytes * e.height);
        }
        if (e.alpha) {
            EXPECT_EQ(img.alpha_filter, FilterKind::FlatePng);
            const auto rows = zlib_uncompress(*img.alpha, (e.width + 1) * e.height);
            ASSERT_TRUE(rows.has_value());
            EXPECT_EQ(rows->size(), (e.width + 1) * e.height);
        } else {
            EXPECT_EQ(img.alpha_filter, FilterKind::Flate);
        }
    }
}

// --- PNG structure ----------------------------------------------------------

TEST(Embeddable, RecognisesPicturesBySignatureAndSize) {
    ByteVec png15 = png_signature();
    png15.resize(15, 0);
    ByteVec other16(16, 0x42);
    ByteVec jpeg_like{0xFF, 0xD8};
    jpeg_like.resize(16, 0x00);
    struct Case {
        std::string name;
        ByteVec input;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"empty", {}, "the stored picture was empty or too short to read"},
        {"15 bytes starting like a PNG", png15, "the stored picture was empty or too short to read"},
        {"16 bytes of something else", other16,
         "this picture is stored in a format the PDF cannot show directly; it is exported beside the PDF as its own file"},
        {"FF D8 and zeros", jpeg_like, jpeg_no_header},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reason_of(c.input), c.reason);
    }
}

TEST(Embeddable, PngChunkWalkAndDecisions) {
    const ByteVec rows = zlib_compress(ByteVec(4 * (4 * 3 + 1), 0));
    const ByteVec idat = png_chunk("IDAT", rows);
    const ByteVec ihdr_rgb = png_chunk("IHDR", ihdr_data(4, 4, 8, 2));
    const ByteVec iend = png_chunk("IEND", {});
    struct Case {
        std::string name;
        ByteVec input;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"chunk data past the end", concat({png_signature(), png_chunk("IHDR", ihdr_data(4, 4, 8, 2), true, 1000)}),
         png_truncated},
        {"chunk length near 2^32", concat({png_signature(), ihdr_rgb, png_chunk("tEXt", {}, true, 0xFFFFFFFF), iend}),
         png_truncated},
        {"image header of 12 bytes",
         concat({png_signature(), png_chunk("IHDR", ByteVec(12, 1)), idat, iend}),
         "this PNG's image header is too short to read"},
        {"no image header", concat({png_signature(), idat, iend}), png_no_header},
        {"neither header nor data", concat({png_signature(), png_chunk("tEXt", bytes_of("a\0b")), iend}),
         png_no_header},
        {"no image data", concat({png_signature(), ihdr_rgb, iend}), png_no_data},
        {"image data chunk named in lower case", concat({png_signature(), ihdr_rgb, png_chunk("idat", rows), iend}),
         png_no_data},
        {"image data after the end chunk", concat({png_signature(), ihdr_rgb, iend, idat}), png_no_data},
        {"zero width", simple_png(0, 4, 8, 2, rows), png_zero},
        {"zero height", simple_png(4, 0, 8, 2, rows), png_zero},
        {"interlaced palette", simple_png(4, 4, 8, 3, rows, 1), png_interlaced},
        {"palette", simple_png(4, 4, 8, 3, rows), png_palette},
        {"RGB at 4 bits", simple_png(4, 4, 4, 2, rows), samples_4},
        {"grey at 3 bits", simple_png(4, 4, 3, 0, rows),
         "this PNG uses 3-bit samples, which the PDF writer does not embed"},
        {"RGBA at 16 bits", simple_png(4, 4, 16, 6, rows),
         "this PNG combines transparency with 16-bit samples, which the PDF writer does not embed"},
        {"grey+alpha at 4 bits", simple_png(4, 4, 4, 4, rows),
         "this PNG combines transparency with 4-bit samples, which the PDF writer does not embed"},
        {"colour type 5", simple_png(4, 4, 8, 5, rows),
         "this PNG uses colour layout 5, which the PDF writer does not embed"},
        {"colour type 255", simple_png(4, 4, 8, 255, rows),
         "this PNG uses colour layout 255, which the PDF writer does not embed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reason_of(c.input), c.reason);
    }
}

TEST(Embeddable, PngPassThroughJoinsImageDataAndToleratesAMissingEnd) {
    const ByteVec rows = zlib_compress(ByteVec(4 * (4 * 3 + 1), 7));
    const ByteVec first(rows.begin(), rows.begin() + 5);
    const ByteVec second(rows.begin() + 5, rows.end());
    struct Case {
        std::string name;
        ByteVec input;
        std::uint32_t width;
        std::uint8_t bits;
        bool gray;
    };
    const std::vector<Case> cases{
        {"split data with a chunk between",
         concat({png_signature(), png_chunk("IHDR", ihdr_data(4, 4, 8, 2)), png_chunk("IDAT", first),
                 png_chunk("gAMA", {0, 0, 0xB1, 0x8F}), png_chunk("IDAT", second), png_chunk("IEND", {})}),
         4, 8, false},
        {"no end chunk, no final CRC",
         concat({png_signature(), png_chunk("IHDR", ihdr_data(4, 4, 8, 2)), png_chunk("IDAT", rows, false)}), 4, 8,
         false},
        {"cut-off header after the data",
         concat({png_signature(), png_chunk("IHDR", ihdr_data(4, 4, 8, 2)), png_chunk("IDAT", rows), {0, 0, 0, 0, 'I'}}),
         4, 8, false},
        {"the second image header counts",
         concat({png_signature(), png_chunk("IHDR", ihdr_data(9, 9, 4, 3, 1)), png_chunk("IDAT", first),
                 png_chunk("IHDR", ihdr_data(4, 4, 16, 0)), png_chunk("IDAT", second), png_chunk("IEND", {})}),
         4, 16, true},
        {"RGB with a transparent colour key",
         concat({png_signature(), png_chunk("IHDR", ihdr_data(4, 4, 8, 2)), png_chunk("tRNS", {0, 1, 0, 2, 0, 3}),
                 png_chunk("IDAT", rows), png_chunk("IEND", {})}),
         4, 8, false},
        {"damaged data is not tested",
         simple_png(4, 4, 8, 0, ByteVec{0xDE, 0xAD}), 4, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = embeddable(c.input);
        ASSERT_TRUE(r.ok()) << r.error();
        if (c.name != "damaged data is not tested") {
            EXPECT_TRUE(r->data == rows);
        }
        EXPECT_FALSE(r->alpha.has_value());
        EXPECT_EQ(r->width, c.width);
        EXPECT_EQ(r->height, 4u);
        EXPECT_EQ(r->bits, c.bits);
        EXPECT_EQ(r->gray, c.gray);
        EXPECT_EQ(r->filter, FilterKind::FlatePng);
    }
}

// --- the alpha path ---------------------------------------------------------

TEST(Embeddable, OnePixelRgbaSplitsIntoColourAndAlphaPlanes) {
    const ByteVec filtered{0, 10, 20, 30, 40};
    for (const auto& [name, idat] : {std::pair<std::string, ByteVec>{"zlib stream", zlib_compress(filtered)},
                                     std::pair<std::string, ByteVec>{"raw DEFLATE", raw_deflate(filtered)}}) {
        SCOPED_TRACE(name);
        auto r = embeddable(simple_png(1, 1, 8, 6, idat));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(zlib_uncompress(r->data, 10), (ByteVec{0, 10, 20, 30}));
        ASSERT_TRUE(r->alpha.has_value());
        EXPECT_EQ(zlib_uncompress(*r->alpha, 10), (ByteVec{0, 40}));
        EXPECT_FALSE(r->gray);
        EXPECT_EQ(r->bits, 8);
        EXPECT_EQ(r->filter, FilterKind::FlatePng);
        EXPECT_EQ(r->alpha_filter, FilterKind::FlatePng);
    }
}

TEST(Embeddable, AlphaPathRefusals) {
    struct Case {
        std::string name;
        ByteVec input;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"dimensions overflow 64 bits", simple_png(0xFFFFFFFF, 0xFFFFFFFF, 8, 6, {1}),
         "this PNG's dimensions are implausible"},
        // (8192 x 4 + 1) x 8192 = 268,443,648 bytes: past 256 MiB.
        {"RGBA 8192 x 8192", simple_png(8192, 8192, 8, 6, {1}), too_large},
        // (8192 x 2 + 1) x 8192 = 134,225,920 bytes: within the limit, so the
        // data is decoded (and here found damaged).
        {"grey+alpha 8192 x 8192", simple_png(8192, 8192, 8, 4, {0x07}),
         "this PNG's image data would not decompress (Invalid(\"reserved block type 3\")), so it may be damaged"},
        {"data ends early", simple_png(2, 2, 8, 6, {0x00}),
         "this PNG's image data would not decompress (UnexpectedEnd), so it may be damaged"},
        {"more data than the size says", simple_png(1, 1, 8, 6, raw_deflate(ByteVec(6, 0))),
         "this PNG's image data would not decompress (OutputTooLarge), so it may be damaged"},
        // Behind a valid zlib header the zlib attempt's error says what is
        // wrong; the raw attempt only trips over the header bytes.
        {"more zlib data than the size says", simple_png(1, 1, 8, 6, zlib_compress(ByteVec(6, 0))),
         "this PNG's image data would not decompress (OutputTooLarge), so it may be damaged"},
        {"zlib data with a wrong checksum", simple_png(1, 1, 8, 6, [] {
             ByteVec z = zlib_compress(ByteVec(5, 0));
             z.back() ^= 1;
             return z;
         }()),
         "this PNG's image data would not decompress (Invalid(\"zlib Adler-32 checksum mismatch\")), so it may be "
         "damaged"},
        {"less data than the size says", simple_png(2, 2, 8, 6, zlib_compress(ByteVec(17, 0))),
         "this PNG holds less image data than its size says, so it may be damaged"},
        {"row filter 5", simple_png(1, 2, 8, 4, zlib_compress({0, 1, 2, 5, 3, 4})),
         "this PNG uses row filter 5, which is not in the format's specification, so it may be damaged"},
        {"row filter 255", simple_png(1, 1, 8, 4, zlib_compress({255, 1, 2})),
         "this PNG uses row filter 255, which is not in the format's specification, so it may be damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reason_of(c.input), c.reason);
    }
}

const std::string over_budget =
    "decoding this PNG would pass the 512 MiB allowed for the document's pictures with transparency, so it is not "
    "drawn; it is exported beside the PDF as its own file";

// The pictures with transparency of a document share one budget: each is
// charged what its decoding cost, every DEFLATE block as at least 32 KiB and
// failed attempts too. One that cannot fit in what is left is refused,
// before decoding when its expected size alone is too large. Pictures that
// pass through cost nothing. (A 277 KB PNG can ask for 256 MiB of decoding:
// without a shared budget a document would pay that for every one of them.)
TEST(Embeddable, PicturesWithTransparencyShareOneBudget) {
    constexpr std::uint64_t k = limits::inflate_min_block_charge;
    const ByteVec pixel{0, 10, 20, 30, 40};
    const ByteVec rgba = simple_png(1, 1, 8, 6, zlib_compress(pixel));
    const ByteVec grey = simple_png(1, 1, 8, 0, zlib_compress({0, 0x80}));
    const ByteVec rgba_after_3_empty_blocks = simple_png(1, 1, 8, 6, test::escher::empty_blocks_zlib(3, pixel));
    const ByteVec rgba_10x10 = simple_png(10, 10, 8, 6, zlib_compress(ByteVec(410, 0)));
    ByteVec wrong_sum = test::escher::empty_blocks_zlib(2, pixel);
    wrong_sum.back() ^= 1;
    struct Step {
        const char* name;
        ByteVec picture;
        std::string reason;  // "<accepted>" when drawn
        std::uint64_t left_after;
    };
    struct Case {
        const char* name;
        std::uint64_t budget;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"a small budget",
         3 * k + 100,
         {
             {"one block: the minimum charge", rgba, "<accepted>", 2 * k + 100},
             {"passed through: free", grey, "<accepted>", 2 * k + 100},
             {"four blocks: stopped after two", rgba_after_3_empty_blocks, over_budget, 100},
             {"not even one block left", rgba, over_budget, 100},
             {"410 bytes expected, 100 left: not decoded", rgba_10x10, over_budget, 100},
         }},
        {"the document's 512 MiB",
         limits::rasterimage_max_alpha_bytes_per_document,
         {
             {"16,384 empty blocks spend it all", simple_png(1, 1, 8, 6, test::escher::empty_blocks_zlib(16384, pixel)),
              over_budget, 0},
         }},
        {"failed decoding is charged",
         10 * k,
         {
             // Three blocks decoded before the checksum fails, then the
             // header read as raw DEFLATE fails in its first block.
             {"wrong checksum", simple_png(1, 1, 8, 6, wrong_sum),
              "this PNG's image data would not decompress (Invalid(\"zlib Adler-32 checksum mismatch\")), so it may "
              "be damaged",
              6 * k},
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeBudget budget{c.budget};
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.name);
            auto r = embeddable(step.picture, budget);
            EXPECT_EQ(r.ok() ? std::string("<accepted>") : r.error(), step.reason);
            EXPECT_EQ(budget.left_bytes, step.left_after);
        }
    }
    // A picture on its own has the whole budget.
    EXPECT_EQ(reason_of(rgba), "<accepted>");
}

// --- unfilter and png_filter ------------------------------------------------

// A picture whose rows favour each of the five filter types in turn.
ByteVec mixed_pixels(std::uint32_t width, std::uint32_t height, unsigned bpp) {
    std::mt19937 rng(3);
    const std::size_t stride = std::size_t{width} * bpp;
    ByteVec px(stride * height);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < stride; ++i) {
            std::uint8_t v = 0;
            switch (y % 6) {
                case 0: v = static_cast<std::uint8_t>(rng() % 4); break;                // near zero: none
                case 1: v = static_cast<std::uint8_t>(100 + (i / bpp) * 7); break;       // ramp: sub
                case 2: v = px[(y - 1) * stride + i]; break;                             // repeat: up
                case 3: v = static_cast<std::uint8_t>(i * 13 + y * 31 + rng() % 3); break;
                case 4: v = static_cast<std::uint8_t>((i / bpp) * 5 + y * 9); break;      // plane: paeth
                default: v = static_cast<std::uint8_t>(rng()); break;
            }
            px[y * stride + i] = v;
        }
    }
    return px;
}

TEST(PngFilter, RoundTripsThroughPilAndUnfilter) {
    const std::uint32_t width = 37, height = 30;
    for (unsigned bpp : {1u, 3u}) {
        SCOPED_TRACE(bpp);
        const ByteVec px = mixed_pixels(width, height, bpp);
        const ByteVec rows = detail::png_filter(px, width, height, bpp);
        ASSERT_EQ(rows.size(), (width * bpp + 1) * height);
        std::set<std::uint8_t> types;
        for (std::uint32_t y = 0; y < height; ++y) types.insert(rows[y * (width * bpp + 1)]);
        EXPECT_EQ(types.size(), 5u);  // every filter type is exercised

        auto back = detail::unfilter(rows, width, height, bpp);
        ASSERT_TRUE(back.ok());
        EXPECT_TRUE(back.value() == px);

        // PIL decodes the rows as a PNG, independently of our unfilter.
        korvane::test::TempDir dir;
        korvane::test::write_file(dir / "p.png", simple_png(width, height, 8, bpp == 1 ? 0 : 2, zlib_compress(rows)));
        korvane::test::write_file(dir / "p.raw", px);
        const auto check = korvane::test::run_python(
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
            "sys.exit(0 if im.tobytes() == open(sys.argv[2], 'rb').read() else 1)",
            {(dir / "p.png").string(), (dir / "p.raw").string()});
        EXPECT_EQ(check.exit_code, 0) << check.err;
    }
}

TEST(PngFilter, ChoosesTheCheapestTypeWithTiesToTheLower) {
    struct Case {
        std::string name;
        ByteVec pixels;  // 2 rows of 3 one-byte pixels
        std::uint8_t row0_type, row1_type;
    };
    const std::vector<Case> cases{
        // Equal non-zero bytes: sub and Paeth both cost the first byte only;
        // sub comes first. A row equal to the one above costs 0 with up.
        {"equal bytes, then the same row", {9, 9, 9, 9, 9, 9}, 1, 2},
        {"all zero rows", {0, 0, 0, 0, 0, 0}, 0, 0},
        // Bytes count as signed: unfiltered 80 81 FF cost 128 + 127 + 1 = 256,
        // sub's 80 01 7E cost 255 and wins; Paeth ties with sub.
        {"bytes of 128 and more", {0x80, 0x81, 0xFF, 0, 0, 0}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVec rows = detail::png_filter(c.pixels, 3, 2, 1);
        ASSERT_EQ(rows.size(), 8u);
        EXPECT_EQ(rows[0], c.row0_type);
        EXPECT_EQ(rows[4], c.row1_type);
    }
}

TEST(Unfilter, ReversesEachFilterTypeExactly) {
    // Two rows of two 2-byte pixels; the second row uses each type in turn.
    // Row 0 (type 0): 10 20 30 40. Expected row 1 for the filtered bytes 5 6 7 8:
    struct Case {
        std::uint8_t type;
        ByteVec row1;
    };
    const std::vector<Case> cases{
        {0, {5, 6, 7, 8}},
        {1, {5, 6, 12, 14}},                     // + left (2 bytes back)
        {2, {15, 26, 37, 48}},                   // + above
        {3, {10, 16, 7 + (30 + 10) / 2, 8 + (40 + 16) / 2}},  // + floor((left + above) / 2)
        // Paeth: first pixel a = c = 0, so b; second pixel a = 15, b = 30,
        // c = 10: p = 35, pa = 20, pb = 5, pc = 25, so b again.
        {4, {15, 26, 37, 48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const ByteVec filtered{0, 10, 20, 30, 40, c.type, 5, 6, 7, 8};
        auto r = detail::unfilter(filtered, 2, 2, 2);
        ASSERT_TRUE(r.ok());
        ByteVec expected{10, 20, 30, 40};
        append(expected, c.row1);
        EXPECT_EQ(r.value(), expected);
    }
    // Average takes its sum without overflow: (100 + 250) / 2 = 175.
    auto avg = detail::unfilter(ByteVec{0, 200, 250, 3, 0, 0}, 2, 2, 1);
    ASSERT_TRUE(avg.ok());
    EXPECT_EQ(avg.value(), (ByteVec{200, 250, 100, 175}));
}

// --- JPEG -------------------------------------------------------------------

TEST(Embeddable, JpegMarkerScanAndFrameHeader) {
    const ByteVec soi{0xFF, 0xD8};
    const ByteVec app0 = jpeg_segment(0xE0, bytes_of("JFIF\0\x01\x01\0\0\x01\0\x01\0\0"));
    const ByteVec scan_rest = concat({jpeg_segment(0xDA, {1, 1, 0, 0, 0x3F, 0}), ByteVec(20, 0x55), {0xFF, 0xD9}});
    struct Case {
        std::string name;
        ByteVec input;
        std::string reason;  // empty: accepted
        std::uint16_t width = 0, height = 0;
        bool gray = false;
    };
    const std::vector<Case> cases{
        {"baseline", concat({soi, app0, jpeg_sof(0xC0, 8, 10, 20, 3), scan_rest}), "", 20, 10, false},
        {"grey", concat({soi, app0, jpeg_sof(0xC0, 8, 7, 9, 1), scan_rest}), "", 9, 7, true},
        {"progressive", concat({soi, app0, jpeg_sof(0xC2, 8, 10, 20, 3), scan_rest}), "", 20, 10, false},
        {"one fill byte", concat({soi, app0, {0xFF}, jpeg_sof(0xC0, 8, 10, 20, 3), scan_rest}), "", 20, 10, false},
        {"several fill bytes", concat({soi, app0, {0xFF, 0xFF, 0xFF}, jpeg_sof(0xC1, 8, 10, 20, 3), scan_rest}), "",
         20, 10, false},
        {"standalone markers and stray bytes",
         concat({soi, {0xFF, 0xD0, 0xFF, 0x01, 0x12, 0x34}, app0, jpeg_sof(0xCF, 8, 10, 20, 3), scan_rest}), "", 20,
         10, false},
        // C4 (Huffman tables), C8 and CC are not frames: their segments are
        // skipped even when they look like a frame header.
        {"C4, C8 and CC skipped",
         concat({soi, jpeg_segment(0xC4, {12, 0, 1, 0, 1, 4}), jpeg_segment(0xC8, {12, 0, 1, 0, 1, 4}),
                 jpeg_segment(0xCC, {12, 0, 1, 0, 1, 4}), jpeg_sof(0xC0, 8, 10, 20, 3), scan_rest}),
         "", 20, 10, false},
        {"scan before any frame", concat({soi, app0, scan_rest, jpeg_sof(0xC0, 8, 10, 20, 3)}), jpeg_no_header},
        {"no frame at all", concat({soi, app0, ByteVec(10, 0x00)}), jpeg_no_header},
        {"segment runs past the end", concat({soi, app0, jpeg_segment(0xE1, ByteVec(4, 0)), {0xFF, 0xE2, 0xFF, 0xFF}}),
         jpeg_no_header},
        {"frame header cut off", concat({soi, app0, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x20}}),
         "this JPEG's image header is truncated"},
        {"two components", concat({soi, app0, jpeg_sof(0xC0, 8, 10, 20, 2), scan_rest}),
         "this JPEG has 2 colour channels, which the PDF writer does not embed"},
        {"CMYK", concat({soi, app0, jpeg_sof(0xC0, 8, 10, 20, 4), scan_rest}), jpeg_cmyk},
        {"12-bit CMYK", concat({soi, app0, jpeg_sof(0xC0, 12, 10, 20, 4), scan_rest}),
         "this JPEG uses 12-bit precision, which the PDF writer does not embed"},
        {"zero width", concat({soi, app0, jpeg_sof(0xC0, 8, 10, 0, 3), scan_rest}),
         "this JPEG reports a zero size, so it may be damaged"},
        {"zero height, one component", concat({soi, app0, jpeg_sof(0xC0, 8, 0, 20, 1), scan_rest}),
         "this JPEG reports a zero size, so it may be damaged"},
        {"first frame decides", concat({soi, jpeg_sof(0xC0, 8, 10, 20, 4), jpeg_sof(0xC0, 8, 10, 20, 3), scan_rest}),
         jpeg_cmyk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = embeddable(c.input);
        if (!c.reason.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.reason);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->data == c.input);
        EXPECT_EQ(r->width, c.width);
        EXPECT_EQ(r->height, c.height);
        EXPECT_EQ(r->gray, c.gray);
        EXPECT_EQ(r->filter, FilterKind::Dct);
        EXPECT_EQ(r->bits, 8);
        EXPECT_FALSE(r->alpha.has_value());
    }
}

// --- through the PDF writer ---------------------------------------------------

// Every accepted fixture drawn on its own page; pdfimages gives back each
// picture (and soft mask), which must equal the source pixels as PIL reads
// them, and each JPEG byte for byte.
TEST(Embeddable, PdfImagesGivesBackTheSourcePictures) {
    pdf::LayoutRender layout;
    layout.title = "pictures";
    std::vector<std::string> files;
    for (const auto& c : fixture_cases()) {
        if (!c.accepted) continue;
        auto r = embeddable(read_file(data_path("images/" + c.file)));
        ASSERT_TRUE(r.ok()) << c.file;
        pdf::Page page;
        page.width = 200;
        page.height = 200;
        page.items.push_back(pdf::Item{pdf::Picture{layout.images.size()}, 10, 10, 96, 64});
        layout.pages.push_back(page);
        layout.images.push_back(std::move(r.value()));
        files.push_back(c.file);
    }
    korvane::test::TempDir dir;
    korvane::test::write_file(dir / "out.pdf", pdf::render(layout));
    const auto extracted = korvane::test::run_command({"pdfimages", "-all", (dir / "out.pdf").string(), (dir / "img").string()});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    const auto list = korvane::test::run_command({"pdfimages", "-list", (dir / "out.pdf").string()});
    ASSERT_EQ(list.exit_code, 0) << list.err;

    // The python judge pairs the listing with the sources: each page holds one
    // image, optionally followed by its soft mask.
    std::string args_files;
    for (const auto& f : files) args_files += data_path("images/" + f).string() + "\n";
    korvane::test::write_text(dir / "sources.txt", args_files);
    korvane::test::write_text(dir / "list.txt", list.out);
    const char* judge = R"PY(
import os, sys
from PIL import Image
folder = sys.argv[1]
sources = open(os.path.join(folder, 'sources.txt')).read().split()
rows = [l.split() for l in open(os.path.join(folder, 'list.txt')).read().splitlines()[2:] if l.strip()]
names = sorted(n for n in os.listdir(folder) if n.startswith('img-'))
assert len(rows) == len(names), (rows, names)
by_page = {}
for row, name in zip(rows, names):
    by_page.setdefault(int(row[0]), []).append((row[2], os.path.join(folder, name)))
bad = []
for page, src in enumerate(sources, 1):
    got = dict(by_page.get(page, []))
    if src.endswith('.jpg'):
        if open(got['image'], 'rb').read() != open(src, 'rb').read():
            bad.append(src + ': JPEG bytes differ')
        continue
    s = Image.open(src)
    s.load()
    img = Image.open(got['image'])
    img.load()
    def pixels(im):
        if im.mode in ('I;16', 'I;16B', 'I'):
            return list(im.getdata())
        return list(im.getdata())
    if s.mode in ('RGBA', 'LA'):
        colour = s.convert('RGB' if s.mode == 'RGBA' else 'L')
        if list(img.convert(colour.mode).getdata()) != list(colour.getdata()):
            bad.append(src + ': colour plane differs')
        mask = Image.open(got.get('smask', '/nonexistent')) if 'smask' in got else None
        if mask is None or list(mask.convert('L').getdata()) != list(s.getchannel('A').getdata()):
            bad.append(src + ': soft mask differs')
    elif s.mode in ('I;16', 'I;16B', 'I'):
        # pdfimages writes 16-bit samples as 8-bit: their high bytes.
        if list(img.getdata()) != [v >> 8 for v in s.getdata()]:
            bad.append(src + ': 16-bit grey differs')
    else:
        mode = 'L' if s.mode in ('1', 'L') else 'RGB'
        if list(img.convert(mode).getdata()) != list(s.convert(mode).getdata()):
            a, b = list(img.convert(mode).getdata()), list(s.convert(mode).getdata())
            k = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), None)
            bad.append('%s: pixels differ at %s: %s vs %s' % (src, k, a[k:k+4] if k is not None else len(a), b[k:k+4] if k is not None else len(b)))
        if 'smask' in got:
            bad.append(src + ': unexpected soft mask')
print('\n'.join(bad))
sys.exit(1 if bad else 0)
)PY";
    const auto verdict = korvane::test::run_python(judge, {dir.path().string()});
    EXPECT_EQ(verdict.exit_code, 0) << verdict.out << verdict.err << list.out;
}

}  // namespace
}  // namespace korvane::rasterimage
