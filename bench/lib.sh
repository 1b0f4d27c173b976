# SPDX-License-Identifier: BSD-2-Clause
# Timing helpers shared by the throughput benchmarks; source this file. The
# caller sets `rounds`, the array `names` of the tools to compare, and a
# function `run_tool NAME SINK` that runs one tool once with its output
# going to SINK.

declare -A samples

# measure SINK: rounds runs of every tool, the tools taking turns so that a
# slow moment of the machine hits them all alike; each tool's wall times in
# seconds go to samples[NAME], separated by blanks.
measure() {
  local sink=$1 r name start
  for name in "${names[@]}"; do samples[$name]=""; done
  for ((r = 0; r < rounds; r++)); do
    for name in "${names[@]}"; do
      # Freeing the last run's file is not this run's work.
      if [[ -f $sink ]]; then : > "$sink"; fi
      start=$EPOCHREALTIME
      run_tool "$name" "$sink"
      samples[$name]+="$(awk -v a="$EPOCHREALTIME" -v b="$start" 'BEGIN { print a - b }') "
    done
  done
}

# The median of the blank-separated numbers on standard input.
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# report TITLE BYTES REF...: for each tool its median time, its throughput
# over BYTES of input, and its speed as a multiple of each REF tool's (the
# REF's time over the tool's: above 1 is faster than REF).
report() {
  local title=$1 bytes=$2 name ref
  shift 2
  local -A med
  for name in "${names[@]}"; do med[$name]=$(echo "${samples[$name]}" | median); done
  printf '\n%s\n' "$title"
  printf '  %-8s %10s %10s' tool 'time (s)' 'MB/s'
  for ref; do printf ' %10s' "x $ref"; done
  printf '\n'
  for name in "${names[@]}"; do
    printf '  %-8s' "$name"
    awk -v t="${med[$name]}" -v b="$bytes" 'BEGIN { printf " %10.4f %10.0f", t, b / t / 1e6 }'
    for ref; do awk -v t="${med[$name]}" -v r="${med[$ref]}" 'BEGIN { printf " %9.2fx", r / t }'; done
    printf '\n'
  done
}
