// SPDX-License-Identifier: BSD-2-Clause
// glyphex: converts a Type 1 font from its binary packet layout to text.
#include "driver.hpp"

int main(int argc, char** argv) { return glyphex::run(argc, argv); }
