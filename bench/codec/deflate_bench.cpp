// The compressor against zlib's compress2 at levels 6 and 9, on the kind of
// data it is given: PNG-filtered picture planes (a photograph, flat-colour
// artwork, a screenshot, each a few MiB) and plain text. All inputs are
// synthesized deterministically. Prints compressed sizes and, relative to
// zlib level 6, the size ratio and the time ratio (deflate_zlib's time
// includes its round-trip check).
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/deflate.hpp"
#include "formats/rasterimage.hpp"

namespace {

using ByteVec = std::vector<std::uint8_t>;

// A picture is 1600 × 1000 pixels with 3 bytes each, so 4,800,000 bytes before filtering. Every
// generator writes tightly packed rows of kWidth * 3 bytes, which is how main hands the pixels to
// png_filter.
constexpr std::uint32_t kWidth = 1600;
constexpr std::uint32_t kHeight = 1000;

std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Smooth value noise at several scales plus sensor grain: a photograph.
ByteVec photograph() {
    // Each generator has its own fixed seed, so the bytes and the compressed sizes are the same on
    // every run.
    std::mt19937 rng(1);
    const int grid = 64;
    // The lattice is 1600/64 + 2 = 27 columns by 1000/64 + 2 = 17 rows, with 3 values each. The
    // last pixel has ix = 24 and iy = 15, so at(ix + 1, iy + 1) stays inside the lattice.
    std::vector<double> lattice(static_cast<std::size_t>((kWidth / grid + 2) * (kHeight / grid + 2) * 3));
    for (auto& v : lattice) v = std::uniform_real_distribution<double>(0, 255)(rng);
    const std::size_t lw = kWidth / grid + 2;
    ByteVec px(std::size_t{kWidth} * kHeight * 3);
    std::normal_distribution<double> grain(0, 3);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // x = 100 gives fx = 1.5625, so ix = 1 and tx = 0.5625, which is the weight given to
            // the right-hand lattice point.
            const double fx = static_cast<double>(x) / grid, fy = static_cast<double>(y) / grid;
            const std::size_t ix = static_cast<std::size_t>(fx), iy = static_cast<std::size_t>(fy);
            const double tx = fx - static_cast<double>(ix), ty = fy - static_cast<double>(iy);
            for (std::size_t c = 0; c < 3; ++c) {
                auto at = [&](std::size_t i, std::size_t j) { return lattice[(j * lw + i) * 3 + c]; };
                // This is bilinear interpolation: each of the two lattice rows is blended along x,
                // then the two results are blended along y with ty.
                const double top = at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx;
                const double bottom = at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx;
                // The sine term's phase is shifted by c, so the three channels differ. Grain draws
                // from rng in pixel order, so changing the loop order changes the image.
                const double detail = 12 * std::sin(x * 0.05 + static_cast<double>(c)) * std::cos(y * 0.07);
                px[(std::size_t{y} * kWidth + x) * 3 + c] = clamp8(top * (1 - ty) + bottom * ty + detail + grain(rng));
            }
        }
    }
    return px;
}

