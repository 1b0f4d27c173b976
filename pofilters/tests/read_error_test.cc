// SPDX-License-Identifier: BSD-2-Clause
// A read error at chosen places in the input: at the edges of the filter's
// 64-byte blocks and of larger spans, where its 64 KiB buffer is refilled,
// and near the 1023-byte reads of a long line; with a lead byte, a
// truncated charset text or a truncated title text just before it. What is
// written must be the model's output for the input up to the error, short of
// the bytes whose output waits on what was never read, and a prefix of the
// whole input's output. Every case runs in-process down each copy of the block
// kernel; one case of each kind of outcome runs through the programs too, with
// the failing read injected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "blackbox.hpp"
#include "catalogue_filter.hpp"
#include "failing_input.hpp"
#include "memstream.hpp"
#include "programs.hpp"
#include "reference_model.hpp"

namespace {

using blackbox::hex;
using reference_model::reference_filter;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// The filter's blocks of 64 bytes, spans of 128 of them (which an earlier
// scan classified at a time), and where its buffer of 64 KiB is first
// refilled; `second_buffer` stands where a refill keeping one block would
// have begun.
constexpr std::size_t block = 64;
constexpr std::size_t batch = 128 * block;
constexpr std::size_t first_buffer = 65536;
constexpr std::size_t second_buffer = first_buffer - block;
constexpr std::size_t read_size = 1023;

struct read_error_case {
  std::string purpose;
  std::size_t at;      // the input's offset where the read fails
  std::string before;  // the bytes up to there, from a line's start
  std::string after;   // what the failing read would have brought next
  // How many bytes at the end of `before` have an output that waits on the
  // failed read, for pofix and pomend: those are held back.
  std::size_t pofix_undecided, pomend_undecided;
  bool through_programs = false;  // run through the programs too

