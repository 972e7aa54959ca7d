// DEFLATE decoding (RFC 1951) and the zlib wrapper (RFC 1950).
//
// The decoder's results are defined by a canonical, bit-by-bit Huffman
// decoder: starting at length 1, one more input bit is appended to the code
// until the code falls inside the codes of the current length. Fifteen bits
// without a code are "Huffman code too long"; running out of input at any bit
// is UnexpectedEnd. Code sets that are incomplete or over-subscribed are
// accepted when a table is built; only decoding reveals them.
//
// For speed, each code also gets a lookup table over its first kTableBits
// bits. The table is consulted only when at least 15 bits are buffered, which
// is the most the bit-by-bit decoder could read for one symbol, so it cannot
// run out of input where the bit-by-bit decoder would not; every other case
// (end of input near, a code longer than the table) goes through the
// bit-by-bit decoder itself. Results and errors are therefore the same as a
// purely bit-by-bit decoder's, including their precedence at the end of input.
#include "codec/inflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <span>

#include "common/limits.hpp"

namespace korvane::inflate {

// RFC 1951 constants.
inline constexpr unsigned kMaxCodeBits = 15;
inline constexpr std::size_t kMaxLitLenSymbols = 288;   // HLIT may declare up to 288
inline constexpr std::size_t kMaxDistSymbols = 32;      // HDIST may declare up to 32
inline constexpr std::size_t kCodeLengthSymbols = 19;
inline constexpr unsigned kEndOfBlock = 256;
inline constexpr unsigned kFirstBadLitLen = 286;        // 286 and 287 have codes but no meaning
inline constexpr unsigned kFirstBadDistance = 30;       // 30 and 31 likewise

inline constexpr std::uint64_t kMinBlockCharge = limits::inflate_min_block_charge;

// Order in which the code-length code lengths are stored.
inline constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length symbols 257..285: base length and extra bits.
inline constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<std::uint8_t, 29> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbols 0..29: base distance and extra bits.
inline constexpr std::array<std::uint16_t, 30> kDistBase = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<std::uint8_t, 30> kDistExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static_assert(kLengthBase.size() == kFirstBadLitLen - kEndOfBlock - 1);
static_assert(kDistBase.size() == kFirstBadDistance);

std::string debug_text(const InflateError& error) {
    switch (error.kind) {
        case InflateError::Kind::UnexpectedEnd: return "UnexpectedEnd";
        case InflateError::Kind::Invalid: {
            std::string text = "Invalid(\"";
            text += error.reason;
            text += "\")";
            return text;
        }
        case InflateError::Kind::OutputTooLarge: return "OutputTooLarge";
        case InflateError::Kind::BadZlibHeader: return "BadZlibHeader";
    }
    return "UnexpectedEnd";
}

std::uint32_t adler32(Bytes data) {
    // 5552 is the largest run for which the sums cannot overflow 32 bits
    // before the modulus is taken (RFC 1950's reference code calls it NMAX).
    constexpr std::uint32_t kModulus = 65521;
    constexpr std::size_t kRun = 5552;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    std::size_t pos = 0;
    while (pos < data.size()) {
        const std::size_t end = pos + std::min(kRun, data.size() - pos);
        for (; pos < end; ++pos) {
            a += data[pos];
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
    }
    return (b << 16) | a;
}

namespace detail {

inline constexpr unsigned kTableBits = 10;

constexpr std::uint64_t byteswap64(std::uint64_t v) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xFF);
    return r;
}

// One canonical code: the number of codes of each length and the symbols in
// code order (length first, then symbol value), plus the lookup table.
struct Huffman {
    std::array<std::uint16_t, kMaxCodeBits + 1> counts{};  // counts[0] stays 0
    std::array<std::uint16_t, kMaxLitLenSymbols> symbols{};
    std::size_t symbol_count = 0;
    // Indexed by the next kTableBits input bits (first bit in bit 0):
    // (code length << 12) | symbol, or 0 when no code of up to kTableBits
    // bits matches and the bit-by-bit decoder must decide.
    std::array<std::uint16_t, 1u << kTableBits> table{};

