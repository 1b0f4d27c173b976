// SPDX-License-Identifier: BSD-2-Clause
// Small stream helpers shared by the fuzz targets.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// A read-only stream over the fuzzer's bytes (NULs included).
inline std::FILE* memory_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  if (f == nullptr) std::abort();
  return f;
}

// A stream that collects what is written to it; the buffer is valid after
// fflush or fclose and is the caller's to free.
struct memory_output {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = nullptr;

  void open() {
    stream = open_memstream(&buffer, &size);
    if (stream == nullptr) std::abort();
  }
  void close() {
    if (stream != nullptr) std::fclose(stream);
    stream = nullptr;
  }
  void release() {
    close();
    std::free(buffer);
    buffer = nullptr;
    size = 0;
  }
};

// A file in memory, for a run that takes descriptors or streams that must
// be files; a target keeps one for all its inputs.
inline int memory_file(const char* name) {
  int fd = memfd_create(name, 0);
  if (fd < 0) std::abort();
  return fd;
}

// The whole of a file; leaves its offset at the end.
inline std::string file_contents(int fd) {
  off_t end = lseek(fd, 0, SEEK_END);
  std::string s(static_cast<std::size_t>(end), '\0');
  if (end > 0 && pread(fd, s.data(), s.size(), 0) != end) std::abort();
  return s;
}

// Where the programs' messages go while a target runs: the fuzzer's own
// report stays on descriptor 2, untouched.
inline std::FILE* null_sink() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) std::abort();
  return sink;
}

// Points the standard streams elsewhere for one call and back afterwards.
struct standard_streams {
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;

  static standard_streams swap(standard_streams with) {
    standard_streams old{stdin, stdout, stderr};
    stdin = with.in;
    stdout = with.out;
    stderr = with.err;
    return old;
  }
};

// Fails the run loudly: libFuzzer records the input as a crash.
[[noreturn]] inline void check_failed(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::fuzz::check_failed(#cond " (" __FILE__ ")"))

}  // namespace fuzz
