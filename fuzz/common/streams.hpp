// SPDX-License-Identifier: BSD-2-Clause
// Small stream helpers shared by the fuzz targets. What a run writes is
// collected in the tests' blackbox::memstream (tests/support/memstream.hpp).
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

// Fails the run loudly: libFuzzer records the input as a crash.
[[noreturn]] inline void check_failed(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::fuzz::check_failed(#cond " (" __FILE__ ")"))

}  // namespace fuzz
