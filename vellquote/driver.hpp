// SPDX-License-Identifier: BSD-2-Clause
// Command line of the argument quoter: options read by hand, each one whole
// argument, then the operand line, the usage or the version, and the exit
// status of every return path.
#pragma once

#include <cstdio>

#include "quoter.hpp"
#include "run.hpp"

namespace vellquote {

using common::request;
using common::status_error;
using common::status_ok;

// What the command line asks for: the program's work (here, the operand
// line), the usage text, the version, or an error. The options that end
// the run do so as soon as they are read: later arguments are never looked
// at.
struct command_line {
  request what = request::proceed;
  quoting how{};                  // the settings the options made
  int first_operand = 0;          // with proceed: argv index of the first one
  const char* message = nullptr;  // with refuse: the message, no newline
};

// Reads the options of argv[1] to argv[argc - 1] in order. Writes nothing.
command_line read_command_line(int argc, const char* const* argv);

// The whole program on the given streams; returns the exit status. It
// reads no input (streams.in may be null) and no environment variable, and
// keeps no state between calls.
int run(int argc, const char* const* argv, const common::io& streams);

}  // namespace vellquote
