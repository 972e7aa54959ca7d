/*
 * Tests the CRC-32 helper and the ZIP writer. CRC results are compared with zlib's crc32 on fixed
 * and pseudo-random inputs, and a CRC split across two calls is checked against the CRC of the
 * whole input. The byte layout of a one-entry stored archive is then checked field by field. A
 * three-entry archive is written to a temporary directory and read back by Python's zipfile
 * module. Last, a writer built with a small field limit exercises each size error, checking that a
 * refused add leaves the entry list as it was.
 */
#include "formats/zip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "codec/crc32.hpp"
#include "common/byte_reader.hpp"
#include "support/test_support.hpp"

namespace {

using korvane::zip::ZipError;
using korvane::zip::ZipWriter;
namespace test = korvane::test;

// The span points into s's own storage and copies nothing, so s must outlive it; every caller here
// passes a string literal.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Crc32, MatchesZlib) {
    std::vector<std::uint8_t> pseudo_random(100000);
    std::uint32_t state = 12345;
    for (auto& b : pseudo_random) {
        // This is a linear congruential step. The top byte is kept because the low bits of such a
        // generator repeat with short periods.
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    const std::vector<std::vector<std::uint8_t>> inputs = {
        {}, {0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, pseudo_random};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        const auto expected =
            static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), input.data(), static_cast<uInt>(input.size())));
        EXPECT_EQ(korvane::crc32::compute(input), expected);
    }
    EXPECT_EQ(korvane::crc32::compute(bytes_of("123456789")), 0xCBF43926u);  // the standard check value
    EXPECT_EQ(korvane::crc32::compute({}), 0u);
    // Continuing a CRC over a split input gives the CRC of the whole.
    const std::span<const std::uint8_t> all(pseudo_random);
    // Feeding the CRC of the first 777 bytes into update as the running value must give the same
    // result as one pass over all the bytes.
    EXPECT_EQ(korvane::crc32::update(korvane::crc32::compute(all.first(777)), all.subspan(777)),
              korvane::crc32::compute(all));
}

TEST(ZipWriter, LayoutOfOneEntry) {
    ZipWriter zip;
    ASSERT_TRUE(zip.add("a.txt", bytes_of("hello")).ok());
    auto finished = zip.finish();
    ASSERT_TRUE(finished.ok());
    const std::vector<std::uint8_t>& z = finished.value();
    const korvane::Bytes b(z);
    const std::uint32_t crc = korvane::crc32::compute(bytes_of("hello"));

    // Local header: 30 bytes, the name, the data.
    EXPECT_EQ(korvane::read_u32_le(b, 0), 0x04034b50u);
    EXPECT_EQ(korvane::read_u16_le(b, 4), 20);      // version needed
    EXPECT_EQ(korvane::read_u16_le(b, 6), 0);       // flags
    EXPECT_EQ(korvane::read_u16_le(b, 8), 0);       // stored
    EXPECT_EQ(korvane::read_u16_le(b, 10), 0);      // 00:00:00
    // DOS date ((1980-1980) << 9) | (1 << 5) | 1 = 0x21.
    EXPECT_EQ(korvane::read_u16_le(b, 12), 0x21);   // 1 January 1980
    EXPECT_EQ(korvane::read_u32_le(b, 14), crc);
    // Both sizes are 5 because the data is stored uncompressed.
    EXPECT_EQ(korvane::read_u32_le(b, 18), 5u);
    EXPECT_EQ(korvane::read_u32_le(b, 22), 5u);
    EXPECT_EQ(korvane::read_u16_le(b, 26), 5);
    EXPECT_EQ(korvane::read_u16_le(b, 28), 0);
    // 30-byte header + 5-byte name + 5 data bytes = 40, which is where the central record starts.
    EXPECT_EQ(std::string(z.begin() + 30, z.begin() + 40), "a.txthello");

    // Central record at 40: 46 bytes and the name.
    EXPECT_EQ(korvane::read_u32_le(b, 40), 0x02014b50u);
    EXPECT_EQ(korvane::read_u16_le(b, 44), 20);  // made by
    EXPECT_EQ(korvane::read_u16_le(b, 46), 20);  // needed
    EXPECT_EQ(korvane::read_u16_le(b, 54), 0x21);
    EXPECT_EQ(korvane::read_u32_le(b, 56), crc);
    EXPECT_EQ(korvane::read_u32_le(b, 60), 5u);
    EXPECT_EQ(korvane::read_u32_le(b, 64), 5u);
    EXPECT_EQ(korvane::read_u16_le(b, 68), 5);
    // This is byte 40 + 42; the single local header sits at offset 0.
    EXPECT_EQ(korvane::read_u32_le(b, 82), 0u);  // local header offset
    EXPECT_EQ(std::string(z.begin() + 86, z.begin() + 91), "a.txt");

    // End record: 22 bytes.
    ASSERT_EQ(z.size(), 91u + 22u);
    EXPECT_EQ(korvane::read_u32_le(b, 91), 0x06054b50u);
    EXPECT_EQ(korvane::read_u16_le(b, 99), 1);
    EXPECT_EQ(korvane::read_u16_le(b, 101), 1);
    // The directory size is 46 + 5 name bytes = 51.
    EXPECT_EQ(korvane::read_u32_le(b, 103), 51u);  // directory size
    EXPECT_EQ(korvane::read_u32_le(b, 107), 40u);  // directory offset
    EXPECT_EQ(korvane::read_u16_le(b, 111), 0);
}

