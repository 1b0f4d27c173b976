// SPDX-License-Identifier: BSD-2-Clause
#include "exit_trap.hpp"

#include <cstdio>

namespace fuzz::detail {
// Non-null only while call_trapping_exit is running its function, and then it points at that
// call's jump target.
std::jmp_buf* exit_target = nullptr;
int exit_status = 0;
}  // namespace fuzz::detail

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (fuzz::detail::exit_target != nullptr) {
    // Stored before the jump, because setjmp's return carries only the value 1.
    fuzz::detail::exit_status = status;
    std::longjmp(*fuzz::detail::exit_target, 1);
  }
  __real_exit(status);
}
