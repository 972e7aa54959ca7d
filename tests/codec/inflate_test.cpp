// The DEFLATE and zlib decoder: hand-made streams with their exact results
// and error texts, and round trips against real zlib as the independent judge.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/inflate.hpp"
#include "support/escher_builder.hpp"
#include "support/png_builder.hpp"

namespace korvane::inflate {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using test::picture::zlib_wrap;

// Writes DEFLATE bit fields: plain values least-significant bit first,
// Huffman codes most-significant bit first, as RFC 1951 packs them.
class DeflateBits {
public:
    // Emits the low `count` bits of `value` starting from bit 0, the order DEFLATE uses for header
    // fields and extra bits; for example bits(6, 3) writes 0, 1, 1.
    DeflateBits& bits(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) put((value >> i) & 1u);
        return *this;
    }
    // Walks from bit `length - 1` down to bit 0, so a Huffman code goes out in the order a decoder
    // reads it; for example code(2, 2) writes 1, then 0.
    DeflateBits& code(std::uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) put((code >> i) & 1u);
        return *this;
    }
    // Resetting bit_ makes the next put() open a fresh byte, leaving the unused high bits of the
    // current byte at zero; when already aligned it changes nothing.
    DeflateBits& byte_align() {
        bit_ = 0;
        return *this;
    }
    // Aligns first so the bytes land whole after any partly filled byte, as a stored block's LEN,
    // NLEN and data must.
    DeflateBits& raw(const ByteVec& bytes) {
        byte_align();
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // BFINAL and BTYPE.
    DeflateBits& block(bool final_block, unsigned type) { return bits(final_block ? 1 : 0, 1).bits(type, 2); }
    // A fixed-code literal/length symbol (RFC 1951 3.2.6).
    DeflateBits& fixed(unsigned symbol) {
        // Maps symbol ranges onto the fixed code's four length groups: 'a' (97) becomes 0x30 + 97
        // = 0x91 in eight bits, 256 becomes seven zero bits. Symbols 286 and 287 fall in the last
        // group, so they can be written even though a decoder must refuse them.
        if (symbol < 144) return code(0x30 + symbol, 8);
        if (symbol < 256) return code(0x190 + symbol - 144, 9);
        if (symbol < 280) return code(symbol - 256, 7);
        return code(0xC0 + symbol - 280, 8);
    }
    // A dynamic block header with the given code lengths (HLIT = lit.size(),
    // HDIST = dist.size()), each length sent as itself through a code-length
    // code that gives symbols 0-15 four bits each. Returns nothing: use
    // canonical_codes() on the same lengths to write symbols.
    DeflateBits& dynamic_header(const std::vector<unsigned>& lit, const std::vector<unsigned>& dist) {
        // The fields hold counts minus 257 and minus 1 in five bits each, so lit.size() must be
        // 257 to 288 and dist.size() 1 to 32.
        bits(static_cast<std::uint32_t>(lit.size() - 257), 5);
        bits(static_cast<std::uint32_t>(dist.size() - 1), 5);
        // HCLEN of 15 means 15 + 4 = 19 code-length entries follow, the whole order.
        bits(19 - 4, 4);
        // Order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15.
        for (int i = 0; i < 3; ++i) bits(0, 3);
        // Symbols 16, 17 and 18 come first in the order and got length 0 just above. Symbols 0-15
        // get length 4: sixteen four-bit codes form a complete code in which canonical order gives
        // symbol n the code n, so code(len, 4) sends each length as itself.
        for (int i = 0; i < 16; ++i) bits(4, 3);
        // Every length is sent one by one, with no repeat symbols, literal/length table first and
        // then the distance table.
        for (unsigned len : lit) code(len, 4);
        for (unsigned len : dist) code(len, 4);
        return *this;
    }
    // Returns a copy, so the builder can still be extended afterwards.
    [[nodiscard]] ByteVec done() const { return out_; }

private:
    // When bit_ is 0 a new zero byte is opened, so only 1 bits need setting; after eight bits bit_
    // wraps to 0 and the next bit starts the following byte.
    void put(std::uint32_t bit) {
        if (bit_ == 0) out_.push_back(0);
        if (bit != 0) out_.back() = static_cast<std::uint8_t>(out_.back() | (1u << bit_));
        bit_ = (bit_ + 1) % 8;
    }
    // The bytes written so far; the last one may be partly filled.
    ByteVec out_;
    // Position of the next bit inside out_.back(); 0 means the next bit opens a new byte.
    unsigned bit_ = 0;
};

// Canonical codes for a complete set of lengths (RFC 1951 3.2.2).
std::vector<std::uint32_t> canonical_codes(const std::vector<unsigned>& lengths) {
    // count[len] is the number of symbols of each length; every length must be below 16 to stay
    // inside the vector.
    std::vector<std::uint32_t> count(16, 0);
    for (unsigned len : lengths) ++count[len];
    // Unused symbols (length 0) are dropped from the count so they do not push the first code of
    // length 1 upward.
    count[0] = 0;
    std::vector<std::uint32_t> next(16, 0);
    std::uint32_t code = 0;
    for (unsigned bits = 1; bits < 16; ++bits) {
        // The first code of each length is the previous length's first code plus its count,
        // shifted left. For SmallDynamic's literal lengths (one of length 1, two of length 2):
        // next[1] = 0 and next[2] = (0 + 1) << 1 = 2.
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // Symbols of equal length take consecutive codes in increasing symbol order: 257 gets 0,
        // 97 gets binary 10 and 256 gets 11. Symbols of length 0 keep 0 and are not meant to be
        // written.
        if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
    }
    return codes;
}

