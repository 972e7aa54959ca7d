// The DEFLATE compressor. See deflate.hpp for the contract.
//
// Shape of the work: the parser walks the input once and hands its tokens to
// the block writer in batches of 16,384; each batch becomes one dynamic-Huffman
// block at once, so at most one batch of tokens exists at a time. The hash
// chains live in two window-sized tables, so besides the output the parse
// needs 256 KiB whatever the input's size.
#include "codec/deflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <queue>
#include <string>
#include <utility>

#include "codec/inflate.hpp"
#include "common/limits.hpp"

namespace korvane::deflate {
namespace {

// --- RFC 1950 framing -------------------------------------------------------

// CMF 0x78: method 8, 32 KiB window. FLG 0x01: no dictionary, fastest-level
// hint, check bits making 0x7801 a multiple of 31.
inline constexpr std::uint8_t zlib_cmf = 0x78;
inline constexpr std::uint8_t zlib_flg = 0x01;
static_assert(((zlib_cmf << 8) | zlib_flg) % 31 == 0);

// --- RFC 1951 constants -----------------------------------------------------

inline constexpr std::size_t max_stored_block_len = 65535;
inline constexpr std::size_t window_size = 32768;
inline constexpr std::size_t window_mask = window_size - 1;
inline constexpr std::size_t min_match = 3;
inline constexpr std::size_t max_match = 258;
inline constexpr std::size_t literal_length_symbols = 286;  // 0-255, 256 end of block, 257-285 lengths
inline constexpr std::size_t distance_symbols = 30;
inline constexpr std::size_t code_length_symbols = 19;
inline constexpr std::uint16_t end_of_block = 256;
inline constexpr unsigned max_code_bits = 15;
inline constexpr unsigned max_code_length_bits = 7;  // sent in 3-bit fields
inline constexpr std::uint8_t btype_dynamic = 2;

// The order in which the code-length code's lengths are sent.
inline constexpr std::array<std::uint8_t, code_length_symbols> code_length_order{
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

inline constexpr std::array<std::uint16_t, 29> length_base{
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<std::uint8_t, 29> length_extra{
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<std::uint16_t, distance_symbols> distance_base{
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<std::uint8_t, distance_symbols> distance_extra{
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// --- parse parameters -------------------------------------------------------

inline constexpr std::size_t hash_size = 32768;
inline constexpr unsigned max_chain_candidates = 160;
inline constexpr std::size_t block_tokens = 16384;

// Length 3-258 to its length symbol index (0-28, symbol 257 + index).
constexpr std::array<std::uint8_t, max_match + 1> make_length_index() {
    std::array<std::uint8_t, max_match + 1> table{};
    for (std::size_t code = 0; code < length_base.size(); ++code) {
        const std::size_t end = code + 1 < length_base.size() ? length_base[code + 1] : max_match + 1;
        // 258 has its own code (28) although code 27's range would reach it.
        for (std::size_t len = length_base[code]; len < end && len <= max_match; ++len)
            table[len] = static_cast<std::uint8_t>(code);
    }
    table[max_match] = 28;
    return table;
}
inline constexpr auto length_index = make_length_index();

constexpr std::uint8_t distance_code(std::uint32_t distance) {
    // distance_base is sorted; the code is the last base not above distance.
    std::uint8_t code = 0;
    while (code + 1u < distance_symbols && distance_base[code + 1u] <= distance) ++code;
    return code;
}
// Distances 1-256 directly, larger ones by (distance - 1) >> 7, whose codes
// share the same 128-aligned ranges from code 16 on.
constexpr std::array<std::uint8_t, 512> make_distance_table() {
    std::array<std::uint8_t, 512> table{};
    for (std::uint32_t d = 1; d <= 256; ++d) table[d - 1] = distance_code(d);
    for (std::uint32_t k = 2; k < 256; ++k) table[256 + k] = distance_code((k << 7) + 1);
    return table;
}
inline constexpr auto distance_table = make_distance_table();
inline std::uint8_t distance_symbol(std::uint32_t distance) {
    const std::uint32_t d = distance - 1;
    return d < 256 ? distance_table[d] : distance_table[256 + (d >> 7)];
}

void append_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::size_t stored_length(std::size_t n) {
    const std::size_t blocks = n == 0 ? 1 : (n + max_stored_block_len - 1) / max_stored_block_len;
    return 6 + 5 * blocks + n;
}

// --- bit writer -------------------------------------------------------------

// Packs values least significant bit first, as RFC 1951 stores data elements.
// Huffman codes go in pre-reversed, which writes them most significant bit
// first as the format requires.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    // `count` is at most 32; the buffer keeps fewer than 8 bits between calls.
    void put(std::uint32_t value, unsigned count) {
        buffer_ |= static_cast<std::uint64_t>(value) << held_;
        held_ += count;
        while (held_ >= 8) {
            out_.push_back(static_cast<std::uint8_t>(buffer_));
            buffer_ >>= 8;
            held_ -= 8;
        }
    }
    void flush() {
        if (held_ > 0) out_.push_back(static_cast<std::uint8_t>(buffer_));
        buffer_ = 0;
        held_ = 0;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t buffer_ = 0;
    unsigned held_ = 0;
};

std::uint32_t reverse_bits(std::uint32_t code, unsigned length) {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1u);
        code >>= 1;
    }
    return r;
}

struct Code {
    std::uint32_t reversed = 0;
    unsigned length = 0;
};

std::vector<Code> make_codes(std::span<const std::uint8_t> lengths) {
    const auto canonical = detail::canonical_codes(lengths);
    std::vector<Code> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) codes[s] = {reverse_bits(canonical[s], lengths[s]), lengths[s]};
    return codes;
}

// --- block writer -----------------------------------------------------------

// One item of the run-length coded code lengths: a symbol 0-18 and the value
// of its extra bits.
struct LengthItem {
    std::uint8_t symbol;
    std::uint8_t extra;
};

// Run-length codes the concatenated code lengths (runs may cross from the
// literal/length lengths into the distance lengths).
std::vector<LengthItem> run_length_code(std::span<const std::uint8_t> lengths) {
    std::vector<LengthItem> items;
    std::size_t i = 0;
    while (i < lengths.size()) {
        const std::uint8_t v = lengths[i];
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            while (run > 10) {
                const std::size_t take = std::min<std::size_t>(run, 138);
                items.push_back({18, static_cast<std::uint8_t>(take - 11)});
                run -= take;
            }
            while (run > 2) {
                const std::size_t take = std::min<std::size_t>(run, 10);
                items.push_back({17, static_cast<std::uint8_t>(take - 3)});
                run -= take;
            }
        } else {
            items.push_back({v, 0});
            --run;
            while (run > 2) {
                const std::size_t take = std::min<std::size_t>(run, 6);
                items.push_back({16, static_cast<std::uint8_t>(take - 3)});
                run -= take;
            }
        }
        for (; run > 0; --run) items.push_back({v, 0});
    }
    return items;
}

unsigned extra_bits_of(std::uint8_t code_length_symbol) {
    switch (code_length_symbol) {
        case 16: return 2;
        case 17: return 3;
        case 18: return 7;
        default: return 0;
    }
}

// Writes one dynamic-Huffman block (RFC 1951 section 3.2.7) for `tokens`.
void write_block(BitWriter& bits, std::span<const detail::Token> tokens, bool final_block) {
    std::array<std::uint32_t, literal_length_symbols> lit_freq{};
    std::array<std::uint32_t, distance_symbols> dist_freq{};
    for (const auto& t : tokens) {
        if (t.is_literal()) {
            ++lit_freq[t.length_or_literal];
        } else {
            ++lit_freq[257u + length_index[t.length_or_literal]];
            ++dist_freq[distance_symbol(t.distance)];
        }
    }
    ++lit_freq[end_of_block];

    const auto lit_lengths = detail::code_lengths(lit_freq, max_code_bits);
    const auto dist_lengths = detail::code_lengths(dist_freq, max_code_bits);

    std::size_t hlit = literal_length_symbols;
    while (hlit > 257 && lit_lengths[hlit - 1] == 0) --hlit;
    std::size_t hdist = distance_symbols;
    while (hdist > 1 && dist_lengths[hdist - 1] == 0) --hdist;

    std::vector<std::uint8_t> all_lengths(lit_lengths.begin(), lit_lengths.begin() + static_cast<std::ptrdiff_t>(hlit));
    all_lengths.insert(all_lengths.end(), dist_lengths.begin(), dist_lengths.begin() + static_cast<std::ptrdiff_t>(hdist));
    const auto items = run_length_code(all_lengths);

    std::array<std::uint32_t, code_length_symbols> cl_freq{};
    for (const auto& item : items) ++cl_freq[item.symbol];
    const auto cl_lengths = detail::code_lengths(cl_freq, max_code_length_bits);
    std::size_t hclen = code_length_symbols;
    while (hclen > 4 && cl_lengths[code_length_order[hclen - 1]] == 0) --hclen;

    const auto lit_codes = make_codes(lit_lengths);
    const auto dist_codes = make_codes(dist_lengths);
    const auto cl_codes = make_codes(cl_lengths);

    bits.put(final_block ? 1u : 0u, 1);
    bits.put(btype_dynamic, 2);
    bits.put(static_cast<std::uint32_t>(hlit - 257), 5);
    bits.put(static_cast<std::uint32_t>(hdist - 1), 5);
    bits.put(static_cast<std::uint32_t>(hclen - 4), 4);
    for (std::size_t k = 0; k < hclen; ++k) bits.put(cl_lengths[code_length_order[k]], 3);
    for (const auto& item : items) {
        const Code& c = cl_codes[item.symbol];
        bits.put(c.reversed, c.length);
        if (const unsigned extra = extra_bits_of(item.symbol); extra > 0) bits.put(item.extra, extra);
    }
    for (const auto& t : tokens) {
        if (t.is_literal()) {
            const Code& c = lit_codes[t.length_or_literal];
            bits.put(c.reversed, c.length);
            continue;
        }
        const unsigned li = length_index[t.length_or_literal];
        const Code& lc = lit_codes[257u + li];
        bits.put(lc.reversed, lc.length);
        if (length_extra[li] > 0) bits.put(t.length_or_literal - length_base[li], length_extra[li]);
        const unsigned di = distance_symbol(t.distance);
        const Code& dc = dist_codes[di];
        bits.put(dc.reversed, dc.length);
        if (distance_extra[di] > 0) bits.put(t.distance - distance_base[di], distance_extra[di]);
    }
    const Code& eob = lit_codes[end_of_block];
    bits.put(eob.reversed, eob.length);
}

// --- LZ77 parse -------------------------------------------------------------

struct Match {
    std::uint32_t length;
    std::uint32_t distance;
};

// The hash-chain parse.
//
// `head` holds, per hash of three bytes, the newest position entered. The
// chain goes on through `prev_distance`, indexed by position modulo the
// window: how far back the entry `head` held before this position lies, or 0
// when there is none within 32,768 bytes (the search stops at the first
// candidate that far back, so it is never needed). Keeping the chain modulo
// the window loses nothing: a slot is reused only by a position 32,768
// further on, past the reach of every search that could read it.
//
// A search examines the newest 160 positions of its chain within the window
// and keeps the longest match, the nearest one among equals. Once the length
// to beat reaches 7, only positions whose first 8 bytes equal those at the
// search position can still win, so the search goes on along a second chain
// that links exactly such positions (by a hash of 8 bytes). Which of them the
// first chain would still have reached is told by their rank: `sequence`
// numbers every position of a three-byte hash in the order it was entered,
// so a position is within the 160 when the chain's newest position is less
// than 160 entries after it. The result is the same as walking the first
// chain; only the positions that cannot win are no longer visited one by one.
class Parser {
public:
    explicit Parser(Bytes data)
        : data_(data),
          n_(data.size()),
          buckets_(zeroed<Bucket>(hash_size)),
          prev_distance_(zeroed<std::uint16_t>(window_size)),
          sequence_(zeroed<std::uint32_t>(window_size)),
          head8_(zeroed<std::uint32_t>(hash8_size)),
          prev8_distance_(zeroed<std::uint16_t>(window_size)) {}

    // Calls sink(token) for every token, in input order.
    template <class Sink>
    void run(Sink&& sink) {
        std::size_t i = 0;
        while (i < n_) {
            if (i + min_match > n_) {
                // No match starts in the last two positions.
                sink(literal(i));
                ++i;
                continue;
            }
            auto m = longest_match(i, 0);
            enter(i);
            if (!m) {
                sink(literal(i));
                ++i;
                continue;
            }
            // One step of lazy matching: a strictly longer match at i + 1 wins,
            // and byte i goes out as a literal.
            if (m->length < max_match && i + 4 <= n_) {
                if (auto next = longest_match(i + 1, m->length)) {
                    sink(literal(i));
                    ++i;
                    enter(i);
                    m = next;
                }
            }
            sink(detail::Token{static_cast<std::uint16_t>(m->length), static_cast<std::uint16_t>(m->distance)});
            // Enter the positions the match covers that still have three bytes.
            const std::size_t end = std::min(i + m->length, n_ - 2);
            for (std::size_t j = i + 1; j < end; ++j) enter(j);
            i += m->length;
        }
    }

private:
    static constexpr std::size_t long_prefix = 8;  // bytes hashed by the second chain
    static constexpr std::size_t hash8_size = 32768;
    static constexpr unsigned max_long_prefix_visits = 2 * max_chain_candidates;

    detail::Token literal(std::size_t i) const { return detail::Token{data_[i], 0}; }

    std::size_t hash_at(std::size_t pos) const {
        return ((static_cast<std::size_t>(data_[pos] & 0x1Fu) << 10) ^ (static_cast<std::size_t>(data_[pos + 1]) << 5) ^
                data_[pos + 2]);
    }
    std::uint64_t load_u64(std::size_t pos) const {
        std::uint64_t v;
        std::memcpy(&v, data_.data() + pos, sizeof v);
        return v;
    }
    static std::size_t hash8_of(std::uint64_t v) {
        return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) >> 49);  // top 15 bits
    }

