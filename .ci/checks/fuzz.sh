#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Fuzzes every input surface briefly under ASan and UBSan, so that a
# regression in input handling shows up here: about 50 s per target, as
# many targets at once as there are cores (FUZZ_SECONDS, FUZZ_JOBS),
# starting from the committed seeds. Any crash, sanitizer report, failed
# check or hang fails the check. The targets are built in a build of the
# whole project with SUITE_FUZZ (build-fuzz), from the same core libraries
# the programs and tests use, and the programs there must still link
# without libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/../.."

fuzz/run.sh all "${FUZZ_SECONDS:-50}"
