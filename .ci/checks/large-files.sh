#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The 32-bit programs (i686, armel and armhf) call only the C library's 64-bit file
# and time functions: a call of the 32-bit form fails on a file of 2 GiB or
# more, on large inode numbers and on dates after 2038, and a safety check
# that cannot read a file's identity is lost. The forbidden names are worked
# out from each target's C library itself: every function for which it also
# has a 64-bit form (NAME64, __NAME64, __NAME_time64 or __NAME64_time64).
# Uses the programs of each target's preset build, building them if needed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/checks/project.bash


# Defined, versioned names of a library, without their versions.
defined() {
  "$readelf" --dyn-syms -W "$1" | awk '$7 != "UND" && NF >= 8 {
    n = $8; sub(/@.*/, "", n); print n }' | sort -u
}
imported() {
  "$readelf" --dyn-syms -W "$1" | awk '$7 == "UND" && NF >= 8 {
    n = $8; sub(/@.*/, "", n); print n }' | sort -u
}

failures=0
# check PRESET TRIPLET
check() {
  local preset=$1 triplet=$2
  local libc=/usr/$triplet/lib/libc.so.6 build=build-$preset
  readelf=$triplet-readelf
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "${programs[@]}" >/dev/null

  # strtof64 and its kind are _Float64 functions, not a file or time form.
  local narrow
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
  local n
  for n in open fopen stat fstat lseek time; do
    grep -qx "$n" <<<"$narrow" || {
      echo "large-files: $n not found among the 32-bit forms of $libc" >&2
      failures=$((failures + 1))
      return
    }
  done

  local p bad
  for p in "${programs[@]}"; do
    bad=$(comm -12 <(imported "$build/bin/$p") <(echo "$narrow"))
    if [[ -n $bad ]]; then
      echo "large-files: $preset $p imports the 32-bit" $bad >&2
      failures=$((failures + 1))
    fi
  done
}

check i686 i686-linux-gnu
check armel arm-linux-gnueabi
check armhf arm-linux-gnueabihf
((failures == 0))
echo "large-files: the ${#programs[@]} i686, armel and armhf programs use the 64-bit forms only"
