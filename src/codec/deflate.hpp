// The DEFLATE compressor: turns bytes into a zlib stream (RFC 1950) whose body
// is DEFLATE data (RFC 1951), for the picture planes the PDF writer embeds.
//
// `deflate_zlib` parses the input with a hash-chain LZ77 search (one-step lazy
// matching) and writes one dynamic-Huffman block per 16,384 tokens. It keeps
// the compressed form only when it is strictly shorter than the plain stored
// form AND inflates back, through the engine's own inflater, to exactly the
// input; otherwise it returns the stored form. It cannot fail.
//
// When the environment variable KORVANE_DEFLATE_DEBUG is present (any value,
// even empty) each fallback to the stored form writes one line to standard
// error:
//   "DEFLATE-DEBUG inflate-err raw={} out={} err={}"        the check failed to inflate
//   "DEFLATE-DEBUG mismatch raw={} out={} back={} firstdiff={}"  it inflated to other bytes
//   "DEFLATE-DEBUG size-fallback raw={} out={}"             the compressed form was not shorter
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/inflate.hpp"
#include "common/byte_reader.hpp"

namespace korvane::deflate {

// A complete zlib stream of `data`: header 78 01, a compressed or stored
// DEFLATE body, then the Adler-32 of `data`, big-endian. The empty input gives
// the 11 bytes 78 01 01 00 00 FF FF 00 00 00 01. Inputs too large for the
// parser's 32-bit positions (`limits::deflate_max_input_bytes`) are always
// stored. Borrows `data` for the call only. The result holds no room beyond
// its bytes (its capacity is its size, give or take the stored form's few
// reserved bytes), and nothing else of the call outlives it: callers keep
// many streams at once.
[[nodiscard]] std::vector<std::uint8_t> deflate_zlib(Bytes data);

namespace detail {

// The stored zlib form: blocks of 65,535 bytes (header byte 00, or 01 for the
// last), LEN and NLEN little-endian, then the bytes; 6 + 5 x ceil(n / 65,535)
// + n bytes for n > 0.
[[nodiscard]] std::vector<std::uint8_t> stored_zlib(Bytes data);

// The compressed zlib form alone, as `deflate_zlib` builds it before its
// checks: no size comparison, no round trip; its capacity is its size.
// For tests and fuzzing.
[[nodiscard]] std::vector<std::uint8_t> compressed_zlib(Bytes data);

// Huffman code lengths for `frequencies` whose longest code has at most
// `max_length` bits (0 for a symbol that is not coded). Ties between equal
// weights go to the lower symbol; when fewer than two symbols are used, the
// lowest unused symbols make up two codes of length 1 (a complete code that
// every inflater accepts). Too-long trees are rebuilt from halved frequencies
// until they fit. `max_length` must be at least ceil(log2(alphabet size)).
[[nodiscard]] std::vector<std::uint8_t> code_lengths(std::span<const std::uint32_t> frequencies, unsigned max_length);

// The canonical Huffman code of RFC 1951 section 3.2.2 for `lengths` (at most
// 15 each); symbols of length 0 get code 0.
[[nodiscard]] std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths);

// One step of the LZ77 parse.
struct Token {
    std::uint16_t length_or_literal;  // the literal byte, or the match length 3-258
    std::uint16_t distance;           // 1-32,768 for a match, 0 for a literal
    [[nodiscard]] bool is_literal() const noexcept { return distance == 0; }
    friend bool operator==(const Token&, const Token&) = default;
};

// The whole token sequence the parser makes for `data` (every block's tokens
// in order), for tests of the parse.
[[nodiscard]] std::vector<Token> parse_tokens(Bytes data);

// The KORVANE_DEFLATE_DEBUG lines, each ending in a line feed: the compressed
// form was not shorter; it did not inflate (the error in its debug form); it
// inflated to other bytes (the first differing index, or None when one is a
// prefix of the other).
[[nodiscard]] std::string size_fallback_line(std::size_t raw_len, std::size_t out_len);
[[nodiscard]] std::string inflate_error_line(std::size_t raw_len, std::size_t out_len,
                                             const inflate::InflateError& error);
[[nodiscard]] std::string mismatch_line(Bytes input, std::size_t out_len, Bytes back);

}  // namespace detail
}  // namespace korvane::deflate
