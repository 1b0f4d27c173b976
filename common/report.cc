// SPDX-License-Identifier: BSD-2-Clause
// The message helper every driver reports through.
#include "report.hpp"

#include <cstdarg>

namespace common {

int report(std::FILE* err, int status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(err, format, args);
  va_end(args);
  return status;
}

}  // namespace common