    // The chain link from `pos` to the position held as `older_plus_one`
    // (0 for none): its distance, or 0 when there is none within the window.
    static std::uint16_t distance_within_window(std::size_t pos, std::uint32_t older_plus_one) {
        const std::size_t distance = pos + 1 - older_plus_one;
        return static_cast<std::uint16_t>(older_plus_one != 0 && distance <= window_size ? distance : 0);
    }

    void enter(std::size_t pos) {
        Bucket& bucket = buckets_[hash_at(pos)];
        const std::size_t slot = pos & window_mask;
        prev_distance_[slot] = distance_within_window(pos, bucket.newest_plus_one);
        bucket.newest_plus_one = static_cast<std::uint32_t>(pos + 1);
        sequence_[slot] = bucket.count++;
        if (pos + long_prefix <= n_) {
            std::uint32_t& newest8 = head8_[hash8_of(load_u64(pos))];
            prev8_distance_[slot] = distance_within_window(pos, newest8);
            newest8 = static_cast<std::uint32_t>(pos + 1);
        }
    }

    // Counts equal bytes of the strings at a and b (a < b), up to `limit`.
    std::size_t match_length(std::size_t a, std::size_t b, std::size_t limit) const {
        const std::uint8_t* p = data_.data();
        std::size_t k = 0;
        while (k + 8 <= limit) {
            std::uint64_t x, y;
            std::memcpy(&x, p + a + k, 8);
            std::memcpy(&y, p + b + k, 8);
            if (const std::uint64_t diff = x ^ y; diff != 0) {
                if constexpr (std::endian::native == std::endian::little)
                    return k + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
                else
                    return k + static_cast<std::size_t>(std::countl_zero(diff)) / 8;
            }
            k += 8;
        }
        while (k < limit && p[a + k] == p[b + k]) ++k;
        return k;
    }

