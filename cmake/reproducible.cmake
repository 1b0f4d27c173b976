# SPDX-License-Identifier: BSD-2-Clause
# The same commit gives the same bytes wherever it is built: no build or
# source path reaches the objects (debug information, assertion texts), and
# the packages take their file times from SOURCE_DATE_EPOCH.

# The last map given wins in GCC and Clang, so the build folder, which may
# lie inside the sources, comes second. Coverage builds keep their paths:
# the map would reach the coverage notes, and gcov finds sources by them.
if(NOT SUITE_COVERAGE)
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                      -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
endif()

# SOURCE_DATE_EPOCH for the packages: the environment's, else the time of
# the last commit, else (an unpacked source tarball) the date of the
# newest changelog entry.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SUITE_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  set(SUITE_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE SUITE_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT SUITE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog trailer
         REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE ".*>  " "" changed "${trailer}")
    execute_process(COMMAND date -u -d "${changed}" +%s
                    OUTPUT_VARIABLE SUITE_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()
if(NOT SUITE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: "
                      "'${SUITE_SOURCE_DATE_EPOCH}'")
endif()
