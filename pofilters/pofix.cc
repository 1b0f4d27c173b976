// SPDX-License-Identifier: BSD-2-Clause
// pofix: turns a Shift_JIS catalogue that still declares EUC-JP into its
// CP932 form, matching the charset text in lower case only, and replaces the
// catalogue's title line with the generated header.
#include "programs.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  common::hold_closed_descriptors();
  return pofilters::run(argc, argv,
                        {stdin, stdout, stderr, common::output_end::close},
                        pofilters::pofix);
}