// A plain decoder written straight from RFC 1951 and this decoder's rules:
// one bit at a time, a canonical decode from per-length counts, byte-by-byte
// copies. It is slow and obvious; the engine's decoder must agree with it on
// every input, results and errors alike (which error wins where several
// could, and where the input runs out).
//
// With an allowance, each block is charged max(its output, 32 KiB): a
// block begins only while the allowance holds 32 KiB, and its output may
// not pass what the allowance has left.
class ReferenceInflater {
public:
    // in_ is held by reference, so the input vector must outlive the object. The default allowance
    // of UINT64_MAX leaves the caller's limit as the only bound in practice.
    ReferenceInflater(const ByteVec& in, std::size_t limit, std::uint64_t allowance = UINT64_MAX)
        : in_(in), caller_limit_(limit), allowance_(allowance) {}

    // "ok:<hex of output>" or the error's debug text.
    std::string run() {
        // One pass of the loop per block; each block, the first included, is checked against the
        // allowance before any of its bits are read, so an allowance of 0 stops before the first
        // header bit.
        constexpr std::uint64_t min_charge = 32768;
        for (;;) {
            // A block begins only with at least 32 KiB left and its output is held to what is
            // left, so charged_ stays at or below allowance_ and this subtraction does not wrap.
            if (allowance_ - charged_ < min_charge) {
                budget_reached_ = true;
                return "OutputTooLarge";
            }
            const std::size_t start = out_.size();
            const std::uint64_t room = allowance_ - charged_;
            // The block's limit is whichever is tighter, the allowance left or the caller's limit.
            // With allowance 39999, limit 100000 and start 0, room 39999 wins and marks the block
            // budget-bound; with limit and allowance both 39999 the caller's limit applies and the
            // flag stays clear.
            const bool budget_bound = room < caller_limit_ - start;
            limit_ = budget_bound ? start + static_cast<std::size_t>(room) : caller_limit_;
            int final_block = 0;
            int type = 0;
            // BFINAL then BTYPE, each read least-significant bit first.
            bool ok = bits(1, final_block) && bits(2, type);
            if (ok) ok = type == 0 ? stored() : type == 1 ? fixed() : type == 2 ? dynamic() : invalid("reserved block type 3");
            // The charge is added whether the block succeeded or failed, even when its header bits
            // ran out, so every block begun costs at least 32 KiB; a 40,000-byte stored block
            // costs 40000.
            charged_ += std::max<std::uint64_t>(out_.size() - start, min_charge);
            if (!ok) {
                // budget_reached is set only when the failure is OutputTooLarge and this block's
                // limit came from the allowance rather than from the caller.
                budget_reached_ = budget_bound && err_ == "OutputTooLarge";
                return err_;
            }
            // Nothing after the final block is read, so trailing bytes do not change the result.
            if (final_block) break;
        }
        // Two lowercase hex digits per byte, in the same format as engine_outcome_hex, so the two
        // outcomes compare as plain strings.
        static const char* hex = "0123456789abcdef";
        std::string text = "ok:";
        for (std::uint8_t b : out_) {
            text += hex[b >> 4];
            text += hex[b & 15];
        }
        return text;
    }
    // Both accessors report the state left by run(), including after a failure.
    std::uint64_t charged() const { return charged_; }
    bool budget_reached() const { return budget_reached_; }

private:
    // count[len] holds how many symbols have each code length and symbol lists the used symbols
    // sorted by length, then by value: the canonical order that decode() indexes into.
    struct Code {
        std::vector<int> count = std::vector<int>(16, 0);
        std::vector<int> symbol;
    };

