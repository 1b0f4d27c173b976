// SPDX-License-Identifier: BSD-2-Clause
// The key file writer. The pager reads every byte as laid out here, the
// sections always in the order command, line-editing, environment.
#include "key_file.hpp"

namespace vellbind {

std::size_t write_key_file(const section_store& sections,
                           std::span<unsigned char, max_key_file_size> out) {
  static constexpr unsigned char start_magic[] = {0x00, 'M', '+', 'G'};
  // The end section's identifier, which has no length, and the end magic.
  static constexpr unsigned char end_marker[] = {'x', 'E', 'n', 'd'};
  std::size_t n = 0;
  const auto put = [&](std::span<const unsigned char> bytes) {
    for (unsigned char b : bytes) out[n++] = b;
  };
  put(start_magic);
  for (section_id id :
       {section_id::command, section_id::line_edit, section_id::env}) {
    const key_section& s = sections.section(id);
    put({&s.identifier, 1});
    put(two_digits(static_cast<unsigned>(s.fill)));
    put({s.data, s.fill});
  }
  put(end_marker);
  return n;
}

}  // namespace vellbind
