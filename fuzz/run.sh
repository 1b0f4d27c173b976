#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) in a build of the
# whole project configured with SUITE_FUZZ, and runs one of them, or all of
# them, for a number of seconds each.
#
#   fuzz/run.sh TARGET SECONDS    one target
#   fuzz/run.sh all SECONDS       every target, as many at once as there are cores
#   fuzz/run.sh list              the targets
#   fuzz/run.sh TARGET 0          only replay the seeds and regressions
#
# The committed seeds (fuzz/corpus/TARGET) are read, never written: new
# inputs go to build-fuzz/corpus/TARGET, which grows from run to run. A
# crash, sanitizer report, failed check or hang (over 10 s on one input)
# stops the run with a non-zero status and leaves the input in
# build-fuzz/artifacts/TARGET/. Replay one with: build-fuzz/fuzz/TARGET FILE.
# Environment: FUZZ_BUILD_DIR (default build-fuzz), CXX (default clang++),
# FUZZ_ARGS (more libFuzzer options), FUZZ_JOBS (targets run at once,
# default the number of cores).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

usage() {
  echo "usage: fuzz/run.sh TARGET|all SECONDS | fuzz/run.sh list" >&2
  exit 2
}

find_compiler() {
  if [[ -n "${CXX:-}" ]]; then echo "$CXX"; return; fi
  for c in clang++ clang++-14; do
    if command -v "$c" >/dev/null; then echo "$c"; return; fi
  done
  echo "fuzz/run.sh: clang++ not found (Debian: clang libclang-rt-14-dev)" >&2
  exit 1
}

build_targets() {
  mkdir -p "$build"
  local log="$build/build.log" configure=(true)
  # A build directory made when the targets were a project of their own is
  # configured again; its corpus stays.
  if [[ -f "$build/CMakeCache.txt" ]] && ! grep -qx 'SUITE_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  fi
  # The compiler is chosen once; later edits are picked up by the build.
  [[ -f "$build/CMakeCache.txt" ]] ||
    configure=(cmake -S "$root" -B "$build" "-DCMAKE_CXX_COMPILER=$(find_compiler)"
               -DSUITE_FUZZ=ON -DSUITE_TESTS=OFF)
  if ! { "${configure[@]}" && cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz/run.sh: building the fuzz targets failed (log: $log)" >&2
    exit 1
  fi
}

run_target() {
  local name=$1 seconds=$2
  local work="$build/corpus/$name" artifacts="$build/artifacts/$name/"
  mkdir -p "$work" "$artifacts"
  local inputs=("$work" "$here/corpus/$name")
  [[ -d "$here/regressions/$name" ]] && inputs+=("$here/regressions/$name")
  local options=(-max_len=8192 -timeout=10 -use_value_profile=1
                 -print_final_stats=1 "-artifact_prefix=$artifacts")
  [[ -f "$here/dict/$name.dict" ]] && options+=("-dict=$here/dict/$name.dict")
  if ((seconds > 0)); then
    options+=("-max_total_time=$seconds")
  else
    options+=(-runs=0)
  fi
  echo "== $name: ${seconds}s"
  local log="$build/logs/$name.log"
  mkdir -p "$build/logs"
  local status=0
  # shellcheck disable=SC2086  # FUZZ_ARGS holds several options
  "$build/fuzz/$name" "${options[@]}" ${FUZZ_ARGS:-} "${inputs[@]}" >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  if ((status != 0)); then
    echo "!! $name failed (status $status); log: $log" >&2
    grep -E -A40 'ERROR|fuzz check failed|deadly signal|Test unit written' "$log" | head -60 >&2 || true
    return 1
  fi
  ((seconds > 0)) && echo "$(date -u +%FT%TZ) $name $seconds" >>"$build/logs/runtime.txt"
  return 0
}

[[ $# -ge 1 ]] || usage
if [[ $1 == list ]]; then
  build_targets
  cat "$build/fuzz/targets.txt"
  exit 0
fi
[[ $# -eq 2 && $2 =~ ^[0-9]+$ ]] || usage

build_targets
mapfile -t targets <"$build/fuzz/targets.txt"
if [[ $1 == all ]]; then
  selected=("${targets[@]}")
else
  printf '%s\n' "${targets[@]}" | grep -qx -- "$1" || {
    echo "fuzz/run.sh: no target $1 (built: ${targets[*]})" >&2
    exit 2
  }
  selected=("$1")
fi

# The targets run side by side, as many at once as FUZZ_JOBS (default: the
# machine's cores), each for its own SECONDS; each one's report is shown
# whole, in the targets' order, once all have ended.
jobs=${FUZZ_JOBS:-$(nproc)}
reports=$build/logs/reports
mkdir -p "$reports"
failed=0
running=0
for t in "${selected[@]}"; do
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$t" "$2" >"$reports/$t" 2>&1 &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
for t in "${selected[@]}"; do cat "$reports/$t"; done
exit $failed
