#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Coverage of the test suite over the programs' own sources (tests, test
# support, benchmarks and examples left out): builds the `coverage` preset
# (g++ --coverage), runs every test, and prints branch and line coverage
# per program; the per-file table goes to build-coverage/coverage.txt and
# an annotated HTML report to build-coverage/coverage/index.html.
#
#   tools/coverage.sh            build, test, report
#   tools/coverage.sh --report   report only, from the counts already there
# Needs gcovr (Debian: gcovr).
set -euo pipefail
cd "$(dirname "$0")/.."
build="build-coverage"

if [[ ${1:-} != --report ]]; then
  cmake --preset coverage >/dev/null
  cmake --build --preset coverage -j 2 >/dev/null
  # Counts from earlier runs would add up with this one.
  find "$build" -name '*.gcda' -delete
  if ! ctest --preset coverage --timeout 300 >"$build/ctest.log" 2>&1; then
    echo "warning: some tests failed (see $build/ctest.log); coverage is of the run as it went" >&2
  fi
  grep -E "tests passed" "$build/ctest.log" || true
fi

programs=(vellbind vellquote glyphex pofilters)
common=(--root . --object-directory "$build" --exclude-unreachable-branches
        --exclude-throw-branches)
filters=()
for p in "${programs[@]}"; do filters+=(--filter "$p/"); done
gcovr "${common[@]}" "${filters[@]}" --exclude '.*/tests/' -j 2 \
      --json "$build/coverage.json" \
      --html-details "$(mkdir -p "$build/coverage" && echo "$build/coverage/index.html")" \
      --branches --txt "$build/coverage.txt"

echo
printf '%-22s %10s %10s\n' program branches lines
for p in "${programs[@]}"; do
  name=$p
  [[ $p == pofilters ]] && name="pofix, pomend"
  gcovr --add-tracefile "$build/coverage.json" --root . --filter "$p/" \
        --json-summary-pretty --json-summary "$build/summary-$p.json" >/dev/null
  python3 - "$build/summary-$p.json" "$name" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
def pct(covered, total):
    return f"{100.0 * covered / total:.1f}% " if total else "-"
print(f"{sys.argv[2]:<22} {pct(s['branch_covered'], s['branch_total']):>10} "
      f"{pct(s['line_covered'], s['line_total']):>10}   "
      f"({s['branch_covered']}/{s['branch_total']} branches)")
PY
done
echo
echo "per file: $build/coverage.txt; annotated: $build/coverage/index.html"
