// SPDX-License-Identifier: BSD-2-Clause
// The harness itself: large inputs and outputs at the same time, exit
// statuses and signals, the sealed environment.
#include <gtest/gtest.h>

#include "blackbox.hpp"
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