  // Catalogue lines, then the case's own bytes, which end at `at`, then the
  // rest that was never read.
  std::string input() const {
    std::string in;
    const std::string line = "msgid \"\x83\\ \x81\x5F charset=euc-jp\"\n";
    while (in.size() + line.size() + before.size() < at) in += line;
    in += repeat('b', at - before.size() - in.size() - 1) + "\n";
    return in + before + after + "\n";
  }
};

void PrintTo(const read_error_case& c, std::ostream* os) { *os << c.purpose; }

struct program_rules {
  const char* name;
  pofilters::catalogue_policy policy;
  reference_model::program model;
  std::size_t read_error_case::*undecided;
};

constexpr program_rules programs[] = {
    {pofilters::pofix.name, pofilters::pofix.policy,
     reference_model::program::pofix, &read_error_case::pofix_undecided},
    {pofilters::pomend.name, pofilters::pomend.policy,
     reference_model::program::pomend, &read_error_case::pomend_undecided},
};

// What the run wrote, against the model.
void check_output(const read_error_case& c, const program_rules& program,
                  const std::string& out) {
  const std::string in = c.input();
  const std::string want = reference_filter(
      in.substr(0, c.at - c.*program.undecided), program.model);
  ASSERT_GT(want.size(), c.at / 2);
  const auto tail = [](const std::string& s) {
    return hex(s.substr(s.size() - std::min<std::size_t>(s.size(), 40)));
  };
  EXPECT_TRUE(out == want) << out.size() << " bytes written, ending "
                           << tail(out) << "\n"
                           << want.size() << " expected, ending " << tail(want);
  const std::string whole = reference_filter(in, program.model);
  EXPECT_EQ(whole.compare(0, out.size(), out), 0)
      << "something written that the whole input would not give";
}

using pofilters_tests::failing_input;

class pofilters_read_error : public testing::TestWithParam<read_error_case> {};

TEST_P(pofilters_read_error, in_process_with_each_kernel_copy) {
  const read_error_case& c = GetParam();
  for (auto kernel :
       {pofilters::kernel_copy::base, pofilters::kernel_copy::avx2}) {
    if (!common::cpu_runs(kernel)) continue;
    for (const program_rules& program : programs) {
      SCOPED_TRACE(std::string(program.name) + ", kernel copy " +
                   std::to_string(static_cast<int>(kernel)));
      failing_input source{c.input().substr(0, c.at)};
      cookie_io_functions_t functions{};
      functions.read = failing_input::read;
      std::FILE* in = fopencookie(&source, "rb", functions);
      ASSERT_NE(in, nullptr);
      // As the programs take their input.
      std::setvbuf(in, nullptr, _IONBF, 0);
      blackbox::memstream out;
      const auto r =
          pofilters::filter_catalogue(in, out.file(), program.policy, kernel);
      std::fclose(in);
      EXPECT_EQ(r.outcome, pofilters::filter_outcome::read_failed);
      EXPECT_EQ(r.error, EIO);
      check_output(c, program, out.contents());
    }
  }
}

// The reads of the file in a run of the program on it, as strace shows
// them.
std::vector<blackbox::system_call> input_reads(const char* program,
                                               const std::string& path) {
  return blackbox::trace_calls({"-P", path, "-e", "trace=read"},
                               {.program = program, .stdin_path = path}, path)
      .calls;
}

// The file holds the input up to the error; the read that would find its
// end fails instead, after every byte before it was read. What was
// converted is written, then the error is reported with status 1.
class pofilters_read_error_traced : public pofilters_read_error {};

TEST_P(pofilters_read_error_traced, through_the_program) {
  const read_error_case& c = GetParam();
  if (!blackbox::have_tool(blackbox::strace_path)) GTEST_SKIP() << "no strace";
  blackbox::scratch_dir dir;
  const std::string path = (dir / "in.po").string();
  blackbox::write_file(path, c.input().substr(0, c.at));
  for (const program_rules& program : programs) {
    SCOPED_TRACE(program.name);
    const std::vector<blackbox::system_call> reads =
        input_reads(program.name, path);
    const auto at_end = std::find_if(
        reads.begin(), reads.end(),
        [](const blackbox::system_call& read) { return read.result == 0; });
    ASSERT_NE(at_end, reads.end()) << "no read found the end of the file";
    const auto when = at_end - reads.begin() + 1;
    const auto r = blackbox::run_traced(
        {"-P", path, "-e",
         "inject=read:error=EIO:when=" + std::to_string(when)},
        {.program = program.name, .stdin_path = path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(program.name) + ": standard input: " +
                         blackbox::error_text(EIO) + "\n");
    check_output(c, program, r.out);
  }
}

const std::string title = "ja.po - Japanese message file";
// The title text short of its last byte: the longest truncated one.
const std::string cut_title = "# " + title.substr(0, title.size() - 1);
const std::string long_title = "# " + title + " " + repeat('x', 300);

// The case's row, marked to run through the programs too.
read_error_case traced(read_error_case c) {
  c.through_programs = true;
  return c;
}

const std::vector<read_error_case> read_error_cases = {
    // The end of the first buffer.
    traced({"the first buffer ends with a line", first_buffer, "msgid \"x\"\n",
            "msgstr \"\"", 0, 0}),
    traced({"a lead byte waits for its second byte", first_buffer,
            "msgstr \"\x83", "\\\"", 1, 1}),
    {"a 0x81 waits for a 0x5F", first_buffer, "msgstr \"\x81", "\x5F\"", 1, 1},
    {"a second byte ends its character", first_buffer, "msgstr \"\x88\x83",
     "\\\"", 0, 0},
    traced({"a cut charset text waits for the rest", first_buffer,
            "\"charset=euc-", "jp\"", 12, 12}),
    // A "c" alone could begin the charset text, a "j" the title.
    {"a last c waits", first_buffer, "msgid \"abc", "\"", 1, 1},
    {"a last j waits in pofix only", first_buffer, "msgid \"abj", "\"", 1, 0},
    {"a capital charset text waits in pomend only", first_buffer,
     "\"CHARSET=EUC", "-JP\"", 0, 11},
    traced({"a cut charset text that the read boundary would cut anyway",
            first_buffer, repeat('b', 1020) + "charset=eu", "c-jp", 0, 0}),
    {"a cut charset text wholly within the line's second read", first_buffer,
     repeat('b', 1023) + "charset=eu", "c-jp", 10, 10},
    {"a second byte starts no charset text", first_buffer,
     "\x83"
     "charset=eu",
     "c-jp", 0, 0},
    traced({"a cut title text waits in pofix only", first_buffer,
            "# ja.po - Japanese", " message file", 16, 0}),
    traced({"a title line whose newline was not read still ends with one",
            first_buffer, "# ja.po - Japanese message file for x", " y\nmsgid",
            0, 0}),
    {"a long title line read before the error, cut further on", first_buffer,
     long_title + "charset=euc", "-jp", 0, 11},
    {"a cut charset text on the line after a long title line", first_buffer,
     long_title + "\ncharset=euc", "-jp", 11, 11},
    // The title in the last 96 bytes: the filter's last block of 64
    // bytes before it reads again, with the text after it in the rest.
    {"a cut charset text just after a title line ends", first_buffer,
     title + repeat('y', 55) + "\ncharset=euc", "-jp", 11, 11},
    {"a cut charset text at the end of a nearly full first buffer",
     first_buffer - 3, "\"charset=euc-", "jp\"", 12, 12},
    // Batch edges in the first buffer.
    {"a lead byte ends a batch", 2 * batch, "msgstr \"\x83", "\\\"", 1, 1},
    {"a lead byte begins a batch", 2 * batch + 1, "msgstr \"\x83", "\\\"", 1,
     1},
    {"a character across a batch edge is whole", 2 * batch + 1,
     "msgstr \"\x83\x83", "\\\"", 0, 0},
    {"a second byte ends a batch", 2 * batch, "msgstr \"\x88\x83", "\\\"", 0,
     0},
    // Stretches of lead bytes pair off from their start, across blocks.
    {"an odd stretch of high bytes across a batch edge ends in a lead",
     2 * batch + 70, "msgstr \"" + repeat('\x83', 141), "\\\"", 1, 1},
    {"an even stretch of high bytes across a batch edge ends whole",
     2 * batch + 70, "msgstr \"" + repeat('\x83', 140), "\\\"", 0, 0},
    {"a 0x81 begins a batch", 3 * batch + 1, "msgstr \"\x81", "\x5F\"", 1, 1},
    {"a cut charset text across a batch edge", 3 * batch + 5, "\"charset=euc-",
     "jp\"", 12, 12},
    {"the longest cut charset text begins a batch", 2 * batch + 13,
     "charset=euc-j", "p", 13, 13},
    {"a capital cut charset text across a batch edge", 4 * batch + 3,
     "\"CHARSET=EUC", "-JP\"", 0, 11},
    {"a second byte across a batch edge starts no charset text", 4 * batch + 10,
     "\x83"
     "charset=eu",
     "c-jp", 0, 0},
    {"the longest cut title text across a batch edge", 3 * batch + 10,
     cut_title, "e", 28, 0},
    {"a last j begins a batch", 4 * batch + 1, "msgid \"abj", "\"", 1, 0},
    {"a title line cut after a batch edge", 2 * batch + 50,
     "# " + title + " " + repeat('x', 100) + "\x83", "\\\n", 0, 1},
    // Block edges within a batch.
    {"a lead byte ends a block", 5 * batch + 3 * block, "msgstr \"\x83", "\\\"",
     1, 1},
    {"a lead byte begins a block", 5 * batch + 3 * block + 1, "msgstr \"\x83",
     "\\\"", 1, 1},
    {"a character across a block edge is whole", 5 * batch + 3 * block + 1,
     "msgstr \"\x83\x83", "\\\"", 0, 0},
    {"a cut charset text across a block edge", 5 * batch + 4 * block + 4,
     "\"charset=euc-", "jp\"", 12, 12},
    {"a last c begins a block", 5 * batch + 5 * block + 1, "msgid \"abc", "\"",
     1, 1},
    {"a cut title text across a block edge", 5 * batch + 6 * block + 6,
     "# ja.po - Japanese", " message file", 16, 0},
    {"a second byte across a block edge starts no title",
     5 * batch + 7 * block + 10, "\x83ja.po - J", "apanese message file", 0, 0},
    // The second buffer begins with the block the first one kept.
    traced({"a lead byte first in the second buffer's new bytes",
            first_buffer + 1, "msgstr \"\x83", "\\\"", 1, 1}),
    {"a cut charset text across the first buffer's last block",
     first_buffer + 4, "\"charset=euc-", "jp\"", 12, 12},
    {"a lead byte ends a batch of the second buffer", second_buffer + 2 * batch,
     "msgstr \"\x83", "\\\"", 1, 1},
    {"a lead byte begins a batch of the second buffer",
     second_buffer + 2 * batch + 1, "msgstr \"\x83", "\\\"", 1, 1},
    {"a character across a batch edge of the second buffer is whole",
     second_buffer + 2 * batch + 1, "msgstr \"\x83\x83", "\\\"", 0, 0},
    {"a cut charset text across a batch edge of the second buffer",
     second_buffer + 3 * batch + 5, "\"charset=euc-", "jp\"", 12, 12},
    {"a cut title text across a batch edge of the second buffer",
     second_buffer + 3 * batch + 5, "# ja.po - Japanese", " message file", 16,
     0},
    // Long lines: reads begin every 1023 bytes from the line's start.
    {"a cut charset text that a read boundary cuts, across a batch edge",
     6 * batch + 3, repeat('b', 8 * read_size - 4) + "charset=eu", "c-jp", 0,
     0},
    {"a cut charset text at a read boundary, across a batch edge",
     7 * batch + 6, repeat('b', 8 * read_size) + "charset=eu", "c-jp", 10, 10},
    {"a cut title text at a read boundary, across a batch edge", 3 * batch + 8,
     repeat('b', read_size) + "ja.po - Japanese", " message file", 16, 0},
    {"a cut title text that a read boundary cuts, across a batch edge",
     3 * batch + 8, repeat('b', read_size - 3) + "ja.po - Japanese",
     " message file", 0, 0},
    {"a lead byte last in a read of a long line ends a batch", 7 * batch,
     repeat('b', 3 * read_size - 1) + "\x83", "\\", 1, 1},
    {"a 0x81 last in a read of a long line begins a block",
     6 * batch + 9 * block + 1, repeat('b', 2 * read_size - 1) + "\x81", "\x5F",
     1, 1},
    {"a 0x5C second byte first in a read of a long line ends a batch",
     4 * batch, repeat('b', 2 * read_size - 1) + "\x83\\", "x", 0, 0},
    {"a cut charset text in the second buffer at a read boundary",
     second_buffer + batch + 4, repeat('b', 9 * read_size) + "charset=eu",
     "c-jp", 10, 10},
};

INSTANTIATE_TEST_SUITE_P(table, pofilters_read_error,
                         testing::ValuesIn(read_error_cases),
                         blackbox::name_from_purpose);

std::vector<read_error_case> traced_cases() {
  std::vector<read_error_case> cases;
  std::copy_if(read_error_cases.begin(), read_error_cases.end(),
               std::back_inserter(cases),
               [](const read_error_case& c) { return c.through_programs; });
  return cases;
}

INSTANTIATE_TEST_SUITE_P(table, pofilters_read_error_traced,
                         testing::ValuesIn(traced_cases()),
                         blackbox::name_from_purpose);

// A read that fails at once, on a directory given as the input: nothing is
// written, and the error is reported with status 1.
TEST(pofilters_cli, read_failure_is_reported) {
  blackbox::scratch_dir dir;
  for (const char* program : {"pofix", "pomend"}) {
    auto r =
        blackbox::run({.program = program, .stdin_path = dir.path().string()});
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_EQ(r.out, "") << program;
    EXPECT_EQ(r.err, std::string(program) + ": standard input: " +
                         blackbox::error_text(EISDIR) + "\n");
  }
}

}  // namespace
