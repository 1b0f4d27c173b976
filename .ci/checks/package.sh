#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The release as a distribution would take it: the package preset from
# scratch, without a compiler warning, then the .deb and its -dbgsym
# package through lintian (no error, no warning), the programs through
# hardening-check and readelf (only the C library needed), an install with
# a prefix, and every program run from the unpacked package. Last, the
# examples preset on the same build.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-release
pages=(man1/vellbind.1.gz man1/vellquote.1.gz man1/glyphex.1.gz man1/pofix.1.gz
       man1/pomend.1.gz man5/vellbind.5.gz)
docs=(copyright changelog.gz README.md)
source .ci/checks/project.bash
arch=$(dpkg --print-architecture)
failures=0

fail() {
  echo "package: $*" >&2
  failures=$((failures + 1))
}

# check NAME EXPECTED_FILE COMMAND...: runs the command, compares its
# standard output byte for byte and requires status 0.
check() {
  local name=$1 expected=$2
  shift 2
  local actual=$work/$name.out status=0
  "$@" >"$actual" 2>"$work/$name.err" || status=$?
  if ((status != 0)); then
    fail "$name: exit status $status: $(head -c 300 "$work/$name.err")"
  elif ! cmp -s "$expected" "$actual"; then
    fail "$name: unexpected output"
    od -A d -t x1z "$actual" | head -5 >&2
  fi
}

# run LOG COMMAND...: quiet unless it fails.
run() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "package: failed: $*" >&2; exit 1; }
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "-- cmake --workflow --preset package"
package_preset "$work/package.log" --fresh
grep -E ': warning:' "$work/package.log" >&2 && fail "the release build gave compiler warnings"
deb=$build/vell-tools_${version}_$arch.deb
dbgsym=$build/vell-tools-dbgsym_${version}_$arch.ddeb
tarball=$build/vell-tools-$version.tar.gz
for f in "$deb" "$dbgsym" "$tarball"; do
  [[ -f $f ]] || { fail "$f not made"; exit 1; }
done

echo "-- lintian"
# Informational tags are shown; CONTRIBUTING.md says why those left are left.
lintian --fail-on error,warning --display-info "$deb" "$dbgsym" >"$work/lintian" 2>&1 ||
  fail "lintian: $(grep -E '^[EW]: ' "$work/lintian" || tail -n 5 "$work/lintian")"
grep -E '^[EWI]: ' "$work/lintian" || true

echo "-- contents and fields"
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for p in "${programs[@]}"; do
  grep -qx "./usr/bin/$p" <<<"$listing" || fail "deb: usr/bin/$p missing"
done
for m in "${pages[@]}"; do
  grep -qx "./usr/share/man/$m" <<<"$listing" || fail "deb: usr/share/man/$m missing"
done
for d in "${docs[@]}"; do
  grep -qx "./usr/share/doc/vell-tools/$d" <<<"$listing" || fail "deb: doc/vell-tools/$d missing"
