// What one file costs the engine on its own. A folder run is one process, so
// its time covers all of its files together; this runs the engine once per
// file given (an export run with the plain text, as the damaged-file test's
// folder runs are, each file its own run) and prints one line per file:
//
//   {wall seconds} {peak heap bytes} {live heap bytes left after the run} {status} {path}
//
// The heap is counted by this program's own operator new and delete, from the
// start of the run to its end: the kernel's peak resident size misses memory
// that was mapped and unmapped again, which is how large buffers come and go.
// Status: 0 report written, 1 run-level error, 101 an exception escaped the
// engine. The exports pile up in SCRATCH_FOLDER/out, for the caller to remove
// (removing them here would be timed with the next file's run).
//
// Usage: damaged_probe SCRATCH_FOLDER FILE...
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "recovery/engine.hpp"

namespace {

// The engine is single-threaded, and so is this program.
std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;

void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    live_bytes += malloc_usable_size(p);
    if (live_bytes > peak_bytes) peak_bytes = live_bytes;
    return p;
}

void uncounted(void* p) {
    if (p == nullptr) return;
    live_bytes -= malloc_usable_size(p);
    std::free(p);
}

std::size_t round_up(std::size_t size, std::size_t alignment) {
    return (size + alignment - 1) / alignment * alignment;
}

int run_alone(const std::string& file, const std::filesystem::path& scratch) {
    try {
        const korvane::Cli cli{file, (scratch / "report.json").string(), (scratch / "out").string(), true, false};
        return korvane::run(cli).ok() ? 0 : 1;
    } catch (...) {
        return 101;
    }
}

}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t al) {
    const auto alignment = static_cast<std::size_t>(al);
    return counted(std::aligned_alloc(alignment, round_up(size == 0 ? 1 : size, alignment)));
}
void* operator new[](std::size_t size, std::align_val_t al) { return operator new(size, al); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: damaged_probe SCRATCH_FOLDER FILE...\n", stderr);
        return 2;
    }
    const std::filesystem::path scratch = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::size_t base = live_bytes;
        peak_bytes = live_bytes;
        const auto started = std::chrono::steady_clock::now();
        const int status = run_alone(argv[i], scratch);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
        const long long left = static_cast<long long>(live_bytes) - static_cast<long long>(base);
        std::printf("%.6f %zu %lld %d %s\n", seconds.count(), peak_bytes - base, left, status, argv[i]);
    }
    return 0;
}
