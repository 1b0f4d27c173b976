// SPDX-License-Identifier: BSD-2-Clause
// Expected key files for the tests, assembled from the three sections'
// data; the literal examples in the tests pin the layout itself.
#pragma once

#include <string>
#include <string_view>

namespace vellbind_test {

inline std::string key_file(std::string_view c = {}, std::string_view e = {},
                            std::string_view v = {}) {
  std::string out("\0M+G", 4);
  for (auto [id, data] : {std::pair{'c', c}, {'e', e}, {'v', v}}) {
    out += id;
    out += static_cast<char>(data.size() & 0x3F);
    out += static_cast<char>(data.size() >> 6);
    out += data;
  }
  return out + "xEnd";
}

}  // namespace vellbind_test
