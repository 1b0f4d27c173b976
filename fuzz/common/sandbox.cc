// SPDX-License-Identifier: BSD-2-Clause
#include "sandbox.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "exit_trap.hpp"

extern "C" {
std::FILE* __real_fopen(const char* path, const char* mode);
int __real_fclose(std::FILE* f);
char* __real_getenv(const char* name);
void* __real_calloc(std::size_t count, std::size_t size);
}

namespace fuzz::sandbox {
namespace {

// A file the program opened for writing. open_memstream keeps buffer and size up to date, and
// closed records that the program has already closed the stream itself.
struct write_file {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = nullptr;
  bool closed = false;
};

setup current;
// True from begin until end; outside that span every wrapper falls through to the real call.
bool active = false;
std::vector<opened_file> opened_files;
std::vector<std::FILE*> read_streams;
// Each entry is held by pointer so that buffer and size, which open_memstream writes through, keep
// their addresses as the vector grows.
std::vector<std::unique_ptr<write_file>> write_files;
std::vector<void*> blocks;

// The entry is nulled rather than erased, so end skips any stream the program has already closed.
bool untrack_read(std::FILE* f) {
  for (auto& s : read_streams)
    if (s == f) {
      s = nullptr;
      return true;
    }
  return false;
}

bool untrack_write(std::FILE* f) {
  for (auto& w : write_files)
    if (w->stream == f && !w->closed) {
      w->closed = true;
      return true;
    }
  return false;
}

}  // namespace

void begin(const setup& s) {
  current = s;
  opened_files.clear();
  read_streams.clear();
  write_files.clear();
  blocks.clear();
  active = true;
}

std::vector<std::string> end() {
  active = false;
  for (std::FILE* f : read_streams)
    if (f != nullptr) __real_fclose(f);
  read_streams.clear();
  std::vector<std::string> written;
  for (auto& w : write_files) {
    // Closing the stream first makes open_memstream store the final buffer and size that the next
    // line reads.
    if (!w->closed) __real_fclose(w->stream);
    written.emplace_back(w->buffer, w->size);
    std::free(w->buffer);
  }
  write_files.clear();
  for (void* b : blocks) std::free(b);
  blocks.clear();
  return written;
}

const std::vector<opened_file>& opened() { return opened_files; }

}  // namespace fuzz::sandbox

using namespace fuzz::sandbox;

extern "C" std::FILE* __wrap_fopen(const char* path, const char* mode) {
  if (!active || !fuzz::in_trapped_call()) return __real_fopen(path, mode);
  opened_files.push_back({path, mode});
  if (path[0] == '\0') {
    errno = ENOENT;
    return nullptr;
  }
  if (mode[0] == 'r') {
    if (!current.readable) {
      errno = ENOENT;
      return nullptr;
    }
    // Each open for reading gets a new stream over the same source, starting at its first byte.
    std::FILE* f = fmemopen(current.source.data(), current.source.size(), "r");
    read_streams.push_back(f);
    return f;
  }
  if (!current.writable) {
    errno = EACCES;
    return nullptr;
  }
  auto w = std::make_unique<write_file>();
  w->stream = open_memstream(&w->buffer, &w->size);
  std::FILE* f = w->stream;
  write_files.push_back(std::move(w));
  return f;
}

extern "C" int __wrap_fclose(std::FILE* f) {
  // The stream is untracked here and still closed for real, so end will not close it a second
  // time.
  if (active) {
    untrack_read(f);
    untrack_write(f);
  }
  return __real_fclose(f);
}

extern "C" char* __wrap_getenv(const char* name) {
  if (!active || !fuzz::in_trapped_call()) return __real_getenv(name);
  for (variable& v : current.environment)
    if (v.name == name) return v.set ? v.value.data() : nullptr;
  return nullptr;
}

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
  void* p = __real_calloc(count, size);
  // Only blocks allocated during a trapped call are recorded, and end frees them.
  if (active && fuzz::in_trapped_call() && p != nullptr) blocks.push_back(p);
  return p;
}
