// SPDX-License-Identifier: BSD-2-Clause
// The section store and the binary key file that the pager reads: three
// fixed 500-byte sections filled by the parser, written behind a magic
// number with two-digit (6-bit) lengths and an end marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace vellbind {

inline constexpr std::size_t section_capacity = 500;
inline constexpr unsigned max_encodable = 4095;  // two 6-bit digits

struct key_section {
  unsigned char identifier;
  unsigned char data[section_capacity];
  std::size_t fill;
};

enum class section_id { command, line_edit, env };

void init_sections();
void select_section(section_id which);
section_id current_section();
const key_section& section(section_id which);

// Appends to the current section; a full section is a fatal source error.
void append_byte(unsigned char byte);
void append_string(std::span<const unsigned char> bytes);

void write_bytes(std::FILE* out, const unsigned char* bytes, std::size_t count);
void write_number(std::FILE* out, unsigned value);
void write_key_file(std::FILE* out);

}  // namespace vellbind