    // The longest earlier match for `pos` that is longer than `min_length`;
    // an equal length never replaces a nearer candidate.
    std::optional<Match> longest_match(std::size_t pos, std::size_t min_length) const {
        if (pos + min_match > n_) return std::nullopt;
        const std::size_t remaining = n_ - pos;
        if (remaining <= min_length) return std::nullopt;
        const std::size_t longest = std::min(remaining, max_match);
        std::size_t best = std::max<std::size_t>(min_length, 2);
        if (best >= longest) return std::nullopt;

        const std::uint8_t* p = data_.data();
        const std::size_t h = hash_at(pos);
        const std::uint32_t newest_plus_one = buckets_[h].newest_plus_one;
        if (newest_plus_one == 0) return std::nullopt;
        std::size_t c = newest_plus_one - 1;
        if (pos - c > window_size) return std::nullopt;
        std::uint32_t best_distance = 0;
        bool may_switch = true;
        for (unsigned examined = 1;; ++examined) {
            // Quick rejects: a candidate that differs at the length to beat, or
            // in its first bytes, cannot beat it.
            if (p[c + best] == p[pos + best] && p[c + best - 1] == p[pos + best - 1] && p[c] == p[pos] &&
                p[c + 1] == p[pos + 1]) {
                const std::size_t len = match_length(c, pos, longest);
                if (len > best) {
                    best = len;
                    best_distance = static_cast<std::uint32_t>(pos - c);
                    if (len >= longest) break;
                }
            }
            // Every candidate counts toward the limit, compared or not.
            if (examined == max_chain_candidates) break;
            const std::size_t step = prev_distance_[c & window_mask];
            if (step == 0 || pos - c + step > window_size) break;
            if (may_switch && best + 1 >= long_prefix) {
                // pos + best < n here, so the 8-byte prefix lies within the input.
                std::size_t new_best = best;
                std::uint32_t new_distance = best_distance;
                if (long_prefix_search(pos, c, h, longest, new_best, new_distance)) {
                    best = new_best;
                    best_distance = new_distance;
                    break;
                }
                may_switch = false;  // too many unrelated positions: finish the first chain
            }
            c -= step;
        }
        if (best_distance == 0) return std::nullopt;
        return Match{static_cast<std::uint32_t>(best), best_distance};
    }

