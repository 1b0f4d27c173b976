// SPDX-License-Identifier: BSD-2-Clause
// Command line of the argument quoter: options read by hand, each one whole
// argument, then the operand line, the usage or the version, and the exit
// status of every way out.
#pragma once

#include <cstdio>

#include "quoter.hpp"
#include "standard_io.hpp"

namespace vellquote {

inline constexpr int status_ok = 0;
inline constexpr int status_error = 1;

// The streams a run writes. The quoter reads no input, so it takes none:
// naming stdin in main alone would cost a relocation at every start. end:
// what a run that wrote out well does with it.
struct io {
  std::FILE* out;
  std::FILE* err;
  common::output_end end = common::output_end::keep_open;
};

// What the command line asks for: the program's work (here, the operand
// line), the usage text, the version, or an error. The options that end
// the run do so as soon as they are read: later arguments are never looked
// at.
enum class request { proceed, show_help, show_version, refuse };

struct command_line {
  request what = request::proceed;
  quoting how{};                  // the settings the options made
  int first_operand = 0;          // with proceed: argv index of the first one
  const char* message = nullptr;  // with refuse: the message, no newline
};

// Reads the options of argv[1] to argv[argc - 1] in order. Writes nothing.
command_line read_command_line(int argc, const char* const* argv);

// The whole program on the given streams; returns the exit status. It
// keeps no state between calls.
int run(int argc, const char* const* argv, const io& streams);

}  // namespace vellquote
