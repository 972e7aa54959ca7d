// DEFLATE and zlib decoding of any bytes, with the limit property checked on
// every success: the same input decodes identically with the limit set to
// the output's length, and fails with OutputTooLarge one byte below it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "inflate.hpp"

namespace {
constexpr std::size_t kLimit = std::size_t{1} << 22;

template <class Decode>
void check(Decode decode, korvane::Bytes input) {
    using korvane::inflate::InflateError;
    auto full = decode(input, kLimit);
    if (!full) return;
    const auto& out = full.value();
    auto exact = decode(input, out.size());
    if (!exact || exact.value() != out) std::abort();
    if (!out.empty()) {
        auto short_by_one = decode(input, out.size() - 1);
        if (short_by_one || short_by_one.error().kind != InflateError::Kind::OutputTooLarge) std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const korvane::Bytes bytes(data, size);
    check([](korvane::Bytes in, std::size_t limit) { return korvane::inflate::inflate(in, limit); }, bytes);
    check([](korvane::Bytes in, std::size_t limit) { return korvane::inflate::inflate_zlib(in, limit); }, bytes);
    return 0;
}
