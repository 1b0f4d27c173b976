// SPDX-License-Identifier: BSD-2-Clause
// A sandbox for command-line targets that open files and read the
// environment. Linked with -Wl,--wrap=fopen,--wrap=fclose,--wrap=getenv,
// --wrap=calloc: while a trapped call runs, fopen never touches the file
// system (reads get the source chosen by the target, writes go to memory),
// getenv answers from the target's own table, and calloc'd blocks, which
// the programs keep until they exit, are freed after the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzz::sandbox {

struct variable {
  std::string name;
  bool set;
  std::string value;
};

struct setup {
  std::string source;    // what any file opened for reading holds
  bool readable = true;  // else opening for reading fails (ENOENT)
  bool writable = true;  // else opening for writing fails (EACCES)
  std::vector<variable> environment;
};

struct opened_file {
  std::string path;
  std::string mode;
};

void begin(const setup& s);
// Closes what the call left open, frees its calloc'd blocks; returns what
// was written to files opened for writing, in opening order.
std::vector<std::string> end();
const std::vector<opened_file>& opened();

}  // namespace fuzz::sandbox
