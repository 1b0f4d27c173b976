// SPDX-License-Identifier: BSD-2-Clause
// Command line, file locations and the compile loop of the key-binding
// compiler: reads the source line by line, counts the errors the parser
// reports, and writes the key file only after an error-free compile.
// Everything here returns to run(), which alone turns what happened into
// messages and an exit status.
#pragma once

#include <cstdio>

#include "owned_text.hpp"
#include "run.hpp"
#include "source_parser.hpp"

namespace vellbind {

using common::request;
using common::status_error;
using common::status_ok;

// What the command line asks for: the program's work (here, compile), the
// version, or nothing but the usage line, the command line refused;
// vellbind has no help to show.
struct command_line {
  request what = request::proceed;
  const char* output_path = nullptr;  // the -o value; none when not given
  const char* input_path = nullptr;   // the operand; none: the default
};

// Reads argv[1] to argv[argc - 1]. Writes nothing; a version request or a
// usage error ends the reading at once, later arguments unread.
command_line read_command_line(int argc, const char* const* argv);

// A path the program chose, and whether it fell back to the current
// directory because HOME was unset or empty (a warning for the caller). The
// path is the caller's text (an argument, a variable's value) or, when
// built here, held in storage; it is null only when memory ran out.
struct chosen_path {
  const char* path = nullptr;
  bool home_missing = false;
  owned_text storage;
};

// The source: the operand if given, else .vellbind in HOME.
chosen_path source_path(const char* input, const char* home);

// The key file: the -o value, else VELLBIND's value even when empty, else
// .vell in HOME.
chosen_path key_file_path(const char* output, const char* vellbind,
                          const char* home);

enum class compile_outcome {
  done,          // end of input
  read_error,    // errno says why
  section_full,  // the line numbered state.line_number filled a section
};

// Compiles every line of the stream into state, counting lines from 1.
compile_outcome compile_stream(compile_state& state, std::FILE* in);

// The environment values the program uses; null for a variable not set.
struct environment {
  const char* vellbind;  // VELLBIND: the key file path when -o is not given
  const char* home;      // HOME: the directory of the default paths
};

// The whole program; returns the exit status. The source "-" is read from
// streams.in, the version line goes to streams.out. It keeps no state
// between calls and leaves the process as it found it, so one process may
// run it many times.
int run(int argc, const char* const* argv, const common::io& streams,
        const environment& env);

}  // namespace vellbind