    [[nodiscard]] static bool from_lengths(std::span<const std::uint8_t> lengths, Huffman& out, InflateError& error);
};

bool Huffman::from_lengths(std::span<const std::uint8_t> lengths, Huffman& h, InflateError& error) {
    h.counts.fill(0);
    h.table.fill(0);
    h.symbol_count = 0;
    for (const std::uint8_t len : lengths) {
        if (len > kMaxCodeBits) {
            error = InflateError::invalid(reason::code_length_too_big);
            return false;
        }
    }
    for (const std::uint8_t len : lengths) ++h.counts[len];
    h.counts[0] = 0;
    // Symbols in code order, length first, then symbol value: each length's
    // symbols start where the shorter lengths' end, and one pass in symbol
    // order fills them (so a block's tables cost one pass over its lengths,
    // however many blocks there are).
    std::array<std::uint16_t, kMaxCodeBits + 1> next{};
    for (unsigned len = 1; len < kMaxCodeBits; ++len) next[len + 1] = static_cast<std::uint16_t>(next[len] + h.counts[len]);
    for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
        if (lengths[sym] != 0) h.symbols[next[lengths[sym]]++] = static_cast<std::uint16_t>(sym);
    }
    h.symbol_count = static_cast<std::size_t>(next[kMaxCodeBits]);
    // Fill the table with the codes of up to kTableBits bits. The code of
    // length `len` number j is first + j, where first is built as in the
    // bit-by-bit decoder; a value at or past 2^len cannot be read (an
    // over-subscribed set), and no longer code has a shorter one as prefix
    // because every longer code is at least (first + count) << 1.
    std::uint32_t first = 0;
    std::size_t index = 0;
    for (unsigned len = 1; len <= kTableBits; ++len) {
        const std::uint32_t count = h.counts[len];
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::uint32_t code = first + j;
            if (code >= (1u << len)) break;
            std::uint32_t reversed = 0;
            for (unsigned b = 0; b < len; ++b) reversed |= ((code >> (len - 1 - b)) & 1u) << b;
            const auto entry = static_cast<std::uint16_t>((len << 12) | h.symbols[index + j]);
            for (std::uint32_t fill = reversed; fill < h.table.size(); fill += (1u << len)) h.table[fill] = entry;
        }
        index += count;
        first = (first + count) << 1;
    }
    return true;
}

class Decoder {
public:
    Decoder(Bytes data, std::size_t limit, std::uint64_t allowance)
        : in_(data), limit_(limit), output_limit_(limit), allowance_(allowance) {}

    [[nodiscard]] bool run();
    [[nodiscard]] const InflateError& error() const { return error_; }
    // Output bytes decoded so far (all of them once run() has returned).
    [[nodiscard]] std::size_t produced() const { return out_len_; }
    // What the blocks begun so far were charged, and whether the allowance
    // stopped decoding.
    [[nodiscard]] std::uint64_t charged() const { return charged_; }
    [[nodiscard]] bool budget_reached() const { return budget_reached_; }
    [[nodiscard]] std::vector<std::uint8_t> take_output() {
        out_.resize(out_len_);
        return std::move(out_);
    }

private:
    bool fail(InflateError e) {
        error_ = e;
        return false;
    }

