# SPDX-License-Identifier: BSD-2-Clause
# Cross build for armel (Debian's g++-arm-linux-gnueabi: 32-bit ARM, soft
# float, no NEON), run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(SUITE_TRIPLET arm-linux-gnueabi)
set(SUITE_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
