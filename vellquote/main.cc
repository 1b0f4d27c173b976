// SPDX-License-Identifier: BSD-2-Clause
// vellquote: writes its operands back on one line, quoting those that hold
// a blank, for the pager's list of file names.
#include "driver.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  common::hold_closed_descriptors();
  // No input: naming stdin would only cost a relocation at every start.
  return vellquote::run(argc, argv,
                        {nullptr, stdout, stderr, common::output_end::close});
}
