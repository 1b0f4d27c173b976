#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The report of a coverage build whose tests have run: for each source file
# of product code (every directory with C++ sources that the top
# CMakeLists.txt adds unconditionally: the programs' and common/; tests, test
# support, fuzz targets, benchmarks and examples left out), the lines and
# branches the suite ran, with each directory's total; and an
# annotated copy of the sources in BUILD/coverage/index.html. The coverage
# workflow runs it last (cmake --workflow --preset coverage); again, from
# the counts already there: cmake --build --preset coverage-report.
#
#   tools/coverage-report.sh SOURCE_DIR BUILD_DIR
# Needs gcovr (Debian: gcovr).
set -euo pipefail
source=$1
build=$2
if ! command -v gcovr >/dev/null; then
  echo "coverage: gcovr not found (Debian: gcovr)" >&2
  exit 1
fi
cd "$source"
directories=()
for d in $(sed -n 's/^add_subdirectory(\([^)/]*\))$/\1/p' CMakeLists.txt); do
  compgen -G "$d/*.cc" >/dev/null && directories+=("$d")
done
if ((${#directories[@]} == 0)); then
  echo "coverage: no add_subdirectory() of C++ sources in CMakeLists.txt" >&2
  exit 1
fi
filters=()
for f in "${directories[@]}"; do filters+=(--filter "$f/"); done
mkdir -p "$build/coverage"
gcovr --root . --object-directory "$build" "${filters[@]}" --exclude '.*/tests/' \
      --exclude-unreachable-branches --exclude-throw-branches -j "$(nproc)" \
      --json-summary "$build/coverage/summary.json" \
      --html-details "$build/coverage/index.html" "$build"

python3 - "$build/coverage/summary.json" "${directories[@]}" <<'PY'
import json, sys

files = json.load(open(sys.argv[1]))["files"]
directories = sys.argv[2:]

def share(covered, total):
    if not total:
        return f"{'-':>9} {'':>6}"
    return f"{covered:>4}/{total:<4} {100.0 * covered / total:5.1f}%"

def row(name, s):
    print(f"{name:<32} {share(s[0], s[1])}   {share(s[2], s[3])}")

print(f"{'file':<32} {'lines':>16}   {'branches':>16}")
total = [0, 0, 0, 0]
for directory in directories:
    sums = [0, 0, 0, 0]
    for f in sorted(files, key=lambda f: f["filename"]):
        if not f["filename"].startswith(directory + "/"):
            continue
        s = [f["line_covered"], f["line_total"],
             f["branch_covered"], f["branch_total"]]
        row(f["filename"], s)
        sums = [a + b for a, b in zip(sums, s)]
    row(f"{directory}/ (all)", sums)
    print()
    total = [a + b for a, b in zip(total, sums)]
row("all product code", total)
PY
echo "annotated sources: $build/coverage/index.html"
