#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# One build's whole suite: the workflow preset test-PRESET (configure,
# build, test) into build-PRESET. CI runs it for the sanitizers and for
# s390x (big-endian, code paths other than x86's) and i686 (32-bit) under
# emulation.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/checks/project.bash

preset=${1:?usage: suite.sh PRESET}
cmake --workflow --preset "test-$preset" && exit 0
status=$?
rerun_failed "build-$preset"
exit "$status"
