// SPDX-License-Identifier: BSD-2-Clause
// An in-memory output stream for in-process tests of functions that write
// to a std::FILE*: what was written can be read back at any time, and the
// stream and its buffer are released when the object goes away.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace blackbox {

class memstream {
 public:
  memstream() : file_(open_memstream(&data_, &size_)) {
    if (file_ == nullptr) throw std::runtime_error("open_memstream failed");
  }
  ~memstream() {
    std::fclose(file_);
    std::free(data_);
  }
  memstream(const memstream&) = delete;
  memstream& operator=(const memstream&) = delete;

  std::FILE* file() const { return file_; }

  // The bytes written so far; the stream stays open for more.
  std::string contents() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace blackbox
