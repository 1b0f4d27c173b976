// SPDX-License-Identifier: BSD-2-Clause
// glyphex: converts a Type 1 font from its binary packet layout to text.
#include <unistd.h>

#include <cstdlib>

#include "driver.hpp"
#include "standard_io.hpp"

int main(int argc, char** argv) {
  common::hold_closed_descriptors();
  return glyphex::run(
      argc, argv,
      {STDIN_FILENO, STDOUT_FILENO, stderr, common::output_end::close},
      {std::getenv("POSIXLY_CORRECT")});
}
