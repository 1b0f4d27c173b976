#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Every tracked C++ file must be formatted as .clang-format says; hand-aligned
# tables sit between "clang-format off" and "clang-format on" comments.
set -euo pipefail
cd "$(dirname "$0")/../.."

mapfile -t files < <(git ls-files '*.cc' '*.cpp' '*.hpp' '*.h')
((${#files[@]})) || { echo "clang-format: no C++ files found" >&2; exit 1; }
clang-format --dry-run --Werror "${files[@]}"
echo "clang-format: ${#files[@]} files clean"