    // Builds the same text debug_text gives for an Invalid error, so reference and engine errors
    // compare as strings.
    bool invalid(const char* why) {
        err_ = std::string("Invalid(\"") + why + "\")";
        return false;
    }
    // Reads n bits least-significant bit first, moving to the next byte after eight. When the
    // input runs out it records UnexpectedEnd and returns false; bits already taken stay consumed.
    bool bits(int n, int& value) {
        value = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= in_.size()) {
                err_ = "UnexpectedEnd";
                return false;
            }
            value |= ((in_[pos_] >> bit_) & 1) << i;
            if (++bit_ == 8) {
                bit_ = 0;
                ++pos_;
            }
        }
        return true;
    }
    // Counts each length, then collects symbols length by length in increasing order. No check is
    // made that the lengths form a complete code; decode() reports what an incomplete one yields.
    static Code build(const std::vector<int>& lengths) {
        Code c;
        for (int len : lengths) ++c.count[static_cast<std::size_t>(len)];
        c.count[0] = 0;
        for (int len = 1; len < 16; ++len) {
            for (std::size_t s = 0; s < lengths.size(); ++s) {
                if (lengths[s] == len) c.symbol.push_back(static_cast<int>(s));
            }
        }
        return c;
    }
    // Takes one bit per step and tests whether the code so far falls among the codes of the
    // current length: first is that length's first code and index is where its symbols start in
    // c.symbol. With SmallDynamic's literal code, bit 0 gives 257 at once; bits 1, 0 give code 2,
    // at index 1, symbol 97.
    bool decode(const Code& c, int& symbol) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            int b = 0;
            if (!bits(1, b)) return false;
            code |= b;
            const int count = c.count[static_cast<std::size_t>(len)];
            if (code - first < count) {
                const int at = index + code - first;
                // Reports an index past the symbol list as an Invalid error instead of reading
                // outside it.
                if (at >= static_cast<int>(c.symbol.size())) return invalid("Huffman symbol out of range");
                symbol = c.symbol[static_cast<std::size_t>(at)];
                return true;
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        // Fifteen bits without a match is how an incomplete code shows itself, such as the fixed
        // distance pattern 11110, which no fixed code uses.
        return invalid("Huffman code too long");
    }
    // A stored block starts at the next byte boundary, so the rest of the current byte is skipped.
    bool stored() {
        if (bit_ != 0) {
            bit_ = 0;
            ++pos_;
        }
        int len = 0, nlen = 0;
        // LEN and NLEN are 16-bit little-endian values; for LEN 3 the bytes are 03 00 and NLEN is
        // FC FF, and 0x0003 ^ 0xFFFC gives 0xFFFF.
        if (!bits(16, len) || !bits(16, nlen)) return false;
        if ((len ^ nlen) != 0xFFFF) return invalid("stored block length check failed");
        // The limit is checked before any byte is copied, so an oversized stored block adds
        // nothing to the output.
        if (out_.size() + static_cast<std::size_t>(len) > limit_) {
            err_ = "OutputTooLarge";
            return false;
        }
        // Reading eight bits at a time from a byte boundary takes whole bytes; running out partway
        // gives UnexpectedEnd with the bytes so far left in out_.
        for (int i = 0; i < len; ++i) {
            int b = 0;
            if (!bits(8, b)) return false;
            out_.push_back(static_cast<std::uint8_t>(b));
        }
        return true;
    }
    // The fixed code from RFC 1951 3.2.6: lengths 8, 9, 7 and 8 over the four symbol ranges, and
    // five bits for each of the 30 distance symbols. Symbols 286 and 287 get codes too, so codes()
    // is what refuses them.
    bool fixed() {
        std::vector<int> lit(288, 8);
        std::fill(lit.begin() + 144, lit.begin() + 256, 9);
        std::fill(lit.begin() + 256, lit.begin() + 280, 7);
        return codes(build(lit), build(std::vector<int>(30, 5)));
    }
    // Code-length lengths arrive in this fixed order and entries beyond HCLEN stay 0. Symbol 16
    // repeats the previous length 3-6 times, 17 writes 3-10 zeros and 18 writes 11-138 zeros.
    bool dynamic() {
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        int hlit = 0, hdist = 0, hclen = 0;
        if (!bits(5, hlit) || !bits(5, hdist) || !bits(4, hclen)) return false;
        hlit += 257;
        hdist += 1;
        hclen += 4;
        std::vector<int> cl(19, 0);
        for (int i = 0; i < hclen; ++i) {
            // Each three-bit field goes straight into its symbol's slot in cl.
            if (!bits(3, cl[static_cast<std::size_t>(order[i])])) return false;
        }
        const Code clc = build(cl);
        std::vector<int> lengths;
        const std::size_t total = static_cast<std::size_t>(hlit + hdist);
        // Literal/length and distance lengths share one sequence, so a repeat may run from the end
        // of one table into the other.
        while (lengths.size() < total) {
            int sym = 0;
            if (!decode(clc, sym)) return false;
            if (sym < 16) {
                lengths.push_back(sym);
                continue;
            }
            int value = 0, repeat = 0;
            if (sym == 16) {
                // Symbol 16 needs a previous length to copy; as the first symbol there is none.
                if (lengths.empty()) return invalid("repeat with no previous length");
                value = lengths.back();
                if (!bits(2, repeat)) return false;
                repeat += 3;
                // With HLIT 257 and HDIST 1 the total is 258: after 256 zeros a 16 with extra bits
                // 0 would reach 259, which is refused.
                if (lengths.size() + static_cast<std::size_t>(repeat) > total) return invalid("length repeat overflows table");
            } else {
                // Symbol 17 takes three extra bits plus 3 (3-10 zeros) and 18 takes seven plus 11
                // (11-138 zeros); value stays 0 for both.
                if (!bits(sym == 17 ? 3 : 7, repeat)) return false;
                repeat += sym == 17 ? 3 : 11;
                if (lengths.size() + static_cast<std::size_t>(repeat) > total) return invalid("zero repeat overflows table");
            }
            lengths.insert(lengths.end(), static_cast<std::size_t>(repeat), value);
        }
        // The first hlit lengths form the literal/length code and the remaining hdist form the
        // distance code.
        return codes(build(std::vector<int>(lengths.begin(), lengths.begin() + hlit)),
                     build(std::vector<int>(lengths.begin() + hlit, lengths.end())));
    }
    // Decodes symbols until end-of-block (256). Symbols 257-285 index lbase/lext for the match
    // length, 285 giving 258 with no extra bits; distance symbols 0-29 index dbase/dext.
    bool codes(const Code& lit, const Code& dist) {
        static const int lbase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                      35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const int dbase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                                      257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const int dext[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            int sym = 0;
            if (!decode(lit, sym)) return false;
            if (sym < 256) {
                // Each literal is checked against the block's limit before it is appended, so
                // output stops exactly at the limit.
                if (out_.size() >= limit_) {
                    err_ = "OutputTooLarge";
                    return false;
                }
                out_.push_back(static_cast<std::uint8_t>(sym));
                continue;
            }
            if (sym == 256) return true;
            // Only symbols above 285 reach this; both the fixed code (286, 287) and a dynamic code
            // with HLIT up to 288 can produce them.
            if (sym > 285) return invalid("literal/length symbol out of range");
            int extra = 0;
            if (!bits(lext[sym - 257], extra)) return false;
            const std::size_t len = static_cast<std::size_t>(lbase[sym - 257] + extra);
            int dsym = 0;
            if (!decode(dist, dsym)) return false;
            // A dynamic distance code can hold up to 32 symbols, so 30 and 31 decode but have no
            // base and are refused here.
            if (dsym > 29) return invalid("distance symbol out of range");
            if (!bits(dext[dsym], extra)) return false;
            const std::size_t d = static_cast<std::size_t>(dbase[dsym] + extra);
            // The back-reference check comes before the limit check, so a match that breaks both
            // reports the back-reference error.
            if (d > out_.size()) return invalid("back-reference before output start");
            if (out_.size() + len > limit_) {
                err_ = "OutputTooLarge";
                return false;
            }
            // Copying byte by byte lets a distance shorter than the length repeat its own output:
            // "ab" followed by length 6 at distance 2 gives "abababab".
            for (std::size_t i = 0; i < len; ++i) out_.push_back(out_[out_.size() - d]);
        }
    }

    // Held by reference to the caller's input.
    const ByteVec& in_;
    std::size_t caller_limit_;
    std::uint64_t allowance_;
    // The sum of every block's charge so far.
    std::uint64_t charged_ = 0;
    bool budget_reached_ = false;
    std::size_t limit_ = 0;  // this block's
    // pos_ and bit_ locate the next input bit: byte pos_, bit bit_ within it, counted from the
    // least-significant end.
    std::size_t pos_ = 0;
    int bit_ = 0;
    ByteVec out_;
    std::string err_;
};

