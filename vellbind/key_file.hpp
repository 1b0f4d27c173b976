// SPDX-License-Identifier: BSD-2-Clause
// The section store and the binary key file that the pager reads: three
// fixed 500-byte sections filled by the parser, written behind a magic
// number with two-digit (6-bit) lengths and an end marker.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <span>

namespace vellbind {

inline constexpr std::size_t section_capacity = 500;
inline constexpr unsigned max_encodable = 4095;  // two 6-bit digits
static_assert(section_capacity <= max_encodable);

struct key_section {
  unsigned char identifier;
  unsigned char data[section_capacity];
  std::size_t fill;
};

enum class section_id { command, line_edit, env };

// The three sections and the one being filled. A byte that meets a full
// section is dropped and full() stays true: the run ends after that line.
class section_store {
 public:
  void init_sections() { *this = {}; }
  void select_section(section_id which) { current_ = which; }
  section_id current_section() const { return current_; }
  const key_section& section(section_id which) const {
    return sections_[static_cast<int>(which)];
  }
  bool full() const { return full_; }
  void append_byte(unsigned char byte) {
    key_section& s = sections_[static_cast<int>(current_)];
    if (s.fill == section_capacity)
      full_ = true;
    else
      s.data[s.fill++] = byte;
  }
  void append_string(std::span<const unsigned char> bytes) {
    for (unsigned char b : bytes) append_byte(b);
  }

 private:
  key_section sections_[3] = {{'c', {}, 0}, {'e', {}, 0}, {'v', {}, 0}};
  section_id current_ = section_id::command;
  bool full_ = false;
};

// Magic, three full sections with their identifiers and lengths, end marker.
inline constexpr std::size_t max_key_file_size =
    4 + 3 * (3 + section_capacity) + 4;

// The two digits of a value up to max_encodable: the low six bits first.
constexpr std::array<unsigned char, 2> two_digits(unsigned value) {
  assert(value <= max_encodable);
  return {static_cast<unsigned char>(value & 0x3F),
          static_cast<unsigned char>(value >> 6)};
}

// The whole key file, made in out; returns its size.
std::size_t write_key_file(const section_store& sections,
                           std::span<unsigned char, max_key_file_size> out);

}  // namespace vellbind
