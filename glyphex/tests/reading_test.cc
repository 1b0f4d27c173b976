// SPDX-License-Identifier: BSD-2-Clause
// How far glyphex reads: never past the end packet, so that a pipe whose
// writer stays open does not hold it up, and a descriptor shared with the
// caller is left just after the font. These need a standard input the
// harness cannot give, so the program is started here directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "blackbox.hpp"
#include "pfb.hpp"

namespace {

using namespace glyphex_test;

// Starts glyphex with in_fd as standard input and the other two streams
// sent to /dev/null; returns its process id.
pid_t start(int in_fd) {
  std::string path = blackbox::program_path("glyphex");
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    if (dup2(in_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0)
      _exit(127);
    char* argv[] = {const_cast<char*>("glyphex"), nullptr};
    char* envp[] = {nullptr};
    execve(path.c_str(), argv, envp);
    _exit(127);
  }
  return pid;
}

// Waits for the process, up to a generous bound; -1 when it did not end.
int finish(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid)
      return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

TEST(glyphex_reading, exits_on_the_end_packet_while_the_pipe_stays_open) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = start(p[0]);
  close(p[0]);
  write_all(p[1], text("%!") + binary(run_of(0, 70000)) + end_packet);
  // The writer end stays open: the program must not wait for more.
  int status = finish(pid, 30);
  close(p[1]);
  EXPECT_EQ(status, 0);
}

TEST(glyphex_reading, exits_on_a_bad_marker_while_the_pipe_stays_open) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = start(p[0]);
  close(p[0]);
  write_all(p[1], text("x") + "\x41");
  int status = finish(pid, 30);
  close(p[1]);
  EXPECT_EQ(status, 2);
}

// The file offset is shared with the child, so it shows how much was read.
TEST(glyphex_reading, leaves_a_shared_file_just_after_the_end_packet) {
  struct shape {
    const char* purpose;
    std::string font;
  };
  const shape shapes[] = {
      {"end packet alone", end_packet},
      {"small packets", text("a\r") + binary("\x01\x02") + end_packet},
      {"a packet longer than a read piece",
       binary(run_of(3, 200000)) + text(std::string(70000, 'q')) + end_packet},
  };
  blackbox::scratch_dir dir;
  for (const shape& s : shapes) {
    const std::string trailer(100000, '\x80');
    blackbox::write_file(dir / "f", s.font + trailer);
    int fd = open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(finish(start(fd), 30), 0) << s.purpose;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(s.font.size()))
        << s.purpose;
    close(fd);
  }
}

}  // namespace
