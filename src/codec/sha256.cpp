#include "codec/sha256.hpp"

#include <algorithm>
#include <cstring>

namespace korvane::sha256 {
namespace {

// FIPS 180-4 section 4.2.2: the first 32 bits of the fractional parts of the
// cube roots of the first 64 primes.
constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Section 5.3.3: the first 32 bits of the fractional parts of the square
// roots of the first 8 primes.
constexpr std::array<std::uint32_t, 8> initial_hash = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

inline std::uint32_t rotr(std::uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load_be32(const std::uint8_t* p) noexcept {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Section 6.2.2 over `block_count` consecutive 64-byte blocks, fully
// unrolled. The message schedule is kept as a rolling window of 16 words, and
// the working variables rotate by renaming instead of moving: each round
// names them in the order that round sees them.
#define KORVANE_SHA_ROUND(a, b, c, d, e, f, g, h, i, wi)                                    \
    do {                                                                                  \
        const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +          \
                                 (g ^ (e & (f ^ g))) + round_constants[i] + (wi);         \
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) +              \
                                 ((a & b) | (c & (a | b)));                               \
        d += t1;                                                                          \
        h = t1 + t2;                                                                      \
    } while (0)

#define KORVANE_SHA_SIGMA0(x) (rotr(x, 7) ^ rotr(x, 18) ^ ((x) >> 3))
#define KORVANE_SHA_SIGMA1(x) (rotr(x, 17) ^ rotr(x, 19) ^ ((x) >> 10))
#define KORVANE_SHA_SCHEDULE(i)                                                             \
    (w[(i) & 15] += KORVANE_SHA_SIGMA1(w[((i) - 2) & 15]) + w[((i) - 7) & 15] +            \
                    KORVANE_SHA_SIGMA0(w[((i) - 15) & 15]))
#define KORVANE_SHA_LOAD(i) (w[i] = load_be32(data + 4 * (i)))
#define KORVANE_SHA_WORD(i) ((i) < 16 ? KORVANE_SHA_LOAD((i) & 15) : KORVANE_SHA_SCHEDULE(i))

#define KORVANE_SHA_EIGHT(i)                                                               \
    KORVANE_SHA_ROUND(a, b, c, d, e, f, g, h, (i) + 0, KORVANE_SHA_WORD((i) + 0));           \
    KORVANE_SHA_ROUND(h, a, b, c, d, e, f, g, (i) + 1, KORVANE_SHA_WORD((i) + 1));           \
    KORVANE_SHA_ROUND(g, h, a, b, c, d, e, f, (i) + 2, KORVANE_SHA_WORD((i) + 2));           \
    KORVANE_SHA_ROUND(f, g, h, a, b, c, d, e, (i) + 3, KORVANE_SHA_WORD((i) + 3));           \
    KORVANE_SHA_ROUND(e, f, g, h, a, b, c, d, (i) + 4, KORVANE_SHA_WORD((i) + 4));           \
    KORVANE_SHA_ROUND(d, e, f, g, h, a, b, c, (i) + 5, KORVANE_SHA_WORD((i) + 5));           \
    KORVANE_SHA_ROUND(c, d, e, f, g, h, a, b, (i) + 6, KORVANE_SHA_WORD((i) + 6));           \
    KORVANE_SHA_ROUND(b, c, d, e, f, g, h, a, (i) + 7, KORVANE_SHA_WORD((i) + 7))

[[gnu::always_inline]] inline void compress_blocks(std::uint32_t* state, const std::uint8_t* data,
                                                   std::size_t block_count) noexcept {
    std::uint32_t w[16];
    while (block_count-- > 0) {
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        KORVANE_SHA_EIGHT(0);
        KORVANE_SHA_EIGHT(8);
        KORVANE_SHA_EIGHT(16);
        KORVANE_SHA_EIGHT(24);
        KORVANE_SHA_EIGHT(32);
        KORVANE_SHA_EIGHT(40);
        KORVANE_SHA_EIGHT(48);
        KORVANE_SHA_EIGHT(56);
        state[0] += a; state[1] += b; state[2] += c; state[3] += d;
        state[4] += e; state[5] += f; state[6] += g; state[7] += h;
        data += block_len;
    }
}

#undef KORVANE_SHA_EIGHT
#undef KORVANE_SHA_WORD
#undef KORVANE_SHA_LOAD
#undef KORVANE_SHA_SCHEDULE
#undef KORVANE_SHA_SIGMA1
#undef KORVANE_SHA_SIGMA0
#undef KORVANE_SHA_ROUND

void compress_portable(std::uint32_t* state, const std::uint8_t* data, std::size_t block_count) noexcept {
    compress_blocks(state, data, block_count);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same code built for processors with BMI2, whose three-operand rotate
// (rorx) shortens every round; chosen at run time.
[[gnu::target("bmi2")]] void compress_bmi2(std::uint32_t* state, const std::uint8_t* data,
                                            std::size_t block_count) noexcept {
    compress_blocks(state, data, block_count);
}

using CompressFn = void (*)(std::uint32_t*, const std::uint8_t*, std::size_t) noexcept;

CompressFn pick_compress() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") ? compress_bmi2 : compress_portable;
}

void compress(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::size_t block_count) noexcept {
    static const CompressFn chosen = pick_compress();
    chosen(state.data(), data, block_count);
}
#else
void compress(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::size_t block_count) noexcept {
    compress_portable(state.data(), data, block_count);
}
#endif

}  // namespace

Sha256::Sha256() noexcept : state_(initial_hash) {}

void Sha256::update(std::span<const std::uint8_t> data) noexcept {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    total_len_ += n;
    if (pending_len_ > 0) {
        const std::size_t take = std::min(n, block_len - pending_len_);
        std::memcpy(pending_.data() + pending_len_, p, take);
        pending_len_ += take;
        p += take;
        n -= take;
        if (pending_len_ < block_len) return;
        compress(state_, pending_.data(), 1);
        pending_len_ = 0;
    }
    if (n >= block_len) {
        compress(state_, p, n / block_len);
        p += n / block_len * block_len;
        n %= block_len;
    }
    if (n > 0) {
        std::memcpy(pending_.data(), p, n);
        pending_len_ = n;
    }
}

Digest Sha256::finish() noexcept {
    // Section 5.1.1: a 1 bit, zeros up to 56 bytes into the last block, then
    // the message length in bits as a 64-bit big-endian number. From 56
    // pending bytes on the length no longer fits and a second block follows.
    const std::uint64_t bit_len = total_len_ * 8;
    std::array<std::uint8_t, 2 * block_len> tail{};
    std::memcpy(tail.data(), pending_.data(), pending_len_);
    tail[pending_len_] = 0x80;
    const std::size_t tail_len = pending_len_ < 56 ? block_len : 2 * block_len;
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bit_len >> (8 * i));
    compress(state_, tail.data(), tail_len / block_len);

    Digest digest{};
    for (std::size_t i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
    }
    return digest;
}

std::string to_hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(2 * digest_len, '0');
    for (std::size_t i = 0; i < digest_len; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    return out;
}

std::string hex_digest(std::span<const std::uint8_t> data) {
    Sha256 hasher;
    hasher.update(data);
    return to_hex(hasher.finish());
}

}  // namespace korvane::sha256
