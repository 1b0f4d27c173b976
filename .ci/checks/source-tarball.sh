#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The source tarball stands on its own: it unpacks into vell-tools-<version>/
# with exactly the files of the commit (no .git, no build directories), and the
# test preset (the README's test command) builds without a compiler warning
# and passes there, without git.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-release
source .ci/checks/project.bash
tarball=$build/vell-tools-$version.tar.gz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[[ -f $tarball ]] || package_preset "$work/package.log"

tar -tzf "$tarball" >"$work/listing"
tops=$(cut -d/ -f1 "$work/listing" | sort -u | tr '\n' ' ')
if [[ $tops != "vell-tools-$version " ]]; then
  echo "source-tarball: top directories are '$tops', expected vell-tools-$version" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  sed -n "s|^vell-tools-$version/||p" "$work/listing" | grep -v '/$' | grep -v '^$' |
    LC_ALL=C sort >"$work/packed"
  git ls-files | LC_ALL=C sort >"$work/committed"
  if ! diff -u --label committed --label packed "$work/committed" "$work/packed" >"$work/diff"; then
    echo "source-tarball: the tarball does not hold exactly the committed files:" >&2
    grep '^[-+][^-+]' "$work/diff" | head -20 >&2
    exit 1
  fi
fi

tar -xzf "$tarball" -C "$work"
cd "$work/vell-tools-$version"
if ! cmake --workflow --preset test >"$work/test.log" 2>&1; then
  if [[ -s build/Testing/Temporary/LastTestsFailed.log ]]; then
    grep -E 'tests passed|tests failed' "$work/test.log" >&2
    rerun_failed build >&2
  else
    tail -n 60 "$work/test.log" >&2
  fi
  echo "source-tarball: the test preset failed in the unpacked tarball" >&2
  exit 1
fi
grep -E 'tests passed|tests failed' "$work/test.log" | tail -n 1
if grep -E ': warning:' "$work/test.log" >&2; then
  echo "source-tarball: the test preset's build gave compiler warnings" >&2
  exit 1
fi
echo "source-tarball: vell-tools-$version.tar.gz builds and passes its tests"
