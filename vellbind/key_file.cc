// SPDX-License-Identifier: BSD-2-Clause
// Section store and key file writer. The file layout is read by the pager,
// so every byte here is fixed: magic, the sections in the order command,
// line-editing, environment whatever order the source used, then "xEnd".
#include "key_file.hpp"

#include <cstdlib>

#include "driver.hpp"

namespace vellbind {
namespace {

constexpr unsigned char start_magic[] = {0x00, 'M', '+', 'G'};
constexpr unsigned char end_identifier = 'x';
constexpr unsigned char end_magic[] = {'E', 'n', 'd'};

key_section sections[] = {
    {'c', {}, 0},
    {'e', {}, 0},
    {'v', {}, 0},
};
section_id current = section_id::command;

key_section& slot(section_id which) {
  return sections[static_cast<int>(which)];
}

}  // namespace

void init_sections() {
  for (auto& s : sections) s.fill = 0;
  current = section_id::command;
}

void select_section(section_id which) { current = which; }

section_id current_section() { return current; }

const key_section& section(section_id which) { return slot(which); }

void append_byte(unsigned char byte) {
  key_section& s = slot(current);
  if (s.fill == section_capacity) {
    // No summary line: the run stops on the line that overflowed.
    report_line_error("too many commands");
    std::exit(status_error);
  }
  s.data[s.fill++] = byte;
}

void append_string(std::span<const unsigned char> bytes) {
  for (unsigned char b : bytes) append_byte(b);
}

void write_bytes(std::FILE* out, const unsigned char* bytes,
                 std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) putc(bytes[i], out);
}

void write_number(std::FILE* out, unsigned value) {
  if (value > max_encodable) {
    std::fprintf(stderr, "error: integer too big (%d > %d)\n",
                 static_cast<int>(value), static_cast<int>(max_encodable + 1));
    std::exit(status_error);
  }
  const unsigned char digits[] = {static_cast<unsigned char>(value & 0x3F),
                                  static_cast<unsigned char>(value >> 6)};
  write_bytes(out, digits, sizeof digits);
}

void write_key_file(std::FILE* out) {
  write_bytes(out, start_magic, sizeof start_magic);
  for (const key_section& s : sections) {
    write_bytes(out, &s.identifier, 1);
    write_number(out, static_cast<unsigned>(s.fill));
    write_bytes(out, s.data, s.fill);
  }
  write_bytes(out, &end_identifier, 1);
  write_bytes(out, end_magic, sizeof end_magic);
}

}  // namespace vellbind