TEST(ZipWriter, PythonZipfileReadsTheArchive) {
    // The 70000 bytes need more than 16 bits to hold the entry's size.
    std::vector<std::uint8_t> big(70000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    ZipWriter zip;
    ASSERT_TRUE(zip.add("empty", {}).ok());
    ASSERT_TRUE(zip.add("dir/nested/file.bin", big).ok());
    ASSERT_TRUE(zip.add("[brackets].xml", bytes_of("<x/>")).ok());
    ASSERT_EQ(zip.entries().size(), 3u);
    // The first entry has no data, so the second starts after 30 header bytes plus the 5-byte name
    // "empty".
    EXPECT_EQ(zip.entries()[1].offset, 30u + 5u);
    // From 35, add a 30-byte header, the 19-byte name "dir/nested/file.bin" and 70000 data bytes.
    EXPECT_EQ(zip.entries()[2].offset, 35u + 30u + 19u + 70000u);
    auto finished = zip.finish();
    ASSERT_TRUE(finished.ok());
    test::TempDir dir;
    test::write_file(dir / "a.zip", finished.value());
    test::write_file(dir / "big.bin", big);

    const test::CommandResult r = test::run_python(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist():\n"
        "    print(i.filename, i.file_size, i.compress_type, i.date_time)\n"
        "assert z.read('empty') == b''\n"
        "assert z.read('dir/nested/file.bin') == open(sys.argv[2], 'rb').read()\n"
        "assert z.read('[brackets].xml') == b'<x/>'\n",
        {(dir / "a.zip").string(), (dir / "big.bin").string()});
    // A failing assert in the script gives a nonzero exit, and stderr is shown.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Compress type 0 means stored. The date 1980-01-01 matches the DOS date 0x21 the writer
    // stores.
    EXPECT_EQ(r.out,
              "empty 0 0 (1980, 1, 1, 0, 0, 0)\n"
              "dir/nested/file.bin 70000 0 (1980, 1, 1, 0, 0, 0)\n"
              "[brackets].xml 4 0 (1980, 1, 1, 0, 0, 0)\n");
}

TEST(ZipWriter, RefusesWhatTheFieldsCannotHold) {
    // A writer whose 32-bit fields end at 100 stands for one whose fields end
    // at 4 GiB.
    const std::vector<std::uint8_t> data(60, 'x');
    {
        SCOPED_TRACE("entry larger than the size field");
        ZipWriter zip(100);
        const std::vector<std::uint8_t> too_big(101, 'x');
        auto added = zip.add("big", too_big);
        ASSERT_FALSE(added.ok());
        EXPECT_EQ(added.error(), ZipError::EntryTooLarge);
        EXPECT_TRUE(zip.entries().empty());
        // The limit is inclusive, so an entry of exactly 100 bytes is accepted.
        EXPECT_TRUE(zip.add("exact", std::span(too_big).first(100)).ok());
    }
    {
        SCOPED_TRACE("local header offset past the offset field");
        ZipWriter zip(100);
        // 30 + 3-byte name + 60 data bytes = 93.
        ASSERT_TRUE(zip.add("one", data).ok());  // 93 bytes
        ASSERT_TRUE(zip.add("two", {}).ok());    // starts at 93, ends at 126
        // "three" would start at 126, past the offset limit of 100.
        auto added = zip.add("three", {});
        ASSERT_FALSE(added.ok());
        EXPECT_EQ(added.error(), ZipError::ArchiveTooLarge);
        EXPECT_EQ(zip.entries().size(), 2u);
        auto finished = zip.finish();  // the central directory would start at 126
        ASSERT_FALSE(finished.ok());
        EXPECT_EQ(finished.error(), ZipError::ArchiveTooLarge);
    }
    {
        SCOPED_TRACE("name longer than 65,535 bytes");
        ZipWriter zip;
        // The name-length field is 16 bits, so 65535 is the longest name accepted.
        auto added = zip.add(std::string(65536, 'n'), {});
        ASSERT_FALSE(added.ok());
        EXPECT_EQ(added.error(), ZipError::NameTooLong);
        EXPECT_TRUE(zip.add(std::string(65535, 'n'), {}).ok());
    }
    {
        SCOPED_TRACE("more than 65,535 entries");
        ZipWriter zip;
        // 65535 entries fill the 16-bit entry count.
        for (int i = 0; i < 65535; ++i) ASSERT_TRUE(zip.add("e", {}).ok());
        auto added = zip.add("e", {});
        ASSERT_FALSE(added.ok());
        EXPECT_EQ(added.error(), ZipError::TooManyEntries);
        auto finished = zip.finish();
        ASSERT_TRUE(finished.ok());
        const korvane::Bytes b(finished.value());
        // The 22-byte end record holds the total entry count at its byte 10, which is 12 bytes
        // before the end of the file (113 - 12 = 101 in the one-entry layout above).
        EXPECT_EQ(korvane::read_u16_le(b, b.size() - 12), 65535);
    }
    EXPECT_EQ(korvane::zip::error_text(ZipError::ArchiveTooLarge),
              "the ZIP archive would pass the 4 GiB a ZIP without ZIP64 records can address");
}

}  // namespace
