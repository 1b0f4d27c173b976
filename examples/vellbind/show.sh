#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Compiles the example key-binding source and shows the key file it wrote.
set -eu
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
"$bin/vellbind" -o "$out/keys.bin" "$here/keys.src"
echo "vellbind $here/keys.src -> $out/keys.bin ($(wc -c < "$out/keys.bin") bytes):"
od -A x -t x1z -v "$out/keys.bin"
