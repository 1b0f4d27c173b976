// SPDX-License-Identifier: BSD-2-Clause
// The driver in-process, on streams of the test's own: several runs in one
// process, each answering on the streams it is given and on no other.
#include "driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blackbox.hpp"
#include "failing_input.hpp"
#include "memstream.hpp"
#include "programs.hpp"

namespace {

using pofilters::pofix;
using pofilters::pomend;

using pofilters_tests::failing_input;

struct outcome {
  int status;
  std::string out, err;
};

// One run of the real driver with `args` (argv[0] added) on an input
// stream made by the caller, which the run may leave unread.
outcome run_on(const pofilters::filter_program& program,
               std::vector<std::string> args, std::FILE* in) {
  args.insert(args.begin(), program.name);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  // A file for the output: a run that filters makes its output stream
  // unbuffered, which a memory stream cannot be.
  std::FILE* out = std::tmpfile();
  if (out == nullptr) std::abort();
  blackbox::memstream err;
  const int status = pofilters::run(static_cast<int>(args.size()), argv.data(),
                                    {in, out, err.file()}, program);
  std::string written;
  std::rewind(out);
  for (int c; (c = std::getc(out)) != EOF;) written += static_cast<char>(c);
  std::fclose(out);
  return {status, written, err.contents()};
}

outcome run_on_text(const pofilters::filter_program& program,
                    std::vector<std::string> args, std::string input) {
  std::FILE* in = fmemopen(input.data(), input.size(), "rb");
  if (in == nullptr) std::abort();
  outcome o = run_on(program, std::move(args), in);
  std::fclose(in);
  return o;
}

TEST(pofilters_driver, runs_again_and_again_in_one_process) {
  for (int round = 0; round < 3; ++round) {
    auto a = run_on_text(pofix, {}, "CHARSET=EUC-JP charset=euc-jp\n");
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, "CHARSET=EUC-JP charset=cp932\n");
    EXPECT_EQ(a.err, "");

    auto refused = run_on_text(pomend, {"ja.po"}, "charset=euc-jp\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "usage: pomend < input > output\n");

    auto version = run_on_text(pomend, {"--version"}, "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pomend (vell-tools) 1.0.0\n");

    auto b = run_on_text(pomend, {}, "CHARSET=EUC-JP\n\x83\\\n");
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.out, "charset=cp932\n\x83\\\\\n");
    EXPECT_EQ(b.err, "");
  }
}

// The read error of the black-box tests, here also where strace cannot
// inject it (under an emulator): the converted lines, then the message.
TEST(pofilters_driver, read_error_comes_after_what_was_converted) {
  failing_input source{
      "charset=euc-jp\n\x83\\\n# ja.po - Japanese message "
      "file x\n\x83"};
  cookie_io_functions_t functions{};
  functions.read = failing_input::read;
  std::FILE* in = fopencookie(&source, "rb", functions);
  ASSERT_NE(in, nullptr);
  auto r = run_on(pofix, {}, in);
  std::fclose(in);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "charset=cp932\n\x83\\\\\n"
            "# ja.sjis.po - Japanese message file for Oxe (version 6.x)\n"
            "# generated from ja.po, DO NOT EDIT\n");
  EXPECT_EQ(r.err,
            "pofix: standard input: " + blackbox::error_text(EIO) + "\n");
}

}  // namespace
