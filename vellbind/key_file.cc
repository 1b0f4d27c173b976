// SPDX-License-Identifier: BSD-2-Clause
// Section store and key file writer. The file layout is read by the pager,
// so every byte here is fixed: magic, the sections in the order command,
// line-editing, environment whatever order the source used, then "xEnd".
#include "key_file.hpp"

#include <cassert>

namespace vellbind {
namespace {

constexpr unsigned char start_magic[] = {0x00, 'M', '+', 'G'};
constexpr unsigned char end_identifier = 'x';
constexpr unsigned char end_magic[] = {'E', 'n', 'd'};

}  // namespace

void section_store::init_sections() {
  for (auto& s : sections_) s.fill = 0;
  current_ = section_id::command;
  full_ = false;
}

void section_store::append_byte(unsigned char byte) {
  key_section& s = sections_[static_cast<int>(current_)];
  if (s.fill == section_capacity) {
    full_ = true;
    return;
  }
  s.data[s.fill++] = byte;
}

void section_store::append_string(std::span<const unsigned char> bytes) {
  for (unsigned char b : bytes) append_byte(b);
}

void write_bytes(std::FILE* out, const unsigned char* bytes,
                 std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) putc(bytes[i], out);
}

void write_number(std::FILE* out, unsigned value) {
  assert(value <= max_encodable);
  const unsigned char digits[] = {static_cast<unsigned char>(value & 0x3F),
                                  static_cast<unsigned char>(value >> 6)};
  write_bytes(out, digits, sizeof digits);
}

void write_key_file(std::FILE* out, const section_store& sections) {
  write_bytes(out, start_magic, sizeof start_magic);
  for (auto id :
       {section_id::command, section_id::line_edit, section_id::env}) {
    const key_section& s = sections.section(id);
    write_bytes(out, &s.identifier, 1);
    // A fill never exceeds the capacity, which the format can encode.
    write_number(out, static_cast<unsigned>(s.fill));
    write_bytes(out, s.data, s.fill);
  }
  write_bytes(out, &end_identifier, 1);
  write_bytes(out, end_magic, sizeof end_magic);
}

}  // namespace vellbind
