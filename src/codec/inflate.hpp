// The engine's own decoder for raw DEFLATE data (RFC 1951) and zlib streams
// (RFC 1950).
//
// Both entries take the whole compressed input and return the whole output;
// there is no streaming interface. Neither keeps state between calls, and
// neither holds on to `data` after it returns.
//
// The output limit is the caller's: the output never grows past `limit`, and
// producing exactly `limit` bytes succeeds. The output buffer grows as
// decoding goes; nothing is reserved from `limit` up front.
//
// Every failure is an InflateError with no partial output (the budgeted
// entries below tell what was decoded before it). Its debug text
// (`debug_text`) is the form users see, inside the callers' own sentences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_reader.hpp"
#include "common/result.hpp"

namespace korvane::inflate {

struct InflateError {
    enum class Kind : std::uint8_t {
        UnexpectedEnd = 0,   // the input ended inside the stream
        Invalid = 1,         // the data breaks a rule; `reason` says which
        OutputTooLarge = 2,  // the output would pass the caller's limit
        BadZlibHeader = 3,   // the zlib header is refused
    };

    Kind kind = Kind::UnexpectedEnd;
    // For Invalid only: one of the fixed reason texts in `reason::`, else empty.
    std::string_view reason;

    [[nodiscard]] static InflateError unexpected_end() { return {Kind::UnexpectedEnd, {}}; }
    [[nodiscard]] static InflateError invalid(std::string_view why) { return {Kind::Invalid, why}; }
    [[nodiscard]] static InflateError output_too_large() { return {Kind::OutputTooLarge, {}}; }
    [[nodiscard]] static InflateError bad_zlib_header() { return {Kind::BadZlibHeader, {}}; }

    friend bool operator==(const InflateError&, const InflateError&) = default;
};

// The reason texts carried by InflateError::Kind::Invalid, used verbatim.
namespace reason {
inline constexpr std::string_view reserved_block_type = "reserved block type 3";
inline constexpr std::string_view stored_length_check = "stored block length check failed";
inline constexpr std::string_view code_too_long = "Huffman code too long";
inline constexpr std::string_view symbol_out_of_range = "Huffman symbol out of range";
inline constexpr std::string_view litlen_out_of_range = "literal/length symbol out of range";
inline constexpr std::string_view distance_out_of_range = "distance symbol out of range";
inline constexpr std::string_view distance_too_far = "back-reference before output start";
inline constexpr std::string_view repeat_without_length = "repeat with no previous length";
inline constexpr std::string_view length_repeat_overflow = "length repeat overflows table";
inline constexpr std::string_view zero_repeat_overflow = "zero repeat overflows table";
inline constexpr std::string_view adler_mismatch = "zlib Adler-32 checksum mismatch";
inline constexpr std::string_view code_length_too_big = "code length exceeds 15";
}  // namespace reason

// "UnexpectedEnd", Invalid("<reason>"), "OutputTooLarge" or "BadZlibHeader".
[[nodiscard]] std::string debug_text(const InflateError& error);

// Decodes raw DEFLATE data starting at the first byte of `data`. Decoding
// stops after the block marked final; any bytes after it are ignored.
// Errors: UnexpectedEnd when the input ends inside the stream; Invalid with
// its reason when the data breaks a rule; OutputTooLarge when the output
// would pass `limit`.
[[nodiscard]] Result<std::vector<std::uint8_t>, InflateError> inflate(Bytes data, std::size_t limit);

// Decodes a zlib stream that fills `data` exactly: a 2-byte header, raw
// DEFLATE data, and the Adler-32 of the output in the last 4 bytes
// (big-endian). BadZlibHeader when `data` is shorter than 6 bytes, the
// method is not 8, the header check fails or a preset dictionary is
// declared; the raw decoder's errors unchanged; Invalid with "zlib Adler-32
// checksum mismatch" when the checksum differs. The checksum is always the
// last 4 bytes of `data`, so bytes appended after a complete stream make the
// check fail, and bytes between the DEFLATE data and the checksum are ignored.
[[nodiscard]] Result<std::vector<std::uint8_t>, InflateError> inflate_zlib(Bytes data, std::size_t limit);

// The cost of one decoding attempt under a budget that many attempts share
// (the picture budgets of a document). Every block an attempt begins is
// charged as at least limits::inflate_min_block_charge bytes of output: a
// block that produces nothing still costs the reading of its header and
// the building of its codes, so data made of millions of empty blocks spends
// a budget as fast as data that produces something. Real data is charged
// about its output: its blocks produce that much or more, but for the last.
struct Charge {
    // In: the most this attempt may be charged. A block is not begun when
    // the allowance no longer holds the minimum charge, and a block stops
    // when its output would pass what the allowance has left; either way
    // the attempt fails with OutputTooLarge and `budget_reached` set.
    std::uint64_t allowance = UINT64_MAX;
    // Out: the output bytes decoded, on success the output's size and on
    // failure the bytes decoded before the error (0 when a zlib header is
    // refused).
    std::size_t produced = 0;
    // Out: the sum over the blocks begun of max(their output, the minimum
    // charge); never more than `allowance` (0 when a zlib header is refused).
    std::uint64_t charged = 0;
    // Out: true when the allowance, not `limit`, stopped the attempt.
    bool budget_reached = false;
};

// The same two decoders, charging their work against `charge.allowance`
// and reporting it. With an allowance that is never reached, results and
// errors are exactly those of the entries above. Callers that budget
// decompression over many attempts charge failed attempts too.
[[nodiscard]] Result<std::vector<std::uint8_t>, InflateError> inflate(Bytes data, std::size_t limit, Charge& charge);
[[nodiscard]] Result<std::vector<std::uint8_t>, InflateError> inflate_zlib(Bytes data, std::size_t limit,
                                                                           Charge& charge);

// What many decoding attempts may still be charged together (the picture
// budgets of a document), and whether one of them was stopped by it.
struct Budget {
    // The bytes left: each attempt's allowance, less its charge afterwards.
    std::uint64_t left = UINT64_MAX;
    // Set when an attempt's `budget_reached` was; never cleared by the
    // decoders, so a caller clears it to ask about some attempts only.
    bool reached = false;
};

// The same two decoders, each one attempt charged against `budget`: its
// allowance is what is left, and its charge is taken off, whether the
// attempt succeeds or fails.
[[nodiscard]] Result<std::vector<std::uint8_t>, InflateError> inflate(Bytes data, std::size_t limit, Budget& budget);
[[nodiscard]] Result<std::vector<std::uint8_t>, InflateError> inflate_zlib(Bytes data, std::size_t limit,
                                                                           Budget& budget);

// Adler-32 (RFC 1950) of `data`, starting from 1.
[[nodiscard]] std::uint32_t adler32(Bytes data);

}  // namespace korvane::inflate
