# SPDX-License-Identifier: BSD-2-Clause
# A coverage build (SUITE_COVERAGE): programs and tests count the lines and
# branches they run into <object>.gcda files beside their objects.
#   cmake --workflow --preset coverage
# builds it, runs the suite and prints, per source file of the programs, the
# share of lines and branches the suite ran (tools/coverage-report.sh).

# Some tests run a program as another user (setpriv), who can neither make
# counts files in the build directory nor write those of the user running the
# suite. Before the tests each one is made, empty, and writable by anyone,
# so that the report is of this run alone and every run of it counts.
add_test(NAME coverage_counts
         COMMAND ${CMAKE_COMMAND} -D BUILD_DIR=${CMAKE_BINARY_DIR}
                 -P ${CMAKE_CURRENT_LIST_DIR}/coverage-counts.cmake)
set_tests_properties(coverage_counts PROPERTIES FIXTURES_SETUP coverage_counts)

add_custom_target(coverage_report
  COMMAND ${PROJECT_SOURCE_DIR}/tools/coverage-report.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_BINARY_DIR}
  USES_TERMINAL
  VERBATIM)
