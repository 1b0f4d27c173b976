#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The 32-bit (i686) programs call only the C library's 64-bit file and time
# functions: a call of the 32-bit form fails on a file of 2 GiB or more, on
# large inode numbers and on dates after 2038, and a safety check that
# cannot read a file's identity is lost. The forbidden names are worked out
# from the target's C library itself: every function for which it also has
# a 64-bit form (NAME64, __NAME64, __NAME_time64 or __NAME64_time64).
# Uses the i686 build of the cross suite, building it if needed.
set -euo pipefail
cd "$(dirname "$0")/../.."

triplet=i686-linux-gnu
build=build-i686
libc=/usr/$triplet/lib/libc.so.6
readelf=$triplet-readelf
programs=(vellbind vellquote glyphex pofix pomend)

cmake --preset i686 >/dev/null
cmake --build --preset i686 --target "${programs[@]}" >/dev/null

# Defined, versioned names of the C library, without their versions.
defined() {
  "$readelf" --dyn-syms -W "$1" | awk '$7 != "UND" && NF >= 8 {
    n = $8; sub(/@.*/, "", n); print n }' | sort -u
}
imported() {
  "$readelf" --dyn-syms -W "$1" | awk '$7 == "UND" && NF >= 8 {
    n = $8; sub(/@.*/, "", n); print n }' | sort -u
}

# strtof64 and its kind are _Float64 functions, not a file or time form.
narrow=$(defined "$libc" | awk '
  { have[$1] = 1; names[NR] = $1 }
  END {
    for (i = 1; i <= NR; i++) {
      n = names[i]
      if (n ~ /^(strto|strfrom|wcsto)/) continue
      if (have[n "64"] || have["__" n "64"] || have["__" n "_time64"] ||
          have["__" n "64_time64"])
        print n
    }
  }' | sort -u)
# The list must hold what it is for; an empty one would pass anything.
for n in open fopen stat fstat lseek time; do
  grep -qx "$n" <<<"$narrow" || {
    echo "large-files: $n not found among the 32-bit forms of $libc" >&2
    exit 1
  }
done

failures=0
for p in "${programs[@]}"; do
  bin=$build/bin/$p
  bad=$(comm -12 <(imported "$bin") <(echo "$narrow"))
  if [[ -n $bad ]]; then
    echo "large-files: $p imports the 32-bit" $bad >&2
    failures=$((failures + 1))
  fi
done
((failures == 0))
echo "large-files: the ${#programs[@]} i686 programs use the 64-bit forms only"
