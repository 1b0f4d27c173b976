#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the suite from scratch, installs it into a staging folder, builds
# the Debian package, and runs every program from the unpacked package.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-package
programs=(vellbind vellquote glyphex pofix pomend)
pages=(man1/vellbind.1 man1/vellquote.1 man1/glyphex.1 man1/pofix.1
       man1/pomend.1 man5/vellbind.5)
version=$(sed -n 's/^project([a-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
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

rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
work=$(mktemp -d "$PWD/$build/check.XXXXXX")

echo "-- cmake --install with DESTDIR and a prefix"
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /opt/vell >/dev/null
for p in "${programs[@]}"; do
  [[ -x $stage/opt/vell/bin/$p ]] || fail "install: bin/$p missing"
done
for m in "${pages[@]}"; do
  [[ -e $stage/opt/vell/share/man/$m ]] || fail "install: share/man/$m missing"
done
[[ $(readlink "$stage/opt/vell/share/man/man1/pomend.1" || true) == pofix.1 ]] ||
  fail "install: man1/pomend.1 is not a link to pofix.1"
leftover=$(find "$stage" -type f ! -path "$stage/opt/vell/*" | head -3)
[[ -z $leftover ]] || fail "install: files outside the prefix: $leftover"

echo "-- cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/vell-tools_"$version"_*.deb)
[[ -f ${debs[0]} ]] || { fail "no vell-tools_${version}_*.deb built"; exit 1; }
deb=${debs[0]}

listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for p in "${programs[@]}"; do
  grep -qx "./usr/bin/$p" <<<"$listing" || fail "deb: usr/bin/$p missing"
done
for m in "${pages[@]}"; do
  grep -qx "./usr/share/man/$m" <<<"$listing" || fail "deb: usr/share/man/$m missing"
done
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == vell-tools ]] || fail "deb: Package is $(field Package)"
[[ $(field Version) == "$version" ]] || fail "deb: Version is $(field Version)"
[[ $(field Section) == utils ]] || fail "deb: Section is $(field Section)"
[[ $(field Depends) == *libc6* ]] || fail "deb: Depends lacks libc6: $(field Depends)"
[[ -n $(field Maintainer) && -n $(field Description) ]] ||
  fail "deb: Maintainer or Description empty"

echo "-- programs run from the unpacked package"
root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin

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
  name=$(basename "$m")
  name=${name%.*}
  # Overstrike for bold is removed before the name is looked for.
  text=$(mandoc -T ascii "$page" 2>&1 | sed 's/.\x08//g')
  grep -qw "$name" <<<"$text" || fail "page $m does not render"
done

if ((failures)); then
  echo "package: $failures failures" >&2
  exit 1
fi
rm -rf "$work"
echo "package: $(basename "$deb") installs and runs"
