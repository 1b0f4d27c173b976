#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Fuzzes every input surface briefly under ASan and UBSan, so that a
# regression in input handling shows up here: about 50 s per target
# (FUZZ_SECONDS), starting from the committed seeds. Any crash, sanitizer
# report, failed check or hang fails the check.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${FUZZ_BUILD_DIR:-$PWD/build-fuzz}
export FUZZ_BUILD_DIR=$build
fuzz/run.sh list >/dev/null
# Every program must have its targets: one skipped for a missing source
# file means a program moved and its fuzzing silently stopped.
if [[ -s "$build/skipped.txt" ]]; then
  echo "fuzz targets not built: $(tr '\n' ' ' <"$build/skipped.txt")" >&2
  exit 1
fi
fuzz/run.sh all "${FUZZ_SECONDS:-50}"
