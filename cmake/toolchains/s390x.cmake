# SPDX-License-Identifier: BSD-2-Clause
# Cross build for s390x (Debian's g++-s390x-linux-gnu), run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(SUITE_TRIPLET s390x-linux-gnu)
set(SUITE_QEMU_NAME qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
