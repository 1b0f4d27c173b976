#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Converts the example one-glyph font (tiny.pfb, written by make-font.py)
# from its packet layout to text and shows the result, then shows what a
# font cut short gives.
set -eu
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
echo "packet headers of tiny.pfb ($(wc -c < "$here/tiny.pfb") bytes), first bytes:"
od -A d -t x1 -N 8 "$here/tiny.pfb"
"$bin/glyphex" "$here/tiny.pfb" > "$out/tiny.pfa"
echo
echo "glyphex $here/tiny.pfb -> $out/tiny.pfa ($(wc -c < "$out/tiny.pfa") bytes):"
cat "$out/tiny.pfa"
echo
echo "the same font cut after 600 bytes:"
status=0
head -c 600 "$here/tiny.pfb" | "$bin/glyphex" > "$out/cut.pfa" 2> "$out/cut.err" ||
  status=$?
cat "$out/cut.err"
echo "exit status $status; $(wc -c < "$out/cut.pfa") bytes were written before the error"
