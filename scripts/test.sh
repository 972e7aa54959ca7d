#!/usr/bin/env bash
# Builds Korvane and runs every test: the suite in a normal build, the
# Release build of scripts/run.sh with warnings as errors, the suite again
# under AddressSanitizer + UndefinedBehaviorSanitizer, and a compile of the
# engine and its fuzz targets with clang's libFuzzer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh --tests

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

echo "== build and test (RelWithDebInfo)"
# The test build lets the window be driven by WebDriver (and its dialogs be
# answered by the test); the build that scripts/run.sh makes never does.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON -DKORVANE_TEST_AUTOMATION=ON >/dev/null
cmake --build build -j "$jobs"
# The timeouts only end a test that would never end: each is several times
# what the slowest test takes on a machine kept busy by other builds.
ctest --test-dir build -j "$jobs" --timeout 1200

echo "== the Release build that scripts/run.sh makes, with warnings as errors"
cmake -S . -B build-release-check -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF \
  -DKORVANE_WERROR=ON >/dev/null
cmake --build build-release-check -j "$jobs" --target korvane-gui

echo "== build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
# The window tests drive WebKit, whose own libraries are not built for ASan;
# they run in the normal build above.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --timeout 1800 -LE 'window|browser|slow'
# Damaged copies of the real files, every one of them, alone on all cores.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --timeout 1200 -L damaged

echo "== compile the fuzz targets with clang 14 and libFuzzer"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
echo "all tests passed"