    // Goes on with the candidates older than `examined` (the last position the
    // first chain gave) that share the first 8 bytes of `pos`, in order from
    // the newest, as long as the first chain would have reached them. Returns
    // false, its work undone by the caller, when the second chain holds too
    // many other positions (hash collisions, newer positions) on the way.
    bool long_prefix_search(std::size_t pos, std::size_t examined, std::size_t h, std::size_t longest,
                            std::size_t& best, std::uint32_t& best_distance) const {
        const std::uint8_t* p = data_.data();
        const std::uint64_t prefix = load_u64(pos);
        // Rank 0 is the newest entry of the chain; 159 the oldest it examines.
        const std::uint32_t newest_sequence = buckets_[h].count - 1;
        const std::uint32_t first_plus_one = head8_[hash8_of(prefix)];
        if (first_plus_one == 0) return true;
        std::size_t c = first_plus_one - 1;
        if (pos - c > window_size) return true;
        for (unsigned visited = 1;; ++visited) {
            if (c < examined && load_u64(c) == prefix) {
                // Same first 8 bytes, so the same three-byte chain: its rank
                // there decides whether the search would have reached it.
                if (newest_sequence - sequence_[c & window_mask] >= max_chain_candidates) return true;
                if (p[c + best] == p[pos + best] && p[c + best - 1] == p[pos + best - 1]) {
                    const std::size_t len = match_length(c, pos, longest);
                    if (len > best) {
                        best = len;
                        best_distance = static_cast<std::uint32_t>(pos - c);
                        if (len >= longest) return true;
                    }
                }
            }
            if (visited == max_long_prefix_visits) return false;
            const std::size_t step = prev8_distance_[c & window_mask];
            if (step == 0 || pos - c + step > window_size) return true;
            c -= step;
        }
    }

