// SPDX-License-Identifier: BSD-2-Clause
// vellbind: compiles a key-binding source into the pager's key file.
#include <cstdio>
#include <cstdlib>

#include "driver.hpp"

int main(int argc, char** argv) {
  const unsigned closed = common::hold_closed_descriptors();
  return vellbind::run(
      argc, argv, {stdin, stdout, stderr, common::output_end::close, closed},
      {std::getenv("VELLBIND"), std::getenv("HOME")});
}
