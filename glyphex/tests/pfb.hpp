// SPDX-License-Identifier: BSD-2-Clause
// Builders for packet streams and their expected text, shared by the tests.
#pragma once

#include <cstdint>
#include <string>

namespace glyphex_test {

inline std::string header(int type, std::uint32_t length) {
  std::string s{'\x80', static_cast<char>(type)};
  for (int shift = 0; shift < 32; shift += 8)
    s.push_back(static_cast<char>(length >> shift & 0xff));
  return s;
}

inline std::string text(const std::string& data) {
  return header(1, static_cast<std::uint32_t>(data.size())) + data;
}

inline std::string binary(const std::string& data) {
  return header(2, static_cast<std::uint32_t>(data.size())) + data;
}

inline const std::string end_packet = "\x80\x03";

// The bytes first, first+1, ... (mod 256), n of them.
inline std::string run_of(int first, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s.push_back(static_cast<char>((first + i) & 0xff));
  return s;
}

// Lower-case hex digits of run_of(first, n), all on one line.
inline std::string digits_of(int first, int n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    int b = (first + i) & 0xff;
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace glyphex_test
