// SPDX-License-Identifier: BSD-2-Clause
// pomend: turns a Shift_JIS catalogue that still declares EUC-JP into its
// CP932 form, matching the charset text in any case; the title line is left
// as it is.
#include "programs.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  common::hold_closed_descriptors();
  return pofilters::run(argc, argv,
                        {stdin, stdout, stderr, common::output_end::close},
                        pofilters::pomend);
}
