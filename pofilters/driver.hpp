// SPDX-License-Identifier: BSD-2-Clause
// The command line of the two catalogue filters: no operands, only a usage
// text and a version to ask for, then the filter from standard input to
// standard output with its failure reported in one line.
#pragma once

#include "catalogue_filter.hpp"

namespace pofilters {

constexpr int status_ok = 0;
constexpr int status_error = 1;

// The whole program for `policy`: argv[1] to argv[argc - 1], standard input
// to standard output. Returns the exit status.
int run(const catalogue_policy& policy, int argc, char** argv);

}  // namespace pofilters