    Bytes data_;
    std::size_t n_;
    // Per three-byte hash: the newest position (`head`) and how many
    // positions have been entered.
    // Positions are held plus one, so that 0 means none and every table
    // starts zeroed.
    struct Bucket {
        std::uint32_t newest_plus_one;
        std::uint32_t count;
    };
    template <class T>
    static std::unique_ptr<T[]> zeroed(std::size_t n) {
        return std::unique_ptr<T[]>(new T[n]());
    }
    std::unique_ptr<Bucket[]> buckets_;
    std::unique_ptr<std::uint16_t[]> prev_distance_;
    std::unique_ptr<std::uint32_t[]> sequence_;  // a position's number within its three-byte hash
    std::unique_ptr<std::uint32_t[]> head8_;
    std::unique_ptr<std::uint16_t[]> prev8_distance_;
};

bool debug_enabled() { return std::getenv("KORVANE_DEFLATE_DEBUG") != nullptr; }

void append_number(std::string& s, std::size_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

void debug_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

namespace detail {

std::vector<std::uint8_t> compressed_zlib(Bytes data) {
    if (data.size() > limits::deflate_max_input_bytes) return stored_zlib(data);
    std::vector<std::uint8_t> out;
    out.reserve(stored_length(data.size()));
    out.push_back(zlib_cmf);
    out.push_back(zlib_flg);
    BitWriter bits(out);
    std::vector<detail::Token> tokens;
    tokens.reserve(block_tokens);
    Parser(data).run([&](detail::Token t) {
        // A full batch is written only when another token follows, so the
        // block that ends the stream is always the one that carries BFINAL.
        if (tokens.size() == block_tokens) {
            write_block(bits, tokens, false);
            tokens.clear();
        }
        tokens.push_back(t);
    });
    write_block(bits, tokens, true);
    bits.flush();
    append_u32_be(out, inflate::adler32(data));
    // The reserve above is the stored form's size, the most the result can
    // be worth keeping; a picture plane of one colour compresses a
    // thousandfold, and a document keeps every plane until its PDF is
    // written, so the spare capacity goes back now.
    out.shrink_to_fit();
    return out;
}

std::vector<std::uint8_t> stored_zlib(Bytes data) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + 5 * (data.size() / max_stored_block_len) + 16);
    out.push_back(zlib_cmf);
    out.push_back(zlib_flg);
    std::size_t pos = 0;
    do {
        const std::size_t len = std::min(data.size() - pos, max_stored_block_len);
        const bool last = pos + len == data.size();
        out.push_back(last ? 0x01 : 0x00);  // BFINAL, BTYPE 00, padding to the byte
        const auto len16 = static_cast<std::uint16_t>(len);
        const auto nlen16 = static_cast<std::uint16_t>(~len16);
        out.push_back(static_cast<std::uint8_t>(len16));
        out.push_back(static_cast<std::uint8_t>(len16 >> 8));
        out.push_back(static_cast<std::uint8_t>(nlen16));
        out.push_back(static_cast<std::uint8_t>(nlen16 >> 8));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
    } while (pos < data.size());
    append_u32_be(out, inflate::adler32(data));
    return out;
}

std::vector<std::uint8_t> code_lengths(std::span<const std::uint32_t> frequencies, unsigned max_length) {
    std::vector<std::uint32_t> freq(frequencies.begin(), frequencies.end());
    std::vector<std::uint8_t> lengths(freq.size(), 0);
    std::vector<std::size_t> used;
    // Tree nodes: parent index per node (leaves first, then inner nodes).
    std::vector<std::size_t> parent;
    for (;;) {
        used.clear();
        for (std::size_t s = 0; s < freq.size(); ++s)
            if (freq[s] != 0) used.push_back(s);
        std::fill(lengths.begin(), lengths.end(), std::uint8_t{0});
        const std::size_t m = used.size();
        if (m <= 1) {
            // One or no symbol: still send two codes of length 1, using the
            // lowest unused symbols to complete the code.
            std::size_t ones = 0;
            if (m == 1) {
                lengths[used[0]] = 1;
                ++ones;
            }
            for (std::size_t s = 0; s < lengths.size() && ones < 2; ++s) {
                if (lengths[s] == 0) {
                    lengths[s] = 1;
                    ++ones;
                }
            }
            return lengths;
        }

        // Min-heap of (weight, id): ties in weight go to the lower id, so the
        // tree, and every length, is fully determined by the frequencies.
        using Node = std::pair<std::uint64_t, std::size_t>;
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
        for (std::size_t k = 0; k < m; ++k) heap.emplace(freq[used[k]], k);
        parent.assign(2 * m - 1, 0);
        std::size_t next_id = m;
        while (heap.size() > 1) {
            const Node first = heap.top();
            heap.pop();
            const Node second = heap.top();
            heap.pop();
            parent[first.second] = next_id;
            parent[second.second] = next_id;
            heap.emplace(first.first + second.first, next_id);
            ++next_id;
        }
        // Depths: the root is the last node made; a parent always has a
        // higher id than its children, so walk the ids downwards.
        const std::size_t root = next_id - 1;
        std::vector<unsigned> depth(2 * m - 1, 0);
        bool too_long = false;
        for (std::size_t id = root; id-- > 0;) {
            depth[id] = depth[parent[id]] + 1;
        }
        for (std::size_t k = 0; k < m; ++k) {
            if (depth[k] > max_length) too_long = true;
            lengths[used[k]] = static_cast<std::uint8_t>(std::min(depth[k], 255u));
        }
        if (!too_long) return lengths;
        // Halving brings the weights closer together; once all are 1 the tree
        // is balanced, so this loop ends for any max_length >= log2(size).
        for (auto& f : freq)
            if (f != 0) f = std::max<std::uint32_t>(f / 2, 1);
    }
}

std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths) {
    std::array<std::uint32_t, max_code_bits + 1> count{};
    for (auto len : lengths)
        if (len != 0 && len <= max_code_bits) ++count[len];
    std::array<std::uint32_t, max_code_bits + 2> next{};
    std::uint32_t code = 0;
    for (unsigned bits = 1; bits <= max_code_bits; ++bits) {
        code = (code + count[bits - 1]) << 1;  // count[0] stays 0: the first code of length 1 is 0
        next[bits] = code;
    }
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned len = lengths[s];
        if (len != 0 && len <= max_code_bits) codes[s] = static_cast<std::uint16_t>(next[len]++);
    }
    return codes;
}

