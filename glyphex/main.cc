// SPDX-License-Identifier: BSD-2-Clause
// glyphex: converts a Type 1 font from its binary packet layout to text.
#include <cstdio>
#include <cstdlib>

#include "driver.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  common::hold_closed_descriptors();
  return glyphex::run(argc, argv,
                      {stdin, stdout, stderr, common::output_end::close},
                      {std::getenv("POSIXLY_CORRECT")});
}
