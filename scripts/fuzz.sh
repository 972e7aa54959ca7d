#!/usr/bin/env bash
# Runs libFuzzer targets for a given number of seconds each:
#   scripts/fuzz.sh <target>|all <seconds> [extra libFuzzer flags]
# Targets are the fuzz/<layer>/<target>_fuzz.cpp files; "all" runs every one of them,
# FUZZ_JOBS at a time (default 1). Each run reads the seed corpus in
# fuzz/corpus/<target>/, keeps new inputs in build-fuzz/corpus/<target>/ and
# its log in build-fuzz/logs/<target>.log. An input may use at most 2048 MB
# and FUZZ_TIMEOUT seconds (default 10) before it counts as a finding.
#
# Every finding (crash, timeout, out-of-memory, leak) is minimised and kept as
# fuzz/corpus/<target>/found-<kind>-<sha1>, where the replay tests of the
# normal build pick it up; rename it after its cause once it is fixed. The
# last line per target gives its executions, coverage and findings; the
# script exits 1 when anything was found. FUZZ_BUILD_DIR picks another build
# folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?target or all}; seconds=${2:?seconds}; shift 2
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
jobs=${FUZZ_JOBS:-1}
timeout=${FUZZ_TIMEOUT:-10}
rss_limit_mb=2048

if [[ $target == all ]]; then
  targets=$(cd "$here/fuzz" && find . -name '*_fuzz.cpp' -printf '%f\n' | sed 's/_fuzz\.cpp$//' | sort)
else
  targets=$target
fi

CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target $(printf '%s_fuzz ' $targets)

# Runs one target, then minimises and keeps what it found.
fuzz_one() {
  local t=$1; shift
  local exe="$build/fuzz/${t}_fuzz" work="$build/corpus/$t" found="$build/crashes/$t" log="$build/logs/$t.log"
  mkdir -p "$work" "$found" "$build/logs" "$here/fuzz/corpus/$t"
  rm -f "$found"/*
  "$exe" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss_limit_mb" \
    -artifact_prefix="$found/" -print_final_stats=1 "$@" "$work" "$here/fuzz/corpus/$t" >"$log" 2>&1 || true

  local findings=0 artifact kind kept
  for artifact in "$found"/*; do
    [[ -f $artifact ]] || continue
    kind=$(basename "$artifact"); kind=${kind%%-*}
    # A crash is cut down to the fewest bytes that still fail the same way;
    # a timeout or an out-of-memory input is kept as it is, since cutting it
    # down would need as many slow runs as it has bytes.
    if [[ $kind == crash || $kind == leak ]]; then
      "$exe" -minimize_crash=1 -max_total_time=120 -timeout="$timeout" -rss_limit_mb="$rss_limit_mb" \
        -exact_artifact_path="$artifact.min" "$artifact" >>"$log" 2>&1 || true
      [[ -s $artifact.min ]] && mv "$artifact.min" "$artifact"
    fi
    kept="$here/fuzz/corpus/$t/found-$kind-$(sha1sum "$artifact" | cut -c1-12)"
    cp "$artifact" "$kept"
    echo "$t: kept $kind input as ${kept#"$here"/}"
    findings=$((findings + 1))
  done

  local executions coverage slowest
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[^ ]+' "$log" | tail -1)
  slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$log" | tail -1)
  echo "$t: ${seconds} s, ${executions:-?} executions, ${coverage:-no coverage line}," \
    "slowest input ${slowest:-?} s, $findings findings (log: ${log#"$here"/})"
  [[ $findings -eq 0 ]]
}

status=0
running=0
for t in $targets; do
  fuzz_one "$t" "$@" &
  running=$((running + 1))
  if [[ $running -ge $jobs ]]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [[ $running -gt 0 ]]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
