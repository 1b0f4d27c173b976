#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs vellquote on a few lists of file names and shows each line it writes;
# lines with unusual quote bytes are shown through od -c.
set -eu
bin=$1
out=$2
mkdir -p "$out"

# Each command line is given as the shell would read it, printed as is.
show() {
  echo "\$ vellquote $1"
  eval "\"\$bin/vellquote\" $1" 2>&1 || echo "(status $?)"
}

show_bytes() {
  echo "\$ vellquote $1 | od -c"
  eval "\"\$bin/vellquote\" $1" > "$out/line"
  od -A d -c "$out/line"
}

show 'notes.txt "Annual Report.pdf" todo'
show '-a notes.txt todo'
show '-p60 -d62 "My Documents/a b.txt" plain.txt'
show '-o"(" -c")" "two words" -- -a'
show '-- -a.txt "-b c"'
show_bytes '-o -c "tab	only" "blank here" ""'
show_bytes '-p-1 -d0x7f -a x'
show "'-?' notes.txt"
show '--version'
show '-p x'
show '--hel'

echo '$ vellquote > empty   # no operands'
"$bin/vellquote" > "$out/empty"
echo "$(wc -c < "$out/empty") bytes written"
