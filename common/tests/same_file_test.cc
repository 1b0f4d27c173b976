// SPDX-License-Identifier: BSD-2-Clause
// The same-file rule: first the rule itself, on the facts looked up of one
// file; then one table of the ways the shell makes a program's input and
// standard output one file, run through each program that applies the
// rule, the output checked byte for byte against the program's reference
// model where the run is let go on.
#include "same_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox.hpp"
#include "glyphex/tests/pfb.hpp"
#include "glyphex/tests/reference_model.hpp"
#include "pofilters/tests/reference_model.hpp"

namespace {

struct rule_case {
  const char* purpose;
  common::shared_file f;  // size, offsets in and out, appends, shares_offset
  bool meets;
};

void PrintTo(const rule_case& c, std::ostream* os) { *os << c.purpose; }

class same_file_rule : public testing::TestWithParam<rule_case> {};

TEST_P(same_file_rule, decides_from_the_offsets) {
  EXPECT_EQ(common::output_meets_unread_input(GetParam().f), GetParam().meets);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(table, same_file_rule, testing::ValuesIn(std::vector<rule_case>{
    //                                              size in  out  append shared
    {"appending, input unread",                    {100,  0,   0, true,  false}, true},
    {"appending, input partly read",               {100, 99, 100, true,  false}, true},
    {"a shared offset, input unread",              {100,  0,   0, false, true},  true},
    {"appending on a shared offset",               {100, 20,  20, true,  true},  true},
    {"own offset a byte past the input's",         {100,  0,   1, false, false}, true},
    {"own offset at the end of the file",          {100,  0, 100, false, false}, true},
    {"own offset beyond the end of the file",      {100, 20, 500, false, false}, true},
    {"own offset at the input's",                  {100, 20,  20, false, false}, false},
    {"own offset behind the input's",              {100, 20,   0, false, false}, false},
    {"appending, nothing left to read",            {100, 100, 100, true, false}, false},
    {"a shared offset, nothing left to read",      {100, 100, 100, false, true}, false},
    {"input offset beyond the end of the file",    {100, 150,   0, true, false}, false},
    {"an empty file appended to",                  {  0,  0,   0, true,  false}, false},
}), blackbox::name_from_purpose);
// clang-format on

// What a program writes for an input read with its output elsewhere.
struct expected_run {
  std::string out;
  std::string err;
  int status;
};

// A program that applies the rule, with inputs of its own kind.
struct program {
  const char* name;
  std::string input;  // a small well-formed input
  // An input that, appended to, the program would read on into its own
  // output for a long time or for ever.
  std::string feedback;
  off_t part;          // an offset inside input where a read may stop
  bool takes_operand;  // the input may be named on the command line
  // Messages begin with argv[0] as it was given, not the program's name.
  bool named_by_argv0;
  expected_run (*model)(std::string_view in);
};

using namespace glyphex_test;
using reference_model::reference_filter;

expected_run glyphex_model(std::string_view in) {
  const model_result m = reference_convert(in);
  if (m.message.empty()) return {m.out, "", 0};
  return {m.out, "glyphex: " + m.message + "\n", 2};
}

expected_run pofix_model(std::string_view in) {
  return {reference_filter(in, reference_model::program::pofix), "", 0};
}

expected_run pomend_model(std::string_view in) {
  return {reference_filter(in, reference_model::program::pomend), "", 0};
}

const std::string catalogue =
    "# ja.po - Japanese message file for x\n"
    "\"Content-Type: text/plain; charset=euc-jp\\n\"\n"
    "msgstr \"\x83\\\x81\x5F\"\n";

// Many blocks of lines that come out a byte shorter each.
std::string shrinking_catalogue() {
  std::string s;
  while (s.size() < 300000) s += "\"charset=euc-jp\"\n";
  return s;
}

const std::string font =
    text("%!\r") + binary(blackbox::bytes({0xde, 0xad})) + end_packet;

// A font truncated in a binary packet whose length runs past the end of
// the file: appended to, it would be read on into its own text.
const std::string truncated_font = header(2, 1 << 30) + run_of(0, 300);

const std::vector<program> programs = {
    {"glyphex", font, truncated_font, static_cast<off_t>(text("%!\r").size()),
     true, true, glyphex_model},
    {"pofix", catalogue, shrinking_catalogue(), 20, false, false, pofix_model},
    {"pomend", catalogue, shrinking_catalogue(), 20, false, false,
     pomend_model},
};

// Where an offset stands in the file.
enum class at { start, second_byte, part, end };

// The input and standard output one file, opened as the shell's
// redirections open it: `< f >> f` (appends), `<> f >&0` (one open file,
// one offset), `< f 1<> f` (an offset of its own).
struct same_file_case {
  const char* purpose;
  bool feedback;  // the program's feedback input, not its small one
  bool operand;   // the input is f named on the command line
  at input_offset;
  enum { appends, shared_offset, own_offset } output;
  at output_offset;  // where writing starts, with an offset of its own
  bool refused;
};

// clang-format off
const std::vector<same_file_case> same_file_cases = {
    {"appended to",                                    false, false, at::start, same_file_case::appends,       at::start,       true},
    {"the operand appended to",                        false, true,  at::start, same_file_case::appends,       at::start,       true},
    {"appended to after a part was read",              false, false, at::part,  same_file_case::appends,       at::start,       true},
    {"an input that would feed itself appended to",    true,  false, at::start, same_file_case::appends,       at::start,       true},
    {"one open file for input and output",             false, false, at::start, same_file_case::shared_offset, at::start,       true},
    {"one open file, a part of it read",               false, false, at::part,  same_file_case::shared_offset, at::part,        true},
    {"output starting a byte past the input",          false, false, at::start, same_file_case::own_offset,    at::second_byte, true},
    {"the operand, output starting past its start",    false, true,  at::start, same_file_case::own_offset,    at::second_byte, true},
    {"output starting at the end, input at the start", false, false, at::start, same_file_case::own_offset,    at::end,         true},
    {"written over from the start",                    false, false, at::start, same_file_case::own_offset,    at::start,       false},
    {"the operand written over from the start",        false, true,  at::start, same_file_case::own_offset,    at::start,       false},
    {"written from the start, a part read first",      false, false, at::part,  same_file_case::own_offset,    at::start,       false},
    {"output starting where the input does, past its start",
                                                       false, false, at::part,  same_file_case::own_offset,    at::part,        false},
    {"an input that would feed itself written over from the start",
                                                       true,  false, at::start, same_file_case::own_offset,    at::start,       false},
    {"appended to with nothing left to read",          false, false, at::end,   same_file_case::appends,       at::end,         false},
    {"one open file with nothing left to read",        false, false, at::end,   same_file_case::shared_offset, at::end,         false},
};
// clang-format on

// A row of a table for one program.
template <class row>
struct program_case {
  const program* p;
  const row* c;
  std::string name() const { return std::string(p->name) + ": " + c->purpose; }
};

template <class row>
void PrintTo(const program_case<row>& pc, std::ostream* os) {
  *os << pc.name();
}

constexpr auto program_and_purpose = [](const auto& info) {
  return blackbox::test_name(info.param.name(), info.index);
};

// Every row for every program, but those naming the input as an operand
// for programs that read standard input only.
std::vector<program_case<same_file_case>> every_program_case() {
  std::vector<program_case<same_file_case>> cases;
  for (const program& p : programs)
    for (const same_file_case& c : same_file_cases)
      if (!c.operand || p.takes_operand) cases.push_back({&p, &c});
  return cases;
}

class same_file : public testing::TestWithParam<program_case<same_file_case>> {
};

// Output that would land at or after the part of the input not yet read
// is refused before a byte is read or written; output behind it converts
// as it always has: the output replaces the file's beginning, and what
// lies past it stays.
TEST_P(same_file, output_onto_unread_input_is_refused) {
  const program& p = *GetParam().p;
  const same_file_case& c = *GetParam().c;
  const std::string& contents = c.feedback ? p.feedback : p.input;
  auto offset = [&](at a) -> off_t {
    switch (a) {
      case at::start:
        return 0;
      case at::second_byte:
        return 1;
      case at::part:
        return p.part;
      case at::end:
        break;
    }
    return static_cast<off_t>(contents.size());
  };
  const off_t input_offset = offset(c.input_offset);
  const off_t output_offset = offset(c.output_offset);

  blackbox::scratch_dir dir;
  const std::string f = (dir / "f").string();
  blackbox::write_file(f, contents);
  const int in = open(f.c_str(), c.output == same_file_case::shared_offset
                                     ? O_RDWR | O_CLOEXEC
                                     : O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_EQ(lseek(in, input_offset, SEEK_SET), input_offset);
  int out = in;
  if (c.output == same_file_case::appends)
    out = open(f.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  else if (c.output == same_file_case::own_offset)
    out = open(f.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  if (out != in) {
    ASSERT_EQ(lseek(out, output_offset, SEEK_SET), output_offset);
  }

  blackbox::invocation how{
      .program = p.name, .argv0 = p.name, .stdout_fd = out, .cwd = dir.path()};
  if (c.operand)
    how.args = {"f"};
  else
    how.stdin_fd = in;
  const blackbox::result r = blackbox::run(how);
  std::string want = contents;
  if (c.refused) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(p.name) + ": " +
                         (c.operand ? "f" : "standard input") +
                         ": input file is output file\n");
    EXPECT_EQ(lseek(in, 0, SEEK_CUR), input_offset) << "input was read";
  } else {
    const expected_run run = p.model(std::string_view(contents).substr(
        c.operand ? 0 : static_cast<std::size_t>(input_offset)));
    EXPECT_EQ(r.status, run.status);
    EXPECT_EQ(r.err, run.err);
    const auto written_at = static_cast<std::size_t>(output_offset);
    want.resize(std::max(want.size(), written_at + run.out.size()));
    want.replace(written_at, run.out.size(), run.out);
  }
  const std::string got = blackbox::read_file(f);
  EXPECT_TRUE(got == want) << blackbox::hex(got.substr(0, 200));
  if (out != in) close(out);
  close(in);
}

INSTANTIATE_TEST_SUITE_P(table, same_file,
                         testing::ValuesIn(every_program_case()),
                         program_and_purpose);

// Input and standard output that are not one regular file, though their
// inode numbers, or their one descriptor, could make them look so: the run
// is let go on. Each way of opening them gives the input's descriptor, the
// output's, and where the output is read back.
class two_ends {
 public:
  two_ends() = default;
  two_ends(const two_ends&) = delete;
  two_ends& operator=(const two_ends&) = delete;
  ~two_ends() {
    for (int fd : {in, out == in ? -1 : out, master})
      if (fd >= 0) close(fd);
    for (auto p = mounted.rbegin(); p != mounted.rend(); ++p)
      umount2(p->c_str(), MNT_DETACH);
  }

  int in = -1;
  int out = -1;
  int master = -1;  // a terminal's other side, where the output arrives
  std::filesystem::path out_file{};
  std::vector<std::filesystem::path> mounted{};
  std::string skip{};  // why the row cannot run here

  // What the program wrote, size bytes being expected.
  std::string output(std::size_t size) const {
    if (master < 0) return blackbox::read_file(out_file);
    // A terminal passes bytes on after the write that made them: wait.
    std::string got;
    char buf[4096];
    for (pollfd p{master, POLLIN, 0};
         poll(&p, 1, got.size() < size ? 5000 : 100) > 0;) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

// a/in read, b/out appended to, on two new tmpfs mounts, where the first
// file each makes gets the same inode number.
void two_file_systems(const std::filesystem::path& dir,
                      const std::string& input, two_ends& e) {
  if (geteuid() != 0) {
    e.skip = "mounting a tmpfs needs root";
    return;
  }
  for (const char* name : {"a", "b"}) {
    std::filesystem::create_directories(dir / name);
    if (mount("tmpfs", (dir / name).c_str(), "tmpfs", 0, "size=64k") != 0) {
      e.skip = "mounting is not permitted here: " + blackbox::error_text(errno);
      return;
    }
    e.mounted.push_back(dir / name);
  }
  blackbox::write_file(dir / "a/in", input);
  blackbox::write_file(dir / "b/out", "");
  e.out_file = dir / "b/out";
  e.in = open((dir / "a/in").c_str(), O_RDONLY | O_CLOEXEC);
  e.out = open(e.out_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  struct stat si {
  }, so{};
  if (fstat(e.in, &si) != 0 || fstat(e.out, &so) != 0 || si.st_ino != so.st_ino)
    e.skip = "the two file systems gave their files different inode numbers";
}

// One terminal for both, as in an interactive shell: the input typed
// before the run, and a read that finds nothing more returns at once, as
// at the end of a file.
void one_terminal(const std::filesystem::path&, const std::string& input,
                  two_ends& e) {
  e.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char* name =
      e.master >= 0 && grantpt(e.master) == 0 && unlockpt(e.master) == 0
          ? ptsname(e.master)
          : nullptr;
  if (name != nullptr) e.in = e.out = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios t {};
  if (e.in < 0 || tcgetattr(e.in, &t) != 0) {
    e.skip = "no terminal: " + blackbox::error_text(errno);
    return;
  }
  cfmakeraw(&t);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(e.in, TCSANOW, &t), 0);
  ASSERT_EQ(write(e.master, input.data(), input.size()),
            static_cast<ssize_t>(input.size()));
  // Typed bytes reach the terminal's input a moment after the write.
  int waiting = 0;
  for (int i = 0; i < 500 && ioctl(e.in, FIONREAD, &waiting) == 0 &&
                  waiting < static_cast<int>(input.size());
       ++i)
    usleep(10000);
  ASSERT_EQ(waiting, static_cast<int>(input.size()));
}

struct other_file_case {
  const char* purpose;
  void (*make)(const std::filesystem::path& dir, const std::string& input,
               two_ends& e);
};

const std::vector<other_file_case> other_file_cases = {
    {"one inode number on two file systems, appended to", two_file_systems},
    {"one terminal for input and output", one_terminal},
};

class same_file_not_one
    : public testing::TestWithParam<program_case<other_file_case>> {};

TEST_P(same_file_not_one, converts) {
  const program& p = *GetParam().p;
  blackbox::scratch_dir dir;
  two_ends e;
  GetParam().c->make(dir.path(), p.input, e);
  if (HasFatalFailure()) return;
  if (!e.skip.empty()) GTEST_SKIP() << e.skip;
  const blackbox::result r = blackbox::run({.program = p.name,
                                            .argv0 = p.name,
                                            .stdin_fd = e.in,
                                            .stdout_fd = e.out});
  const expected_run run = p.model(p.input);
  EXPECT_EQ(r.status, run.status);
  EXPECT_EQ(r.err, run.err);
  const std::string got = e.output(run.out.size());
  EXPECT_TRUE(got == run.out) << blackbox::hex(got.substr(0, 200));
}

std::vector<program_case<other_file_case>> every_other_file_case() {
  std::vector<program_case<other_file_case>> cases;
  for (const program& p : programs)
    for (const other_file_case& c : other_file_cases) cases.push_back({&p, &c});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(table, same_file_not_one,
                         testing::ValuesIn(every_other_file_case()),
                         program_and_purpose);

void PrintTo(const program& p, std::ostream* os) { *os << p.name; }

class same_file_lookup : public testing::TestWithParam<program> {};

// Where the offsets of one file cannot be read, the check cannot be made,
// and the run is refused rather than left to chance.
TEST_P(same_file_lookup, an_offset_that_cannot_be_read_is_refused) {
  const program& p = GetParam();
  if (!blackbox::have_tool(blackbox::strace_path)) GTEST_SKIP() << "no strace";
  blackbox::scratch_dir dir;
  const std::string f = (dir / "f").string();
  blackbox::write_file(f, p.input);
  const int in = open(f.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(f.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  const blackbox::result r = blackbox::run_traced(
      {"-P", f, "-e", "inject=lseek:error=EIO"},
      {.program = p.name, .argv0 = p.name, .stdin_fd = in, .stdout_fd = out});
  // strace starts the program by its path.
  const std::string started_as =
      p.named_by_argv0 ? blackbox::program_path(p.name) : p.name;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            started_as + ": standard input: input file is output file\n");
  EXPECT_EQ(blackbox::read_file(f), p.input);
  close(out);
  close(in);
}

INSTANTIATE_TEST_SUITE_P(programs, same_file_lookup,
                         testing::ValuesIn(programs), [](const auto& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