// Runs the charging entry and renders its outcome in the same hex format as
// ReferenceInflater::run, so the two compare directly.
std::string engine_outcome_hex(const ByteVec& in, std::size_t limit, Charge& charge) {
    auto r = inflate(in, limit, charge);
    if (!r) return debug_text(r.error());
    static const char* hex = "0123456789abcdef";
    std::string text = "ok:";
    for (std::uint8_t b : r.value()) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// Each character becomes one byte of the vector.
ByteVec bytes_of(const std::string& s) { return ByteVec(s.begin(), s.end()); }

// Unlike the hex form, writes the output bytes as raw characters, which keeps the expected strings
// of the text cases readable.
std::string outcome(const Result<ByteVec, InflateError>& r) {
    if (!r) return debug_text(r.error());
    return "ok:" + std::string(r.value().begin(), r.value().end());
}

// These exact texts are what the case tables and the reference decoder's errors are compared
// against.
TEST(InflateError, DebugTextsAreExact) {
    EXPECT_EQ(debug_text(InflateError::unexpected_end()), "UnexpectedEnd");
    EXPECT_EQ(debug_text(InflateError::invalid(reason::reserved_block_type)), "Invalid(\"reserved block type 3\")");
    EXPECT_EQ(debug_text(InflateError::output_too_large()), "OutputTooLarge");
    EXPECT_EQ(debug_text(InflateError::bad_zlib_header()), "BadZlibHeader");
}

// A dynamic block whose literal/length code gives 'a' (97) two bits, 256 two
// bits and 257 (length 3) one bit, and whose distance code (HDIST 32) gives
// symbols 0 and 30 one bit each.
struct SmallDynamic {
    // 258 literal lengths give an HLIT field of 1; 32 distance lengths give an HDIST field of 31.
    // By canonical_codes, 257 gets code 0, 97 gets 10 and 256 gets 11; distance symbols 0 and 30
    // get 0 and 1.
    std::vector<unsigned> lit = std::vector<unsigned>(257 + 1, 0);
    std::vector<unsigned> dist = std::vector<unsigned>(32, 0);
    SmallDynamic() {
        lit[97] = 2;
        lit[256] = 2;
        lit[257] = 1;
        dist[0] = 1;
        dist[30] = 1;
    }
};

TEST(Inflate, HandMadeStreams) {
    const SmallDynamic sd;
    const auto lc = canonical_codes(sd.lit);
    const auto dc = canonical_codes(sd.dist);
    // Builds a new header on each call, since DeflateBits is changed by every write and each case
    // appends its own symbols.
    auto small_dynamic = [&] { return DeflateBits().block(true, 2).dynamic_header(sd.lit, sd.dist); };

    struct Case {
        const char* name;
        ByteVec input;
        std::size_t limit;
        std::string expected;
    };
    // Each case pairs an input and a limit with the exact outcome text; the names state which rule
    // each one pins down, such as which check wins where two could fail.
    const std::vector<Case> cases = {
        {"empty input", {}, 100, "UnexpectedEnd"},
        {"stored block header missing", DeflateBits().bits(1, 1).done(), 100, "UnexpectedEnd"},
        {"final empty stored block, limit 0", {0x01, 0x00, 0x00, 0xFF, 0xFF}, 0, "ok:"},
        {"stored block", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 100, "ok:abc"},
        {"stored block exactly at limit", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 3, "ok:abc"},
        {"stored block over limit, checked before the copy", {0x01, 0x03, 0x00, 0xFC, 0xFF}, 2, "OutputTooLarge"},
        {"stored block cut short", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a'}, 100, "UnexpectedEnd"},
        {"stored block NLEN missing", {0x01, 0x03, 0x00, 0xFC}, 100, "UnexpectedEnd"},
        {"stored block NLEN wrong", {0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'}, 100,
         "Invalid(\"stored block length check failed\")"},
        {"two stored blocks", {0x00, 0x01, 0x00, 0xFE, 0xFF, 'x', 0x01, 0x01, 0x00, 0xFE, 0xFF, 'y'}, 100, "ok:xy"},
        {"non-final block then end", {0x00, 0x01, 0x00, 0xFE, 0xFF, 'x'}, 100, "UnexpectedEnd"},
        {"reserved block type", {0x07}, 100, "Invalid(\"reserved block type 3\")"},
        {"fixed literal", {0x4B, 0x04, 0x00}, 100, "ok:a"},
        {"trailing bytes after the final block", {0x4B, 0x04, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}, 100, "ok:a"},
        {"limit 0 with a literal", {0x4B, 0x04, 0x00}, 0, "OutputTooLarge"},
        {"fixed match repeats an overlapping pattern",
         DeflateBits().block(true, 1).fixed('a').fixed('b').fixed(260).code(1, 5).fixed(256).done(), 100,
         "ok:abababab"},
        {"match reaching the limit exactly",
         DeflateBits().block(true, 1).fixed('a').fixed(257).code(0, 5).fixed(256).done(), 4, "ok:aaaa"},
        {"match passing the limit by one",
         DeflateBits().block(true, 1).fixed('a').fixed(257).code(0, 5).fixed(256).done(), 3, "OutputTooLarge"},
        {"match at the start of the output",
         DeflateBits().block(true, 1).fixed(257).code(0, 5).fixed(256).done(), 100,
         "Invalid(\"back-reference before output start\")"},
        {"distance one past the output",
         DeflateBits().block(true, 1).fixed('a').fixed(257).code(1, 5).fixed(256).done(), 100,
         "Invalid(\"back-reference before output start\")"},
        {"back-reference is tested before the limit",
         DeflateBits().block(true, 1).fixed('a').fixed(257).code(1, 5).done(), 1,
         "Invalid(\"back-reference before output start\")"},
        {"literal/length symbol 286", DeflateBits().block(true, 1).fixed(286).done(), 100,
         "Invalid(\"literal/length symbol out of range\")"},
        {"literal/length symbol 287", DeflateBits().block(true, 1).fixed(287).done(), 100,
         "Invalid(\"literal/length symbol out of range\")"},
        // The fixed distance code has only 30 five-bit codes: the pattern
        // 11110 is no code, so decoding goes on to 15 bits.
        {"fixed distance pattern 30 with 15 bits", 
         DeflateBits().block(true, 1).fixed('a').fixed(257).code(30, 5).code(0, 10).done(), 100,
         "Invalid(\"Huffman code too long\")"},
        {"fixed distance pattern 30 near the end",
         DeflateBits().block(true, 1).fixed('a').fixed(257).code(30, 5).done(), 100, "UnexpectedEnd"},
        {"length extra bits missing", DeflateBits().block(true, 1).fixed('a').fixed(284).done(), 100,
         "UnexpectedEnd"},
        {"dynamic block", small_dynamic().code(lc[97], 2).code(lc[257], 1).code(dc[0], 1).code(lc[256], 2).done(),
         100, "ok:aaaa"},
        {"dynamic distance symbol 30",
         small_dynamic().code(lc[97], 2).code(lc[257], 1).code(dc[30], 1).code(lc[256], 2).done(), 100,
         "Invalid(\"distance symbol out of range\")"},
        {"dynamic header cut", DeflateBits().block(true, 2).bits(0, 5).done(), 100, "UnexpectedEnd"},
        // Code-length code: 18 gets 1 bit (code 0), 0 and 16 get 2 bits
        // (codes 10 and 11); 17 gets none.
        {"first code-length symbol is 16",
         DeflateBits().block(true, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(2, 3).bits(0, 3).bits(1, 3).bits(2, 3)
             .code(3, 2).done(),
         100, "Invalid(\"repeat with no previous length\")"},
        {"length repeat past HLIT + HDIST",
         DeflateBits().block(true, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(2, 3).bits(0, 3).bits(1, 3).bits(2, 3)
             .code(0, 1).bits(127, 7)    // 138 zeros
             .code(0, 1).bits(106, 7)    // 117 zeros: 255
             .code(2, 2)                 // one 0: 256
             .code(3, 2).bits(0, 2)      // 3 more: 259 > 258
             .done(),
         100, "Invalid(\"length repeat overflows table\")"},
        {"zero repeat past HLIT + HDIST",
         DeflateBits().block(true, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(2, 3).bits(0, 3).bits(1, 3).bits(2, 3)
             .code(0, 1).bits(127, 7).code(0, 1).bits(127, 7).done(),
         100, "Invalid(\"zero repeat overflows table\")"},
        {"repeat filling the table exactly, then an empty code",
         DeflateBits().block(true, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(2, 3).bits(0, 3).bits(1, 3).bits(2, 3)
             .code(0, 1).bits(127, 7).code(0, 1).bits(109, 7)  // 138 + 120 = 258 zeros
             .bits(0, 15).done(),
         100, "Invalid(\"Huffman code too long\")"},
    };
    // Each case goes through the plain entry without a Charge; SCOPED_TRACE puts the case name
    // into any failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(inflate(c.input, c.limit)), c.expected);
    }
}

TEST(InflateZlib, HeaderChecksumAndTrailer) {
    const ByteVec raw = {0x4B, 0x04, 0x00};  // "a"
    const ByteVec a = bytes_of("a");
    // With a byte appended, the last four bytes are no longer the checksum, as the expectation for
    // this input shows.
    ByteVec appended = zlib_wrap(0x78, 0x9C, raw, a);
    appended.push_back(0x00);
    ByteVec padded = zlib_wrap(0x78, 0x9C, raw, a);
    // The two bytes go in after the two header bytes and the three deflate bytes, between the data
    // and the checksum.
    padded.insert(padded.begin() + 2 + 3, {0xAA, 0xBB});
    ByteVec bad_sum = zlib_wrap(0x78, 0x9C, raw, a);
    // Flipping the lowest bit of the final byte spoils the trailer.
    bad_sum.back() ^= 1;
    struct Case {
        const char* name;
        ByteVec input;
        std::string expected;
    };
    // Accepted headers such as 0x789C = 31 * 996 pass the divisible-by-31 check; 78 BB and 79 18
    // pass it too, so they are refused for FDICT and for CM alone. Inputs under 6 bytes are
    // refused as BadZlibHeader, while 6 bytes with no deflate data reach the decoder and end as
    // UnexpectedEnd.
    const std::vector<Case> cases = {
        {"78 01", zlib_wrap(0x78, 0x01, raw, a), "ok:a"},
        {"78 9C", zlib_wrap(0x78, 0x9C, raw, a), "ok:a"},
        {"78 DA", zlib_wrap(0x78, 0xDA, raw, a), "ok:a"},
        {"08 1D (CINFO 0 is not tested)", zlib_wrap(0x08, 0x1D, raw, a), "ok:a"},
        {"78 9D (FCHECK wrong)", zlib_wrap(0x78, 0x9D, raw, a), "BadZlibHeader"},
        {"78 BB (FDICT set)", zlib_wrap(0x78, 0xBB, raw, a), "BadZlibHeader"},
        {"79 (CM 9)", zlib_wrap(0x79, 0x18, raw, a), "BadZlibHeader"},
        {"5 bytes", {0x78, 0x9C, 0x03, 0x00, 0x00}, "BadZlibHeader"},
        {"empty stored stream, 6 bytes is enough", {0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01},
         "ok:"},
        {"deflate data missing", {0x78, 0x9C, 0x00, 0x00, 0x00, 0x01}, "UnexpectedEnd"},
        {"checksum wrong", bad_sum, "Invalid(\"zlib Adler-32 checksum mismatch\")"},
        {"one byte appended shifts the checksum", appended, "Invalid(\"zlib Adler-32 checksum mismatch\")"},
        {"bytes between data and checksum are ignored", padded, "ok:a"},
        {"real zlib", {0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27}, "ok:abc"},
    };
    // Every zlib case is decoded with a limit of 100, more than any of these outputs needs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(inflate_zlib(c.input, 100)), c.expected);
    }
}

TEST(Adler32, MatchesZlib) {
    // A fixed seed gives the same data on every run. About one byte in seven is 0xFF, which makes
    // the sums grow as fast as possible.
    std::mt19937 rng(7);
    ByteVec data(100000);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 7 == 0 ? 0xFF : rng());
    // 5552 and 5553 straddle the well-known run length after which an Adler-32 that defers its
    // modulo must reduce its sums; 0 and 1 cover the edges.
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{5552}, std::size_t{5553}, data.size()}) {
        SCOPED_TRACE(len);
        // zlib's own adler32, seeded with 1, is the judge.
        EXPECT_EQ(adler32(Bytes(data.data(), len)), ::adler32(1, data.data(), static_cast<uInt>(len)));
    }
}

// Inputs of different character: prose-like text, image-like rows with
// small differences, long runs, incompressible bytes, and a mix.
std::vector<std::pair<std::string, ByteVec>> sample_inputs() {
    // A fixed seed keeps the samples the same on every run. Later tests pick samples by position:
    // 0 is text, 1 rows, 2 runs, 3 random.
    std::mt19937 rng(2024);
    std::vector<std::pair<std::string, ByteVec>> samples;
    const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ", "Publisher ", "\n"};
    ByteVec text;
    while (text.size() < 60000) {
        const std::string w = words[rng() % 10];
        text.insert(text.end(), w.begin(), w.end());
    }
    samples.emplace_back("text", text);
    ByteVec rows;
    // Each of the 200 rows is a leading byte of y % 5 followed by 300 bytes that rise by 3 with a
    // little noise.
    for (int y = 0; y < 200; ++y) {
        rows.push_back(static_cast<std::uint8_t>(y % 5));
        for (int x = 0; x < 300; ++x) rows.push_back(static_cast<std::uint8_t>((x * 3 + y + (rng() % 3)) & 0xFF));
    }
    samples.emplace_back("rows", rows);
    samples.emplace_back("runs", ByteVec(70000, 0x41));
    ByteVec random(50000);
    for (auto& b : random) b = static_cast<std::uint8_t>(rng());
    samples.emplace_back("random", random);
    ByteVec mixed = text;
    mixed.insert(mixed.end(), random.begin(), random.begin() + 20000);
    mixed.insert(mixed.end(), rows.begin(), rows.end());
    samples.emplace_back("mixed", mixed);
    samples.emplace_back("one byte", ByteVec{0x00});
    samples.emplace_back("nothing", ByteVec{});
    return samples;
}

ByteVec zlib_compress(const ByteVec& input, int level, int strategy, bool raw) {
    z_stream zs{};
    // A window-bits value of -15 gives raw DEFLATE and 15 gives the zlib wrapper; EXPECT is used
    // because ASSERT cannot return from a function that returns a value.
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, raw ? -15 : 15, 8, strategy), Z_OK);
    // deflateBound plus some slack lets one Z_FINISH call finish the whole stream.
    ByteVec out(deflateBound(&zs, static_cast<uLong>(input.size())) + 16);
    zs.next_in = const_cast<Bytef*>(input.data());
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // The buffer is cut back to the bytes zlib actually wrote.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(Inflate, RoundTripsWithRealZlib) {
    // Each strategy drives zlib to a different mix of blocks: dynamic, fixed, literal-only and
    // distance-one matches.
    const std::pair<const char*, int> strategies[] = {
        {"default", Z_DEFAULT_STRATEGY}, {"fixed", Z_FIXED}, {"huffman-only", Z_HUFFMAN_ONLY}, {"rle", Z_RLE}};
    for (const auto& [name, input] : sample_inputs()) {
        for (const auto& [strategy_name, strategy] : strategies) {
            for (int level = 0; level <= 9; ++level) {
                for (bool raw : {true, false}) {
                    SCOPED_TRACE(name + std::string(" ") + strategy_name + " level " + std::to_string(level) +
                                 (raw ? " raw" : " zlib"));
                    const ByteVec packed = zlib_compress(input, level, strategy, raw);
                    // Raw streams go to inflate and wrapped ones to inflate_zlib.
                    auto decode = [&](std::size_t limit) { return raw ? inflate(packed, limit) : inflate_zlib(packed, limit); };
                    // A limit of exactly the input's size must succeed, so the limit is inclusive.
                    auto exact = decode(input.size());
                    ASSERT_TRUE(exact.ok()) << debug_text(exact.error());
                    EXPECT_TRUE(exact.value() == input);
                    if (!input.empty()) {
                        // One byte less must fail with OutputTooLarge; empty inputs skip this,
                        // since their limit is already 0.
                        auto short_by_one = decode(input.size() - 1);
                        ASSERT_FALSE(short_by_one.ok());
                        EXPECT_EQ(debug_text(short_by_one.error()), "OutputTooLarge");
                    }
                }
            }
        }
    }
}

