// SPDX-License-Identifier: BSD-2-Clause
// What one compile shares between the driver and the parser: the sections
// being filled, the number of the line being read and the errors found so
// far. run() owns it; the parser gets it with every line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "key_file.hpp"

namespace vellbind {

// Writes "line N: message" to the stream.
void write_line_error(std::FILE* to, std::int64_t line, const char* message);

struct compile_state {
  section_store sections;
  // 64 bits: a source read from a pipe can run past 2^31 lines.
  std::int64_t line_number = 0;
  std::int64_t error_count = 0;
  std::FILE* messages = stderr;

  // Reports an error in the current line and counts it; compiling goes on.
  // Once a section is full the line has ended the run, so what it would
  // still report is dropped.
  void report_line_error(const char* message);
};

}  // namespace vellbind
