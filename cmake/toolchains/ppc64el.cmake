# SPDX-License-Identifier: BSD-2-Clause
# Cross build for ppc64el (Debian's g++-powerpc64le-linux-gnu), run under
# qemu-ppc64le.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(SUITE_TRIPLET powerpc64le-linux-gnu)
set(SUITE_QEMU_NAME qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
