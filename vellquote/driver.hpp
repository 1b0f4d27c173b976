// SPDX-License-Identifier: BSD-2-Clause
// Command line of the argument quoter: options read by hand, each one whole
// argument, then the operand line, the usage or the version, and the exit
// status of every way out.
#pragma once

#include <cstdio>

#include "quoter.hpp"

namespace vellquote {

inline constexpr int status_ok = 0;
inline constexpr int status_error = 1;

// The streams a run writes. The quoter reads no input, so it takes none:
// naming stdin in main alone would cost a relocation at every start.
struct io {
  std::FILE* out;
  std::FILE* err;
};

// What the command line asks for. The options that end the run (usage,
// version, an error) do so as soon as they are read: later arguments are
// never looked at.
enum class request { write_operands, show_usage, show_version, fail };

struct command_line {
  request what = request::write_operands;
  quoting how{};          // the settings the options made
  int first_operand = 0;  // with write_operands: argv index of the first one
  const char* message = nullptr;  // with fail: the message, no newline
};

// Reads the options of argv[1] to argv[argc - 1] in order. Writes nothing.
command_line read_options(int argc, const char* const* argv);

// The whole program on the given streams; returns the exit status. It
// keeps no state between calls.
int run(int argc, const char* const* argv, const io& streams);

}  // namespace vellquote