done
field() { dpkg-deb -f "$1" "$2"; }
[[ $(field "$deb" Package) == vell-tools ]] || fail "deb: Package is $(field "$deb" Package)"
[[ $(field "$deb" Version) == "$version" ]] || fail "deb: Version is $(field "$deb" Version)"
[[ $(field "$deb" Section) == utils ]] || fail "deb: Section is $(field "$deb" Section)"
[[ $(field "$deb" Depends) =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] ||
  fail "deb: Depends is not just libc6: $(field "$deb" Depends)"
[[ $(field "$deb" Maintainer) == *" <"*@*">" ]] ||
  fail "deb: Maintainer is '$(field "$deb" Maintainer)'"
[[ $(field "$dbgsym" Depends) == "vell-tools (= $version)" ]] ||
  fail "dbgsym: Depends is $(field "$dbgsym" Depends)"

root=$work/root
dbg=$work/dbg
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$dbgsym" "$dbg"
bin=$root/usr/bin
[[ $(readlink "$root/usr/share/man/man1/pomend.1.gz") == pofix.1.gz ]] ||
  fail "deb: man1/pomend.1.gz is not a link to pofix.1.gz"
for m in "${pages[@]}" changelog.gz; do
  [[ $m == changelog.gz ]] && f=$root/usr/share/doc/vell-tools/$m || f=$root/usr/share/man/$m
  [[ -L $f ]] && continue
  # gzip -9n: no name and no time in the header (bytes 4 to 7 are zero).
  [[ $(od -A n -t x1 -j 3 -N 5 "$f" | tr -d ' ') == 0000000000 ]] ||
    fail "$m: gzip header holds a name or a time"
done
cmp -s packaging/copyright "$root/usr/share/doc/vell-tools/copyright" ||
  fail "deb: copyright differs from packaging/copyright"
[[ $(head -n 1 packaging/changelog) == "vell-tools ($version) "* ]] ||
  fail "packaging/changelog: the newest entry is not for version $version"

echo "-- hardening-check, libraries and debugging information"
# Control-flow protection shows in a program only when the C runtime's own
# start files carry it too; where they do not, the compiler flag is checked
# in the debugging information instead, as are the flags hardening-check
# cannot see in a binary.
hc_options=()
crt1=$(g++ -print-file-name=crt1.o)
readelf -n "$crt1" 2>/dev/null | grep -q 'feature:.*IBT' || hc_options+=(--nocfprotection)
# A core library's units are position-independent code (-fPIC), the
# executables' own position-independent executable code (-fPIE): either
# serves a position-independent executable.
# Each is an extended regular expression.
wanted_flags=('-f(PIE|PIC)' -fstack-protector-strong -fstack-clash-protection)
[[ $(uname -m) =~ ^(x86_64|i[3-6]86)$ ]] && wanted_flags+=(-fcf-protection)
for p in "${programs[@]}"; do
  if ! hardening-check "${hc_options[@]}" "$bin/$p" >"$work/hc" 2>&1; then
    fail "hardening-check $p: $(grep ': no' "$work/hc" | grep -v '(ignored)' | tr -s ' ' | tr '\n' ';')"
  fi
  needed=$(libraries_beyond_c "$bin/$p" libc)
  [[ -z $needed ]] || fail "$p needs more than libc.so.6: $needed"
  id=$(readelf -n "$bin/$p" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
  debug=$dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  if [[ -z $id || ! -f $debug ]]; then
    fail "$p: no debugging information for build ID '$id' in the -dbgsym package"
    continue
  fi
  readelf -S "$bin/$p" | grep -q '\.debug_info' && fail "$p: not stripped"
  # Each unit's producer string lists the code generation flags it had.
  producers=$(readelf --debug-dump=info "$debug" 2>/dev/null | grep 'DW_AT_producer' |
              grep -o 'GNU C.*' | sort -u)
  [[ -n $producers ]] || fail "$p: no producer in its debugging information"
  while IFS= read -r producer; do
    for flag in "${wanted_flags[@]}"; do
      grep -qE -- " $flag(=[^ ]*)? " <<<" $producer " || fail "$p: a unit built without $flag: $producer"
    done
  done <<<"$producers"
done

echo "-- cmake --install with DESTDIR and a prefix"
stage=$work/stage
run "$work/install.log" env DESTDIR="$stage" cmake --install "$build" --prefix /opt/vell
for p in "${programs[@]}"; do
  [[ -x $stage/opt/vell/bin/$p ]] || fail "install: bin/$p missing"
done
for m in "${pages[@]}"; do
  [[ -e $stage/opt/vell/share/man/$m ]] || fail "install: share/man/$m missing"
done
for d in "${docs[@]}"; do
  [[ -e $stage/opt/vell/share/doc/vell-tools/$d ]] || fail "install: share/doc/vell-tools/$d missing"
done
leftover=$(find "$stage" -type f ! -path "$stage/opt/vell/*" | head -3)
[[ -z $leftover ]] || fail "install: files outside the prefix: $leftover"

echo "-- programs run from the unpacked package"
printf 'vellbind  version 291+mbx077(QZ-r2)\n' >"$work/want"
check vellbind-version "$work/want" "$bin/vellbind" --version

printf 'x quit\n' >"$work/keys.src"
check vellbind-compile /dev/null "$bin/vellbind" -o "$work/keys.bin" "$work/keys.src"
printf '\0M+Gc\3\0x\0\30e\0\0v\0\0xEnd' >"$work/want"
cmp -s "$work/want" "$work/keys.bin" || fail "vellbind: wrong key file"

printf '1.6\n' >"$work/want"
check vellquote-version "$work/want" "$bin/vellquote" --version
printf 'a "b c"\n' >"$work/want"
check vellquote-quote "$work/want" "$bin/vellquote" a 'b c'

# A text packet "%!", a binary packet of three bytes, the end packet.
printf '\200\1\2\0\0\0%%!\200\2\3\0\0\0\0\253\377\200\3' >"$work/font.pfb"
printf '%%!\n00abff\n' >"$work/want"
check glyphex "$work/want" "$bin/glyphex" "$work/font.pfb"

printf '"charset=euc-jp" \201\137 \203\134\n' >"$work/po.in"
printf '"charset=cp932" \134 \203\134\134\n' >"$work/want"
check pofix "$work/want" "$bin/pofix" <"$work/po.in"
printf '# ja.po - Japanese message file for Oxe\r\n' >"$work/title.in"
printf '# ja.sjis.po - Japanese message file for Oxe (version 6.x)\n# generated from ja.po, DO NOT EDIT\n' >"$work/want"
check pofix-title "$work/want" "$bin/pofix" <"$work/title.in"

printf '"charset=EUC-JP" \201\137 \203\134\n' >"$work/po.in"
printf '"charset=cp932" \134 \203\134\134\n' >"$work/want"
check pomend "$work/want" "$bin/pomend" <"$work/po.in"

for m in "${pages[@]}"; do
  page=$root/usr/share/man/$m
  name=$(basename "$m" .gz)
  name=${name%.*}
  # Overstrike for bold is removed before the name and footer are looked for.
  text=$(mandoc -T ascii "$page" 2>&1 | sed 's/.\x08//g')
  grep -qw "$name" <<<"$text" || fail "page $m does not render"
  grep -q "^vell-tools $version " <<<"$(tail -n 1 <<<"$text")" ||
    fail "page $m: footer does not name vell-tools $version"
done

echo "-- cmake --workflow --preset examples"
run "$work/examples.log" cmake --workflow --preset examples
grep -q '^=== vellbind ===' "$work/examples.log" || fail "examples: vellbind's example did not run"
# The examples need no test framework: it is neither looked for nor built.
grep -q '^SUITE_TESTS:BOOL=OFF' "$build/CMakeCache.txt" || fail "examples: tests switched on"
grep -q '^GTest_DIR:' "$build/CMakeCache.txt" && fail "examples: GoogleTest was looked for"

if ((failures)); then
  echo "package: $failures failures" >&2
  exit 1
fi
echo "package: $(basename "$deb") and $(basename "$dbgsym") pass lintian and hardening-check, need only libc and run"
