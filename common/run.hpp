// SPDX-License-Identifier: BSD-2-Clause
// What every program's driver does alike: the request kinds a command line
// makes, the statuses that mean the same in every program, the streams a
// run takes, the message helpers and the finish of standard output. Every
// driver declares its run as
//   int run(int argc, const char* const* argv, const common::io& streams,
//           const X& x);
// where x is what main reads beyond the arguments and the streams (the
// environment values, or which of two programs runs), if anything.
#pragma once

#include <cstdio>

#include "standard_io.hpp"

namespace common {

inline constexpr int status_ok = 0;
inline constexpr int status_error = 1;  // command line, files, I/O

// What a command line asks for: the program's work, the usage text, the
// version, or nothing but a message, the command line refused. A program
// returns only the kinds its options have.
enum class request { proceed, show_help, show_version, refuse };

// The streams a run uses: the input comes from in, output goes to out,
// every message to err. end: what a run that wrote out well does with it.
// closed: which standard descriptors were closed when the program started,
// as hold_closed_descriptors returns it, for a program that opens files by
// name (vellbind).
struct io {
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;
  output_end end = output_end::keep_open;
  unsigned closed = 0;
};

// Writes the message on err and returns status.
__attribute__((format(printf, 3, 4))) int report(std::FILE* err, int status,
                                                 const char* format, ...);

// Writes the message, ": " and the text of error on err, as warn(3) and
// perror(3) do (an empty message gives the error text alone), and returns
// status.
__attribute__((format(printf, 4, 5))) int report_error(std::FILE* err,
                                                       int status, int error,
                                                       const char* format, ...);

// Ends a run that wrote to standard output; error: that of a write before,
// or 0. Without one, out is finished as streams.end says (finish_output). A
// failure, there or before, is reported as report_error does with the
// message given, and ends the run with status_error: losing output (a full
// disk, a write lost on closing) must not pass as success.
__attribute__((format(printf, 3, 4))) int finish(const io& streams, int error,
                                                 const char* format, ...);

}  // namespace common
