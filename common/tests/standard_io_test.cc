// SPDX-License-Identifier: BSD-2-Clause
// What every program does alike with standard output and its standard
// descriptors, run through each program: a descriptor closed at start
// takes no file the program opens, a read or write a signal interrupts is
// retried, and a write lost on closing standard output fails the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "blackbox.hpp"

namespace {

using blackbox::bytes;

// One program at work: its arguments ("@" stands for a file holding
// `file`), its standard input, what it writes, and the form of its message
// for a failed write on standard output ("%s": the error's text; "@": the
// program's path, which glyphex names itself by).
struct program_case {
  const char* program;
  std::vector<std::string> args;
  std::string file;
  std::string input;
  std::string out;
  std::string write_error;
  // The message with standard input closed; empty for a program that does
  // not read it.
  std::string input_error;
};

void PrintTo(const program_case& c, std::ostream* os) { *os << c.program; }

const std::string font =
    bytes({0x80, 0x01, 0x03, 0x00, 0x00, 0x00}) + "ab\r" +
    bytes({0x80, 0x02, 0x02, 0x00, 0x00, 0x00, 0xde, 0xad, 0x80, 0x03});
const std::string catalogue = "msgid \"x\"\nmsgstr \"y\"\n";

const std::vector<program_case> programs = {
    {"vellbind",
     {"--version"},
     "",
     "",
     "vellbind  version 291+mbx077(QZ-r2)\n",
     "vellbind: standard output: %s\n",
     ""},
    {"vellquote",
     {"a b", "c"},
     "",
     "",
     "\"a b\" c\n",
     "Cannot write to standard output: %s\n",
     ""},
    // The font is named: with standard output closed at start, it must not
    // be opened as descriptor 1 and taken for the output.
    {"glyphex", {"@"}, font, "", "ab\ndead\n", "@: standard output: %s\n", ""},
    {"pofix",
     {},
     "",
     catalogue,
     catalogue,
     "pofix: standard output: %s\n",
     "pofix: standard input: %s\n"},
    {"pomend",
     {},
     "",
     catalogue,
     catalogue,
     "pomend: standard output: %s\n",
     "pomend: standard input: %s\n"},
};

// The message form filled in for one error.
std::string message(const program_case& c, const std::string& form, int error) {
  std::string m = form;
  if (auto at = m.find('@'); at != std::string::npos)
    m.replace(at, 1, blackbox::program_path(c.program));
  if (auto s = m.find("%s"); s != std::string::npos)
    m.replace(s, 2, blackbox::error_text(error));
  return m;
}

class standard_io : public testing::TestWithParam<program_case> {
 protected:
  blackbox::scratch_dir dir;

  std::vector<std::string> args() const {
    std::vector<std::string> a;
    for (const std::string& arg : GetParam().args)
      a.push_back(arg == "@" ? (dir / "file").string() : arg);
    return a;
  }
  void SetUp() override {
    if (!GetParam().file.empty())
      blackbox::write_file(dir / "file", GetParam().file);
  }
  // The program run by the shell with one of its standard descriptors
  // closed by the redirection given.
  blackbox::result run_closed(const std::string& redirection) const {
    const program_case& c = GetParam();
    std::vector<std::string> words = {"-c", "exec \"$@\" " + redirection, "sh"};
    for (const std::string& w : blackbox::program_command(c.program))
      words.push_back(w);
    for (const std::string& a : args()) words.push_back(a);
    return blackbox::run(
        {.program = "/bin/sh", .args = words, .input = c.input});
  }
  // The program under strace, standard output a file, the calls on it
  // affected as the options say.
  blackbox::result run_traced(const std::vector<std::string>& options,
                              std::string& written) const {
    const program_case& c = GetParam();
    const std::string out = (dir / "out").string();
    std::vector<std::string> strace = {"-P", out};
    strace.insert(strace.end(), options.begin(), options.end());
    blackbox::result r = blackbox::run_traced(strace, {.program = c.program,
                                                       .args = args(),
                                                       .input = c.input,
                                                       .stdout_path = out});
    written = blackbox::read_file(out);
    return r;
  }
};

TEST_P(standard_io, standard_output_closed_at_start_is_a_failed_write) {
  const program_case& c = GetParam();
  const blackbox::result r = run_closed(">&-");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message(c, c.write_error, EBADF));
}

TEST_P(standard_io, standard_input_closed_at_start_takes_no_file) {
  const program_case& c = GetParam();
  const blackbox::result r = run_closed("<&-");
  if (c.input_error.empty()) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message(c, c.input_error, EBADF));
  }
}

TEST_P(standard_io, standard_error_closed_at_start_takes_no_file) {
  const program_case& c = GetParam();
  const blackbox::result r = run_closed("2>&-");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.out);
  if (!c.file.empty()) {
    EXPECT_EQ(blackbox::read_file(dir / "file"), c.file);
  }
}

TEST_P(standard_io, an_interrupted_write_is_retried) {
  if (!blackbox::have_tool(blackbox::strace_path)) GTEST_SKIP();
  if (blackbox::emulated())
    GTEST_SKIP() << "strace would interrupt qemu's own writes";
  const program_case& c = GetParam();
  std::string written;
  const blackbox::result r = run_traced(
      {"-e", "trace=write", "-e", "inject=write:error=EINTR:when=1"}, written);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(written, c.out);
}

// The programs that read: a read of the input that a signal interrupts is
// retried too, the input coming from a file so that strace can single it
// out.
class standard_input : public standard_io {};

TEST_P(standard_input, an_interrupted_read_is_retried) {
  if (!blackbox::have_tool(blackbox::strace_path)) GTEST_SKIP();
  if (blackbox::emulated())
    GTEST_SKIP() << "strace would interrupt qemu's own reads";
  const program_case& c = GetParam();
  const std::string in = (dir / "in").string();
  blackbox::write_file(in, c.input);
  const std::string traced = c.file.empty() ? in : (dir / "file").string();
  const blackbox::result r = blackbox::run_traced(
      {"-P", traced, "-e", "trace=read", "-e",
       "inject=read:error=EINTR:when=1"},
      {.program = c.program, .args = args(), .stdin_path = in});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.out);
}

TEST_P(standard_io, a_write_lost_on_closing_standard_output_fails_the_run) {
  if (!blackbox::have_tool(blackbox::strace_path)) GTEST_SKIP();
  if (blackbox::emulated())
    GTEST_SKIP() << "strace would fail qemu's own close, not the program's";
  const program_case& c = GetParam();
  std::string written;
  const blackbox::result r = run_traced(
      {"-e", "trace=close", "-e", "inject=close:error=EIO"}, written);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message(c, c.write_error, EIO));
  EXPECT_EQ(written, c.out);
}

INSTANTIATE_TEST_SUITE_P(every_program, standard_io,
                         testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<program_case>& p) {
                           return std::string(p.param.program);
                         });

std::vector<program_case> programs_that_read() {
  std::vector<program_case> read;
  for (const program_case& c : programs)
    if (!c.file.empty() || !c.input.empty()) read.push_back(c);
  return read;
}

INSTANTIATE_TEST_SUITE_P(every_program_that_reads, standard_input,
                         testing::ValuesIn(programs_that_read()),
                         [](const testing::TestParamInfo<program_case>& p) {
                           return std::string(p.param.program);
                         });

}  // namespace
