// SPDX-License-Identifier: BSD-2-Clause
// A slow, literal reading of the byte rules for comparison with the
// filters: the input is cut into reads (up to and including a newline, at
// most 1023 bytes) one by one, and each read is scanned on its own. Its
// texts and sizes are written here from the rules, not taken from the
// filters' headers, so that a wrong constant there fails the comparisons;
// it lives outside the filters' namespace so that no name of theirs can
// stand in for one of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reference_model {

enum class program { pofix, pomend };

// A read takes the bytes up to and including the next newline, but at most
// 1023 bytes: fgets into a buffer of 1024.
inline constexpr std::size_t read_size = 1023;

inline constexpr std::string_view charset_text = "charset=euc-jp";
inline constexpr std::string_view charset_written = "charset=cp932";
inline constexpr std::string_view title_text = "ja.po - Japanese message file";
inline constexpr std::string_view title_first_line =
    "ja.sjis.po - Japanese message file for Oxe (version 6.x)\n";
inline constexpr std::string_view title_second_line =
    "# generated from ja.po, DO NOT EDIT";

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

// What `which` writes for the whole of `in`. pofix matches the charset text
// in lower case only and rewrites the title line; pomend matches the
// charset text in any case and leaves the title alone.
inline std::string reference_filter(std::string_view in, program which) {
  const bool fold = which == program::pomend;
  const bool title = which == program::pofix;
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
      if (matches_at(read, i, charset_text, fold)) {
        out += charset_written;
        i += charset_text.size();
      } else if (title && matches_at(read, i, title_text, false)) {
        out += title_first_line;
        out += title_second_line;
        i = read.find('\n', i + title_text.size());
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

}  // namespace reference_model
