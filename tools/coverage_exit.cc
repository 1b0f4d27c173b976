// SPDX-License-Identifier: BSD-2-Clause
// Linked into the programs of a coverage build, and only there. The
// coverage runtime saves a run's counts as the process exits, by writing
// files; under a file-size limit (prlimit --fsize) those writes would end
// the process with SIGXFSZ or truncate a counts file, which a later run
// could not read. Before the counts are saved, such a limit is lifted
// where the process may (CAP_SYS_RESOURCE); elsewhere the streams are
// flushed as exit would flush them, and the process ends with its own
// status without saving that run's counts.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void save_counts_or_drop_them(int status, void*) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return;
  std::fflush(nullptr);
  const rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &none) == 0) return;
  _exit(status);
}

// Registered before main, so that it runs after the program's own exit
// handlers and before the destructors that save the counts.
[[gnu::constructor]] void hook_exit() {
  on_exit(save_counts_or_drop_them, nullptr);
}

}  // namespace
