// SPDX-License-Identifier: BSD-2-Clause
// An input that gives its bytes and then fails with EIO, as a disk might:
// the cookie of a stream from fopencookie, for in-process read errors.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace pofilters_tests {

struct failing_input {
  std::string before;
  std::size_t given = 0;

  static ssize_t read(void* cookie, char* buf, std::size_t size) {
    auto* self = static_cast<failing_input*>(cookie);
    if (self->given == self->before.size()) {
      errno = EIO;
      return -1;
    }
    const std::size_t n = std::min(size, self->before.size() - self->given);
    std::memcpy(buf, self->before.data() + self->given, n);
    self->given += n;
    return static_cast<ssize_t>(n);
  }
};

}  // namespace pofilters_tests
