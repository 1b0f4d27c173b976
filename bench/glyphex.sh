#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Throughput and memory of glyphex on large generated fonts, interleaved in
# the same run with cat (the copy limit), basenc --base16 and t1ascii (a peer
# converter), each to /dev/null and to a file; or, given another build, the
# CPU time of the two glyphex on 512 MiB fonts, interleaved. glyphex's
# output is checked against an independent hex dump before any figure is
# printed. Peak resident memory of glyphex is measured on the generated
# inputs and on a 512 MiB font from a pipe and from a file.
#
#   bench/glyphex.sh [BIN_DIR]    (default: build/bin)
#   BASELINE=dir                  compare with the glyphex in dir (a build
#                                 of another commit) instead of the peers
#   GLYPHEX_BENCH_ROUNDS=n        rounds per measurement (default 7, or 15
#                                 against a baseline)
#   GLYPHEX_BENCH_DIR=dir         where the generated data goes (default
#                                 bench/out, which git ignores)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bench_setup GLYPHEX glyphex "${1:-}"
need_programs glyphex
need_tools "coreutils, t1utils, time" basenc t1ascii /usr/bin/time
glyphex=$bin/glyphex
mkdir -p "$work"

# A packet header: marker, type, length as four bytes, low byte first.
header() {
  local type=$1 n=$2 i
  printf "\\x80\\x$(printf %02x "$type")"
  for i in 0 8 16 24; do printf "\\x$(printf %02x $(((n >> i) & 255)))"; done
}

# Runs of 64 MiB take about 25 ms, too short for CPU times to compare.
size=$((64 * mib))
[[ -z $baseline ]] || size=$((512 * mib))
piece=65536
title='%!PS-AdobeFont-1.0: BenchFont'

echo "generating inputs of $((size / mib)) MiB in $work"
head -c "$size" /dev/urandom > "$work/payload"
{ header 1 ${#title}; printf '%s' "$title"
  header 2 "$size"; cat "$work/payload"; printf '\x80\x03'; } > "$work/one-packet.pfb"
{ header 1 ${#title}; printf '%s' "$title"
  for ((off = 0; off < size; off += piece)); do
    header 2 "$piece"; head -c "$piece"
  done < "$work/payload"
  printf '\x80\x03'; } > "$work/many-packets.pfb"

# Every packet's length is a multiple of 32 bytes, so the whole binary part
# is the payload as one hex dump wrapped at 64 digits.
expected=$({ printf '%s\n' "$title"; basenc --base16 -w 64 "$work/payload" |
  tr 'A-F' 'a-f'; } | sha256sum)
for input in one-packet many-packets; do
  for program in "$glyphex" ${baseline:+"$baseline/glyphex"}; do
    [[ $("$program" "$work/$input.pfb" | sha256sum) == "$expected" ]] ||
      { echo "$program output for $input.pfb is wrong" >&2; exit 1; }
    # From a pipe it reads packet by packet instead of in large blocks.
    [[ $(cat "$work/$input.pfb" | "$program" | sha256sum) == "$expected" ]] ||
      { echo "$program output for $input.pfb from a pipe is wrong" >&2; exit 1; }
  done
  [[ -n $baseline ]] || t1ascii "$work/$input.pfb" > /dev/null ||
    { echo "t1ascii failed on $input.pfb" >&2; exit 1; }
done
echo "glyphex output verified for both inputs, from a file and from a pipe"

if [[ -n $baseline ]]; then
  names=(glyphex baseline)
  run_tool() {  # run_tool NAME SINK, on the current $input
    case $1 in
      glyphex) "$glyphex" "$input" > "$2" ;;
      baseline) "$baseline/glyphex" "$input" > "$2" ;;
    esac
  }
  echo "baseline: $baseline/glyphex"
  for font in one-packet many-packets; do
    input=$work/$font.pfb
    measure /dev/null
    report_cpu "$font.pfb ($((size / mib)) MiB) to /dev/null" glyphex baseline
  done
else
  names=(glyphex cat basenc t1ascii)
  run_tool() {  # run_tool NAME SINK, on the current $input
    case $1 in
      glyphex) "$glyphex" "$input" > "$2" ;;
      cat) cat "$input" > "$2" ;;
      basenc) basenc --base16 "$input" > "$2" ;;
      t1ascii) t1ascii "$input" > "$2" ;;
    esac
  }

  echo "$rounds interleaved rounds each; time is the median; 'x cat' is cat's time over the tool's (above 1: faster than cat)"
  for font in one-packet many-packets; do
    input=$work/$font.pfb
    bytes=$(stat -c %s "$input")
    measure /dev/null
    report "$font.pfb to /dev/null" "$bytes" cat basenc t1ascii
    measure "$work/sink.out"
    rm -f "$work/sink.out"
    report "$font.pfb to a file" "$bytes" cat basenc t1ascii
  done
fi

peak_kib() {  # peak resident set of a command, in KiB
  /usr/bin/time -f '%M' -o "$work/rss" "$@" > /dev/null
  cat "$work/rss"
}
echo
echo "peak resident memory (KiB):"
printf '  %-34s %8s\n' '/bin/true' "$(peak_kib /bin/true)"
for input in one-packet many-packets; do
  printf '  %-34s %8s\n' "glyphex $input.pfb ($((size / mib)) MiB)" \
    "$(peak_kib "$glyphex" "$work/$input.pfb")"
done
# 512 MiB from a pipe, so that it takes no disk space.
big=$((512 * mib))
out_bytes=$({ header 2 "$big"; head -c "$big" /dev/zero; printf '\x80\x03'; } |
  /usr/bin/time -f '%M' -o "$work/rss" "$glyphex" | wc -c)
[[ $out_bytes -eq $((big * 2 + big / 32)) ]] ||
  { echo "glyphex gave $out_bytes bytes for 512 MiB" >&2; exit 1; }
printf '  %-34s %8s\n' "glyphex 512 MiB packet from a pipe" "$(cat "$work/rss")"
# 512 MiB from a file, read ahead in blocks; sparse, so that it takes no
# disk space either.
{ header 2 "$big"; } > "$work/big.pfb"
truncate -s $((6 + big)) "$work/big.pfb"
printf '\x80\x03' >> "$work/big.pfb"
out_bytes=$(/usr/bin/time -f '%M' -o "$work/rss" "$glyphex" "$work/big.pfb" | wc -c)
[[ $out_bytes -eq $((big * 2 + big / 32)) ]] ||
  { echo "glyphex gave $out_bytes bytes for the 512 MiB file" >&2; exit 1; }
printf '  %-34s %8s\n' "glyphex 512 MiB packet from a file" "$(cat "$work/rss")"
rm -f "$work/big.pfb"
rm -f "$work/rss"
