# SPDX-License-Identifier: BSD-2-Clause
# How a program of the suite and its tests are built: one call per program
# and one per test executable in each folder.

# Every program's executable goes to <build>/bin.
set(SUITE_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

# suite_executable(name sources... LIBS libraries...): a program of the
# suite, built into <build>/bin and installed.
function(suite_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SUITE_BIN_DIR})
  # A canary in main too: a program whose core keeps no array on the stack
  # would otherwise have no protected function at all, and its protection
  # could not be verified from the binary. One check per run costs nothing.
  target_compile_options(${name} PRIVATE -fstack-protector-all)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# suite_program(name main.cc core sources...): a core library that the tests
# link in-process, and a thin executable around it.
function(suite_program name main)
  add_library(${name}_core STATIC ${ARGN})
  target_include_directories(${name}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  suite_executable(${name} ${main} LIBS ${name}_core)
endfunction()

# suite_discover_tests(target): each GoogleTest case of the target as a
# test, listed and run under the emulator in a cross build. Each property
# holds one entry, as the discovery would split a list into words.
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " SUITE_EMULATOR)
function(suite_discover_tests target)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "SUITE_BIN_DIR=${SUITE_BIN_DIR}"
               ENVIRONMENT_MODIFICATION "SUITE_EMULATOR=set:${SUITE_EMULATOR}")
endfunction()

# suite_tests(name sources...): a GoogleTest executable linked with the
# black-box harness, which finds the programs through SUITE_BIN_DIR in the
# tests' environment, and in a cross build the emulator it starts them
# with through SUITE_EMULATOR (its words joined by blanks).
function(suite_tests name)
  if(NOT SUITE_TESTS)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE blackbox GTest::gtest GTest::gtest_main)
  suite_discover_tests(${name})
endfunction()
