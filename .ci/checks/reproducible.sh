#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A second build of the same commit, cloned into another directory with a path
# of another length, must give byte-identical packages and source tarball.
# The first build is the package preset's in this tree (made here if
# missing), with SOURCE_DATE_EPOCH as the environment has it or, unset, the
# time of the last commit; the second sets that time explicitly.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-release
source .ci/checks/project.bash
arch=$(dpkg --print-architecture)
outputs=("vell-tools_${version}_$arch.deb" "vell-tools-dbgsym_${version}_$arch.ddeb"
         "vell-tools-$version.tar.gz")

# The clone holds the last commit only, so the tree must hold nothing else.
if [[ -n $(git status --porcelain) ]]; then
  echo "reproducible: the tree differs from its last commit (run this in a clean clone):" >&2
  git status --short | head -5 >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for f in "${outputs[@]}"; do
  if [[ ! -f $build/$f ]]; then
    package_preset "$work/first.log"
    break
  fi
done

second=$work/elsewhere/a-longer-directory-name/vell-tools
git clone --quiet --no-hardlinks "$PWD" "$second"
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
(cd "$second" && SOURCE_DATE_EPOCH=$epoch package_preset "$work/second.log")

status=0
for f in "${outputs[@]}"; do
  if cmp -s "$build/$f" "$second/$build/$f"; then
    echo "reproducible: $f identical"
    continue
  fi
  status=1
  echo "reproducible: $f differs between $PWD/$build and $second/$build" >&2
  # Name the members that differ, to start the search.
  for side in first second; do
    dir=$work/$side
    mkdir -p "$dir"
    [[ $side == first ]] && src=$build/$f || src=$second/$build/$f
    if [[ $f == *.tar.gz ]]; then
      tar -xzf "$src" -C "$dir"
    else
      dpkg-deb -R "$src" "$dir"
    fi
  done
  diff -rq "$work/first" "$work/second" >&2 || true
  rm -rf "$work/first" "$work/second"
done
exit "$status"
