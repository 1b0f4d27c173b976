// SPDX-License-Identifier: BSD-2-Clause
// The command line of the two catalogue filters: no operands, only a usage
// text and a version to ask for, then the filter from the input stream to
// the output stream with its failure reported in one line.
#pragma once

#include "catalogue_filter.hpp"
#include "run.hpp"

namespace pofilters {

using common::request;
using common::status_error;
using common::status_ok;

// One of the two programs: its name, for its messages, and its byte rules.
struct filter_program {
  const char* name;
  catalogue_policy policy;
};

// Nothing but one of the two options, alone, is taken; anything else, "--"
// and a second argument included, is refused before either acts. Writes
// nothing.
request read_command_line(int argc, const char* const* argv);

// The whole program: argv[1] to argv[argc - 1], then the filter or the
// text asked for. Returns the exit status. A run that filters makes
// streams.in and streams.out unbuffered (it reads and writes blocks of its
// own), so they must be streams that can be (files, pipes; not memory
// streams) and not have been used before. It keeps no state between calls
// and leaves in and err open.
int run(int argc, const char* const* argv, const common::io& streams,
        const filter_program& program);

}  // namespace pofilters
