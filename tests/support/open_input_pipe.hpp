// SPDX-License-Identifier: BSD-2-Clause
// A standard input that never ends: a pipe filled before the program starts,
// whose writing end the test keeps open while it runs. A program that read
// past what it needs would wait for ever (and the harness would kill it);
// what is left in the pipe afterwards shows how far it read.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace blackbox {

class open_input_pipe {
 public:
  // Both ends are -1 when the pipe could not be made or filled: the pipe is
  // made large enough to take all of contents without a reader.
  explicit open_input_pipe(const std::string& contents) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    read_end = p[0];
    write_end = p[1];
    const int size = fcntl(write_end, F_GETPIPE_SZ);
    if (size < 0 ||
        (static_cast<std::size_t>(size) < contents.size() &&
         fcntl(write_end, F_SETPIPE_SZ, static_cast<int>(contents.size())) <
             0) ||
        write(write_end, contents.data(), contents.size()) !=
            static_cast<ssize_t>(contents.size()))
      close_both();
  }
  ~open_input_pipe() { close_both(); }
  open_input_pipe(const open_input_pipe&) = delete;
  open_input_pipe& operator=(const open_input_pipe&) = delete;

  // What is left in the pipe; the writing end is closed first.
  std::string rest() {
    close(write_end);
    write_end = -1;
    std::string s;
    char buf[65536];
    for (ssize_t n; (n = read(read_end, buf, sizeof buf)) > 0;)
      s.append(buf, static_cast<std::size_t>(n));
    return s;
  }

  int read_end = -1, write_end = -1;

 private:
  void close_both() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
    read_end = write_end = -1;
  }
};

}  // namespace blackbox
