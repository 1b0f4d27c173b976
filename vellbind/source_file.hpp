// SPDX-License-Identifier: BSD-2-Clause
// The source the driver reads, opened together with its status, so that
// the key file is never written over it.
#pragma once

#include <cstdio>

#include "key_path.hpp"

namespace vellbind {

class source_file {
 public:
  source_file() = default;
  source_file(const source_file&) = delete;
  source_file& operator=(const source_file&) = delete;
  ~source_file() { close(); }

  // Opens path, or takes standard_input for "-"; false with errno set.
  bool open(const char* path, std::FILE* standard_input);
  std::FILE* stream() const { return stream_; }
  // The descriptor of a file opened here, -1 for none.
  int descriptor() const { return owned_ ? fileno(stream_) : -1; }
  // The file read, or the errno of a failure to look at it. A stream with
  // no descriptor (one in memory) is no file of the user's: no status.
  const stat_result& status() const { return status_; }
  void close();

 private:
  std::FILE* stream_ = nullptr;
  bool owned_ = false;
  stat_result status_;
  // The stream's buffer: given here, the C library has no need to look
  // at the file again to size one.
  char buffer_[BUFSIZ];
};

}  // namespace vellbind
