#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs both catalogue filters on the example Shift_JIS catalogue ja.po
# (made with "iconv -f UTF-8 -t CP932 ja.utf8.po > ja.po") and shows what
# changed: a diff of each output against the input, both read as CP932,
# then the bytes of the lines where a backslash rule applied.
set -eu
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
in=$here/ja.po

"$bin/pofix" < "$in" > "$out/ja.pofix.po"
"$bin/pomend" < "$in" > "$out/ja.pomend.po"

as_utf8() { iconv -f CP932 -t UTF-8 "$1"; }
for program in pofix pomend; do
  echo "--- $program: changes, read as CP932"
  as_utf8 "$in" > "$out/in.utf8"
  as_utf8 "$out/ja.$program.po" > "$out/ja.$program.utf8"
  diff -u --label ja.po --label "$program output" \
    "$out/in.utf8" "$out/ja.$program.utf8" || true
done

# The msgstr line after a msgid line, as bytes.
msgstr_bytes() {  # msgstr_bytes FILE MSGID
  n=$(LC_ALL=C grep -n "^msgid \"$2" "$1" | cut -d: -f1)
  sed -n "$((n + 1))p" "$1" | od -An -c
}
for msgid in 'Display the table' 'Software version' 'Use C:' 'Function not'; do
  echo "--- msgstr for \"$msgid\": ja.po, then pofix output"
  msgstr_bytes "$in" "$msgid"
  msgstr_bytes "$out/ja.pofix.po" "$msgid"
done
rm -f "$out/in.utf8"