std::vector<Token> parse_tokens(Bytes data) {
    std::vector<Token> tokens;
    if (data.empty() || data.size() > limits::deflate_max_input_bytes) return tokens;
    tokens.reserve(data.size() / 2 + 16);
    Parser(data).run([&](Token t) { tokens.push_back(t); });
    return tokens;
}

std::string size_fallback_line(std::size_t raw_len, std::size_t out_len) {
    std::string line = "DEFLATE-DEBUG size-fallback raw=";
    append_number(line, raw_len);
    line += " out=";
    append_number(line, out_len);
    line += "\n";
    return line;
}

std::string inflate_error_line(std::size_t raw_len, std::size_t out_len, const inflate::InflateError& error) {
    std::string line = "DEFLATE-DEBUG inflate-err raw=";
    append_number(line, raw_len);
    line += " out=";
    append_number(line, out_len);
    line += " err=";
    line += inflate::debug_text(error);
    line += "\n";
    return line;
}

std::string mismatch_line(Bytes input, std::size_t out_len, Bytes back) {
    std::string line = "DEFLATE-DEBUG mismatch raw=";
    append_number(line, input.size());
    line += " out=";
    append_number(line, out_len);
    line += " back=";
    append_number(line, back.size());
    // The first differing index within the shorter of the two; None when
    // one is a prefix of the other.
    line += " firstdiff=";
    const std::size_t common = std::min(input.size(), back.size());
    const auto diff = std::mismatch(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(common), back.begin());
    if (diff.first == input.begin() + static_cast<std::ptrdiff_t>(common)) {
        line += "None";
    } else {
        line += "Some(";
        append_number(line, static_cast<std::size_t>(diff.first - input.begin()));
        line += ")";
    }
    line += "\n";
    return line;
}

}  // namespace detail

std::vector<std::uint8_t> deflate_zlib(Bytes data) {
    const std::size_t n = data.size();
    if (n == 0 || n > limits::deflate_max_input_bytes) return detail::stored_zlib(data);

    auto compressed = detail::compressed_zlib(data);
    if (compressed.size() >= stored_length(n)) {
        if (debug_enabled()) debug_line(detail::size_fallback_line(n, compressed.size()));
        std::vector<std::uint8_t>().swap(compressed);
        return detail::stored_zlib(data);
    }

    // Never hand out a stream that does not give the input back.
    {
        auto back = inflate::inflate_zlib(compressed, n);
        if (back.ok() && back.value().size() == n && std::equal(back.value().begin(), back.value().end(), data.begin()))
            return compressed;
        if (debug_enabled()) {
            debug_line(back.ok() ? detail::mismatch_line(data, compressed.size(), back.value())
                                 : detail::inflate_error_line(n, compressed.size(), back.error()));
        }
    }
    // The inflated bytes are gone; the compressed form goes too before the
    // stored form is built.
    std::vector<std::uint8_t>().swap(compressed);
    return detail::stored_zlib(data);
}

}  // namespace korvane::deflate
