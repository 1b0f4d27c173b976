// SPDX-License-Identifier: BSD-2-Clause
// Command lines from fuzz bytes: the arguments are the NUL-separated
// fields of the input, so empty arguments and every other byte value can
// be expressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

inline std::vector<std::string> split_fields(const std::uint8_t* data,
                                             std::size_t size,
                                             std::size_t max_fields) {
  std::vector<std::string> fields;
  if (size == 0) return fields;
  std::string field;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      fields.push_back(field);
      field.clear();
      if (fields.size() == max_fields) return fields;
    } else {
      field += static_cast<char>(data[i]);
    }
  }
  fields.push_back(field);
  return fields;
}

// An argv for main(): program name first, a null pointer last. The strings
// live in `storage`, which must outlive the vector returned.
inline std::vector<char*> make_argv(const char* program,
                                    std::vector<std::string>& storage) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace fuzz
