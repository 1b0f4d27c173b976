# SPDX-License-Identifier: BSD-2-Clause
# The same commit gives the same bytes wherever it is built: no build or
# source path reaches the objects (debug information, assertion texts), and
# the packages take their file times from SOURCE_DATE_EPOCH.

# The last map given wins in GCC and Clang, so the build directory, which may
# lie inside the sources, comes second. Coverage builds keep their paths:
# the map would reach the coverage notes, and gcov finds sources by them.
if(NOT SUITE_COVERAGE)
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                      -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
endif()

# suite_seconds_of_date(date var): the seconds since 1970 of a changelog
# date such as "Sat, 12 Dec 2026 12:00:00 +0000", or an empty var. Worked
# out here rather than by date(1), whose option for reading a date differs
# from one system to the next.
function(suite_seconds_of_date date var)
  set(${var} "" PARENT_SCOPE)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT date MATCHES "^[A-Z][a-z][a-z], +([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])$")
    return()
  endif()
  set(d ${CMAKE_MATCH_1})
  set(y ${CMAKE_MATCH_3})
  set(time "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  # The zone offset is local time minus UTC.
  set(zone "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  list(FIND months ${CMAKE_MATCH_2} m)
  if(m LESS 0)
    return()
  endif()
  math(EXPR m "${m} + 1")
  # Days from 1970-01-01 in a calendar whose year starts in March, so that
  # the leap day comes last (valid from the year 1 on).
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${m} + 2) / 5 + ${d} - 1")
  math(EXPR days "${era} * 146097 + ${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy} - 719468")
  math(EXPR seconds "${days} * 86400 + ${time} - ${zone}")
  set(${var} ${seconds} PARENT_SCOPE)
endfunction()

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
    suite_seconds_of_date("${changed}" SUITE_SOURCE_DATE_EPOCH)
  endif()
endif()
if(NOT SUITE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: "
                      "'${SUITE_SOURCE_DATE_EPOCH}'")
endif()
