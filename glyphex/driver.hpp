// SPDX-License-Identifier: BSD-2-Clause
// Command line of the font converter: the version option, the one optional
// file operand, and the messages and exit statuses of every return path.
#pragma once

#include "run.hpp"

namespace glyphex {

using common::request;
using common::status_error;
using common::status_ok;
inline constexpr int status_bad_input = 2;  // malformed packet stream

// The environment as the option reader needs it.
struct environment {
  // POSIXLY_CORRECT's value, or nullptr when it is unset: when set, the
  // options end at the first operand.
  const char* posixly_correct;
};

// What the command line asks for: the conversion, or nothing but the
// usage, the command line refused. A -v asks for its version line and the
// run goes on, so it is counted rather than a request of its own.
struct command_line {
  request what = request::proceed;
  int versions = 0;        // the -v letters read, each one version line
  char bad_letter = '\0';  // with refuse: the unknown option letter, if any
  int operands = 0;
  const char* operand = nullptr;  // the first one
};

// The options as the C library's getopt(argc, argv, "v") takes them, read
// by hand so that a run leaves no parser state behind: letters may share a
// word ("-vv"), "--" ends the options, a lone "-" is an operand, and an
// option after an operand still counts unless options_first
// (POSIXLY_CORRECT set). Reading stops at an unknown letter; a second
// operand refuses the command line once all is read. Writes nothing.
command_line read_command_line(int argc, const char* const* argv,
                               bool options_first);

// The whole program: writes its messages and returns the exit status. The
// font's bytes go through the descriptors of streams.in (unless a file is
// named) and streams.out, which must have them and hold nothing buffered.
// It keeps no state between calls and leaves in and err open.
int run(int argc, const char* const* argv, const common::io& streams,
        const environment& env);

}  // namespace glyphex
