# SPDX-License-Identifier: BSD-2-Clause
# Sourced by the checks, from the top of the tree: facts about the project
# they compare against, read from where the build takes them. The version
# is the one the project() line of CMakeLists.txt declares.
version=$(sed -n 's/^project([a-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [[ -z $version ]]; then
  echo "no version on the project() line of CMakeLists.txt" >&2
  exit 1
fi