// Large flat shapes in a handful of colours: artwork or a logo.
ByteVec flat_artwork() {
    std::mt19937 rng(2);
    // Every channel starts at 0xF0, which gives a light grey background for the shapes to cover.
    ByteVec px(std::size_t{kWidth} * kHeight * 3, 0xF0);
    const std::uint8_t palette[6][3] = {{230, 57, 70}, {29, 53, 87}, {69, 123, 157}, {168, 218, 220}, {241, 250, 238}, {255, 183, 3}};
    // Shapes are painted in order, so later shapes overwrite earlier ones. Each shape takes its
    // colour, centre, radius and kind from rng in a fixed sequence.
    for (int shape = 0; shape < 60; ++shape) {
        const auto& colour = palette[rng() % 6];
        const int cx = static_cast<int>(rng() % kWidth), cy = static_cast<int>(rng() % kHeight);
        // Radii run from 20 to 219 pixels.
        const int r = 20 + static_cast<int>(rng() % 200);
        const bool circle = rng() % 2;
        // The loops cover the shape's bounding square, clipped to the image. min<int> is needed
        // because kHeight is unsigned while cy + r can pass it. A square fills the whole 2r-wide
        // box; a circle fills only points strictly inside r.
        for (int y = std::max(0, cy - r); y < std::min<int>(kHeight, cy + r); ++y)
            for (int x = std::max(0, cx - r); x < std::min<int>(kWidth, cx + r); ++x)
                if (!circle || (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r)
                    std::copy(colour, colour + 3, px.begin() + (static_cast<std::ptrdiff_t>(y) * kWidth + x) * 3);
    }
    return px;
}

// Windows, title bars and lines of small glyphs on white: a screenshot.
ByteVec screenshot() {
    std::mt19937 rng(3);
    ByteVec px(std::size_t{kWidth} * kHeight * 3, 255);
    // Clipping happens only at the right and bottom edges. For example, a window at wx = 899 with
    // ww = 699 is cut off at kWidth.
    auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                    std::uint8_t b) {
        for (std::uint32_t y = y0; y < std::min(kHeight, y0 + h); ++y)
            for (std::uint32_t x = x0; x < std::min(kWidth, x0 + w); ++x) {
                std::uint8_t* p = &px[(std::size_t{y} * kWidth + x) * 3];
                p[0] = r, p[1] = g, p[2] = b;
            }
    };
    // 40 glyphs of 7 x 11 pixels.
    std::vector<std::uint16_t> glyphs(40 * 11);
    // Each glyph row keeps 7 low bits, one per column. A set bit gx becomes a dark pixel at column
    // gx.
    for (auto& row : glyphs) row = static_cast<std::uint16_t>(rng() & 0x7F);
    for (int window = 0; window < 6; ++window) {
        const auto wx = static_cast<std::uint32_t>(rng() % 900), wy = static_cast<std::uint32_t>(rng() % 500);
        const auto ww = static_cast<std::uint32_t>(500 + rng() % 200), wh = static_cast<std::uint32_t>(300 + rng() % 200);
        fill(wx, wy, ww, wh, 250, 250, 250);
        fill(wx, wy, ww, 24, 60, 90, 160);
        // Text lines start 32 pixels below the window top and repeat every 16 pixels. A line is
        // drawn only while its 11-pixel glyphs fit above the window's bottom and the image's
        // bottom.
        for (std::uint32_t line = wy + 32; line + 11 < std::min(kHeight, wy + wh); line += 16) {
            std::uint32_t x = wx + 8;
            while (x + 8 < std::min(kWidth, wx + ww - 8)) {
                // Picks below 6 (6 of 40, or 15%) become spaces of 7 pixels. Any other glyph
                // advances the pen by 8, leaving a one-pixel gap between glyphs. Glyph rows 0 to 5
                // are never drawn.
                const std::size_t g = rng() % 40;
                if (g < 6) {
                    x += 7;  // a space
                    continue;
                }
                for (std::uint32_t gy = 0; gy < 11; ++gy)
                    for (std::uint32_t gx = 0; gx < 7; ++gx)
                        if (glyphs[g * 11 + gy] >> gx & 1) fill(x + gx, line + gy, 1, 1, 20, 20, 20);
                x += 8;
            }
        }
    }
    return px;
}