    // Bit buffer: bits are taken least-significant first. `bit_count_` bits
    // of `bits_` are valid; any bits above them are the true following input
    // bits (the word refill loads ahead), so OR-ing a byte in again is
    // harmless. `pos_` is the first input byte not counted in bit_count_.
    void refill() {
        if (in_.size() - pos_ >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, in_.data() + pos_, 8);
            if constexpr (std::endian::native == std::endian::big) word = byteswap64(word);
            bits_ |= word << bit_count_;
            pos_ += (63 - bit_count_) >> 3;
            bit_count_ |= 56;
        } else {
            while (bit_count_ <= 56 && pos_ < in_.size()) {
                bits_ |= static_cast<std::uint64_t>(in_[pos_++]) << bit_count_;
                bit_count_ += 8;
            }
        }
    }

    void consume(unsigned n) {
        bits_ >>= n;
        bit_count_ -= n;
    }

    // Reads n <= 32 bits; false (UnexpectedEnd) when fewer remain. After a
    // refill, fewer than 56 buffered bits means the whole input is buffered.
    bool read_bits(unsigned n, std::uint32_t& value) {
        if (bit_count_ < n) {
            refill();
            if (bit_count_ < n) return fail(InflateError::unexpected_end());
        }
        value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
        consume(n);
        return true;
    }

    bool decode(const Huffman& h, unsigned& symbol) {
        if (bit_count_ < kMaxCodeBits) refill();
        if (bit_count_ >= kMaxCodeBits) {
            const std::uint16_t entry = h.table[bits_ & ((1u << kTableBits) - 1)];
            if (entry != 0) {
                consume(entry >> 12);
                symbol = entry & 0x0FFFu;
                return true;
            }
        }
        return decode_bitwise(h, symbol);
    }

    // The canonical decoder, one bit at a time.
    bool decode_bitwise(const Huffman& h, unsigned& symbol) {
        std::uint32_t code = 0;
        std::uint32_t first = 0;
        std::size_t index = 0;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            std::uint32_t bit = 0;
            if (!read_bits(1, bit)) return false;
            code |= bit;
            const std::uint32_t count = h.counts[len];
            // code >= first always holds: a code not found at one length is
            // at least first + count, and both are doubled for the next.
            if (code - first < count) {
                const std::size_t at = index + (code - first);
                if (at >= h.symbol_count) return fail(InflateError::invalid(reason::symbol_out_of_range));
                symbol = h.symbols[at];
                return true;
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return fail(InflateError::invalid(reason::code_too_long));
    }

    // Makes room for `needed` output bytes in total (needed <= limit_),
    // growing geometrically with what has been produced, never to more than
    // the limit.
    void ensure(std::size_t needed) {
        if (needed <= out_.size()) return;
        std::size_t size = std::max<std::size_t>({needed, out_.size() * 2, std::size_t{4096}});
        out_.resize(std::min(size, std::max(limit_, needed)));
    }

    enum class Fast { Slow, EndOfBlock, Failed };

    bool stored_block();
    bool fixed_block();
    bool dynamic_block();
    bool huffman_block(const Huffman& litlen, const Huffman& dist);
    Fast fast_codes(const Huffman& litlen, const Huffman& dist);
    bool match(std::size_t length, unsigned dsym);

    // Copies a match of `length` bytes from `distance` bytes back. When the
    // two overlap, the copy goes forward byte by byte so that the pattern
    // repeats, as DEFLATE defines it.
    static void copy_match(std::uint8_t* to, std::size_t distance, std::size_t length) {
        const std::uint8_t* from = to - distance;
        if (distance >= length) {
            std::memcpy(to, from, length);
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
        }
    }

    Bytes in_;
    std::size_t pos_ = 0;
    std::uint64_t bits_ = 0;
    unsigned bit_count_ = 0;
    // The output the current block may reach: the caller's limit, or less
    // when the allowance pays for less. Every output check uses it.
    std::size_t limit_;
    std::size_t output_limit_;     // the caller's limit
    std::uint64_t allowance_;      // the most the attempt may be charged
    std::uint64_t charged_ = 0;    // never more than allowance_
    bool budget_reached_ = false;
    std::vector<std::uint8_t> out_;
    std::size_t out_len_ = 0;
    InflateError error_;
    Huffman litlen_;
    Huffman dist_;
};

