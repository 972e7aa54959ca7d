// Throughput of sha256::hex_digest on 256 MiB through each block-function
// kernel the processor runs, then through the default choice, against the
// system's sha256sum and `openssl dgst -sha256` on the same bytes (read from
// a temporary file that is in the page cache after the first run). Each rate
// is taken from CPU time (user + system, of this process or of the finished
// tool), which other work on a busy machine disturbs far less than elapsed
// time; the best of three runs counts. Rates are in MB/s (10^6 bytes), as
// `openssl speed` gives them. Every digest must agree.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "codec/sha256.hpp"

namespace {

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// CPU time of this process and of its children that have been waited for.
double cpu_seconds() {
    timespec own{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    return static_cast<double>(own.tv_sec) + static_cast<double>(own.tv_nsec) / 1e9 +
           seconds_of(children.ru_utime) + seconds_of(children.ru_stime);
}

constexpr int rounds = 3;

struct Timed {
    double seconds = 1e9;
    std::string digest;
};

template <typename F>
Timed best_of_rounds(F&& digest) {
    Timed best;
    for (int round = 0; round < rounds; ++round) {
        const double start = cpu_seconds();
        best.digest = digest();
        best.seconds = std::min(best.seconds, cpu_seconds() - start);
    }
    return best;
}

// The first 64 characters `command` prints, or nullopt when it cannot be run
// or fails.
std::optional<std::string> first_64_of(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    if (!got || status != 0 || std::string(line).size() < 64) return std::nullopt;
    return std::string(line, 64);
}

}  // namespace

int main() {
    namespace sha = korvane::sha256;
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

    const double mb = static_cast<double>(size) / 1e6;
    const auto print_rate = [&](const std::string& name, double seconds) {
        std::printf("%-24s %8.1f MB/s\n", name.c_str(), mb / seconds);
    };

    std::vector<std::string> digests;
    for (const auto kernel : sha::detail::supported_kernels()) {
        const Timed t = best_of_rounds([&] { return sha::detail::hex_digest_with(kernel, data); });
        print_rate("hex_digest (" + std::string(sha::detail::kernel_name(kernel)) + ")", t.seconds);
        digests.push_back(t.digest);
    }
    const Timed ours = best_of_rounds([&] { return sha::hex_digest(data); });
    print_rate("hex_digest", ours.seconds);
    digests.push_back(ours.digest);

    bool failed = false;
    struct Tool {
        const char* name;
        const char* command;  // prints the digest first on its line
    };
    for (const Tool tool : {Tool{"sha256sum", "sha256sum"}, Tool{"openssl dgst", "openssl dgst -sha256 -r"}}) {
        const std::string command = std::string(tool.command) + " '" + path_template + "' 2>/dev/null";
        bool ran = true;
        const Timed theirs = best_of_rounds([&] {
            auto digest = first_64_of(command);
            ran = ran && digest.has_value();
            return digest.value_or("");
        });
        if (!ran) {
            std::printf("%-24s not available\n", tool.name);
            continue;
        }
        print_rate(tool.name, theirs.seconds);
        std::printf("  ratio (hex_digest / %s throughput): %.2f\n", tool.name, theirs.seconds / ours.seconds);
        digests.push_back(theirs.digest);
    }
    std::filesystem::remove(path_template);

    for (const auto& digest : digests) {
        if (digest != digests.front()) {
            std::fprintf(stderr, "digests differ: %s vs %s\n", digest.c_str(), digests.front().c_str());
            failed = true;
        }
    }
    return failed ? 1 : 0;
}
