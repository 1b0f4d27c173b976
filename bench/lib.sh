# SPDX-License-Identifier: BSD-2-Clause
# What the throughput benchmarks share; source this file once `here`, the
# script's directory, is set. bench_setup reads the settings every one
# takes; the caller then sets the array `names` of the tools to compare and
# a function `run_tool NAME SINK` that runs one tool once with its output
# going to SINK, for measure.

declare -A samples cpu_samples

# measure SINK: rounds runs of every tool, the tools taking turns so that a
# slow moment of the machine hits them all alike. Each tool's wall times
# go to samples[NAME] and its CPU times (user plus system, to the
# millisecond) to cpu_samples[NAME], in seconds separated by blanks.
measure() {
  local sink=$1 r name start end TIMEFORMAT='%3U %3S'
  for name in "${names[@]}"; do samples[$name]="" cpu_samples[$name]=""; done
  for ((r = 0; r < rounds; r++)); do
    for name in "${names[@]}"; do
      # Freeing the last run's file is not this run's work.
      if [[ -f $sink ]]; then : > "$sink"; fi
      start=$EPOCHREALTIME
      # The shell's `time` reports the CPU time of the children it waited
      # for; the tool's own messages still go to standard error.
      { time run_tool "$name" "$sink" 2>&3 3>&-; } 3>&2 2> "$work/cpu"
      end=$EPOCHREALTIME
      samples[$name]+="$(awk -v a="$end" -v b="$start" 'BEGIN { print a - b }') "
      cpu_samples[$name]+="$(awk '{ print $1 + $2 }' "$work/cpu") "
    done
  done
  rm -f "$work/cpu"
}

# The median of the blank-separated numbers on standard input.
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Their minimum.
minimum() { tr ' ' '\n' | grep . | sort -g | head -n 1; }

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

# report_cpu TITLE TOOL REF [TOOL REF]...: the CPU time of each TOOL and of
# the REF it is compared with, median and minimum over the rounds, and the
# TOOL's as a multiple of the REF's (above 1 costs more than REF). The
# minimum is the figure to go by on a busy machine: other work only ever
# adds to a run's time.
report_cpu() {
  local title=$1 tool ref
  shift
  printf '\n%s: CPU time (user + system), %d interleaved rounds\n' "$title" "$rounds"
  printf '  %-24s %12s %12s %10s %10s\n' tool 'median (s)' 'minimum (s)' 'x median' 'x minimum'
  while (($# >= 2)); do
    tool=$1 ref=$2
    shift 2
    local tm tn rm rn
    tm=$(echo "${cpu_samples[$tool]}" | median) tn=$(echo "${cpu_samples[$tool]}" | minimum)
    rm=$(echo "${cpu_samples[$ref]}" | median) rn=$(echo "${cpu_samples[$ref]}" | minimum)
    printf '  %-24s %12.3f %12.3f\n' "$ref" "$rm" "$rn"
    awk -v t="$tool" -v tm="$tm" -v tn="$tn" -v rm="$rm" -v rn="$rn" \
      'BEGIN { printf "  %-24s %12.3f %12.3f %9.3fx %9.3fx\n", t, tm, tn, tm / rm, tn / rn }'
  done
}

# bench_setup PREFIX NAME [BIN_DIR]: what every throughput benchmark takes
# from its command line and environment. The caller sets `here`, its own
# directory. Sets bin (BIN_DIR, default build/bin), baseline (from
# BASELINE), rounds (PREFIX_BENCH_ROUNDS, default 7, or 15 against a
# baseline), work (NAME under PREFIX_BENCH_DIR, default bench/out, which git
# ignores) and mib.
bench_setup() {
  local rounds_var=$1_BENCH_ROUNDS dir_var=$1_BENCH_DIR
  bin=${3:-$here/../build/bin}
  baseline=${BASELINE:-}
  rounds=${!rounds_var:-7}
  [[ -z $baseline || -n ${!rounds_var:-} ]] || rounds=15
  work=${!dir_var:-$here/out}/$2
  mib=$((1024 * 1024))
}

# need_programs NAME...: each is built in $bin, and in $baseline if given.
need_programs() {
  local program
  for program; do
    [[ -x $bin/$program ]] || { echo "no $program in $bin; build it first" >&2; exit 1; }
    [[ -z $baseline || -x $baseline/$program ]] ||
      { echo "no $program in $baseline" >&2; exit 1; }
  done
}

# need_tools PACKAGES TOOL...: each tool is on the PATH; PACKAGES names the
# Debian packages that have them.
need_tools() {
  local packages=$1 tool
  shift
  for tool; do
    command -v "$tool" >/dev/null ||
      { echo "needs $tool (Debian: $packages)" >&2; exit 1; }
  done
}