// Each block is charged max(its output, kMinBlockCharge) against the
// allowance. A block is begun only when the allowance still holds the
// minimum charge, and may then produce what the allowance has left (or the
// caller's limit allows, if that is less), so the charges never pass it.
bool Decoder::run() {
    for (;;) {
        const std::uint64_t room = allowance_ - charged_;
        if (room < kMinBlockCharge) {
            budget_reached_ = true;
            return fail(InflateError::output_too_large());
        }
        const std::size_t block_start = out_len_;
        const bool budget_bound = room < output_limit_ - block_start;  // limit_ comes from the allowance
        limit_ = budget_bound ? block_start + static_cast<std::size_t>(room) : output_limit_;

        std::uint32_t final_block = 0;
        std::uint32_t type = 0;
        bool ok = read_bits(1, final_block) && read_bits(2, type);
        if (ok) {
            switch (type) {
                case 0: ok = stored_block(); break;
                case 1: ok = fixed_block(); break;
                case 2: ok = dynamic_block(); break;
                default: ok = fail(InflateError::invalid(reason::reserved_block_type)); break;
            }
        }
        charged_ += std::max<std::uint64_t>(out_len_ - block_start, kMinBlockCharge);
        if (!ok) {
            if (budget_bound && error_ == InflateError::output_too_large()) budget_reached_ = true;
            return false;
        }
        // Bytes after the final block are not looked at.
        if (final_block != 0) return true;
    }
}

// Stored block: skip to a byte boundary, LEN (u16 LE), NLEN (u16 LE, ones'
// complement of LEN), then LEN bytes copied as they are.
bool Decoder::stored_block() {
    consume(bit_count_ % 8);
    std::uint32_t len = 0;
    std::uint32_t nlen = 0;
    if (!read_bits(16, len) || !read_bits(16, nlen)) return false;
    if ((len ^ nlen) != 0xFFFFu) return fail(InflateError::invalid(reason::stored_length_check));
    if (len > limit_ - out_len_) return fail(InflateError::output_too_large());
    const std::size_t buffered = bit_count_ / 8;
    if (len > buffered + (in_.size() - pos_)) return fail(InflateError::unexpected_end());
    ensure(out_len_ + len);
    std::size_t left = len;
    while (left > 0 && bit_count_ >= 8) {
        out_[out_len_++] = static_cast<std::uint8_t>(bits_ & 0xFF);
        consume(8);
        --left;
    }
    if (left > 0) {
        // The buffer is empty here; what lies above bit 0 is only look-ahead
        // that pos_ has not passed.
        bits_ = 0;
        bit_count_ = 0;
        std::memcpy(out_.data() + out_len_, in_.data() + pos_, left);
        out_len_ += left;
        pos_ += left;
    }
    return true;
}

namespace {
struct FixedTables {
    Huffman litlen;
    Huffman dist;
};

const FixedTables& fixed_tables() {
    static const FixedTables tables = [] {
        FixedTables t;
        std::array<std::uint8_t, kMaxLitLenSymbols> lit{};
        std::fill(lit.begin(), lit.begin() + 144, std::uint8_t{8});
        std::fill(lit.begin() + 144, lit.begin() + 256, std::uint8_t{9});
        std::fill(lit.begin() + 256, lit.begin() + 280, std::uint8_t{7});
        std::fill(lit.begin() + 280, lit.end(), std::uint8_t{8});
        // Thirty distance codes of 5 bits: the two unused 5-bit patterns
        // have no code, so reading one goes on to longer lengths.
        std::array<std::uint8_t, 30> dist{};
        dist.fill(5);
        InflateError unused;
        (void)Huffman::from_lengths(lit, t.litlen, unused);
        (void)Huffman::from_lengths(dist, t.dist, unused);
        return t;
    }();
    return tables;
}
}  // namespace

bool Decoder::fixed_block() {
    const FixedTables& tables = fixed_tables();
    return huffman_block(tables.litlen, tables.dist);
}

