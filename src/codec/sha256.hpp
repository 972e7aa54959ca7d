// SHA-256 (FIPS 180-4) of whole-byte messages.
//
// `hex_digest` hashes a buffer in one call; `Sha256` takes the message in
// pieces of any size, so a file can be hashed chunk by chunk in constant
// memory. Pure: no I/O, no state shared between objects, cannot fail.
//
// The 64-byte block function has several kernels: portable C++, the same
// code built for BMI2, and the x86-64 SHA extensions. The fastest one the
// processor runs is picked once, from CPUID, on first use; every kernel gives
// the same digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::sha256 {

inline constexpr std::size_t block_len = 64;
inline constexpr std::size_t digest_len = 32;

using Digest = std::array<std::uint8_t, digest_len>;

namespace detail {

// The block-function kernels, slowest first. Exposed so that tests and
// benchmarks can run each one the processor has; a normal caller never names
// one and gets the fastest.
enum class Kernel {
    portable,  // plain C++, every processor
    bmi2,      // x86-64 with BMI2 (three-operand rotates)
    sha_ni,    // x86-64 with the SHA extensions and SSE4.1
};

// "portable", "bmi2" or "sha-ni".
[[nodiscard]] std::string_view kernel_name(Kernel kernel) noexcept;

// The kernels this build and this processor can run, slowest first: always
// starts with `Kernel::portable`, and its last entry is the one a default
// `Sha256` uses.
[[nodiscard]] std::vector<Kernel> supported_kernels();

// `hex_digest` through `kernel`. A kernel the processor cannot run is
// replaced by the portable one, so no choice executes an instruction the
// processor lacks.
[[nodiscard]] std::string hex_digest_with(Kernel kernel, std::span<const std::uint8_t> data);

using CompressFn = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t block_count) noexcept;

}  // namespace detail

class Sha256 {
public:
    // Hashes with the fastest kernel the processor runs.
    Sha256() noexcept;
    // Hashes with `kernel` (the portable one when the processor cannot run
    // it); for tests and benchmarks.
    explicit Sha256(detail::Kernel kernel) noexcept;
    // Appends bytes to the message.
    void update(std::span<const std::uint8_t> data) noexcept;
    // Pads the message and returns its digest; the object must not be used
    // afterwards except to be destroyed.
    [[nodiscard]] Digest finish() noexcept;

private:
    detail::CompressFn compress_;
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, block_len> pending_{};
    std::size_t pending_len_ = 0;
    std::uint64_t total_len_ = 0;
};

// The digest as 64 lower-case hexadecimal digits, two per byte in order.
[[nodiscard]] std::string to_hex(const Digest& digest);

// SHA-256 of `data`, as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string hex_digest(std::span<const std::uint8_t> data);

}  // namespace korvane::sha256
