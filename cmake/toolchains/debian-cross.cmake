# SPDX-License-Identifier: BSD-2-Clause
# Shared by the toolchain files beside it: a cross build with Debian's cross
# compiler for SUITE_TRIPLET (package g++-<triplet>), whose programs and
# tests run under qemu-user (SUITE_QEMU_NAME) with the target's C library
# as their root (qemu's -L), since such a machine may have no handler that
# would start a foreign program by itself. The emulator is looked for only
# when the tests are built (cmake/suite.cmake): a cross build of the
# programs alone needs none.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${SUITE_TRIPLET}-g++)

# Libraries and headers of the target only; the host's tools.
set(CMAKE_FIND_ROOT_PATH /usr/${SUITE_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's own libraries come first: the host's loader cache may name
# libraries of the same architecture from another build of the C library
# (amd64's /lib32 for i386), which do not match the cross loader (a forked
# child then never returns from fork).
set(SUITE_QEMU_OPTIONS -L /usr/${SUITE_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${SUITE_TRIPLET}/lib)
