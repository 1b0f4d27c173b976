// SPDX-License-Identifier: BSD-2-Clause
// vellbind: compiles a key-binding source into the pager's key file.
#include "driver.hpp"

int main(int argc, char** argv) { return vellbind::run(argc, argv); }
