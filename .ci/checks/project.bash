# SPDX-License-Identifier: BSD-2-Clause
# Sourced by the checks, from the top of the tree: facts about the project
# they compare against, read from where the build takes them, and the one
# way a check reports failed tests.

# The version the project() line of CMakeLists.txt declares.
version=$(sed -n 's/^project([a-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [[ -z $version ]]; then
  echo "no version on the project() line of CMakeLists.txt" >&2
  exit 1
fi

# The programs, as CMakeLists.txt lists them in SUITE_PROGRAMS.
read -ra programs <<<"$(sed -n 's/^set(SUITE_PROGRAMS \(.*\))$/\1/p' CMakeLists.txt)"
if ((${#programs[@]} == 0)); then
  echo "no set(SUITE_PROGRAMS ...) line in CMakeLists.txt" >&2
  exit 1
fi

# rerun_failed BUILD: names the tests that failed in BUILD's last run and
# runs them once more, alone and verbosely, so that the log ends on what
# went wrong. A test that passes then fails by chance; the caller fails
# anyway.
rerun_failed() {
  local list=$1/Testing/Temporary/LastTestsFailed.log
  [[ -s $list ]] || return 0
  echo "-- failed tests of $1:"
  sed 's/^/   /' "$list"
  echo "-- run again, verbosely:"
  ctest --test-dir "$1" --rerun-failed --output-on-failure -V || true
}
