// SHA-256 against the FIPS 180-4 examples, Python's hashlib and sha256sum;
// every block-function kernel the processor runs against the portable one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/sha256.hpp"
#include "support/test_support.hpp"

namespace korvane {
namespace {

using sha256::detail::Kernel;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string digest_of(std::string_view text) { return sha256::hex_digest(bytes_of(text)); }

// Seeded xorshift bytes: the same on every run.
std::vector<std::uint8_t> seeded_bytes(std::size_t len, std::uint64_t seed) {
    std::vector<std::uint8_t> data(len);
    std::uint64_t x = seed;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x >> 32);
    }
    return data;
}

// The kernels other than the portable one; empty on a processor that has
// none, where the comparisons below have nothing to compare.
std::vector<Kernel> accelerated_kernels() {
    std::vector<Kernel> kernels = sha256::detail::supported_kernels();
    kernels.erase(std::remove(kernels.begin(), kernels.end(), Kernel::portable), kernels.end());
    return kernels;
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
        for (const Kernel kernel : sha256::detail::supported_kernels()) {
            SCOPED_TRACE(sha256::detail::kernel_name(kernel));
            EXPECT_EQ(sha256::detail::hex_digest_with(kernel, bytes_of(c.input)), c.expected);
        }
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

// The kernels the processor is said to run are the ones the kernel reports
// in /proc/cpuinfo: a detection that missed the SHA extensions would leave
// them untested here and unused in every run.
TEST(Sha256, SupportedKernelsFollowTheProcessorsFlags) {
    const std::vector<Kernel> kernels = sha256::detail::supported_kernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_EQ(kernels.front(), Kernel::portable);
#if defined(__x86_64__) && defined(__linux__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::vector<std::string> flags;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string word; words >> word;) flags.push_back(word);
        break;
    }
    if (flags.empty()) GTEST_SKIP() << "/proc/cpuinfo lists no flags";
    const auto has = [&](const char* flag) { return std::find(flags.begin(), flags.end(), flag) != flags.end(); };
    std::vector<Kernel> expected{Kernel::portable};
    if (has("bmi2")) expected.push_back(Kernel::bmi2);
    if (has("sha_ni") && has("ssse3") && has("sse4_1")) expected.push_back(Kernel::sha_ni);
    EXPECT_EQ(kernels, expected);
#else
    EXPECT_EQ(kernels, std::vector<Kernel>{Kernel::portable});
#endif
}

// Each accelerated kernel against the portable one: every length up to 1100
// bytes (seventeen blocks and every padding case on the way), the padding
// boundaries again after many blocks, and a few MiB of seeded bytes, which
// sha256sum judges as well.
TEST(Sha256, EveryKernelMatchesThePortableOne) {
    const std::vector<std::uint8_t> data = seeded_bytes(3 * 1024 * 1024 + 77, 0x9E3779B97F4A7C15ull);

    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
    for (const std::size_t blocks : {17u, 100u, 1000u, 16384u}) {
        for (const std::size_t rest : {0u, 1u, 54u, 55u, 56u, 57u, 62u, 63u}) lengths.push_back(blocks * 64 + rest);
        lengths.push_back(blocks * 64 - 1);
    }
    lengths.push_back(data.size());

    std::vector<std::string> portable;
    for (const std::size_t n : lengths) {
        portable.push_back(sha256::detail::hex_digest_with(Kernel::portable, std::span(data.data(), n)));
    }
    test::TempDir dir;
    test::write_file(dir / "seeded", data);
    EXPECT_EQ(portable.back(), test::sha256sum_of(dir / "seeded"));

    for (const Kernel kernel : accelerated_kernels()) {
        SCOPED_TRACE(sha256::detail::kernel_name(kernel));
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            SCOPED_TRACE(lengths[i]);
            ASSERT_EQ(sha256::detail::hex_digest_with(kernel, std::span(data.data(), lengths[i])), portable[i]);
        }
    }
}

// Sha256::update fed uneven pieces through each kernel: pieces that leave a
// partial block behind, fill it exactly, or bring several whole blocks at
// once, starting at odd offsets of the caller's buffer.
TEST(Sha256, EveryKernelTakesTheMessageInPieces) {
    const std::vector<std::uint8_t> data = seeded_bytes(200'000, 7);
    const std::string expected = sha256::detail::hex_digest_with(Kernel::portable, data);
    const std::size_t piece_lens[] = {1, 3, 63, 64, 65, 127, 128, 129, 1000, 4096, 4097, 65'535, 7};
    for (const Kernel kernel : sha256::detail::supported_kernels()) {
        SCOPED_TRACE(sha256::detail::kernel_name(kernel));
        sha256::Sha256 hasher(kernel);
        std::size_t pos = 0;
        for (std::size_t i = 0; pos < data.size(); ++i) {
            const std::size_t take = std::min(piece_lens[i % std::size(piece_lens)], data.size() - pos);
            hasher.update(std::span(data.data() + pos, take));
            pos += take;
        }
        EXPECT_EQ(sha256::to_hex(hasher.finish()), expected);
    }
}

}  // namespace
}  // namespace korvane
