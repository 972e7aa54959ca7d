// The DEFLATE compressor, judged by real zlib: every stream it makes must
// decompress with zlib to the input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/deflate.hpp"

namespace korvane::deflate {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// zlib's verdict: the decompressed bytes, or nullopt when zlib refuses the
// stream or it holds more than `expected_size` bytes.
std::optional<ByteVec> zlib_uncompress(const ByteVec& stream, std::size_t expected_size) {
    ByteVec out(expected_size + 1);
    uLongf out_len = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &out_len, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return std::nullopt;
    out.resize(out_len);
    return out;
}

ByteVec random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    ByteVec v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

ByteVec bytes_of(const std::string& s) { return ByteVec(s.begin(), s.end()); }

ByteVec text_bytes(std::size_t n) {
    const std::string words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "a ", "lazy ", "dog, ",
                                 "and ", "Publisher ", "frames ", "hold ", "text.\n"};
    std::mt19937 rng(7);
    ByteVec v;
    while (v.size() < n) {
        const auto& w = words[rng() % std::size(words)];
        v.insert(v.end(), w.begin(), w.end());
    }
    v.resize(n);
    return v;
}

// Rows of a smooth picture with noise, each led by a PNG row-filter byte and
// filtered with the "up" predictor, as a PNG's image data looks.
ByteVec filtered_plane(std::size_t width, std::size_t height, std::size_t channels) {
    std::mt19937 rng(11);
    const std::size_t stride = width * channels;
    ByteVec pixels(stride * height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < stride; ++x)
            pixels[y * stride + x] = static_cast<std::uint8_t>((x / channels) * 3 + y * 2 + (x % channels) * 40 + rng() % 5);
    ByteVec out;
    for (std::size_t y = 0; y < height; ++y) {
        out.push_back(2);
        for (std::size_t x = 0; x < stride; ++x) {
            const std::uint8_t up = y == 0 ? 0 : pixels[(y - 1) * stride + x];
            out.push_back(static_cast<std::uint8_t>(pixels[y * stride + x] - up));
        }
    }
    return out;
}

std::size_t stored_size(std::size_t n) { return 6 + 5 * ((n + 65534) / 65535) + n; }

TEST(DeflateZlib, EveryOutputDecompressesWithZlibToTheInput) {
    struct Case {
        std::string name;
        ByteVec input;
        bool compressible;
    };
    std::vector<Case> cases{
        {"empty", {}, false},
        {"one byte", {0x41}, false},
        {"two bytes", {0x41, 0x41}, false},
        {"zeros 3", ByteVec(3, 0), false},
        {"zeros 100", ByteVec(100, 0), true},
        {"zeros 1 MiB", ByteVec(1 << 20, 0), true},
        {"text 10 KiB", text_bytes(10000), true},
        {"text 100 KiB", text_bytes(100000), true},
        {"random 1000", random_bytes(1000, 1), false},
        {"random 65534", random_bytes(65534, 2), false},
        {"random 65535", random_bytes(65535, 3), false},
        {"random 65536", random_bytes(65536, 4), false},
        {"random 131070", random_bytes(131070, 5), false},
        {"random 131071", random_bytes(131071, 6), false},
        {"grey plane", filtered_plane(300, 200, 1), true},
        {"rgb plane", filtered_plane(320, 240, 3), true},
    };
    // Around the 16,384-token block size: random letters from a 16-letter
    // alphabet make mostly literals, about one token per byte.
    for (std::size_t n : {16383u, 16384u, 16385u, 32768u, 32769u}) {
        std::mt19937 rng(static_cast<std::uint32_t>(n));
        ByteVec v(n);
        for (auto& b : v) b = static_cast<std::uint8_t>('a' + rng() % 16);
        cases.push_back({"16 symbols " + std::to_string(n), std::move(v), true});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVec out = deflate_zlib(c.input);
        ASSERT_GE(out.size(), 6u);
        EXPECT_EQ(out[0], 0x78);
        EXPECT_EQ(out[1], 0x01);
        const auto back = zlib_uncompress(out, c.input.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == c.input);
        if (c.compressible)
            EXPECT_LT(out.size(), stored_size(c.input.size()));
        else
            EXPECT_EQ(out.size(), std::max<std::size_t>(stored_size(c.input.size()), 11));
    }
}

