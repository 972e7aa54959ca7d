// The source file's digest, taken in chunks through one reused buffer,
// against sha256sum.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "recovery/file_digest.hpp"
#include "support/test_support.hpp"

// Allocation probe: while `probing` is on, the largest single request made of
// operator new (which operator new[] and the standard containers go through)
// is kept. The file digest's read buffer is the only allocation it makes that
// grows with the file.
namespace {
std::atomic<bool> probing{false};
std::atomic<std::size_t> largest_allocation{0};
}  // namespace

void* operator new(std::size_t len) {
    if (probing.load(std::memory_order_relaxed)) {
        std::size_t seen = largest_allocation.load(std::memory_order_relaxed);
        while (len > seen && !largest_allocation.compare_exchange_weak(seen, len, std::memory_order_relaxed)) {
        }
    }
    if (void* p = std::malloc(len == 0 ? 1 : len)) return p;
    throw std::bad_alloc();
}
// Out of line, so the compiler does not see free() meet a new-expression.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The largest allocation made while `f` runs.
template <typename F>
std::size_t largest_allocation_during(F&& f) {
    largest_allocation = 0;
    probing = true;
    f();
    probing = false;
    return largest_allocation;
}

std::vector<std::uint8_t> pseudo_random_bytes(std::size_t len) {
    std::vector<std::uint8_t> data(len);
    std::uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

TEST(FileDigest, ChunkedFileDigestMatchesSha256sum) {
    test::TempDir dir;
    EXPECT_EQ(file_digest::digest_file((dir / "missing").string()), std::nullopt);
    EXPECT_EQ(file_digest::digest_file(dir.path().string()), std::nullopt) << "a folder has no digest";

    constexpr std::size_t min_len = file_digest::FileDigester::digest_min_chunk_len;
    constexpr std::size_t max_len = file_digest::FileDigester::digest_max_chunk_len;
    struct Case {
        const char* name;
        std::size_t file_len;
        std::size_t buffer_len;  // what the read buffer may hold at most
    };
    const Case cases[] = {
        {"empty", 0, min_len},
        {"one byte", 1, min_len},
        {"one below the smallest buffer", min_len - 1, min_len},
        {"one above the smallest buffer", min_len + 1, min_len + 1},
        {"a small document", 281'088, 281'088},
        {"the largest buffer exactly", max_len, max_len},
        {"one above the largest buffer", max_len + 1, max_len},
        {"several buffers and a tail", 3 * max_len + 77, max_len},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::to_string(c.file_len) + ".pub");
        test::write_file(path, pseudo_random_bytes(c.file_len));
        const std::string expected = test::sha256sum_of(path);

        // Both passes share the buffer: it is sized to the file by the first
        // and the second allocates nothing of that size again.
        file_digest::FileDigester digester;
        std::optional<std::string> first, second;
        const std::size_t first_largest = largest_allocation_during([&] { first = digester.digest_file(path.string()); });
        EXPECT_EQ(first, expected);
        EXPECT_LE(first_largest, c.buffer_len) << "the read buffer is no larger than the file needs";
        EXPECT_LE(digester.buffer_len(), c.buffer_len);
        const std::size_t second_largest = largest_allocation_during([&] { second = digester.digest_file(path.string()); });
        EXPECT_EQ(second, expected);
        EXPECT_LT(second_largest, min_len) << "the second pass reuses the buffer";
    }
}

// A file that grows between the passes is still read to its end: the buffer
// grows with it, and a file longer than the buffer takes several reads.
TEST(FileDigest, FileDigestFollowsAFileThatChangesBetweenPasses) {
    test::TempDir dir;
    const fs::path path = dir / "growing.pub";
    file_digest::FileDigester digester;
    test::write_file(path, pseudo_random_bytes(10));
    EXPECT_EQ(digester.digest_file(path.string()), test::sha256sum_of(path));
    test::write_file(path, pseudo_random_bytes(100'000));
    EXPECT_EQ(digester.digest_file(path.string()), test::sha256sum_of(path));
    EXPECT_EQ(digester.buffer_len(), 100'000u);
    test::write_file(path, pseudo_random_bytes(5));
    EXPECT_EQ(digester.digest_file(path.string()), test::sha256sum_of(path));
    EXPECT_EQ(digester.buffer_len(), 100'000u) << "a shorter file reuses the buffer it has";
}

}  // namespace
}  // namespace korvane
