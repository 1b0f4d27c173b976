# SPDX-License-Identifier: BSD-2-Clause
# Cross build for armhf (Debian's g++-arm-linux-gnueabihf), run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(SUITE_TRIPLET arm-linux-gnueabihf)
set(SUITE_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