ByteVec plain_text(std::size_t n) {
    const char* words[] = {"the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on",
                           "are", "as", "with", "his", "they", "at", "be", "this", "have", "from", "or", "one", "had",
                           "by", "word", "but", "not", "what", "all", "were", "we", "when", "your", "can", "said",
                           "there", "use", "an", "each", "which", "she", "do", "how", "their", "if", "will", "up",
                           "other", "about", "out", "many", "then", "them", "these", "so", "some", "her", "would",
                           "make", "like", "him", "into", "time", "has", "look", "two", "more", "write", "go", "see",
                           "number", "no", "way", "could", "people", "my", "than", "first", "water", "been", "call",
                           "who", "oil", "its", "now", "find", "long", "down", "day", "did", "get", "come", "made",
                           "may", "part", "Publisher", "document", "frame", "recovered", "page"};
    std::mt19937 rng(4);
    // Zipf-like choice: frequent words far more often.
    std::vector<double> weights;
    // Word i gets weight 1/(i+1): "the" has weight 1 and "of" has 1/2, so "the" is picked twice as
    // often as "of".
    for (std::size_t i = 0; i < std::size(words); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    ByteVec out;
    std::size_t in_sentence = 0;
    while (out.size() < n) {
        std::string w = words[pick(rng)];
        if (in_sentence == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        out.insert(out.end(), w.begin(), w.end());
        // The limit 6 + rng() % 12 is drawn again for every word. As a result, sentence length
        // varies, and each word draws from rng once more.
        if (++in_sentence > 6 + rng() % 12) {
            out.push_back('.');
            in_sentence = 0;
            if (rng() % 5 == 0) out.push_back('\n');
        }
        out.push_back(' ');
    }
    // The last word can overshoot n, so the output is cut back to exactly n bytes.
    out.resize(n);
    return out;
}

// CPU time of this thread, so that other work on the machine does not count.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The best of `runs` timings.
double seconds_of(const std::function<void()>& work, int runs) {
    // The starting value of 1e9 ensures that the first run always replaces it.
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double start = cpu_seconds();
        work();
        // The minimum is kept rather than the mean, so a run slowed by interference does not
        // count.
        best = std::min(best, cpu_seconds() - start);
    }
    return best;
}

std::size_t zlib_size(const ByteVec& input, int level, ByteVec& scratch) {
    // compressBound gives a worst-case output size, so the buffer fits any input. len goes in as
    // the capacity and comes back as the compressed size.
    uLongf len = compressBound(static_cast<uLong>(input.size()));
    scratch.resize(len);
    compress2(scratch.data(), &len, input.data(), static_cast<uLong>(input.size()), level);
    return len;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument keeps only the inputs whose name contains it.
    const std::string only = argc > 1 ? argv[1] : "";
    struct Input {
        const char* name;
        std::function<ByteVec()> make;
    };
    using korvane::rasterimage::detail::png_filter;
    // Each input is built by its make function only after the name filter passes, so skipped
    // inputs cost nothing.
    const std::vector<Input> inputs{
        {"photograph (filtered RGB)", [] { return png_filter(photograph(), kWidth, kHeight, 3); }},
        {"flat artwork (filtered RGB)", [] { return png_filter(flat_artwork(), kWidth, kHeight, 3); }},
        {"screenshot (filtered RGB)", [] { return png_filter(screenshot(), kWidth, kHeight, 3); }},
        {"plain text", [] { return plain_text(4u << 20); }},
    };
    std::printf("%-28s %10s %10s %10s %10s %7s %7s %9s %9s %9s %7s\n", "input", "bytes", "ours", "zlib-6", "zlib-9",
                "size/6", "size/9", "ours-ms", "zlib6-ms", "zlib9-ms", "time/6");
    bool targets_met = true;
    for (const auto& in : inputs) {
        if (!only.empty() && std::string(in.name).find(only) == std::string::npos) continue;
        // Generation and filtering happen here, outside all timed work.
        const ByteVec bytes = in.make();
        ByteVec ours, scratch;
        std::size_t z6 = 0, z9 = 0;
        const int runs = 3;
        // The three timers each keep their best time. ours, z6 and z9 hold the last run's result,
        // which every run reproduces because the input is fixed.
        const double t_ours = seconds_of([&] { ours = korvane::deflate::deflate_zlib(bytes); }, runs);
        const double t6 = seconds_of([&] { z6 = zlib_size(bytes, 6, scratch); }, runs);
        const double t9 = seconds_of([&] { z9 = zlib_size(bytes, 9, scratch); }, runs);
        // A ratio above 1 means the compressor's output is larger. For example, 1,030,000 against
        // 1,000,000 gives 1.03, exactly the size limit.
        const double size6 = static_cast<double>(ours.size()) / static_cast<double>(z6);
        const double size9 = static_cast<double>(ours.size()) / static_cast<double>(z9);
        const double time6 = t_ours / t6;
        // The targets are checked against zlib level 6 only, and only for the inputs that were
        // run. Level 9 is printed for comparison.
        targets_met = targets_met && size6 <= 1.03 && time6 <= 2.0;
        std::printf("%-28s %10zu %10zu %10zu %10zu %7.4f %7.4f %9.1f %9.1f %9.1f %7.2f\n", in.name, bytes.size(),
                    ours.size(), z6, z9, size6, size9, t_ours * 1e3, t6 * 1e3, t9 * 1e3, time6);
    }
    std::printf("targets (size <= 1.03 x zlib-6, time <= 2 x zlib-6): %s\n", targets_met ? "met" : "NOT met");
    // The verdict is only printed; the exit status is 0 either way.
    return 0;
}
