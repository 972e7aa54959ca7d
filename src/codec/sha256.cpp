#include "codec/sha256.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KORVANE_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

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

#ifdef KORVANE_SHA_X86
// The same code built for processors with BMI2, whose three-operand rotate
// (rorx) shortens every round.
[[gnu::target("bmi2")]] void compress_bmi2(std::uint32_t* state, const std::uint8_t* data,
                                            std::size_t block_count) noexcept {
    compress_blocks(state, data, block_count);
}

// The SHA extensions keep the eight state words in two vectors, {A, B, E, F}
// and {C, D, G, H} (each listed from the highest lane down), and build the
// message schedule four words at a time:
//   sha256rnds2 runs two rounds on W[i] + K[i] from the two low lanes of its
//     third operand and returns the new {A, B, E, F}; the old one is then the
//     new {C, D, G, H}, so the two vectors trade places at every call. Four
//     rounds (a quad) are two calls, the second fed the high lanes moved down.
//   sha256msg1 gives W[i-16] + sigma0(W[i-15]) for four words i, W[i-7] is
//     added with an ordinary add (cut out of two quads with palignr), and
//     sha256msg2 adds sigma1(W[i-2]), two of those from the four words
//     themselves.
// Quad q (rounds 4q to 4q+3) reads W[4q..4q+3] from msg[q % 4]; the four
// vectors roll through the schedule, each rebuilt for quad q + 4 while quads
// q + 1 to q + 3 run, as Intel's description of the instructions lays out.
template <int quad>
[[gnu::target("sha,sse4.1"), gnu::always_inline]] inline void sha_ni_quad(__m128i& abef, __m128i& cdgh,
                                                                      __m128i (&msg)[4],
                                                                      const std::uint8_t* data,
                                                                      __m128i byte_swap) noexcept {
    __m128i& current = msg[quad % 4];
    if constexpr (quad < 4) {
        // The message words are big-endian; load the block unaligned (the
        // caller's buffer has no particular alignment) and swap each word.
        current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * quad)), byte_swap);
    }
    __m128i wk = _mm_add_epi32(current,
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_constants.data() + 4 * quad)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    if constexpr (quad >= 3 && quad <= 14) {
        // Finish W[4q+4..4q+7], to which msg1 added W[i-16] + sigma0(W[i-15]):
        // add W[i-7] (W[4q-3..4q]), then sigma1(W[i-2]) through msg2.
        __m128i& next = msg[(quad + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(current, msg[(quad + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, current);
    }
    wk = _mm_shuffle_epi32(wk, 0x0e);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
    if constexpr (quad >= 1 && quad <= 12) {
        // Start W[4q+12..4q+15]: W[i-16] + sigma0(W[i-15]), from the quad
        // before this one and this one.
        __m128i& previous = msg[(quad + 3) % 4];
        previous = _mm_sha256msg1_epu32(previous, current);
    }
}

[[gnu::target("sha,sse4.1")]] void compress_sha_ni(std::uint32_t* state, const std::uint8_t* data,
                                                std::size_t block_count) noexcept {
    // Swaps the bytes of each 32-bit lane.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    // state[0..3] = {A, B, C, D} and state[4..7] = {E, F, G, H}, lane 0 first;
    // the instructions want {A, B, E, F} and {C, D, G, H} from lane 3 down.
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    while (block_count-- > 0) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        __m128i msg[4];
        sha_ni_quad<0>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<1>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<2>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<3>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<4>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<5>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<6>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<7>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<8>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<9>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<10>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<11>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<12>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<13>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<14>(abef, cdgh, msg, data, byte_swap);
        sha_ni_quad<15>(abef, cdgh, msg, data, byte_swap);
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
        data += block_len;
    }

    // Back to {A, B, C, D} and {E, F, G, H}.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

struct CpuFeatures {
    bool bmi2 = false;
    bool sha_ni = false;
};

// CPUID leaf 1 ECX: SSSE3 is bit 9, SSE4.1 bit 19; leaf 7 (subleaf 0) EBX:
// BMI2 is bit 8, SHA bit 29. The SHA kernel also needs SSSE3 and SSE4.1 for
// its shuffles and blends; every processor with SHA has them, but each is a
// separate bit, so all are checked.
CpuFeatures cpu_features() noexcept {
    constexpr unsigned leaf1_ecx_ssse3 = 1u << 9;
    constexpr unsigned leaf1_ecx_sse4_1 = 1u << 19;
    constexpr unsigned leaf7_ebx_bmi2 = 1u << 8;
    constexpr unsigned leaf7_ebx_sha = 1u << 29;
    CpuFeatures features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
    const bool shuffles = (ecx & leaf1_ecx_ssse3) != 0 && (ecx & leaf1_ecx_sse4_1) != 0;
    // __get_cpuid_count fails when the processor has no leaf 7.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return features;
    features.bmi2 = (ebx & leaf7_ebx_bmi2) != 0;
    features.sha_ni = shuffles && (ebx & leaf7_ebx_sha) != 0;
    return features;
}

const CpuFeatures& features() noexcept {
    static const CpuFeatures read = cpu_features();
    return read;
}
#endif

detail::CompressFn compress_for(detail::Kernel kernel) noexcept {
#ifdef KORVANE_SHA_X86
    switch (kernel) {
        case detail::Kernel::sha_ni:
            if (features().sha_ni) return compress_sha_ni;
            break;
        case detail::Kernel::bmi2:
            if (features().bmi2) return compress_bmi2;
            break;
        case detail::Kernel::portable:
            break;
    }
#else
    (void)kernel;
#endif
    return compress_portable;
}

detail::Kernel fastest_kernel() noexcept {
#ifdef KORVANE_SHA_X86
    if (features().sha_ni) return detail::Kernel::sha_ni;
    if (features().bmi2) return detail::Kernel::bmi2;
#endif
    return detail::Kernel::portable;
}

detail::CompressFn fastest_compress() noexcept {
    static const detail::CompressFn chosen = compress_for(fastest_kernel());
    return chosen;
}

}  // namespace

namespace detail {

std::string_view kernel_name(Kernel kernel) noexcept {
    switch (kernel) {
        case Kernel::portable: return "portable";
        case Kernel::bmi2: return "bmi2";
        case Kernel::sha_ni: return "sha-ni";
    }
    return "portable";
}

std::vector<Kernel> supported_kernels() {
    std::vector<Kernel> kernels{Kernel::portable};
#ifdef KORVANE_SHA_X86
    if (features().bmi2) kernels.push_back(Kernel::bmi2);
    if (features().sha_ni) kernels.push_back(Kernel::sha_ni);
#endif
    return kernels;
}

std::string hex_digest_with(Kernel kernel, std::span<const std::uint8_t> data) {
    Sha256 hasher(kernel);
    hasher.update(data);
    return to_hex(hasher.finish());
}

}  // namespace detail

Sha256::Sha256() noexcept : compress_(fastest_compress()), state_(initial_hash) {}

Sha256::Sha256(detail::Kernel kernel) noexcept : compress_(compress_for(kernel)), state_(initial_hash) {}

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
        compress_(state_.data(), pending_.data(), 1);
        pending_len_ = 0;
    }
    if (n >= block_len) {
        compress_(state_.data(), p, n / block_len);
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
    compress_(state_.data(), tail.data(), tail_len / block_len);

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
