// DEFLATE and zlib decoding of any bytes, with the limit property checked on
// every success: the same input decodes identically with the limit set to
// the output's length, and fails with OutputTooLarge one byte below it. The
// budget property likewise: an allowance of exactly what the decoding was
// charged gives the same output, one byte less stops it at the budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/inflate.hpp"

namespace {
constexpr std::size_t kLimit = std::size_t{1} << 22;

template <class Decode>
void check(Decode decode, korvane::Bytes input) {
    using korvane::inflate::Charge;
    using korvane::inflate::InflateError;
    Charge unbudgeted;
    auto full = decode(input, kLimit, unbudgeted);
    if (!full) return;
    const auto& out = full.value();
    Charge charge;
    auto exact = decode(input, out.size(), charge);
    if (!exact || exact.value() != out) std::abort();
    if (!out.empty()) {
        auto short_by_one = decode(input, out.size() - 1, charge);
        if (short_by_one || short_by_one.error().kind != InflateError::Kind::OutputTooLarge) std::abort();
    }
    Charge just_enough;
    just_enough.allowance = unbudgeted.charged;
    auto paid = decode(input, kLimit, just_enough);
    if (!paid || paid.value() != out || just_enough.charged != unbudgeted.charged) std::abort();
    Charge one_short;
    one_short.allowance = unbudgeted.charged - 1;
    auto unpaid = decode(input, kLimit, one_short);
    if (unpaid || !one_short.budget_reached || one_short.charged > one_short.allowance) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using korvane::inflate::Charge;
    const korvane::Bytes bytes(data, size);
    check([](korvane::Bytes in, std::size_t limit, Charge& c) { return korvane::inflate::inflate(in, limit, c); },
          bytes);
    check([](korvane::Bytes in, std::size_t limit, Charge& c) { return korvane::inflate::inflate_zlib(in, limit, c); },
          bytes);
    return 0;
}
