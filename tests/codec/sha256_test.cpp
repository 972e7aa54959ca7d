// SHA-256 against the FIPS 180-4 examples and Python's hashlib.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "codec/sha256.hpp"
#include "support/test_support.hpp"

namespace korvane {
namespace {

std::string digest_of(std::string_view text) {
    return sha256::hex_digest(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(Sha256, KnownVectors) {
    struct Case {
        const char* name;
        std::string input;
        const char* expected;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(digest_of(c.input), c.expected);
    }
}

// Every length from 0 to 300 bytes crosses each padding boundary (55, 56,
// 63, 64 bytes and their multiples); hashlib is the independent judge, and
// feeding the same bytes in uneven pieces must not change the digest.
TEST(Sha256, EveryLengthUpTo300MatchesHashlib) {
    const auto run = test::run_python(
        "import hashlib\n"
        "data = bytes((i * 7 + 3) & 0xff for i in range(300))\n"
        "for n in range(301): print(hashlib.sha256(data[:n]).hexdigest())\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xff);
    for (std::size_t n = 0; n <= 300; ++n) {
        SCOPED_TRACE(n);
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected));
        const std::span<const std::uint8_t> message(data.data(), n);
        const std::string got = sha256::hex_digest(message);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got.size(), 64u);
        EXPECT_EQ(got.find_first_not_of("0123456789abcdef"), std::string::npos);

        sha256::Sha256 pieces;
        std::size_t pos = 0;
        for (std::size_t step = 1; pos < n; step = step * 3 % 71 + 1) {
            const std::size_t take = std::min(step, n - pos);
            pieces.update(message.subspan(pos, take));
            pos += take;
        }
        EXPECT_EQ(sha256::to_hex(pieces.finish()), expected);
    }
}

}  // namespace
}  // namespace korvane
