#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Throughput and memory of pofix and pomend on a generated Shift_JIS
# catalogue of about 64 MiB, interleaved in the same run with cat (the copy
# limit), sed 's/charset=euc-jp/charset=cp932/g' and tr '\r' '\n' (simple
# stream editors), each to /dev/null and to a file; or, given another build,
# the CPU time of both builds' filters on a catalogue of 512 MiB,
# interleaved. Both filters' outputs are checked against the expected
# catalogues before any figure is printed. Peak resident memory is measured
# on the generated catalogue, on 512 MiB from a pipe and on a catalogue of
# the same size that is one single line. Against a baseline the CPU time is
# taken on the catalogue and on the same lines joined into lines of 4 KiB.
#
#   bench/pofilters.sh [BIN_DIR]    (default: build/bin)
#   BASELINE=dir                    compare with the pofix and pomend in dir
#                                   (a build of another commit) instead of
#                                   the other tools
#   POFILTERS_BENCH_ROUNDS=n        rounds per measurement (default 7, or 15
#                                   against a baseline)
#   POFILTERS_BENCH_DIR=dir         where the generated data goes (default
#                                   bench/out, which git ignores)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bench_setup POFILTERS pofilters "${1:-}"
export LC_ALL=C  # sed, tr and awk on bytes, as the filters work
need_programs pofix pomend
need_tools "python3, sed, coreutils, mawk, time" python3 sed tr awk /usr/bin/time
mkdir -p "$work"

# Runs on 64 MiB take about 25 ms, too short for CPU times to compare.
size_mib=64
[[ -z $baseline ]] || size_mib=512
echo "generating the catalogue in $work"
python3 "$here/pofilters-gen.py" "$work" "$size_mib"
input=$work/catalogue.po
for program in pofix pomend; do
  for dir in "$bin" ${baseline:+"$baseline"}; do
    cmp -s "$work/expected-$program.po" <("$dir/$program" < "$input") ||
      { echo "$dir/$program output is wrong" >&2; exit 1; }
  done
done
echo "pofix and pomend output verified"
bytes=$(stat -c %s "$input")

if [[ -n $baseline ]]; then
  names=(pofix pomend baseline-pofix baseline-pomend)
  run_tool() {  # run_tool NAME SINK
    case $1 in
      pofix | pomend) "$bin/$1" < "$input" > "$2" ;;
      baseline-*) "$baseline/${1#baseline-}" < "$input" > "$2" ;;
    esac
  }
  echo "baseline: $baseline"
  measure /dev/null
  report_cpu "$(basename "$input") ($((bytes / mib)) MiB) to /dev/null" \
    pofix baseline-pofix pomend baseline-pomend

  # The same lines joined by blanks into lines of 4 KiB or a little more,
  # each read in several pieces: both builds must agree on them.
  awk '{ n += length($0) + 1; printf "%s", $0
         if (n >= 4096) { printf "\n"; n = 0 } else printf " " }' \
    "$work/body.po" > "$work/long-lines.po"
  input=$work/long-lines.po
  for program in pofix pomend; do
    cmp -s <("$bin/$program" < "$input") <("$baseline/$program" < "$input") ||
      { echo "$program differs from the baseline on long lines" >&2; exit 1; }
  done
  measure /dev/null
  report_cpu "long-lines.po ($(($(stat -c %s "$input") / mib)) MiB, lines of 4 KiB) to /dev/null" \
    pofix baseline-pofix pomend baseline-pomend
  rm -f "$input"
  input=$work/catalogue.po
else
  names=(pofix pomend cat sed tr)
  run_tool() {  # run_tool NAME SINK
    case $1 in
      pofix | pomend) "$bin/$1" < "$input" > "$2" ;;
      cat) cat < "$input" > "$2" ;;
      sed) sed 's/charset=euc-jp/charset=cp932/g' < "$input" > "$2" ;;
      tr) tr '\r' '\n' < "$input" > "$2" ;;
    esac
  }

  echo "$rounds interleaved rounds each; time is the median; 'x tr' is tr's time over the tool's (above 1: faster than tr), and so on"
  measure /dev/null
  report "$(basename "$input") ($((bytes / mib)) MiB) to /dev/null" "$bytes" cat tr sed
  measure "$work/sink.out"
  rm -f "$work/sink.out"
  report "$(basename "$input") to a file" "$bytes" cat tr sed
fi

peak_kib() {  # peak resident set of a command reading INPUT, in KiB
  local input_file=$1
  shift
  /usr/bin/time -f '%M' -o "$work/rss" "$@" < "$input_file" > /dev/null
  cat "$work/rss"
}
echo
echo "peak resident memory (KiB):"
printf '  %-40s %8s\n' '/bin/true' "$(peak_kib /dev/null /bin/true)"
printf '  %-40s %8s\n' "cat, $size_mib MiB catalogue" "$(peak_kib "$input" cat)"
for program in pofix pomend; do
  printf '  %-40s %8s\n' "$program, $size_mib MiB catalogue" "$(peak_kib "$input" "$bin/$program")"
done

# One line of the same size: the newlines become blanks.
tr '\n' ' ' < "$work/body.po" > "$work/one-line.po"
for program in pofix pomend; do
  printf '  %-40s %8s\n' "$program, $size_mib MiB in one line" \
    "$(peak_kib "$work/one-line.po" "$bin/$program")"
done
"$bin/pofix" < "$work/one-line.po" | cmp -s - <("$bin/pomend" < "$work/one-line.po") ||
  { echo "pofix and pomend differ on the single line" >&2; exit 1; }
rm -f "$work/one-line.po"

# 512 MiB from a pipe, so that it takes no disk space; the output is checked
# through its checksum.
body_bytes=$(stat -c %s "$work/body.po")
copies=$(((512 * mib + body_bytes - 1) / body_bytes))
want=$(for ((i = 0; i < copies; i++)); do cat "$work/expected-body.po"; done | sha256sum)
for program in pofix pomend; do
  got=$(for ((i = 0; i < copies; i++)); do cat "$work/body.po"; done |
    /usr/bin/time -f '%M' -o "$work/rss" "$bin/$program" | sha256sum)
  [[ $got == "$want" ]] || { echo "$program output is wrong on 512 MiB" >&2; exit 1; }
  printf '  %-40s %8s\n' "$program, $((copies * body_bytes / mib)) MiB from a pipe" "$(cat "$work/rss")"
done
rm -f "$work/rss"
