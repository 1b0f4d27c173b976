// SPDX-License-Identifier: BSD-2-Clause
// Turns the programs' exit() calls into a return to the fuzz target, so
// the cores can be driven in-process without being changed. The targets
// are linked with -Wl,--wrap=exit: every call to exit() lands in
// __wrap_exit, which jumps back while a trapped call is running and exits
// for real otherwise (the fuzzer's own exits).
#pragma once

#include <csetjmp>

namespace fuzz {

// What a trapped call did: returned normally, or called exit(status).
struct call_result {
  bool exited;
  int status;
};

namespace detail {
extern std::jmp_buf* exit_target;
extern int exit_status;
}  // namespace detail

// Runs fn(); an exit() inside it comes back here as {true, status}. The
// code between the jump and here must hold no objects with destructors,
// which is true of the cores (plain C-style code).
template <typename F>
call_result call_trapping_exit(F&& fn) {
  std::jmp_buf target;
  if (setjmp(target) != 0) {
    detail::exit_target = nullptr;
    return {true, detail::exit_status};
  }
  detail::exit_target = &target;
  fn();
  detail::exit_target = nullptr;
  return {false, 0};
}

// True while a trapped call runs: the link-time wrappers act only then.
inline bool in_trapped_call() { return detail::exit_target != nullptr; }

}  // namespace fuzz
