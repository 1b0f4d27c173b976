// SPDX-License-Identifier: BSD-2-Clause
// A slow, literal reading of the byte rules for comparison with the
// filters: the input is cut into reads (up to and including a newline, at
// most 1023 bytes) one by one, and each read is scanned on its own.
#pragma once

#include <string>
#include <string_view>

#include "catalogue_filter.hpp"

namespace pofilters::testing {

inline bool matches_at(std::string_view read, std::size_t i,
                       std::string_view pattern, bool fold) {
  if (read.size() - i < pattern.size()) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(read[i + k]);
    if (fold && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (c != static_cast<unsigned char>(pattern[k])) return false;
  }
  return true;
}

inline std::string reference_filter(std::string_view in,
                                    const catalogue_policy& policy) {
  std::string out;
  bool lead_pending = false;  // a read ended inside a double-byte character
  bool skipping = false;      // dropping the rest of a title line
  std::size_t pos = 0;
  while (pos < in.size()) {
    std::size_t n = 0;
    while (n < read_size && pos + n < in.size())
      if (in[pos + n++] == '\n') break;
    std::string_view read = in.substr(pos, n);
    pos += n;

    std::size_t i = 0;
    if (skipping) {
      i = read.find('\n');
      if (i == std::string_view::npos) continue;
      skipping = false;
    } else if (lead_pending) {
      out += read[0];
      if (read[0] == '\\') out += '\\';
      i = 1;
      lead_pending = false;
    }
    while (i < read.size()) {
      const unsigned char c = static_cast<unsigned char>(read[i]);
      if (matches_at(read, i, charset_pattern, policy.fold_charset_case)) {
        out += charset_replacement;
        i += charset_pattern.size();
      } else if (policy.rewrite_title &&
                 matches_at(read, i, title_pattern, false)) {
        out += title_first;
        out += title_second;
        i = read.find('\n', i + title_pattern.size());
        if (i == std::string_view::npos) {
          skipping = true;
          break;
        }
      } else if (c == 0x81 && i + 1 < read.size() && read[i + 1] == 0x5F) {
        out += '\\';
        i += 2;
      } else if (c >= 0x80) {
        out += read[i];
        if (i + 1 == read.size()) {
          lead_pending = true;
          ++i;
        } else {
          out += read[i + 1];
          if (read[i + 1] == '\\') out += '\\';
          i += 2;
        }
      } else {
        out += read[i++];
      }
    }
  }
  if (skipping) out += '\n';
  return out;
}

}  // namespace pofilters::testing
