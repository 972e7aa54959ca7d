#!/usr/bin/env bash
# Runs one libFuzzer target for a given number of seconds:
#   scripts/fuzz.sh <target> <seconds> [extra libFuzzer flags]
# Targets are the fuzz/<target>_fuzz.cpp files. The seed corpus in
# fuzz/corpus/<target>/ is read, new inputs go to build-fuzz/corpus/<target>/,
# and crashes to build-fuzz/crashes/<target>/. FUZZ_BUILD_DIR picks another build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?target}; seconds=${2:?seconds}; shift 2
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON >/dev/null
cmake --build "$build" --target "${target}_fuzz"
work="$build/corpus/$target"; crashes="$build/crashes/$target"
mkdir -p "$work" "$crashes" "$here/fuzz/corpus/$target"
exec "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -artifact_prefix="$crashes/" -print_final_stats=1 "$@" "$work" "$here/fuzz/corpus/$target"
