// SPDX-License-Identifier: BSD-2-Clause
// Line error reports, in the one form the driver and the parser share.
#include "compile_state.hpp"

#include <cinttypes>

namespace vellbind {

void write_line_error(std::FILE* to, std::int64_t line, const char* message) {
  std::fprintf(to, "line %" PRId64 ": %s\n", line, message);
}

void compile_state::report_line_error(const char* message) {
  if (sections.full()) return;
  write_line_error(messages, line_number, message);
  ++error_count;
}

}  // namespace vellbind
