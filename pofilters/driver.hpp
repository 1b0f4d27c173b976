// SPDX-License-Identifier: BSD-2-Clause
// The command line of the two catalogue filters: no operands, only a usage
// text and a version to ask for, then the filter from the input stream to
// the output stream with its failure reported in one line.
#pragma once

#include <cstdio>

#include "catalogue_filter.hpp"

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
// used before.
struct io {
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;
};

// The whole program: argv[1] to argv[argc - 1], then the filter or the
// text asked for. Returns the exit status. It keeps no state between calls
// and leaves the streams open.
int run(const filter_program& program, int argc, const char* const* argv,
        const io& streams);

}  // namespace pofilters
