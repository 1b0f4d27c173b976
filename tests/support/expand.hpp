// SPDX-License-Identifier: BSD-2-Clause
// Table cases name files in a scratch folder that exists only while the
// test runs; they write "@" for it, and expand() puts the real path in.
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
