#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Start-up cost of each program on a tiny job, against /bin/true, with
# hyperfine (many runs, warm cache, no shell in between). Each round times
# every command in turn; each command's best median over the rounds is
# compared with that of /bin/true, so that load from other processes in one
# round does not decide the result. The goal is a ratio of at most 1.05.
#
#   bench/startup.sh [BIN_DIR]      (default: build/bin)
#   STARTUP_ROUNDS (default 3), STARTUP_RUNS per round (default 500)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'x quit\nq quit\n#env\nA=b\n' > "$work/keys.src"
printf '\x80\x01\x04\x00\x00\x00abc\n\x80\x02\x03\x00\x00\x00\x01\x02\x03\x80\x03' > "$work/tiny.pfb"

# The filters get an empty standard input from hyperfine: reading it to the
# end is all their start-up needs.
declare -a names cmds
add() { [[ -x "$bin/$1" ]] || { echo "skipping $1: not built" >&2; return; }; names+=("$1"); cmds+=("$2"); }
add vellbind  "$bin/vellbind -o /dev/null $work/keys.src"
add vellquote "$bin/vellquote a 'b c' d"
add glyphex   "$bin/glyphex $work/tiny.pfb"
add pofix     "$bin/pofix"
add pomend    "$bin/pomend"

rounds=${STARTUP_ROUNDS:-3}
for ((round = 1; round <= rounds; round++)); do
  args=(-N --warmup 50 --runs "${STARTUP_RUNS:-500}" --export-json "$work/r$round.json"
        -n true /bin/true)
  for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
  hyperfine --style basic "${args[@]}" > "$work/log" 2>&1 || { cat "$work/log"; exit 1; }
done
python3 - "$work"/r*.json <<'PY'
import json, sys
best = {}
for path in sys.argv[1:]:
    for x in json.load(open(path))["results"]:
        best[x["command"]] = min(best.get(x["command"], float("inf")), x["median"])
base = best["true"]
print(f"{'program':<10} {'median':>10} {'ratio to /bin/true':>20}")
worst = 0
for name, median in best.items():
    ratio = median / base
    if name != "true":
        worst = max(worst, ratio)
    print(f"{name:<10} {median*1e6:>8.0f}us {ratio:>20.2f}")
print(f"worst ratio: {worst:.2f} (goal: at most 1.05)")
PY