TEST(DeflateZlib, StoredFormHasExactBytes) {
    EXPECT_EQ(deflate_zlib({}), (ByteVec{0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}));
    // One byte: one final stored block, then Adler-32 of "A" (a = 66, b = 66).
    EXPECT_EQ(deflate_zlib(ByteVec{0x41}),
              (ByteVec{0x78, 0x01, 0x01, 0x01, 0x00, 0xFE, 0xFF, 0x41, 0x00, 0x42, 0x00, 0x42}));

    const ByteVec r65535 = random_bytes(65535, 21);
    const ByteVec out65535 = deflate_zlib(r65535);
    ASSERT_EQ(out65535.size(), 65546u);
    EXPECT_EQ((ByteVec(out65535.begin(), out65535.begin() + 7)), (ByteVec{0x78, 0x01, 0x01, 0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_TRUE(std::equal(r65535.begin(), r65535.end(), out65535.begin() + 7));

    const ByteVec r65536 = random_bytes(65536, 22);
    const ByteVec out65536 = deflate_zlib(r65536);
    ASSERT_EQ(out65536.size(), 65552u);
    EXPECT_EQ((ByteVec(out65536.begin(), out65536.begin() + 7)), (ByteVec{0x78, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00}));
    const std::size_t second = 7 + 65535;
    EXPECT_EQ((ByteVec(out65536.begin() + second, out65536.begin() + second + 6)),
              (ByteVec{0x01, 0x01, 0x00, 0xFE, 0xFF, r65536.back()}));
    const uLong adler = adler32(adler32(0, nullptr, 0), r65536.data(), static_cast<uInt>(r65536.size()));
    EXPECT_EQ((ByteVec(out65536.end() - 4, out65536.end())),
              (ByteVec{static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                       static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)}));
}

// A caller keeps what it gets (the PDF holds every picture plane until it is
// written), so a stream must not hold the input-sized room it was built in:
// a plane of one colour compresses a thousandfold.
TEST(DeflateZlib, StreamHoldsNoRoomBeyondItsBytes) {
    struct Case {
        const char* name;
        ByteVec input;
    };
    const Case cases[] = {
        {"zeros 1 MiB", ByteVec(1 << 20, 0)},
        {"alpha plane of one value", ByteVec(180 * 181, 0x80)},
        {"text 100 KiB", text_bytes(100000)},
        {"rgb plane", filtered_plane(320, 240, 3)},
        {"random 65536, stored", random_bytes(65536, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVec out = deflate_zlib(c.input);
        const ByteVec compressed = detail::compressed_zlib(c.input);
        // The stored form is reserved to within 16 bytes of its length.
        EXPECT_LE(out.capacity(), out.size() + 16);
        EXPECT_EQ(compressed.capacity(), compressed.size());
        EXPECT_EQ(zlib_uncompress(out, c.input.size()), c.input);
    }
}

// Walks the blocks of a DEFLATE stream with zlib's Z_BLOCK mode and returns,
// for each block, whether it was marked final.
std::vector<bool> block_final_flags(const ByteVec& stream, std::size_t expected_size) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    ByteVec out(expected_size + 1);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::vector<bool> flags;
    for (;;) {
        const int rc = ::inflate(&z, Z_BLOCK);
        if (rc == Z_STREAM_END) break;
        EXPECT_EQ(rc, Z_OK);
        if (rc != Z_OK) break;
        // Bit 128: stopped at a block boundary (also once just after the
        // zlib header); bit 64: the block just ended was marked final.
        if ((z.data_type & 128) && z.total_in > 2) flags.push_back((z.data_type & 64) != 0);
    }
    inflateEnd(&z);
    return flags;
}

TEST(DeflateZlib, OnlyTheLastOfSeveralBlocksIsFinal) {
    // Between 2 and 3 times 16,384 tokens: three blocks, the last one final.
    std::mt19937 rng(5);
    ByteVec v(110000);
    for (auto& b : v) b = static_cast<std::uint8_t>('a' + rng() % 16);
    const auto tokens = detail::parse_tokens(v);
    ASSERT_GT(tokens.size(), 2u * 16384u);
    ASSERT_LE(tokens.size(), 3u * 16384u);
    const ByteVec out = deflate_zlib(v);
    ASSERT_LT(out.size(), stored_size(v.size()));
    EXPECT_EQ(block_final_flags(out, v.size()), (std::vector<bool>{false, false, true}));
}

// A string over 16 letters in which every three-letter sequence occurs once
// (a de Bruijn sequence): no match anywhere, yet compressible to 4 bits a byte.
ByteVec de_bruijn_16_3() {
    const int k = 16, n = 3;
    std::vector<int> a(static_cast<std::size_t>(k * n), 0);
    ByteVec seq;
    auto db = [&](auto&& self, int t, int p) -> void {
        if (t > n) {
            if (n % p == 0)
                for (int j = 1; j <= p; ++j) seq.push_back(static_cast<std::uint8_t>('a' + a[static_cast<std::size_t>(j)]));
            return;
        }
        a[static_cast<std::size_t>(t)] = a[static_cast<std::size_t>(t - p)];
        self(self, t + 1, p);
        for (int j = a[static_cast<std::size_t>(t - p)] + 1; j < k; ++j) {
            a[static_cast<std::size_t>(t)] = j;
            self(self, t + 1, t);
        }
    };
    db(db, 1, 1);
    return seq;
}

TEST(DeflateZlib, BlockWithoutMatchesSendsTwoDistanceCodes) {
    const ByteVec v = de_bruijn_16_3();
    ASSERT_EQ(v.size(), 4096u);
    for (const auto& t : detail::parse_tokens(v)) ASSERT_TRUE(t.is_literal());
    const ByteVec out = deflate_zlib(v);
    ASSERT_LT(out.size(), stored_size(v.size()));
    // Bits after the zlib header: BFINAL (1), BTYPE (2), HLIT - 257 (5), HDIST - 1 (5).
    const std::uint32_t bits = out[2] | (out[3] << 8u);
    EXPECT_EQ(bits & 1u, 1u);
    EXPECT_EQ((bits >> 1) & 3u, 2u);
    EXPECT_EQ((bits >> 8) & 31u, 1u);  // HDIST = 2
    EXPECT_EQ(zlib_uncompress(out, v.size()), v);
}

TEST(DeflateParse, EqualBytesBecomeOneLiteralThenDistanceOneMatches) {
    const ByteVec v(1000, 0x5A);
    const auto tokens = detail::parse_tokens(v);
    const std::vector<detail::Token> expected{{0x5A, 0}, {258, 1}, {258, 1}, {258, 1}, {225, 1}};
    EXPECT_EQ(tokens, expected);
    EXPECT_LT(deflate_zlib(v).size(), stored_size(v.size()));
}

TEST(DeflateParse, LookAheadTakesOnlyAStrictlyLongerMatch) {
    struct Case {
        std::string name;
        std::string input;
        std::vector<detail::Token> expected_tail;
    };
    const std::vector<Case> cases{
        // At 9, "abc" matches 3 bytes back at 0; at 10, "bcde" matches 4 at 4.
        {"longer one step on", "abc1bcde2abcde", {{'a', 0}, {4, 6}}},
        // At 8, "abc" matches 3; at 9, "bcd" also only 3: the first match stays.
        {"equal one step on", "abc1bcd2abcdQ", {{3, 8}, {'d', 0}, {'Q', 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVec v(c.input.begin(), c.input.end());
        const auto tokens = detail::parse_tokens(v);
        ASSERT_GE(tokens.size(), c.expected_tail.size());
        const std::size_t head = tokens.size() - c.expected_tail.size();
        EXPECT_EQ(std::vector<detail::Token>(tokens.begin() + static_cast<std::ptrdiff_t>(head), tokens.end()),
                  c.expected_tail);
        for (std::size_t i = 0; i < head; ++i) EXPECT_TRUE(tokens[i].is_literal());
        // Every byte before the tail is a literal of itself.
        std::size_t covered = head;
        for (const auto& t : c.expected_tail) covered += t.is_literal() ? 1 : t.length_or_literal;
        EXPECT_EQ(covered, v.size());
    }
}

TEST(DeflateParse, MatchesNeverReachPastTheWindow) {
    // A block repeated 40,000 bytes later is out of reach (32,768 at most).
    const ByteVec part = random_bytes(1000, 31);
    ByteVec v = part;
    const ByteVec gap = random_bytes(39000, 32);
    v.insert(v.end(), gap.begin(), gap.end());
    v.insert(v.end(), part.begin(), part.end());
    for (const auto& t : detail::parse_tokens(v)) {
        if (!t.is_literal()) {
            EXPECT_GE(t.distance, 1);
            EXPECT_LE(t.distance, 32768);
        }
    }
    EXPECT_EQ(zlib_uncompress(deflate_zlib(v), v.size()), v);
}

// The parse exactly as the format's reference description gives it, written
// plainly: a `prev` entry for every position, every candidate visited. The
// compressor's parse skips work but must make the very same tokens.
std::vector<detail::Token> reference_parse(const ByteVec& d) {
    const std::size_t n = d.size();
    std::vector<std::int32_t> head(32768, -1), prev(n, -1);
    auto hash = [&](std::size_t i) { return ((d[i] & 0x1Fu) << 10) ^ (unsigned{d[i + 1]} << 5) ^ d[i + 2]; };
    auto enter = [&](std::size_t i) {
        prev[i] = head[hash(i)];
        head[hash(i)] = static_cast<std::int32_t>(i);
    };
    struct M {
        std::size_t len, dist;
    };
    auto longest_match = [&](std::size_t pos, std::size_t min_length) -> std::optional<M> {
        if (pos + 3 > n || n - pos <= min_length) return std::nullopt;
        const std::size_t longest = std::min<std::size_t>(n - pos, 258);
        std::size_t best = std::max<std::size_t>(min_length, 2), dist = 0;
        if (best >= longest) return std::nullopt;
        std::int32_t c = head[hash(pos)];
        for (int examined = 0; c != -1 && examined < 160; ++examined, c = prev[static_cast<std::size_t>(c)]) {
            const auto cu = static_cast<std::size_t>(c);
            if (pos >= 32768 && cu < pos - 32768) break;
            if (d[cu + best] != d[pos + best]) continue;
            std::size_t len = 0;
            while (len < longest && d[cu + len] == d[pos + len]) ++len;
            if (len > best) {
                best = len;
                dist = pos - cu;
                if (len >= longest) break;
            }
        }
        if (dist == 0) return std::nullopt;
        return M{best, dist};
    };
    std::vector<detail::Token> out;
    std::size_t i = 0;
    while (i < n) {
        if (i + 3 > n) {
            out.push_back({d[i], 0});
            ++i;
            continue;
        }
        auto m = longest_match(i, 0);
        enter(i);
        if (!m) {
            out.push_back({d[i], 0});
            ++i;
            continue;
        }
        if (m->len <= 257 && i + 4 <= n) {
            if (auto next = longest_match(i + 1, m->len)) {
                out.push_back({d[i], 0});
                ++i;
                enter(i);
                m = next;
            }
        }
        out.push_back({static_cast<std::uint16_t>(m->len), static_cast<std::uint16_t>(m->dist)});
        for (std::size_t j = i + 1; j < std::min(i + m->len, n - 2); ++j) enter(j);
        i += m->len;
    }
    return out;
}

// Sparse bytes on zeros with repeated rows, as filtered screenshots look.
ByteVec sparse_rows(std::size_t row, std::size_t rows, std::uint32_t seed) {
    std::mt19937 rng(seed);
    ByteVec v(row * rows, 0);
    for (std::size_t y = 0; y < rows; ++y) {
        if (y > 0 && rng() % 3 == 0) {
            std::copy(v.begin() + static_cast<std::ptrdiff_t>((y - 1) * row), v.begin() + static_cast<std::ptrdiff_t>(y * row),
                      v.begin() + static_cast<std::ptrdiff_t>(y * row));
            continue;
        }
        for (std::size_t k = 0; k < row / 16; ++k) v[y * row + rng() % row] = static_cast<std::uint8_t>(1 + rng() % 4);
    }
    return v;
}

TEST(DeflateParse, MakesTheSameTokensAsThePlainSearch) {
    struct Case {
        std::string name;
        ByteVec input;
    };
    ByteVec prefixes;  // one 8-byte prefix with many different endings
    {
        std::mt19937 rng(9);
        while (prefixes.size() < 80000) {
            const std::string p = "prefix!!";
            prefixes.insert(prefixes.end(), p.begin(), p.end());
            for (int k = 0; k < 1 + static_cast<int>(rng() % 6); ++k) prefixes.push_back(static_cast<std::uint8_t>('a' + rng() % 3));
        }
    }
    std::vector<Case> cases{
        {"text", text_bytes(100000)},
        {"sparse rows", sparse_rows(1200, 100, 1)},
        {"sparse rows, short", sparse_rows(300, 100, 2)},
        {"rgb plane", filtered_plane(200, 150, 3)},
        {"zeros", ByteVec(100000, 0)},
        {"shared 8-byte prefixes", prefixes},
        {"random", random_bytes(70000, 12)},
    };
    {
        // Hundreds of different 8-byte strings that share one bucket of the
        // parser's 8-byte hash, between two copies of the string they collide
        // with: the search must still find the right candidate.
        const auto bucket = [](std::uint64_t v) { return (v * 0x9E3779B97F4A7C15ull) >> 49; };
        const ByteVec target = bytes_of("ABCDEFGH");
        std::uint64_t tv = 0;
        std::memcpy(&tv, target.data(), 8);
        ByteVec v = target;
        v.push_back('x');
        std::mt19937_64 rng(17);
        for (int found = 0; found < 400;) {
            const std::uint64_t candidate = rng();
            if (candidate == tv || bucket(candidate) != bucket(tv)) continue;
            const auto* b = reinterpret_cast<const std::uint8_t*>(&candidate);
            v.insert(v.end(), b, b + 8);
            ++found;
        }
        for (int k = 0; k < 3; ++k) {
            v.insert(v.end(), target.begin(), target.end());
            v.push_back(static_cast<std::uint8_t>('x' + k));
        }
        cases.push_back({"colliding 8-byte strings", std::move(v)});
    }
    {
        std::mt19937 rng(13);
        ByteVec v(150000);
        for (auto& b : v) b = static_cast<std::uint8_t>(rng() % 2 ? 0 : rng() % 3);
        cases.push_back({"two-thirds zeros", std::move(v)});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ours = detail::parse_tokens(c.input);
        const auto expected = reference_parse(c.input);
        ASSERT_EQ(ours.size(), expected.size());
        const auto diff = std::mismatch(ours.begin(), ours.end(), expected.begin());
        EXPECT_TRUE(diff.first == ours.end()) << "first different token: " << (diff.first - ours.begin());
    }
}

// Kraft sum of code lengths, in units of 2^-15: exactly 2^15 for a complete code.
std::uint32_t kraft(const std::vector<std::uint8_t>& lengths) {
    std::uint32_t sum = 0;
    for (auto l : lengths)
        if (l != 0) sum += 1u << (15 - l);
    return sum;
}

TEST(CodeLengths, FollowTheTreeWithTiesBySymbolOrder) {
    struct Case {
        std::string name;
        std::vector<std::uint32_t> frequencies;
        unsigned max_length;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<Case> cases{
        {"four equal", {5, 5, 5, 5}, 15, {2, 2, 2, 2}},
        {"one one two", {1, 1, 2}, 15, {2, 2, 1}},
        {"none used", {0, 0, 0, 0}, 15, {1, 1, 0, 0}},
        {"one used", {0, 0, 9, 0}, 15, {1, 0, 1, 0}},
        {"one used first", {3, 0, 0}, 15, {1, 1, 0}},
        {"alphabet of one", {0}, 15, {1}},
        {"empty alphabet", {}, 15, {}},
        {"unused symbols stay zero", {0, 4, 0, 1, 1}, 15, {0, 1, 0, 2, 2}},
        // Fibonacci weights make a tree 9 deep; limited to 4 bits, halving
        // flattens it until it fits.
        {"halved until it fits", {1, 1, 2, 3, 5, 8, 13, 21, 34, 55}, 4, {4, 4, 4, 4, 4, 4, 4, 4, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lengths = detail::code_lengths(c.frequencies, c.max_length);
        EXPECT_EQ(lengths, c.expected);
    }
}

TEST(CodeLengths, AreCompleteAndWithinTheLimitForSkewedFrequencies) {
    std::vector<std::uint32_t> fib(30);
    fib[0] = fib[1] = 1;
    for (std::size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
    for (unsigned max_length : {5u, 7u, 15u}) {
        SCOPED_TRACE(max_length);
        const auto lengths = detail::code_lengths(fib, max_length);
        for (auto l : lengths) {
            EXPECT_GE(l, 1);
            EXPECT_LE(l, max_length);
        }
        EXPECT_EQ(kraft(lengths), 1u << 15);
    }
    // The code-length alphabet: 19 symbols, 7 bits.
    std::vector<std::uint32_t> cl(19);
    for (std::size_t i = 0; i < cl.size(); ++i) cl[i] = 1u << i;
    const auto lengths = detail::code_lengths(cl, 7);
    EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), 7);
    EXPECT_EQ(kraft(lengths), 1u << 15);
}

TEST(CanonicalCodes, MatchTheRfcExample) {
    // RFC 1951 section 3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4) for A-H.
    const std::vector<std::uint8_t> lengths{3, 3, 3, 3, 3, 2, 4, 4, 0};
    const std::vector<std::uint16_t> expected{0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111, 0};
    EXPECT_EQ(detail::canonical_codes(lengths), expected);
}

class DebugLines : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("KORVANE_DEFLATE_DEBUG"); }
    static std::string stderr_of(const ByteVec& input) {
        ::testing::internal::CaptureStderr();
        (void)deflate_zlib(input);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(DebugLines, SizeFallbackIsExplainedOnlyWhenTheVariableIsSet) {
    unsetenv("KORVANE_DEFLATE_DEBUG");
    EXPECT_EQ(stderr_of({0x41}), "");

    setenv("KORVANE_DEFLATE_DEBUG", "", 1);  // present but empty counts as set
    // One literal and the end of block, 1-bit codes each: 17 bits of block
    // header, 18 code-length lengths of 3 bits, 7 run-length items (three
    // of symbol 18 with 7 extra bits), 2 bits of data: 101 bits, 13 bytes,
    // plus the zlib header and the Adler-32.
    EXPECT_EQ(stderr_of({0x41}), "DEFLATE-DEBUG size-fallback raw=1 out=19\n");

    // Nothing for the empty input, nothing when the compressed form is kept.
    EXPECT_EQ(stderr_of({}), "");
    EXPECT_EQ(stderr_of(ByteVec(1000, 0)), "");
}

TEST(DebugLineText, FallbackLinesHaveTheirExactForm) {
    using inflate::InflateError;
    EXPECT_EQ(detail::size_fallback_line(1, 19), "DEFLATE-DEBUG size-fallback raw=1 out=19\n");
    EXPECT_EQ(detail::inflate_error_line(5000, 120, InflateError::output_too_large()),
              "DEFLATE-DEBUG inflate-err raw=5000 out=120 err=OutputTooLarge\n");
    EXPECT_EQ(detail::inflate_error_line(7, 9, InflateError::invalid(inflate::reason::adler_mismatch)),
              "DEFLATE-DEBUG inflate-err raw=7 out=9 err=Invalid(\"zlib Adler-32 checksum mismatch\")\n");
    const ByteVec input{1, 2, 3, 4};
    struct Case {
        ByteVec back;
        std::string line;
    };
    const std::vector<Case> cases{
        {{1, 2, 9, 4}, "DEFLATE-DEBUG mismatch raw=4 out=10 back=4 firstdiff=Some(2)\n"},
        {{1, 2, 3}, "DEFLATE-DEBUG mismatch raw=4 out=10 back=3 firstdiff=None\n"},
        {{1, 2, 3, 4, 5}, "DEFLATE-DEBUG mismatch raw=4 out=10 back=5 firstdiff=None\n"},
        {{0}, "DEFLATE-DEBUG mismatch raw=4 out=10 back=1 firstdiff=Some(0)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(detail::mismatch_line(input, 10, c.back), c.line);
    }
}

}  // namespace
}  // namespace korvane::deflate
