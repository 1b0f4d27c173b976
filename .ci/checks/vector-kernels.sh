#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The programs' vector kernels, written once with the compiler's generic
# vectors, must become vector code on the targets that have it: a kernel
# the compiler turned into byte-by-byte code passes every test, only
# slowly, and timings under emulation say nothing. Reads the disassembly of
# each kernel function in the cross builds of the programs (building them
# if needed) and fails where its vector compare is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

# program | function, as the disassembly names it | preset | binutils
# prefix | the compare instruction it must hold (extended regular expression)
kernels=(
  "pofix|pofilters::(anonymous namespace)::classify_base|aarch64|aarch64-linux-gnu|cmeq[[:space:]]+v[0-9]+\.16b"
  "pomend|pofilters::(anonymous namespace)::classify_base|aarch64|aarch64-linux-gnu|cmeq[[:space:]]+v[0-9]+\.16b"
  "pofix|pofilters::(anonymous namespace)::classify_base|ppc64el|powerpc64le-linux-gnu|vcmpequb"
  "pomend|pofilters::(anonymous namespace)::classify_base|ppc64el|powerpc64le-linux-gnu|vcmpequb"
  "glyphex|glyphex::(anonymous namespace)::hex_lines_base|aarch64|aarch64-linux-gnu|cmgt[[:space:]]+v[0-9]+\.16b"
  "glyphex|glyphex::(anonymous namespace)::hex_lines_base|ppc64el|powerpc64le-linux-gnu|vcmpgtsb"
)

failures=0
declare -A built=()
for row in "${kernels[@]}"; do
  IFS='|' read -r program function preset triplet pattern <<<"$row"
  binary=build-$preset/bin/$program
  if [[ ! -x $binary && -z ${built[$preset/$program]:-} ]]; then
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target "$program" >/dev/null
    built[$preset/$program]=1
  fi
  # The function's lines: from its label to the blank line that ends it.
  code=$("$triplet-objdump" -d -C --no-show-raw-insn "$binary" |
    awk -v f="<$function(" 'index($0, f) && /^[0-9a-f]+ </ { on = 1; next }
                            /^$/ { on = 0 } on')
  if [[ -z $code ]]; then
    echo "$binary: no function $function" >&2
    failures=$((failures + 1))
  elif ! grep -Eq "$pattern" <<<"$code"; then
    echo "$binary: $function has no $pattern: its compares are of bytes" >&2
    failures=$((failures + 1))
  else
    echo "$preset $program: $function compares vectors" \
      "($(grep -Ec "$pattern" <<<"$code") × $pattern)"
  fi
done
((failures == 0)) || exit 1
echo "vector-kernels: every kernel of the cross builds compares vectors"
