// SPDX-License-Identifier: BSD-2-Clause
// vellbind: compiles a key-binding source into the pager's key file.
#include "driver.hpp"
#include "key_output.hpp"

int main(int argc, char** argv) {
  vellbind::hold_closed_standard_descriptors();
  return vellbind::run(argc, argv);
}
