// SPDX-License-Identifier: BSD-2-Clause
// Opening the source and looking at what it is.
#include "source_file.hpp"

#include <cerrno>
#include <cstring>

namespace vellbind {

bool source_file::open(const char* path, std::FILE* standard_input) {
  if (std::strcmp(path, "-") == 0) {
    stream_ = standard_input;
  } else {
    stream_ = std::fopen(path, "r");
    if (stream_ == nullptr) return false;
    owned_ = true;
    setvbuf(stream_, buffer_, _IOFBF, sizeof buffer_);
  }
  const int fd = fileno(stream_);
  if (fd >= 0 && fstat(fd, &status_.status) != 0) status_.error = errno;
  return true;
}

void source_file::close() {
  if (owned_) std::fclose(stream_);
  owned_ = false;
}

}  // namespace vellbind
