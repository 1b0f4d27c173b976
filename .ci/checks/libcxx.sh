#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The whole suite built with clang and its own C++ library (libc++), warnings
# as errors, and run: code that leans on one compiler's or one library's
# extensions fails here. GoogleTest is built from its sources with the same
# library, as the installed one is built against libstdc++. Each test
# executable runs as four shards, one process each, rather than one
# process per case: the same cases, in less time.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/checks/project.bash

build=build-libcxx
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
  -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
  -DSUITE_WERROR=ON -DSUITE_GTEST_FROM_SOURCE=ON -DSUITE_TEST_SHARDS=4 >/dev/null
cmake --build "$build" -j "$(nproc)"
if ! ctest --test-dir "$build" -j "$(nproc)" --output-on-failure; then
  rerun_failed "$build"
  exit 1
fi
