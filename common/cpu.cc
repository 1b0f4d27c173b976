// SPDX-License-Identifier: BSD-2-Clause
// The processor's features as the C library found them at start-up. Asking
// the processor again (the compiler's own check does, in a constructor of
// every program that links it, and so does the chooser of its function
// clones) costs more in a virtual machine, where each question traps, than
// converting a small font.
#include "cpu.hpp"

// The C library's header declares its functions with C's _Bool, which
// clang's C++ rejects; and the header is older than the macro (glibc 2.33
// has it without), so the macro is what decides.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif

namespace common {

bool cpu_runs(kernel_copy k) {
  if (k == kernel_copy::base) return true;
#if defined(CPU_FEATURE_ACTIVE)
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

kernel_copy fastest_kernel_copy() {
  return cpu_runs(kernel_copy::avx2) ? kernel_copy::avx2 : kernel_copy::base;
}

}  // namespace common
