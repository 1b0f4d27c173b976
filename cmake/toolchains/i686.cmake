# SPDX-License-Identifier: BSD-2-Clause
# Cross build for i686 (Debian's g++-i686-linux-gnu), run under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SUITE_TRIPLET i686-linux-gnu)
set(SUITE_QEMU_NAME qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
