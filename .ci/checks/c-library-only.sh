#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Every program of the builds the stages before it made (clang and libc++,
# the emulated suites, the cross programs and the Debug build with
# assertions) needs the C library and its loader alone. It reads those
# builds and builds nothing: a build that is missing fails here.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/checks/project.bash

status=0
for build in build-libcxx build-s390x build-i686 build-aarch64 build-armel \
             build-armhf build-ppc64el build-riscv64 build-assertions; do
  for p in "${programs[@]}"; do
    [[ -f $build/bin/$p ]] || { echo "$build/bin/$p: not built" >&2; status=1; continue; }
    needed=$(libraries_beyond_c "$build/bin/$p" libc-or-loader)
    if [[ -n $needed ]]; then
      echo "$build/bin/$p needs more than the C library: $needed" >&2
      status=1
    fi
  done
done
((status == 0)) && echo "c-library-only: the programs of every build need the C library alone"
exit "$status"
