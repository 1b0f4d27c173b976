// SPDX-License-Identifier: BSD-2-Clause
// Command line, default paths and compile loop of the key-binding compiler,
// which writes the key file only after an error-free compile.
#pragma once

#include "key_output.hpp"
#include "run.hpp"
#include "source_parser.hpp"

namespace vellbind {

using common::request;
using common::status_error;
using common::status_ok;

// What the command line asks for (vellbind has no help to show).
struct command_line {
  request what = request::proceed;
  const char* output_path = nullptr;  // the -o value, or null
  const char* input_path = nullptr;   // the operand, or null
};

// Reads argv[1] to argv[argc - 1], up to a version request or a usage error.
command_line read_command_line(int argc, const char* const* argv);

// A path (null when memory ran out), and whether HOME was unset or empty.
struct chosen_path {
  const char* path = nullptr;
  bool home_missing = false;
  owned_text storage{};  // path, when built here
};

// The source: the operand if given, else .vellbind in HOME.
chosen_path source_path(const char* input, const char* home);

// The key file: the -o value, else VELLBIND's (even empty), else .vell in HOME.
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
  const char* vellbind;
  const char* home;
};

// The whole program; returns the exit status. The source "-" is streams.in.
// It keeps no state between calls and leaves the process as it found it.
int run(int argc, const char* const* argv, const common::io& streams,
        const environment& env);

}  // namespace vellbind
