// Generates documents that a hostile writer could make, runs the headless
// export on each in a child process, and prints its wall time and peak
// memory (maximum resident set size of the child) against the bound it
// must keep: at most 4 times the file's size plus 64 MiB, within a second
// (memory only for the case whose work is real).
//
//   limits_bench [korvane-gui]
//   limits_bench --write FOLDER [CASE]   writes the same kinds of file near
//                                         the 512 MiB input cap (or the one
//                                         named), for GNU time
// Default program: ../gui/korvane-gui next to this one.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "support/escher_builder.hpp"
#include "support/pub_builder.hpp"
#include "support/png_builder.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace pub = korvane::test::pub;
using korvane::test::ByteVec;

namespace {

constexpr std::uint64_t mib = 1024 * 1024;

struct Case {
    const char* name;
    std::function<ByteVec()> make;
    // The wall-time bound in milliseconds; 0 where only memory is bounded.
    double max_wall_ms = 1000.0;
};

// Every document built from a real one's streams.
pub::Streams real() { return pub::real_streams("pub2010-pictures.pub"); }

// A grey PNG of random-looking pixels whose image data is stored, not
// compressed: a real picture of about `len` bytes that no compressor shrinks.
ByteVec large_grey_png(std::size_t len) {
    const auto side = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(len)));
    ByteVec rows(std::size_t{side} * (side + 1));
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        rows[i] = i % (side + 1) == 0 ? 0 : static_cast<std::uint8_t>(x);
    }
    return korvane::test::picture::simple_png(side, side, 8, 0, korvane::test::escher::stored_zlib(rows));
}

std::vector<Case> small_cases() {
    return {
        {"mini chains past the mini stream, 4 MiB", [] { return pub::mini_chains_past_the_mini_stream(real(), 4 * mib); }},
        {"empty DEFLATE blocks, 8 MiB", [] {
             pub::Streams s = real();
             s.pictures = pub::empty_blocks_metafile(8 * mib / 11);
             return pub::container_of(s).build();
         }},
        // 2.15 MB: every picture's two planes are compressed for the PDF and
        // kept until it is written. The work is real (decoding, filtering
        // and compressing 4,096 pictures), so only its memory is bounded.
        {"4,096 small transparent PNGs", [] {
             return pub::container_of(pub::framed_pictures(pub::solid_rgba_png(180, 180), 4096)).build();
         }, 0.0},
    };
}

// Near the 512 MiB input cap.
std::vector<Case> large_cases() {
    return {
        {"valid-512mib", [] {
             pub::Streams s = real();
             const ByteVec picture = large_grey_png(506 * mib);
             const ByteVec record = korvane::test::escher::raster_blip(0xF01E, 0x6E0, 17, picture);
             s.pictures.insert(s.pictures.end(), record.begin(), record.end());
             return pub::container_of(s).build();
         }},
        {"mini-chains-512mib", [] { return pub::mini_chains_past_the_mini_stream(real(), 506 * mib); }},
        {"empty-blocks-512mib", [] {
             pub::Streams s = real();
             s.pictures = pub::empty_blocks_metafile(500 * mib / 91 * 8);
             return pub::container_of(s).build();
         }},
        {"framed-rgba-512mib", [] {
             const ByteVec png = pub::solid_rgba_png(8191, 8191);
             return pub::container_of(pub::framed_pictures(png, 506 * mib / png.size())).build();
         }},
    };
}

korvane::bench::ChildFigures run_export(const fs::path& gui, const fs::path& input, const fs::path& work) {
    return korvane::bench::run_child({gui.string(), "--korvane-run", "--input", input.string(), "--report",
                                      (work / "report.json").string(), "--export-dir", (work / "out").string(),
                                      "--extract-text"},
                                     korvane::bench::ChildOutput::Inherited);
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--write") == 0) {
        const fs::path folder = argv[2];
        fs::create_directories(folder);
        for (const Case& c : large_cases()) {
            if (argc == 4 && std::strcmp(argv[3], c.name) != 0) continue;
            const fs::path path = folder / (std::string(c.name) + ".pub");
            korvane::test::write_file(path, c.make());
            std::printf("%s %ju bytes\n", path.c_str(), static_cast<std::uintmax_t>(fs::file_size(path)));
        }
        return 0;
    }
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path gui = argc > 1 ? fs::path(argv[1]) : self.parent_path().parent_path() / "gui" / "korvane-gui";
    const fs::path work = fs::temp_directory_path() / ("korvane-limits-bench-" + std::to_string(getpid()));
    std::printf("%-44s %10s %9s %12s %12s %5s\n", "case", "size KiB", "wall ms", "peak RSS KiB", "bound KiB", "exit");
    bool all_kept = true;
    for (const Case& c : small_cases()) {
        fs::remove_all(work);
        fs::create_directories(work);
        const fs::path input = work / "case.pub";
        const ByteVec bytes = c.make();
        korvane::test::write_file(input, bytes);
        const auto m = run_export(gui, input, work);
        const long bound_kib = static_cast<long>((4 * bytes.size() + 64 * mib) / 1024);
        const bool kept = m.exit_status == 0 && m.peak_rss_kib <= bound_kib && (c.max_wall_ms == 0.0 || m.wall_ms <= c.max_wall_ms);
        all_kept = all_kept && kept;
        std::printf("%-44s %10zu %9.1f %12ld %12ld %5d%s\n", c.name, bytes.size() / 1024, m.wall_ms, m.peak_rss_kib, bound_kib,
                    m.exit_status, kept ? "" : "  OVER");
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return all_kept ? 0 : 1;
}
