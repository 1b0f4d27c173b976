# SPDX-License-Identifier: BSD-2-Clause
# Sourced by the checks, from the top of the tree: facts about the project
# they compare against, read from where the build takes them, and the steps
# several checks take alike: building the package preset, the libraries a
# program needs, and reporting failed tests.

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

# package_preset LOG [OPTION...]: builds the package preset (cmake
# --workflow --preset package OPTION...), its output in LOG; if that fails,
# prints the log's tail and ends the check.
package_preset() {
  local log=$1
  shift
  cmake --workflow --preset package "$@" >"$log" 2>&1 && return
  tail -n 40 "$log" >&2
  echo "failed: cmake --workflow --preset package $*" >&2
  exit 1
}

# libraries_beyond_c PROGRAM RULE: the libraries PROGRAM needs (the NEEDED
# entries of its dynamic section) that RULE does not allow, on one line;
# nothing when it keeps to RULE. "libc": libc.so.6 and nothing else, as a
# native build links. "libc-or-loader": nothing beyond libc.so.6 and the
# dynamic loader, which some targets' programs name as well.
libraries_beyond_c() {
  local needed allowed='libc\.so\.6'
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [[ $2 == libc-or-loader ]] && allowed+='|ld-linux.*\.so\.[0-9]+|ld64\.so\.[0-9]+'
  [[ $2 == libc ]] && ! grep -qx 'libc\.so\.6' <<<"$needed" && printf 'no libc.so.6 '
  # grep selects no line when all is allowed: not a failure here.
  { printf '%s' "$needed" | grep -Evx "$allowed" || true; } | tr '\n' ' '
}
