// SPDX-License-Identifier: BSD-2-Clause
// The harness itself: large inputs and outputs at the same time, exit
// statuses and signals, the sealed environment, a standard input shared
// with the caller, and the small helpers the programs' tests share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "blackbox.hpp"
#include "expand.hpp"
#include "memstream.hpp"

TEST(harness, large_input_and_output_at_once_do_not_deadlock) {
  std::string big(4 << 20, 'a');
  auto r = blackbox::run({.program = "/bin/cat", .input = big});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), big.size());
}

TEST(harness, status_signal_and_sealed_environment) {
  auto r = blackbox::run(
      {.program = "/bin/sh",
       .args = {"-c", "echo \"$HOME|${X-unset}|$Y\"; echo e >&2; exit 3"},
       .env = {{"Y", "y"}}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "|unset|y\n");
  EXPECT_EQ(r.err, "e\n");
  r = blackbox::run({.program = "/bin/sh", .args = {"-c", "kill -TERM $$"}});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.signal, 15);
}

// The child gets the caller's own open file: it starts reading at the
// caller's offset, and the offset it leaves is the caller's afterwards.
TEST(harness, a_shared_descriptor_is_standard_input) {
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "f", "skip|rest");
  int fd = open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
  auto r = blackbox::run({.program = "/bin/cat", .stdin_fd = fd});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "rest");
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 9);
  close(fd);
}

// A pipe whose writer the caller keeps open: the child sees no end of
// input, so only what it reads up to a point of its own choosing is taken.
TEST(harness, a_shared_pipe_is_standard_input) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  ASSERT_EQ(write(p[1], "one\ntwo\n", 8), 8);
  auto r = blackbox::run({.program = "/bin/sh",
                          .args = {"-c", "read -r a; echo \"$a\""},
                          .stdin_fd = p[0]});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "one\n");
  char rest[8] = {};
  EXPECT_EQ(read(p[0], rest, sizeof rest), 4);
  EXPECT_EQ(std::string(rest), "two\n");
  close(p[0]);
  close(p[1]);
}

TEST(harness, only_one_standard_input_at_a_time) {
  EXPECT_THROW(
      blackbox::run({.program = "/bin/cat", .input = "x", .stdin_fd = 0}),
      std::invalid_argument);
  EXPECT_THROW(
      blackbox::run(
          {.program = "/bin/cat", .stdin_path = "/dev/null", .stdin_fd = 0}),
      std::invalid_argument);
}

TEST(harness_expand, every_at_sign_becomes_the_root) {
  EXPECT_EQ(blackbox::expand("", "/tmp/x"), "");
  EXPECT_EQ(blackbox::expand("no marker", "/tmp/x"), "no marker");
  EXPECT_EQ(blackbox::expand("@/a: @/b@", "/r"), "/r/a: /r/b/r");
  // A root that holds the marker itself is not expanded again.
  EXPECT_EQ(blackbox::expand("@ @", "x@y"), "x@y x@y");
}

TEST(harness_memstream, contents_are_readable_while_writing_goes_on) {
  blackbox::memstream m;
  EXPECT_EQ(m.contents(), "");
  std::fputs("ab", m.file());
  std::fputc(0, m.file());
  EXPECT_EQ(m.contents(), std::string("ab\0", 3));
  std::fprintf(m.file(), "%d", 42);
  EXPECT_EQ(m.contents(), std::string("ab\0"
                                      "42",
                                      5));
}
