# SPDX-License-Identifier: BSD-2-Clause
# Cross build for riscv64 (Debian's g++-riscv64-linux-gnu), run under
# qemu-riscv64.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(SUITE_TRIPLET riscv64-linux-gnu)
set(SUITE_QEMU_NAME qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
