// SPDX-License-Identifier: BSD-2-Clause
// Whether a filter's output would come back to it as input: its input and
// standard output one regular file, the output landing at or past the part
// not yet read. Such a run reads back what it wrote: glyphex, given a font
// truncated inside a binary packet, reads its own text on as packet data for
// up to gigabytes, and pofix or pomend appended to their input never end; so
// such a run is refused before it starts.
#pragma once

#include <sys/types.h>

namespace common {

// What is looked up of the two descriptors of one regular file.
struct shared_file {
  off_t size;
  off_t input_offset;
  off_t output_offset;
  bool appends;  // the output is open for appending
  // Both are one open file description, so they share its offset: a read
  // moves the output too.
  bool shares_offset;
};

// The rule. Output with an offset of its own at or behind the input's (in
// place, from the start) lands on input already read as long as it grows
// no faster than the input is read: that is the caller's to judge. Input
// with nothing left to read meets nothing.
constexpr bool output_meets_unread_input(const shared_file& f) {
  if (f.input_offset >= f.size) return false;
  return f.appends || f.shares_offset || f.output_offset > f.input_offset;
}

// Looks the descriptors up and applies the rule; false when they are not
// one regular file. Where they are, a lookup that fails counts as a
// meeting: the check fails closed.
bool output_meets_unread_input(int in, int out);

}  // namespace common
