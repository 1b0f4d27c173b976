#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs each program's example script (examples/<program>/show.sh) with the
# directory of the built programs and a scratch output directory.
set -eu
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
for show in "$here"/*/show.sh; do
  name=$(basename "$(dirname "$show")")
  mkdir -p "$out/$name"
  printf '\n=== %s ===\n' "$name"
  sh "$show" "$bin" "$out/$name"
done
