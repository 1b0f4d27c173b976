// SPDX-License-Identifier: BSD-2-Clause
// vellquote: writes its operands back on one line, quoting those that hold
// a blank, for the pager's list of file names.
#include "driver.hpp"
#include "standard_io.hpp"

int main(int argc, char** argv) {
  common::hold_closed_descriptors();
  return vellquote::run(argc, argv,
                        {stdout, stderr, common::output_end::close});
}
