# SPDX-License-Identifier: BSD-2-Clause
# Cross build for aarch64 (Debian's g++-aarch64-linux-gnu), run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SUITE_TRIPLET aarch64-linux-gnu)
set(SUITE_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
