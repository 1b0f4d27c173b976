# SPDX-License-Identifier: BSD-2-Clause
# GoogleTest for the tests: the installed one, or with SUITE_GTEST_FROM_SOURCE
# one built here from SUITE_GTEST_SOURCE_DIR. An installed GoogleTest is
# built for one C++ library and one target; another C++ library (libc++) or
# a cross build needs its own. Built from its two sources rather than
# through its own project, which would also ask for a C compiler. It takes
# none of the project's own options (suite_flags).
if(SUITE_GTEST_FROM_SOURCE)
  find_package(Threads REQUIRED)
  set(gtest_dir ${SUITE_GTEST_SOURCE_DIR}/googletest)
  add_library(gtest STATIC ${gtest_dir}/src/gtest-all.cc)
  target_include_directories(gtest SYSTEM PUBLIC ${gtest_dir}/include
                             PRIVATE ${gtest_dir})
  target_link_libraries(gtest PUBLIC Threads::Threads)
  add_library(gtest_main STATIC ${gtest_dir}/src/gtest_main.cc)
  target_link_libraries(gtest_main PUBLIC gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
