#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A newcomer's first steps, in a fresh clone of the last commit: the Quick
# start's first command, then an install with a prefix, as the README gives
# them. The prefix must hold the five programs, each of which runs from
# there, and the six manual pages.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/checks/project.bash
pages=(man1/vellbind.1.gz man1/vellquote.1.gz man1/glyphex.1.gz man1/pofix.1.gz
       man1/pomend.1.gz man5/vellbind.5.gz)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run LOG COMMAND...: quiet unless it fails.
run() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "quick-start: failed: $*" >&2; exit 1; }
}

clone=$work/clone
prefix=$work/prefix
git clone --quiet --no-hardlinks "$PWD" "$clone"
echo "-- cmake --workflow --preset examples"
(cd "$clone" && run "$work/examples.log" cmake --workflow --preset examples)
echo "-- cmake --install build-release --prefix DIR"
(cd "$clone" && run "$work/install.log" cmake --install build-release --prefix "$prefix")

status=0
printf '\200\3' >"$work/end.pfb"
for p in "${programs[@]}"; do
  # glyphex has no --version: -v writes its version line, then converts the
  # input, here a font of the end packet alone.
  option=--version
  [[ $p == glyphex ]] && option=-v
  "$prefix/bin/$p" "$option" <"$work/end.pfb" >"$work/out" 2>&1 || {
    echo "quick-start: bin/$p $option: $(head -c 200 "$work/out")" >&2
    status=1
  }
done
for m in "${pages[@]}"; do
  # -s follows a link: pomend's page is one to pofix's.
  [[ -s $prefix/share/man/$m ]] || { echo "quick-start: share/man/$m missing" >&2; status=1; }
done
((status == 0)) &&
  echo "quick-start: a fresh clone's examples build installs ${#programs[@]} programs and ${#pages[@]} manual pages"
exit "$status"
