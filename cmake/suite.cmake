# SPDX-License-Identifier: BSD-2-Clause
# How the suite's programs and their tests are built: one call per directory
# of programs and one per test executable.

# Every program's executable goes to <build>/bin.
set(SUITE_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

# The programs need only the C library at run time. Nothing in them throws,
# and built without exceptions they have no unwinding code that refers to
# the C++ runtime. The few helpers they take from libgcc (the 64-bit bit
# counts of 32-bit targets, say) come from its static archive, not from
# libgcc_s. An optimised build inlines all they use of the C++ library;
# but a Debug build calls some of libstdc++ out of line (the bounds check
# of string_view::substr, say), and libstdc++'s assertions
# (-D_GLIBCXX_ASSERTIONS, which some distributions add to every package)
# report a failed check through it: those builds link libstdc++
# statically, so that the programs carry the few functions they take.
include(CheckCXXSourceCompiles)
set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
check_cxx_source_compiles([[
#include <cstddef>
#if !defined(__GLIBCXX__)
#error another C++ library
#endif
int main() {}
]] SUITE_LIBSTDCXX)
check_cxx_source_compiles([[
#include <cstddef>
#if !defined(_GLIBCXX_ASSERTIONS)
#error no assertions
#endif
int main() {}
]] SUITE_GLIBCXX_ASSERTIONS)
unset(CMAKE_TRY_COMPILE_CONFIGURATION)
set(SUITE_PROGRAM_LINK_OPTIONS "")
# The sanitizers' runtimes are shared libraries of their own anyway.
if(NOT suite_sanitized)
  list(APPEND SUITE_PROGRAM_LINK_OPTIONS -static-libgcc)
  if(SUITE_LIBSTDCXX AND SUITE_GLIBCXX_ASSERTIONS)
    list(APPEND SUITE_PROGRAM_LINK_OPTIONS -static-libstdc++)
  elseif(SUITE_LIBSTDCXX)
    list(APPEND SUITE_PROGRAM_LINK_OPTIONS "$<$<CONFIG:Debug>:-static-libstdc++>")
  endif()
endif()

# suite_executable(name sources... LIBS libraries...): a program of the
# suite, built into <build>/bin and installed.
function(suite_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE suite_flags ${arg_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SUITE_BIN_DIR})
  # A canary in main too: a program whose core keeps no array on the stack
  # would otherwise have no protected function at all, and its protection
  # could not be verified from the binary. One check per run costs nothing.
  target_compile_options(${name} PRIVATE -fstack-protector-all -fno-exceptions)
  target_link_options(${name} PRIVATE ${SUITE_PROGRAM_LINK_OPTIONS})
  if(SUITE_COVERAGE)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tools/coverage_exit.cc)
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# suite_program(directory CORE sources... PROGRAMS name main.cc [name main.cc]...):
# the directory's core library <directory>_core, which the tests and fuzz targets
# link in-process, and a thin executable around it for each program.
function(suite_program directory)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "CORE;PROGRAMS")
  add_library(${directory}_core STATIC ${arg_CORE})
  target_include_directories(${directory}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${directory}_core PUBLIC suite_flags suite_common)
  target_compile_options(${directory}_core PRIVATE -fno-exceptions)
  set(programs ${arg_PROGRAMS})
  while(programs)
    list(POP_FRONT programs name main)
    suite_executable(${name} ${main} LIBS ${directory}_core)
  endwhile()
endfunction()

# A cross build's tests run under the emulator its toolchain file names
# (SUITE_QEMU_NAME, SUITE_QEMU_OPTIONS), looked for only when the tests are
# built: a packager who only cross-compiles needs none. An absolute path:
# the test harness starts the emulator with execve. Set before any target
# is made, as each takes it when it is made.
if(SUITE_TESTS AND SUITE_QEMU_NAME)
  find_program(SUITE_QEMU ${SUITE_QEMU_NAME} NO_CACHE REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SUITE_QEMU} ${SUITE_QEMU_OPTIONS})
endif()

# Under an emulator, or under the sanitizers (whose leak check runs as each
# process ends), each start of a test executable costs about a tenth of a
# second, more than most cases take. Such a build runs each test
# executable as a few tests, each one process that runs its share of the
# cases (GoogleTest's shards), rather than one process per case; a shard
# that fails names its failed cases. 0 runs each case as its own test.
if(CMAKE_CROSSCOMPILING_EMULATOR OR suite_sanitized)
  set(shards 4)
else()
  set(shards 0)
endif()
set(SUITE_TEST_SHARDS ${shards} CACHE STRING
    "Tests each test executable runs as (GoogleTest shards); 0: one per case")

# suite_discover_tests(target): the target's GoogleTest cases as tests, run
# under the emulator in a cross build. Each property holds one entry, as
# the discovery would split a list into words.
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " SUITE_EMULATOR)
function(suite_discover_tests target)
  set(coverage "")
  if(SUITE_COVERAGE)
    set(coverage FIXTURES_REQUIRED coverage_counts)
  endif()
  if(SUITE_TEST_SHARDS GREATER 0)
    math(EXPR last "${SUITE_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      set(name ${target}/shard${shard})
      add_test(NAME ${name} COMMAND ${target})
      set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "SUITE_BIN_DIR=${SUITE_BIN_DIR};SUITE_EMULATOR=${SUITE_EMULATOR};GTEST_TOTAL_SHARDS=${SUITE_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}"
        ${coverage})
    endforeach()
    return()
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "SUITE_BIN_DIR=${SUITE_BIN_DIR}"
               ENVIRONMENT_MODIFICATION "SUITE_EMULATOR=set:${SUITE_EMULATOR}"
               ${coverage})
endfunction()

# The tests' own code carries line tables alone in an optimised build with
# debugging information: a backtrace still names each file and line, and
# the full information took over a third of the time the suite's build
# took. Debug builds keep all of it.
set(SUITE_TEST_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-g1>")

# suite_tests(name sources...): a GoogleTest executable linked with the
# black-box harness, which finds the programs through SUITE_BIN_DIR in the
# tests' environment, and in a cross build the emulator it starts them
# with through SUITE_EMULATOR (its words joined by blanks). GoogleTest's
# header, the largest part of every test unit, is compiled once, with the
# harness, and reused by every test executable, which are built with the
# same options.
function(suite_tests name)
  if(NOT SUITE_TESTS)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE suite_flags blackbox GTest::gtest
                                        GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${SUITE_TEST_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM blackbox)
  suite_discover_tests(${name})
endfunction()
