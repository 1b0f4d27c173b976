#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The programs alone, without the tests, warnings as errors, for aarch64,
# armel, armhf, ppc64el and riscv64 (their whole suites pass under
# emulation, as s390x's and i686's do; CI compiles them only), and the
# native programs in a Debug build with libstdc++'s assertions.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/checks/project.bash

status=0
for preset in aarch64 armel armhf ppc64el riscv64; do
  echo "-- $preset"
  { cmake --preset "$preset" -DSUITE_TESTS=OFF >/dev/null &&
    cmake --build --preset "$preset" --target "${programs[@]}"; } || status=1
done
echo "-- Debug, -D_GLIBCXX_ASSERTIONS"
{ cmake -S . -B build-assertions -DCMAKE_BUILD_TYPE=Debug -DSUITE_TESTS=OFF \
    -DSUITE_WERROR=ON -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS >/dev/null &&
  cmake --build build-assertions --target "${programs[@]}"; } || status=1
exit "$status"
