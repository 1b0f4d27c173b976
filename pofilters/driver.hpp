// SPDX-License-Identifier: BSD-2-Clause
// The command line of the two catalogue filters: no operands, only a usage
// text and a version to ask for, then the filter from the input stream to
// the output stream with its failure reported in one line.
#pragma once

#include <cstdio>

#include "catalogue_filter.hpp"
#include "standard_io.hpp"

namespace pofilters {

inline constexpr int status_ok = 0;
inline constexpr int status_error = 1;

// One of the two programs: its name, for its messages, and its byte rules.
struct filter_program {
  const char* name;
  catalogue_policy policy;
};

// The streams a run uses: the catalogue comes from in and goes to out,
// every message goes to err. A run that filters makes in and out
// unbuffered (it reads and writes blocks of its own), so they must be
// streams that can be (files, pipes; not memory streams) and not have been
// used before. end: what a run that wrote out does with it.
struct io {
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;
  common::output_end end = common::output_end::keep_open;
};

// What the command line asks for: the program's work (here, the filter),
// the usage text, the version, or nothing but the usage line on the error
// stream, the command line refused.
enum class request { proceed, show_help, show_version, refuse };

// Nothing but one of the two options, alone, is taken; anything else, "--"
// and a second argument included, is refused before either acts. Writes
// nothing.
request read_command_line(int argc, const char* const* argv);

// The whole program: argv[1] to argv[argc - 1], then the filter or the
// text asked for. Returns the exit status. It keeps no state between calls
// and leaves the streams open.
int run(const filter_program& program, int argc, const char* const* argv,
        const io& streams);

}  // namespace pofilters