// Dynamic block header: HLIT (5 bits) + 257, HDIST (5 bits) + 1, HCLEN
// (4 bits) + 4, HCLEN 3-bit code-length code lengths in kCodeLengthOrder,
// then HLIT + HDIST lengths coded with that code, where 16 repeats the
// previous length 3-6 times (2 extra bits), 17 writes 3-10 zeros (3 extra
// bits) and 18 writes 11-138 zeros (7 extra bits). HLIT up to 288 and HDIST
// up to 32 are accepted; symbols 286-287 and 30-31 fail only when decoded.
bool Decoder::dynamic_block() {
    std::uint32_t hlit = 0;
    std::uint32_t hdist = 0;
    std::uint32_t hclen = 0;
    if (!read_bits(5, hlit) || !read_bits(5, hdist) || !read_bits(4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    static_assert(31 + 257 == kMaxLitLenSymbols && 31 + 1 == kMaxDistSymbols);

    std::array<std::uint8_t, kCodeLengthSymbols> cl_lengths{};
    for (std::uint32_t i = 0; i < hclen; ++i) {
        std::uint32_t len = 0;
        if (!read_bits(3, len)) return false;
        cl_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
    }
    Huffman& cl_code = dist_;  // reused: the distance table is built afterwards
    if (!Huffman::from_lengths(cl_lengths, cl_code, error_)) return false;

    std::array<std::uint8_t, kMaxLitLenSymbols + kMaxDistSymbols> lengths{};
    const std::uint32_t total = hlit + hdist;
    std::uint32_t filled = 0;
    while (filled < total) {
        unsigned symbol = 0;
        if (!decode(cl_code, symbol)) return false;
        if (symbol < 16) {
            lengths[filled++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        std::uint32_t repeat = 0;
        if (symbol == 16) {
            if (filled == 0) return fail(InflateError::invalid(reason::repeat_without_length));
            value = lengths[filled - 1];
            if (!read_bits(2, repeat)) return false;
            repeat += 3;
            if (repeat > total - filled) return fail(InflateError::invalid(reason::length_repeat_overflow));
        } else {
            if (symbol == 17) {
                if (!read_bits(3, repeat)) return false;
                repeat += 3;
            } else {
                if (!read_bits(7, repeat)) return false;
                repeat += 11;
            }
            if (repeat > total - filled) return fail(InflateError::invalid(reason::zero_repeat_overflow));
        }
        std::fill_n(lengths.begin() + filled, repeat, value);
        filled += repeat;
    }

    const std::span<const std::uint8_t> all(lengths.data(), total);
    if (!Huffman::from_lengths(all.first(hlit), litlen_, error_)) return false;
    if (!Huffman::from_lengths(all.subspan(hlit), dist_, error_)) return false;
    return huffman_block(litlen_, dist_);
}

// Codes up to end-of-block: literals 0-255, end 256, lengths 257-285 each
// followed by a distance code. The window is the whole output so far.
bool Decoder::huffman_block(const Huffman& litlen, const Huffman& dist) {
    for (;;) {
        switch (fast_codes(litlen, dist)) {
            case Fast::EndOfBlock: return true;
            case Fast::Failed: return false;
            case Fast::Slow: break;
        }
        // One symbol the careful way: near the end of the input, near the
        // output's end or limit, or for a code longer than the table.
        unsigned symbol = 0;
        if (!decode(litlen, symbol)) return false;
        if (symbol < kEndOfBlock) {
            if (out_len_ >= limit_) return fail(InflateError::output_too_large());
            if (out_len_ == out_.size()) ensure(out_len_ + 1);
            out_[out_len_++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        if (symbol == kEndOfBlock) return true;
        if (symbol >= kFirstBadLitLen) return fail(InflateError::invalid(reason::litlen_out_of_range));

        const unsigned li = symbol - kEndOfBlock - 1;
        std::uint32_t extra = 0;
        if (!read_bits(kLengthExtra[li], extra)) return false;
        unsigned dsym = 0;
        if (!decode(dist, dsym)) return false;
        if (!match(kLengthBase[li] + extra, dsym)) return false;
    }
}

// The rest of a match once its length and distance symbol are known.
bool Decoder::match(std::size_t length, unsigned dsym) {
    if (dsym >= kFirstBadDistance) return fail(InflateError::invalid(reason::distance_out_of_range));
    std::uint32_t extra = 0;
    if (!read_bits(kDistExtra[dsym], extra)) return false;
    const std::size_t distance = kDistBase[dsym] + extra;
    if (distance > out_len_) return fail(InflateError::invalid(reason::distance_too_far));
    if (length > limit_ - out_len_) return fail(InflateError::output_too_large());
    ensure(out_len_ + length);
    copy_match(out_.data() + out_len_, distance, length);
    out_len_ += length;
    return true;
}

// The common case, with the decoder's state in locals (bytes stored to the
// output could otherwise alias every member and force reloads). It runs
// only while at least 8 input bytes remain, so each refill leaves 56 or more
// bits: enough for a literal/length code (at most kTableBits here), 5 length
// extra bits, a distance code and 13 distance extra bits, and always at
// least the 15 bits that make a table lookup equal to the bit-by-bit decode.
// It also needs room for the longest match in the output buffer. Anything
// else is left to the careful path, which decides the outcome exactly.
Decoder::Fast Decoder::fast_codes(const Huffman& litlen, const Huffman& dist) {
    constexpr std::size_t kMaxMatch = 258;
    constexpr std::uint64_t kTableMask = (1u << kTableBits) - 1;
    if (out_.size() - out_len_ < kMaxMatch && out_len_ < limit_) ensure(std::min(limit_, out_len_ + kMaxMatch));

    const std::uint8_t* const in = in_.data();
    const std::size_t in_len = in_.size();
    std::uint8_t* const out = out_.data();
    const std::size_t out_cap = out_.size();
    const std::size_t limit = limit_;
    std::uint64_t bits = bits_;
    unsigned count = bit_count_;
    std::size_t pos = pos_;
    std::size_t out_len = out_len_;
    auto save = [&] {
        bits_ = bits;
        bit_count_ = count;
        pos_ = pos;
        out_len_ = out_len;
    };
    auto load = [&] {
        bits = bits_;
        count = bit_count_;
        pos = pos_;
        out_len = out_len_;
    };

    while (in_len - pos >= 8 && out_cap - out_len >= kMaxMatch) {
        std::uint64_t word = 0;
        std::memcpy(&word, in + pos, 8);
        if constexpr (std::endian::native == std::endian::big) word = byteswap64(word);
        bits |= word << count;
        pos += (63 - count) >> 3;
        count |= 56;

        std::uint16_t entry = litlen.table[bits & kTableMask];
        if (entry == 0) break;
        bits >>= entry >> 12;
        count -= entry >> 12;
        const unsigned symbol = entry & 0x0FFFu;
        if (symbol < kEndOfBlock) {
            if (out_len >= limit) {
                save();
                fail(InflateError::output_too_large());
                return Fast::Failed;
            }
            out[out_len++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        if (symbol == kEndOfBlock) {
            save();
            return Fast::EndOfBlock;
        }
        if (symbol >= kFirstBadLitLen) {
            save();
            fail(InflateError::invalid(reason::litlen_out_of_range));
            return Fast::Failed;
        }
        const unsigned li = symbol - kEndOfBlock - 1;
        const unsigned lbits = kLengthExtra[li];
        const std::size_t length = kLengthBase[li] + static_cast<std::size_t>(bits & ((1u << lbits) - 1));
        bits >>= lbits;
        count -= lbits;

        entry = dist.table[bits & kTableMask];
        if (entry == 0) {
            // A distance code longer than the table: finish this match the
            // careful way, then carry on here. The room checked above holds
            // the match, so match() does not move the output buffer.
            save();
            unsigned dsym = 0;
            if (!decode_bitwise(dist, dsym) || !match(length, dsym)) return Fast::Failed;
            load();
            continue;
        }
        bits >>= entry >> 12;
        count -= entry >> 12;
        const unsigned dsym = entry & 0x0FFFu;
        if (dsym >= kFirstBadDistance) {
            save();
            fail(InflateError::invalid(reason::distance_out_of_range));
            return Fast::Failed;
        }
        const unsigned dbits = kDistExtra[dsym];
        const std::size_t distance = kDistBase[dsym] + static_cast<std::size_t>(bits & ((1u << dbits) - 1));
        bits >>= dbits;
        count -= dbits;
        if (distance > out_len) {
            save();
            fail(InflateError::invalid(reason::distance_too_far));
            return Fast::Failed;
        }
        if (length > limit - out_len) {
            save();
            fail(InflateError::output_too_large());
            return Fast::Failed;
        }
        copy_match(out + out_len, distance, length);
        out_len += length;
    }
    save();
    return Fast::Slow;
}

}  // namespace detail

Result<std::vector<std::uint8_t>, InflateError> inflate(Bytes data, std::size_t limit, Charge& charge) {
    detail::Decoder decoder(data, limit, charge.allowance);
    const bool ok = decoder.run();
    charge.produced = decoder.produced();
    charge.charged = decoder.charged();
    charge.budget_reached = decoder.budget_reached();
    if (!ok) return fail(decoder.error());
    return decoder.take_output();
}

Result<std::vector<std::uint8_t>, InflateError> inflate_zlib(Bytes data, std::size_t limit, Charge& charge) {
    charge.produced = 0;
    charge.charged = 0;
    charge.budget_reached = false;
    // Header: CMF (CM in the low 4 bits, CINFO above), FLG (FCHECK makes
    // CMF * 256 + FLG a multiple of 31; bit 5 is FDICT). CINFO and the level
    // bits are not tested.
    if (data.size() < 6) return fail(InflateError::bad_zlib_header());
    const unsigned cmf = data[0];
    const unsigned flg = data[1];
    if ((cmf & 0x0Fu) != 8 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20u) != 0) {
        return fail(InflateError::bad_zlib_header());
    }
    auto output = inflate(data.subspan(2, data.size() - 6), limit, charge);
    if (!output) return output;
    const Bytes tail = data.last(4);
    const std::uint32_t expected = (std::uint32_t{tail[0]} << 24) | (std::uint32_t{tail[1]} << 16) |
                                   (std::uint32_t{tail[2]} << 8) | std::uint32_t{tail[3]};
    if (adler32(output.value()) != expected) return fail(InflateError::invalid(reason::adler_mismatch));
    return output;
}

namespace {

template <class Decode>
Result<std::vector<std::uint8_t>, InflateError> charged_to(Budget& budget, Decode decode) {
    Charge charge;
    charge.allowance = budget.left;
    auto result = decode(charge);
    budget.left -= charge.charged;
    budget.reached = budget.reached || charge.budget_reached;
    return result;
}

}  // namespace

Result<std::vector<std::uint8_t>, InflateError> inflate(Bytes data, std::size_t limit, Budget& budget) {
    return charged_to(budget, [&](Charge& charge) { return inflate(data, limit, charge); });
}

Result<std::vector<std::uint8_t>, InflateError> inflate_zlib(Bytes data, std::size_t limit, Budget& budget) {
    return charged_to(budget, [&](Charge& charge) { return inflate_zlib(data, limit, charge); });
}

Result<std::vector<std::uint8_t>, InflateError> inflate(Bytes data, std::size_t limit) {
    Charge unbudgeted;
    return inflate(data, limit, unbudgeted);
}

Result<std::vector<std::uint8_t>, InflateError> inflate_zlib(Bytes data, std::size_t limit) {
    Charge unbudgeted;
    return inflate_zlib(data, limit, unbudgeted);
}

}  // namespace korvane::inflate
