// SPDX-License-Identifier: BSD-2-Clause
// Placeholders for closed standard descriptors, the read and write loops
// every program's input and output go through, and the finishing of
// standard output.
#include "standard_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace common {

unsigned hold_closed_descriptors() {
#ifdef O_PATH
  constexpr int placeholder_flags = O_PATH | O_DIRECTORY;
#else
  constexpr int placeholder_flags = O_RDONLY | O_DIRECTORY;
#endif
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // A directory: even opened anew by a name, it takes no bytes. The
    // lowest free descriptor is fd itself, as those below it are open.
    const int placeholder = open("/", placeholder_flags);
    if (placeholder < 0) continue;
    if (placeholder != fd) {
      dup2(placeholder, fd);
      close(placeholder);
    }
    closed |= 1u << fd;
  }
  return closed;
}

ssize_t read_some(int fd, void* data, std::size_t n) {
  for (;;) {
    const ssize_t got = read(fd, data, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::size_t read_in(std::FILE* in, void* data, std::size_t n, int& error) {
  const int fd = fileno(in);
  if (fd < 0) {
    const std::size_t got = std::fread(data, 1, n, in);
    if (got < n && std::ferror(in)) error = errno != 0 ? errno : EIO;
    return got;
  }
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = read_some(fd, static_cast<char*>(data) + got, n - got);
    if (r < 0) error = errno;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

int write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return done < 0 ? errno : EIO;
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return 0;
}

namespace {

// The error a stream met, or EIO when the call that failed left none.
int stream_error() { return errno != 0 ? errno : EIO; }

}  // namespace

int write_out(std::FILE* out, const void* data, std::size_t n) {
  const int fd = fileno(out);
  errno = 0;
  if (fd < 0) {
    // The error flag too: a stream of a test's own may report a failed
    // write only there.
    if (std::fwrite(data, 1, n, out) == n && std::ferror(out) == 0) return 0;
    return stream_error();
  }
  if (std::fflush(out) != 0) return stream_error();
  return write_all(fd, data, n);
}

int print_out(std::FILE* out, const char* format, ...) {
  char text[4096];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) return EOVERFLOW;
  return write_out(out, text, static_cast<std::size_t>(n));
}

int finish_output(std::FILE* out, output_end end) {
  errno = 0;
  if (std::fflush(out) != 0 || std::ferror(out) != 0) return stream_error();
  if (end == output_end::keep_open) return 0;
  errno = 0;
  // A close that a signal interrupts has released the descriptor all the
  // same on Linux; trying again could close one opened since.
  return std::fclose(out) == 0 || errno == EINTR ? 0 : stream_error();
}

}  // namespace common
