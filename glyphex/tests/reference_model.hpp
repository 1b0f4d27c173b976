// SPDX-License-Identifier: BSD-2-Clause
// The conversion read straight from the format's rules, one byte at a time
// and with no buffers or shortcuts, as the oracle of the converter's model
// tests and of its fuzz target. It knows nothing of the product's code:
// the messages are written out here as the user sees them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace glyphex_test {

struct model_result {
  std::string out;       // the text form written before the stop
  std::string message;   // empty after an end packet, else why input stopped
  std::size_t consumed;  // bytes read, the one found wrong included
};

inline model_result reference_convert(std::string_view in) {
  static constexpr char digits[] = "0123456789abcdef";
  model_result r{{}, {}, 0};
  r.out.reserve(in.size() * 2 + in.size() / 16 + 16);
  std::size_t& i = r.consumed;
  // The next input byte, or -1 at end of input.
  auto next = [&]() -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i++]) : -1;
  };
  auto stop = [&](const char* why) {
    r.message = why;
    return r;
  };
  for (;;) {
    if (next() != 0x80) return stop("first byte of packet not 0x80");
    int type = next();
    if (type == 3) return r;
    if (type != 1 && type != 2) return stop("bad packet type");
    // Four bytes, least significant first, read as a signed 32-bit number.
    std::int64_t length = 0;
    for (int k = 0; k < 4; ++k) {
      int b = next();
      if (b < 0) return stop("end of file in packet header");
      length |= std::int64_t{b} << (8 * k);
    }
    if (length > 0x7fffffff) return stop("negative packet length");
    if (type == 1) {
      int last = -1;
      for (std::int64_t k = 0; k < length; ++k) {
        int b = next();
        if (b < 0) return stop("end of file in text packet");
        last = b == '\r' ? '\n' : b;
        r.out += static_cast<char>(last);
      }
      if (last != '\n') r.out += '\n';
    } else {
      int on_line = 0;
      for (std::int64_t k = 0; k < length; ++k) {
        int b = next();
        if (b < 0) return stop("end of file in binary packet");
        if (on_line == 32) {
          r.out += '\n';
          on_line = 0;
        }
        ++on_line;
        r.out += digits[b >> 4];
        r.out += digits[b & 15];
      }
      r.out += '\n';
    }
  }
}

}  // namespace glyphex_test
