// SPDX-License-Identifier: BSD-2-Clause
// In every table of every program's tests, "@" stands for one thing: the
// test's scratch directory, which exists only while the test runs.
// expand() puts its real path in. Any other path a case needs (the
// program's, a file's) is written out in the case or the test itself.
#pragma once

#include <string>

namespace blackbox {

// s with every '@' replaced by root.
inline std::string expand(std::string s, const std::string& root) {
  for (std::size_t at = s.find('@'); at != std::string::npos;
       at = s.find('@', at + root.size()))
    s.replace(at, 1, root);
  return s;
}

}  // namespace blackbox
