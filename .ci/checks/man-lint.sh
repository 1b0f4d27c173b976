#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Every manual page must pass mandoc's lint at every level, style included.
# It runs inside man/ because mandoc resolves cross-references such as
# vellbind(5) against files in the current directory as well as the
# installed manuals.
set -euo pipefail
cd "$(dirname "$0")/../../man"

pages=(*.1 *.5)
status=0
for page in "${pages[@]}"; do
  if [[ ! -e "$page" ]]; then
    echo "man-lint: $page is a dangling link" >&2
    status=1
    continue
  fi
  if ! out=$(mandoc -T lint -W style "$page" 2>&1) || [[ -n "$out" ]]; then
    printf '%s\n' "${out:-man-lint: mandoc failed on $page}" >&2
    status=1
  fi
done
for name in vellbind.1 vellbind.5 vellquote.1 glyphex.1 pofix.1 pomend.1; do
  [[ -e "$name" ]] || { echo "man-lint: missing page $name" >&2; status=1; }
done
((status == 0)) && echo "man-lint: ${#pages[@]} pages clean"
exit "$status"
