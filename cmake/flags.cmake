# SPDX-License-Identifier: BSD-2-Clause
# The options of the project's own code, on one interface target,
# suite_flags, that every program, core library, test and fuzz target
# links; code that is not ours (GoogleTest built from its sources) keeps
# its own. Hardening is on in every build, not only a distribution's: the
# programs read untrusted files, and a packager should not have to
# remember flags.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

add_library(suite_flags INTERFACE)
target_compile_options(suite_flags INTERFACE
  -Wall -Wextra -Wformat=2 -Wshadow $<$<BOOL:${SUITE_WERROR}>:-Werror>)
# 64-bit file offsets, inode numbers and times on 32-bit targets too, so that
# a large file, one on a file system with large inode numbers or one dated
# after 2038 can still be opened and examined; 64-bit targets are unchanged.
target_compile_definitions(suite_flags INTERFACE
  _FILE_OFFSET_BITS=64 _TIME_BITS=64)

# Position-independent executables. The core libraries are compiled as
# position-independent code too; they are linked into executables only, so
# their functions need not be open to interposition, which would keep the
# compiler from inlining them.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported()
target_compile_options(suite_flags INTERFACE
  -fno-semantic-interposition -fstack-protector-strong)
target_link_options(suite_flags INTERFACE
  -Wl,-z,relro,-z,now -Wl,--as-needed)
check_cxx_compiler_flag(-fstack-clash-protection SUITE_HAVE_STACK_CLASH)
if(SUITE_HAVE_STACK_CLASH)
  target_compile_options(suite_flags INTERFACE -fstack-clash-protection)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  check_cxx_compiler_flag(-fcf-protection SUITE_HAVE_CF_PROTECTION)
  if(SUITE_HAVE_CF_PROTECTION)
    target_compile_options(suite_flags INTERFACE -fcf-protection)
  endif()
endif()

# A fuzzing build instruments everything for the fuzzer and runs under the
# sanitizers; only the fuzz targets link libFuzzer's main, so the programs
# link too.
set(suite_sanitized ${SUITE_SANITIZE})
if(SUITE_FUZZ)
  set(suite_sanitized ON)
  target_compile_options(suite_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(suite_sanitized)
  target_compile_options(suite_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  target_link_options(suite_flags INTERFACE -fsanitize=address,undefined)
endif()
if(SUITE_COVERAGE)
  target_compile_options(suite_flags INTERFACE --coverage -O0)
  target_link_options(suite_flags INTERFACE --coverage)
endif()

# FORTIFY needs the optimiser (at -O0 it only warns) and would hide faults
# from the sanitizers' own checks of the same calls. -U first, so that a
# value coming from CPPFLAGS or the compiler's defaults is not redefined.
if(NOT suite_sanitized AND NOT SUITE_COVERAGE)
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  target_compile_options(suite_flags INTERFACE
    "$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>")
endif()
