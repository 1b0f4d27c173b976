// SPDX-License-Identifier: BSD-2-Clause
// The harness itself: large inputs and outputs at the same time, exit
// statuses and signals, the sealed environment, a standard input shared
// with the caller, the emulator in front of a cross build's programs, and
// the small helpers the programs' tests share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The same for standard output: the child writes at the caller's offset,
// or at the end when the caller's descriptor appends.
TEST(harness, a_shared_descriptor_is_standard_output) {
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "f", "0123456789");
  int fd = open((dir / "f").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
  auto r = blackbox::run(
      {.program = "/bin/sh", .args = {"-c", "printf ab"}, .stdout_fd = fd});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4);
  close(fd);
  fd = open((dir / "f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  r = blackbox::run(
      {.program = "/bin/sh", .args = {"-c", "printf cd"}, .stdout_fd = fd});
  EXPECT_EQ(r.status, 0);
  close(fd);
  EXPECT_EQ(blackbox::read_file(dir / "f"), "01ab456789cd");
}

TEST(harness, only_one_standard_input_and_output_at_a_time) {
  EXPECT_THROW(
      blackbox::run({.program = "/bin/cat", .input = "x", .stdin_fd = 0}),
      std::invalid_argument);
  EXPECT_THROW(
      blackbox::run(
          {.program = "/bin/cat", .stdin_path = "/dev/null", .stdin_fd = 0}),
      std::invalid_argument);
  EXPECT_THROW(
      blackbox::run(
          {.program = "/bin/cat", .stdout_path = "/dev/null", .stdout_fd = 1}),
      std::invalid_argument);
}

// Sets an environment variable for one test's time, and puts back what
// was there before.
class scoped_env {
 public:
  scoped_env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~scoped_env() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A stand-in emulator that shows the words it was started with: a suite
// program gets the emulator's words, argv0 through -0, and then its path;
// a system tool is started as it is.
TEST(harness_emulator, a_suite_program_is_started_through_it) {
  blackbox::scratch_dir dir;
  const std::string shim = (dir / "emu").string();
  blackbox::write_file(shim, "#!/bin/sh\nprintf '<%s>' \"$@\"\n");
  ASSERT_EQ(chmod(shim.c_str(), 0755), 0);
  const std::string bin = dir.path().string();
  scoped_env bin_dir("SUITE_BIN_DIR", bin);
  scoped_env emu("SUITE_EMULATOR", " " + shim + "  -L /sys\t");

  EXPECT_TRUE(blackbox::emulated());
  EXPECT_EQ(blackbox::emulator(),
            (std::vector<std::string>{shim, "-L", "/sys"}));
  EXPECT_EQ(blackbox::program_command("p"),
            (std::vector<std::string>{shim, "-L", "/sys", bin + "/p"}));

  auto r = blackbox::run({.program = "p", .args = {"a b", ""}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "<-L></sys><" + bin + "/p><a b><>");
  r = blackbox::run({.program = bin + "/p", .argv0 = "q"});
  EXPECT_EQ(r.out, "<-L></sys><-0><q><" + bin + "/p>");
  r = blackbox::run({.program = "/bin/echo", .args = {"native"}});
  EXPECT_EQ(r.out, "native\n");
}

TEST(harness_emulator, none_is_configured_in_a_native_build) {
  scoped_env bin_dir("SUITE_BIN_DIR", "/usr/bin");
  scoped_env emu("SUITE_EMULATOR", "");
  EXPECT_FALSE(blackbox::emulated());
  EXPECT_EQ(blackbox::program_command("true"),
            std::vector<std::string>{"/usr/bin/true"});
  auto r = blackbox::run({.program = "echo", .args = {"x"}, .argv0 = "y"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "x\n");
}

// The chosen call fails in the traced program (only the first write here,
// so that its report gets out), strace's own lines stay out of the
// program's standard error, and LeakSanitizer is turned off.
TEST(harness_strace, injects_failures_and_records_calls) {
  if (!blackbox::have_tool(blackbox::strace_path)) GTEST_SKIP() << "no strace";
  auto r = blackbox::run_traced({"-e", "inject=write:error=ENOSPC:when=1"},
                                {.program = "/bin/echo", .args = {"x"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(blackbox::error_text(ENOSPC)), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("write("), std::string::npos) << r.err;

  blackbox::scratch_dir dir;
  const std::string log = (dir / "trace").string();
  r = blackbox::run_traced({"-o", log, "-e", "trace=write"},
                           {.program = "/bin/sh",
                            .args = {"-c", "echo \"$ASAN_OPTIONS|$Y\""},
                            .env = {{"Y", "y"}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "detect_leaks=0|y\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(blackbox::read_file(log).find("write(1, \"detect_leaks=0|y\\n\""),
            std::string::npos)
      << blackbox::read_file(log);
}

// The calls of a traced run come back with the file each names or acts
// on, a name relative to a directory's descriptor joined to the directory, and
// only those under the path asked for; a failed one carries its errno.
TEST(harness_strace, returns_the_calls_made_on_a_path) {
  if (!blackbox::have_tool(blackbox::strace_path)) GTEST_SKIP() << "no strace";
  blackbox::scratch_dir dir;
  const std::string d = dir.path().string();
  const auto got = blackbox::trace_calls(
      {"-e", "trace=openat,write,unlinkat,unlink"},
      {.program = "/bin/sh",
       .args = {"-c", "echo x > f; rm f; rm f 2>/dev/null; echo y > g"},
       .cwd = dir.path()},
      d + "/f");
  EXPECT_EQ(got.run.status, 0);
  std::vector<std::string> calls;
  for (const auto& call : got.calls) {
    EXPECT_EQ(call.path, d + "/f") << call.name;
    calls.push_back(call.name + " " +
                    (call.result < 0        ? call.error
                     : call.name == "write" ? std::to_string(call.result)
                                            : "ok"));
  }
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "openat ok");
  EXPECT_EQ(calls[1], "write 2");
  const std::string last = calls.back();
  EXPECT_EQ(last.substr(last.find(' ')), " ENOENT") << last;
  EXPECT_EQ(got.calls.back().result, -1);
}

// strace starts a suite program with the emulator's words, as run() does.
TEST(harness_strace, a_suite_program_is_traced_under_the_emulator) {
  if (!blackbox::have_tool(blackbox::strace_path)) GTEST_SKIP() << "no strace";
  blackbox::scratch_dir dir;
  const std::string shim = (dir / "emu").string();
  blackbox::write_file(shim, "#!/bin/sh\nprintf '<%s>' \"$@\"\n");
  ASSERT_EQ(chmod(shim.c_str(), 0755), 0);
  const std::string bin = dir.path().string();
  scoped_env bin_dir("SUITE_BIN_DIR", bin);
  scoped_env emu("SUITE_EMULATOR", shim + " -L /sys");
  auto r = blackbox::run_traced({}, {.program = "p", .args = {"a b"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "<-L></sys><" + bin + "/p><a b>");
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