// Damaged real streams (bits flipped, bytes cut, bytes replaced, limits
// varied) give exactly what the plain reference decoder gives.
TEST(Inflate, AgreesWithAPlainBitByBitDecoderOnDamagedStreams) {
    const auto samples = sample_inputs();
    std::vector<ByteVec> streams;
    // The first four samples, cut to 2000 bytes, are each compressed with a different strategy; a
    // level-0 stored stream and a run of empty blocks are added after them.
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE};
    for (std::size_t i = 0; i < 4; ++i) {
        const ByteVec& input = samples[i].second;
        streams.push_back(zlib_compress(ByteVec(input.begin(), input.begin() + 2000), 6, strategies[i], true));
    }
    streams.push_back(zlib_compress(ByteVec(samples[2].second.begin(), samples[2].second.begin() + 300), 0, Z_DEFAULT_STRATEGY, true));
    streams.push_back(test::escher::empty_blocks_deflate(5, bytes_of("after five empty blocks")));
    std::mt19937 rng(99);
    int disagreements = 0;
    for (int round = 0; round < 3000; ++round) {
        ByteVec s = streams[rng() % streams.size()];
        // One damage per round: flip one bit, truncate, replace one byte, or XOR four random
        // bytes.
        switch (rng() % 4) {
            case 0: s[rng() % s.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 1: s.resize(rng() % s.size()); break;
            case 2: s[rng() % s.size()] = static_cast<std::uint8_t>(rng()); break;
            default:
                for (int k = 0; k < 4; ++k) s[rng() % s.size()] ^= static_cast<std::uint8_t>(rng());
                break;
        }
        // A third of the rounds use a limit below 2500 so OutputTooLarge is reached often; the
        // rest use 1 MiB.
        const std::size_t limit = rng() % 3 == 0 ? rng() % 2500 : 1u << 20;
        // A third of the rounds under an allowance of a few blocks' charge.
        const std::uint64_t allowance = rng() % 3 == 0 ? rng() % 250000 : UINT64_MAX;
        ReferenceInflater reference(s, limit, allowance);
        const std::string expected = reference.run();
        Charge charge;
        charge.allowance = allowance;
        const std::string actual = engine_outcome_hex(s, limit, charge);
        // Agreement covers the outcome text, the total charge and the budget flag together.
        const bool same = expected == actual && reference.charged() == charge.charged &&
                          reference.budget_reached() == charge.budget_reached;
        // Only the first five disagreements are printed, but all of them are counted for the final
        // check.
        if (!same && ++disagreements <= 5) {
            ADD_FAILURE() << "round " << round << " allowance " << allowance << ": reference " << expected.substr(0, 80)
                          << " charged " << reference.charged() << (reference.budget_reached() ? " (budget)" : "")
                          << ", engine " << actual.substr(0, 80) << " charged " << charge.charged
                          << (charge.budget_reached ? " (budget)" : "");
        }
    }
    EXPECT_EQ(disagreements, 0);
}

