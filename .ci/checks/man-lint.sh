#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Every manual page must pass mandoc's lint at every level, style included,
# and name the suite and its version in its footer. Cross-references are
# resolved against these pages alone, in a manual tree of their own: the
# lint must not depend on what the machine has installed (an installed
# copy of the suite makes mandoc report its manual database as outdated).
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/checks/project.bash
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/man1" "$tree/man5"

cd man
pages=(*.1 *.5)
status=0
for name in vellbind.1 vellbind.5 vellquote.1 glyphex.1 pofix.1; do
  [[ -e "$name" ]] || { echo "man-lint: missing page $name" >&2; status=1; }
done
# pomend has no source of its own: pofix.1 documents both, and the install
# makes pomend.1 a link to it.
grep -qx '.Nm pomend' pofix.1 || { echo "man-lint: pofix.1 does not name pomend" >&2; status=1; }
for page in "${pages[@]}"; do
  if [[ ! -e "$page" ]]; then
    echo "man-lint: $page is a dangling link" >&2
    status=1
    continue
  fi
  # Copies, not links: makewhatis leaves out links that leave the tree.
  cp "$page" "$tree/man${page##*.}/"
  footer=$(grep -m1 '^\.Os' "$page" || true)
  if [[ $footer != ".Os vell-tools $version" ]]; then
    echo "man-lint: $page: footer '$footer', expected '.Os vell-tools $version'" >&2
    status=1
  fi
done
makewhatis "$tree"
for page in "${pages[@]}"; do
  [[ -e "$page" ]] || continue
  if ! out=$(MANPATH=$tree mandoc -T lint -W style "$page" 2>&1) || [[ -n "$out" ]]; then
    printf '%s\n' "${out:-man-lint: mandoc failed on $page}" >&2
    status=1
  fi
done
((status == 0)) && echo "man-lint: ${#pages[@]} pages clean"
exit "$status"
