// Throughput of sha256::hex_digest on 256 MiB against the system's sha256sum
// on the same bytes (read from a temporary file that is in the page cache
// after the first run). Prints both rates and their ratio; the best of three
// runs counts for each.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/sha256.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    constexpr std::size_t size = 256u * 1024 * 1024;
    std::vector<std::uint8_t> data(size);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x);
    }

    std::string path_template = (std::filesystem::temp_directory_path() / "korvane-sha256-bench-XXXXXX").string();
    const int fd = mkstemp(path_template.data());
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    close(fd);
    {
        std::ofstream out(path_template, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }

    double ours = 1e9, theirs = 1e9;
    std::string our_digest;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        our_digest = korvane::sha256::hex_digest(data);
        ours = std::min(ours, seconds_since(start));
    }
    std::string their_digest;
    for (int round = 0; round < 3; ++round) {
        const std::string command = "sha256sum '" + path_template + "'";
        const auto start = Clock::now();
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return 1;
        char line[256] = {};
        const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
        const int status = pclose(pipe);
        theirs = std::min(theirs, seconds_since(start));
        if (!got || status != 0) {
            std::fprintf(stderr, "sha256sum failed\n");
            std::filesystem::remove(path_template);
            return 1;
        }
        their_digest.assign(line, 64);
    }
    std::filesystem::remove(path_template);

    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("hex_digest: %.1f MiB/s\n", mib / ours);
    std::printf("sha256sum:  %.1f MiB/s\n", mib / theirs);
    std::printf("ratio (hex_digest / sha256sum throughput): %.2f\n", theirs / ours);
    if (our_digest != their_digest) {
        std::fprintf(stderr, "digests differ: %s vs %s\n", our_digest.c_str(), their_digest.c_str());
        return 1;
    }
    return 0;
}
