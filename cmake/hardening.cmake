# SPDX-License-Identifier: BSD-2-Clause
# Hardening that every build gets, not only a distribution's: the programs
# read untrusted files, and a packager should not have to remember flags.
include(CheckCXXCompilerFlag)

add_compile_options(-fPIE -fstack-protector-strong)
add_link_options(-pie -Wl,-z,relro,-z,now -Wl,--as-needed)

check_cxx_compiler_flag(-fstack-clash-protection SUITE_HAVE_STACK_CLASH)
if(SUITE_HAVE_STACK_CLASH)
  add_compile_options(-fstack-clash-protection)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  check_cxx_compiler_flag(-fcf-protection SUITE_HAVE_CF_PROTECTION)
  if(SUITE_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
  endif()
endif()

# FORTIFY needs the optimiser (at -O0 it only warns) and would hide faults
# from the sanitizers' own checks of the same calls. -U first, so that a
# value coming from CPPFLAGS or the compiler's defaults is not redefined.
if(NOT SUITE_SANITIZE AND NOT SUITE_COVERAGE)
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>"
                      "$<${optimised}:-D_FORTIFY_SOURCE=2>")
endif()
