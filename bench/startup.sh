#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Start-up cost of each program on a tiny job, against /bin/true, with
# hyperfine (many runs, warm cache). Prints each program's mean time and its
# ratio to /bin/true; the goal is a ratio of at most 1.2.
#
#   bench/startup.sh [BIN_DIR]      (default: build/bin)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'x quit\nq quit\n#env\nA=b\n' > "$work/keys.src"
printf '\x80\x01\x04\x00\x00\x00abc\n\x80\x02\x03\x00\x00\x00\x01\x02\x03\x80\x03' > "$work/tiny.pfb"
printf 'msgid ""\nmsgstr "Content-Type: text/plain; charset=euc-jp\\n"\n' > "$work/tiny.po"

declare -a names cmds
add() { [[ -x "$bin/$1" ]] || { echo "skipping $1: not built" >&2; return; }; names+=("$1"); cmds+=("$2"); }
add vellbind  "$bin/vellbind -o /dev/null $work/keys.src"
add vellquote "$bin/vellquote a 'b c' d"
add glyphex   "$bin/glyphex $work/tiny.pfb"
add pofix     "$bin/pofix < $work/tiny.po"
add pomend    "$bin/pomend < $work/tiny.po"

args=(--warmup 50 --runs 1000 -N --export-json "$work/r.json" -n true /bin/true)
for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
# -N (no shell) cannot redirect; run the redirecting ones through a shell and
# also time the bare shell so its cost can be taken off.
if printf '%s\n' "${cmds[@]}" | grep -q '<'; then
  args=(--warmup 50 --runs 1000 --export-json "$work/r.json" -n true /bin/true)
  for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
fi
hyperfine --style basic "${args[@]}" > "$work/log" 2>&1 || { cat "$work/log"; exit 1; }
python3 - "$work/r.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
base = r["true"]["mean"]
print(f"{'program':<10} {'mean':>10} {'ratio to /bin/true':>20}")
worst = 0
for name, x in r.items():
    ratio = x["mean"] / base
    if name != "true":
        worst = max(worst, ratio)
    print(f"{name:<10} {x['mean']*1e6:>8.0f}us {ratio:>20.2f}")
print(f"worst ratio: {worst:.2f} (goal: at most 1.20)")
PY
