// SPDX-License-Identifier: BSD-2-Clause
// The lookups behind the same-file rule: identity and size from fstat, the
// append flag, both offsets, and whether the two descriptors share one
// offset, which only moving one of them shows.
#include "same_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

bool output_meets_unread_input(int in, int out) {
  struct stat si, so;
  if (fstat(in, &si) != 0 || fstat(out, &so) != 0 || !S_ISREG(si.st_mode) ||
      si.st_dev != so.st_dev || si.st_ino != so.st_ino)
    return false;
  const int flags = fcntl(out, F_GETFL);
  shared_file f{si.st_size, lseek(in, 0, SEEK_CUR), lseek(out, 0, SEEK_CUR),
                flags >= 0 && (flags & O_APPEND) != 0, false};
  if (flags < 0 || f.input_offset < 0 || f.output_offset < 0) return true;
  // Equal offsets are one offset when a step of the input's moves the
  // output's too (`<> f >&0`): then every write lands on unread input.
  if (!f.appends && f.input_offset == f.output_offset &&
      f.input_offset < f.size) {
    if (lseek(in, 1, SEEK_CUR) < 0) return true;
    f.shares_offset = lseek(out, 0, SEEK_CUR) != f.output_offset;
    if (lseek(in, f.input_offset, SEEK_SET) < 0) return true;
  }
  return output_meets_unread_input(f);
}

}  // namespace common