// Every proper prefix of a valid stream ends inside it, whichever decoding
// path (lookup table or bit by bit) is running when the input runs out.
TEST(Inflate, EveryTruncationOfARealStreamIsUnexpectedEnd) {
    const auto samples = sample_inputs();
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
        // 3000 bytes of text followed by 300 random bytes give matches as well as hard-to-compress
        // literals in one stream.
        ByteVec input(samples[0].second.begin(), samples[0].second.begin() + 3000);
        input.insert(input.end(), samples[3].second.begin(), samples[3].second.begin() + 300);
        const ByteVec packed = zlib_compress(input, 6, strategy, true);
        // Every length from 0 up to one byte short of the whole stream is tried, each as a view
        // over the same buffer.
        for (std::size_t len = 0; len < packed.size(); ++len) {
            SCOPED_TRACE(len);
            auto r = inflate(Bytes(packed.data(), len), 1u << 20);
            ASSERT_FALSE(r.ok());
            ASSERT_EQ(debug_text(r.error()), "UnexpectedEnd");
        }
    }
}

// The budgeted entries report how much was decoded before a failure, and
// without reaching their allowance give exactly the results and errors of
// the plain entries. Every block begun is charged at least 32 KiB.
TEST(Inflate, BudgetedEntriesReportBytesDecodedBeforeAFailure) {
    const ByteVec abc = bytes_of("abc");
    // A non-final stored block: LEN 3, NLEN 0xFFFC, then "xyz".
    const ByteVec stored_x = {0x00, 0x03, 0x00, 0xFC, 0xFF, 'x', 'y', 'z'};  // non-final stored block "xyz"
    auto then = [](ByteVec first, const ByteVec& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    // A stored block of 300 bytes, non-final, as real zlib writes it at level 0.
    ByteVec long_stored = {0x00, 0x2C, 0x01, 0xD3, 0xFE};
    long_stored.resize(long_stored.size() + 300, 0x5A);
    // Literals only, so an output limit stops it after exactly `limit` bytes.
    const ByteVec literals = zlib_compress(bytes_of("the quick brown fox"), 9, Z_HUFFMAN_ONLY, true);
    ByteVec bad_sum = zlib_wrap(0x78, 0x9C, long_stored, ByteVec(300, 0x5A));
    // Byte 0x03 gives BFINAL 1 and BTYPE 1, and the zero bits after it form the fixed end-of-block
    // code, so a final empty block follows the 300 bytes and two blocks are charged.
    bad_sum.insert(bad_sum.end() - 4, {0x03, 0x00});  // a final empty fixed block ends the data
    bad_sum.back() ^= 1;

    struct Case {
        const char* name;
        bool zlib;
        ByteVec input;
        std::size_t limit;
        std::string expected;
        std::size_t produced;
        std::uint64_t charged;  // in blocks of 32 KiB
    };
    // produced counts the bytes decoded before the outcome. A stored block refused before its copy
    // adds none, which is why "zlib data over the limit" reports 0 with one block charged.
    const std::vector<Case> cases = {
        {"raw success", false, {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 100, "ok:abc", 3, 1},
        {"raw block after 3 bytes is reserved", false, then(stored_x, {0x07}), 100,
         "Invalid(\"reserved block type 3\")", 3, 2},
        {"raw input ends after 300 bytes, where a block would begin", false, long_stored, 1000, "UnexpectedEnd", 300,
         2},
        {"raw stored block over the limit is refused before the copy", false, then(stored_x, stored_x), 5,
         "OutputTooLarge", 3, 2},
        {"raw literals stop at the limit", false, literals, 7, "OutputTooLarge", 7, 1},
        {"zlib success", true, zlib_wrap(0x78, 0x9C, {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, abc), 100,
         "ok:abc", 3, 1},
        {"zlib checksum wrong after 300 bytes", true, bad_sum, 1000, "Invalid(\"zlib Adler-32 checksum mismatch\")",
         300, 2},
        {"zlib header refused", true, {0x78, 0x9D, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0, 0, 0, 1}, 100, "BadZlibHeader",
         0, 0},
        {"zlib data over the limit", true, bad_sum, 200, "OutputTooLarge", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Charge charge;
        // Starting the counters at 12345 shows that each call sets them rather than adding to
        // them.
        charge.produced = 12345;
        charge.charged = 12345;
        auto counted = c.zlib ? inflate_zlib(c.input, c.limit, charge) : inflate(c.input, c.limit, charge);
        EXPECT_EQ(outcome(counted), c.expected);
        EXPECT_EQ(charge.produced, c.produced);
        EXPECT_EQ(charge.charged, c.charged * 32768);
        EXPECT_FALSE(charge.budget_reached);
        // The plain entry must give the same outcome as the charging one.
        EXPECT_EQ(outcome(c.zlib ? inflate_zlib(c.input, c.limit) : inflate(c.input, c.limit)), c.expected);
    }
}

// Each block begun is charged max(its output, 32 KiB) against the
// allowance; a block does not begin without 32 KiB of allowance left, and
// its output stops where the allowance ends. The caller's own limit is
// not the budget.
TEST(Inflate, EveryBlockIsChargedAtLeast32KiB) {
    namespace eb = test::escher;
    constexpr std::uint64_t k = 32768;
    constexpr std::uint64_t unlimited = UINT64_MAX;
    ByteVec big(40000);
    // i * 7 is truncated to a byte, giving a pattern that fills the 40,000 bytes.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    const ByteVec big_stored = eb::stored_deflate(big);
    struct Case {
        const char* name;
        bool zlib;
        ByteVec input;
        std::size_t limit;
        std::uint64_t allowance;
        std::string expected;  // outcome, "ok:" with the output's size
        std::size_t produced;
        std::uint64_t charged;
        bool budget_reached;
    };
    // Worked budgets: three empty blocks cost 3 * 32768, so with 4 * 32768 - 1 only 32767 is left
    // and the fourth block does not begin. 512 MiB / 32 KiB = 16384 empty blocks use up an
    // allowance of 512 MiB exactly.
    const std::vector<Case> cases = {
        {"three empty blocks and one of 3 bytes", false, eb::empty_blocks_deflate(3, bytes_of("abc")), 100, unlimited,
         "ok:3", 3, 4 * k, false},
        {"the same with an allowance of exactly that", false, eb::empty_blocks_deflate(3, bytes_of("abc")), 100,
         4 * k, "ok:3", 3, 4 * k, false},
        {"one byte less: the fourth block does not begin", false, eb::empty_blocks_deflate(3, bytes_of("abc")), 100,
         4 * k - 1, "OutputTooLarge", 0, 3 * k, true},
        {"a block of 40,000 bytes costs its output", false, big_stored, 100000, unlimited, "ok:40000", 40000, 40000,
         false},
        {"with 39,999 left it begins and stops", false, big_stored, 100000, 39999, "OutputTooLarge", 0, k, true},
        {"the caller's limit is not the budget", false, big_stored, 39999, unlimited, "OutputTooLarge", 0, k, false},
        {"the limit and the allowance alike: the limit", false, big_stored, 39999, 39999, "OutputTooLarge", 0, k,
         false},
        {"no allowance: not even an empty final block", false, eb::stored_deflate({}), 100, 0, "OutputTooLarge", 0, 0,
         true},
        {"zlib: the blocks are charged, not the wrapper", true, eb::empty_blocks_zlib(2, bytes_of("abc")), 100, 3 * k,
         "ok:3", 3, 3 * k, false},
        {"zlib header refused costs nothing", true, {0x78, 0x9D, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0, 0, 0, 1}, 100, 0,
         "BadZlibHeader", 0, 0, false},
        {"a million empty blocks stop after 16,384 under 512 MiB", false, eb::empty_blocks_deflate(1000000), 1u << 26,
         512ull << 20, "OutputTooLarge", 0, 512ull << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Charge charge;
        charge.allowance = c.allowance;
        auto r = c.zlib ? inflate_zlib(c.input, c.limit, charge) : inflate(c.input, c.limit, charge);
        EXPECT_EQ(r.ok() ? "ok:" + std::to_string(r.value().size()) : debug_text(r.error()), c.expected);
        EXPECT_EQ(charge.produced, c.produced);
        EXPECT_EQ(charge.charged, c.charged);
        EXPECT_EQ(charge.budget_reached, c.budget_reached);
        // The charge stays within the allowance in every case.
        EXPECT_LE(charge.charged, c.allowance);
    }
}

// Empty dynamic blocks (the 20,000 here more than a 512 MiB budget pays
// for) decode to nothing without a budget, as real zlib also reads them.
TEST(Inflate, EmptyDynamicBlocksDecodeToNothingAsInZlib) {
    // 20,000 blocks at 32 KiB each would charge about 625 MiB; here no Charge is passed.
    const ByteVec packed = test::escher::empty_blocks_zlib(20000, bytes_of("end"));
    // zlib's own decoder, with a window of 15 bits, must read the same stream to the same bytes.
    ASSERT_EQ(test::picture::zlib_uncompress(packed, 15), bytes_of("end"));
    auto r = inflate_zlib(packed, 100);
    ASSERT_TRUE(r.ok()) << debug_text(r.error());
    EXPECT_EQ(r.value(), bytes_of("end"));
}

// A large limit does not size the output: decoding a tiny stream with the
// largest limit works (nothing is reserved up front).
TEST(Inflate, HugeLimitReservesNothing) {
    // A SIZE_MAX limit must not reserve memory up front, or a tiny stream could fail to decode.
    auto r = inflate(ByteVec{0x4B, 0x04, 0x00}, SIZE_MAX);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), bytes_of("a"));
}

}  // namespace
}  // namespace korvane::inflate
