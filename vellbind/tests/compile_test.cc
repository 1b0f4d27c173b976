// SPDX-License-Identifier: BSD-2-Clause
// The source language end to end: each source is compiled from standard
// input and the key file compared byte for byte, or, for a faulty source,
// the line reports, the summary and the absence of a key file are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "blackbox.hpp"
#include "key_bytes.hpp"

namespace {

using blackbox::bytes;
using vellbind_test::key_file;

// One source and its expected outcome: the three expected sections if it compiles, or the error
// text if it does not.
struct compile_case {
  const char* purpose;
  std::string source;
  // Command, line-editing and environment section data in that order, passed to key_file to build
  // the expected key file.
  std::string c, e, v;  // expected section data, when err is empty
  // Non-empty marks a faulty source: the test then expects status 1, exactly this error text and
  // no key file.
  std::string err = {};
};

void PrintTo(const compile_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_compile : public testing::TestWithParam<compile_case> {};

// The source comes on standard input as "-" and the key file goes to the scratch directory, with
// HOME set to that directory as well.
TEST_P(vellbind_compile, gives_the_key_file) {
  const compile_case& t = GetParam();
  blackbox::scratch_dir dir;
  auto key = dir / "key";
  auto r = blackbox::run({.program = "vellbind",
                          .args = {"-o", key.string(), "-"},
                          .input = t.source,
                          .env = {{"HOME", dir.path().string()}}});
  if (t.err.empty()) {
    EXPECT_EQ(r.status, 0) << t.purpose;
    EXPECT_EQ(r.err, "") << t.purpose;
    // ASSERT so a missing key file ends the case before read_file is called on it.
    ASSERT_TRUE(blackbox::file_exists(key)) << t.purpose;
    // Hex comparison shows the differing byte values, including 0x00 bytes.
    EXPECT_EQ(blackbox::hex(blackbox::read_file(key)),
              blackbox::hex(key_file(t.c, t.e, t.v)))
        << t.purpose;
  } else {
    EXPECT_EQ(r.status, 1) << t.purpose;
    EXPECT_EQ(r.err, t.err) << t.purpose;
    EXPECT_FALSE(blackbox::file_exists(key)) << t.purpose;
  }
  // Checked in both branches: compiling never writes to standard output.
  EXPECT_EQ(r.out, "") << t.purpose;
}

// Control-K, however it is written, becomes the six bytes 0x0B 0x28 6 1 1 1 in the key; the five
// rows for ^K, ^k, \13, a raw 0x0B and an escaped raw 0x0B all share this expected section.
const std::string ctrl_k_quit = bytes({0x0B, 0x28, 6, 1, 1, 1, 0, 0x18});

// An action string sets the code's top bit, so examine (0x09) becomes 0x89, and a variable's value
// uses 0x81. Once a key goes past 16 bytes, every further unit is reported: 17 characters give one
// report and 19 give three. Lines are read in pieces: 195 blanks plus "abc quit\n" split into
// "...abc " and then "quit\n", each missing an action, and "z" adds the third report.
const std::vector<compile_case> compile_cases = {
    // Command lines.
    {"a plain binding", "x quit\n", bytes({0x78, 0, 0x18}), "", ""},
    {"an action string sets the top bit of the code", "g examine foo\n",
     bytes({0x67, 0, 0x89, 'f', 'o', 'o', 0}), "", ""},
    {"blanks at the end of an action string belong to it", "g examine foo   \n",
     bytes({0x67, 0, 0x89, 'f', 'o', 'o', ' ', ' ', ' ', 0}), "", ""},
    {"blanks inside an action string belong to it", "g examine a\t b\n",
     bytes({0x67, 0, 0x89, 'a', '\t', ' ', 'b', 0}), "", ""},
    {"escapes in an action string are decoded", "g examine \\e\\kx\n",
     bytes({0x67, 0, 0x89, 0x1B, 0x0B, 0x09, 6, 1, 1, 1, 0}), "", ""},
    {"blanks and tabs before the key and between fields", " \t x \t quit\n",
     bytes({0x78, 0, 0x18}), "", ""},
    {"escape key and bracket", "\\e[A back-line\n",
     bytes({0x1B, '[', 'A', 0, 0x02}), "", ""},
    {"special key sequence", "\\kU back-screen\n",
     bytes({0x0B, 5, 6, 1, 1, 1, 0, 0x03}), "", ""},
    {"^K is a control-K special key", "^K quit\n", ctrl_k_quit, "", ""},
    {"^k likewise", "^k quit\n", ctrl_k_quit, "", ""},
    {"octal 13 likewise", "\\13 quit\n", ctrl_k_quit, "", ""},
    {"a raw control-K byte likewise", "\x0b quit\n", ctrl_k_quit, "", ""},
    {"an escaped raw control-K byte likewise", "\\\x0b quit\n", ctrl_k_quit, "",
     ""},
    {"octal zero and ^@ give no byte: an empty key", "\\0^@ quit\n",
     bytes({0, 0x18}), "", ""},
    {"an escaped blank belongs to the key", "a\\ b quit\n",
     bytes({'a', ' ', 'b', 0, 0x18}), "", ""},
    {"^ and a blank is the NUL, dropped, and does not end the key",
     "a^ b quit\n", bytes({'a', 'b', 0, 0x18}), "", ""},
    {"a # ends the text unless a backslash stands before it", "a\\#b quit\n",
     bytes({'a', '#', 'b', 0, 0x18}), "", ""},
    {"a comment after the action", "x quit # leave\n", bytes({'x', 0, 0x18}),
     "", ""},
    {"two backslashes before #: the # still stays", "\\\\# quit\n",
     bytes({'\\', '#', 0, 0x18}), "", ""},
    {"CR LF, LF and no line end compile alike", "a quit\r\nb quit\nc quit",
     bytes({'a', 0, 0x18, 'b', 0, 0x18, 'c', 0, 0x18}), "", ""},
    {"a lone CR also ends the text", "a quit\rjunk\n", bytes({'a', 0, 0x18}),
     "", ""},
    {"bytes above 0x7F pass into the key", "\xe9 quit\n",
     bytes({0xE9, 0, 0x18}), "", ""},
    {"a key of exactly 16 bytes", "abcdefghijklmnop quit\n",
     "abcdefghijklmnop" + bytes({0, 0x18}), "", ""},
    {"two special keys and four characters are exactly 16 bytes",
     "\\kr\\klabcd quit\n",
     bytes({0x0B, 1, 6, 1, 1, 1, 0x0B, 2, 6, 1, 1, 1, 'a', 'b', 'c', 'd', 0,
            0x18}),
     "", ""},
    {"noaction and invalid are ordinary names", "a noaction\nb invalid\n",
     bytes({'a', 0, 101, 'b', 0, 102}), "", ""},
    {"both names of a shared code, and the last table row",
     "a firstcmd\nb first-cmd\nc toggle-flag\nd toggle-option\ne "
     "rotate-right\n",
     bytes({'a', 0, 10, 'b', 0, 10, 'c', 0, 47, 'd', 0, 47, 'e', 0, 80}), "",
     ""},

    // Sections and control lines.
    {"line-editing section uses its own table", "#line-edit\n^A home\nx end\n",
     "", bytes({0x01, 0, 0x09, 'x', 0, 0x0A}), ""},
    {"end means 16 among commands", "x end\n", bytes({'x', 0, 0x10}), "", ""},
    {"a stop marker goes to the current section", "#stop\n#env\n#stop\n",
     bytes({0, 0x67}), "", bytes({0, 0x67})},
    {"#story is a stop, #envy and #end select the environment",
     "#story\n#envy\nA=1\n#end\nB=2\n", bytes({0, 0x67}), "",
     bytes({'A', 0, 0x81, '1', 0, 'B', 0, 0x81, '2', 0})},
    {"#commander selects the command section",
     "#env\nA=1\n#commander\nx quit\n", bytes({'x', 0, 0x18}), "",
     bytes({'A', 0, 0x81, '1', 0})},
    {"#comment, #commen and an indented #command are comments",
     "#line-edit\n#comment\n#commen\n #command\nx home\n", "",
     bytes({'x', 0, 0x09}), ""},
    {"sections come out in fixed order, a reselected section continues",
     "#env\nA=1\n#line-edit\nx up\n#command\nq quit\n#env\nB=2\n",
     bytes({'q', 0, 0x18}), bytes({'x', 0, 0x0D}),
     bytes({'A', 0, 0x81, '1', 0, 'B', 0, 0x81, '2', 0})},
    {"comments and blank lines only", "# hello\n\n  \t\n   # indented\n", "",
     "", ""},
    {"a last line of blanks without a line end is blank", "x quit\n \t",
     bytes({'x', 0, 0x18}), "", ""},

    // Variable lines.
    {"a variable", "#env\nTZ=UTC\n", "", "",
     bytes({'T', 'Z', 0, 0x81, 'U', 'T', 'C', 0})},
    {"blanks around = are skipped, trailing blanks kept", "#env\nA = b \n", "",
     "", bytes({'A', 0, 0x81, 'b', ' ', 0})},
    {"an empty value", "#env\nA=\n", "", "", bytes({'A', 0, 0x81, 0})},
    {"the first unit of a name may be =", "#env\n==x\n", "", "",
     bytes({'=', 0, 0x81, 'x', 0})},
    {"escapes in names and values", "#env\nA\\ B=\\t\\101\n", "", "",
     bytes({'A', ' ', 'B', 0, 0x81, '\t', 'A', 0})},

    // Errors.
    {"a key alone has no action", "x\n", "", "", "",
     "line 1: missing action\n1 errors; no output produced\n"},
    {"a key and blanks have no action", "x   \n", "", "", "",
     "line 1: missing action\n1 errors; no output produced\n"},
    {"a # right after the key cuts the action", "a#b quit\n", "", "", "",
     "line 1: missing action\n1 errors; no output produced\n"},
    {"unknown, capitalised, abbreviated and hyphenated names",
     "a nosuch\nb Quit\nc forw\nd quit-\n", "", "", "",
     "line 1: unknown action\nline 2: unknown action\nline 3: unknown action\n"
     "line 4: unknown action\n4 errors; no output produced\n"},
    {"quit is no line-editing action, home no command",
     "x home\n#line-edit\ny quit\n", "", "", "",
     "line 1: unknown action\nline 3: unknown action\n2 errors; no output "
     "produced\n"},
    {"17 characters: one report", "abcdefghijklmnopq quit\n", "", "", "",
     "line 1: command too long\n1 errors; no output produced\n"},
    {"19 characters: three reports", "abcdefghijklmnopqrs quit\n", "", "", "",
     "line 1: command too long\nline 1: command too long\n"
     "line 1: command too long\n3 errors; no output produced\n"},
    {"a third special key goes over", "\\kr\\klabcd\\ku quit\n", "", "", "",
     "line 1: command too long\n1 errors; no output produced\n"},
    {"after the limit every unit is dropped, even one that would fit",
     "abcdefghijklmn\\kry quit\n", "", "", "",
     "line 1: command too long\nline 1: command too long\n"
     "2 errors; no output produced\n"},
    {"a variable without =", "#env\nA b\n", "", "", "",
     "line 2: missing =\n1 errors; no output produced\n"},
    {"=x is a name without =", "#env\n=x\n", "", "", "",
     "line 2: missing =\n1 errors; no output produced\n"},
    {"\\k with a letter outside the table", "\\kz quit\n", "", "", "",
     "line 1: unknown special key after \\k\n1 errors; no output produced\n"},
    {"\\k at the end of the text", "g examine \\k\n", "", "", "",
     "line 1: missing special key letter after \\k\n1 errors; no output "
     "produced\n"},
    {"\\k in a variable value is checked as well", "#env\nA=\\kQ\n", "", "", "",
     "line 2: unknown special key after \\k\n1 errors; no output produced\n"},
    {"long lines are read in pieces of 199 bytes, each a line of its own",
     std::string(195, ' ') + "abc quit\nz\n", "", "", "",
     "line 1: missing action\nline 2: missing action\nline 3: missing action\n"
     "3 errors; no output produced\n"},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_compile,
                         testing::ValuesIn(compile_cases),
                         blackbox::name_from_purpose);

// Fills the current section with n bytes using whole bindings "a quit"
// (3 bytes each) plus one key of the right length.
std::string source_of_size(std::size_t n) {
  // Trace for n = 500: the loop adds 27 bindings of 18 bytes (486) and leaves n = 14, and the
  // final key is 12 'k' bytes, which with its 0x00 and code makes 14.
  std::string src;
  // Each binding is a 16-byte key, the 0x00 that ends it and the one-byte code, 18 bytes in all.
  while (n >= 19) {
    src += "abcdefghijklmnop quit\n";  // 18 bytes
    n -= 18;
  }
  // The last key has n - 2 bytes, so that with its 0x00 and code it fills exactly the remaining n.
  src += std::string(n - 2, 'k') + " quit\n";
  return src;
}

TEST(vellbind_capacity, a_full_section_of_500_bytes_is_written) {
  blackbox::scratch_dir dir;
  auto key = dir / "key";
  auto r = blackbox::run({.program = "vellbind",
                          .args = {"-o", key.string(), "-"},
                          .input = source_of_size(500)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string file = blackbox::read_file(key);
  // The file is 500 bytes of command section plus the 17 bytes of framing that key_file adds
  // around the three sections.
  ASSERT_EQ(file.size(), 517u);
  // The three bytes after the first four hold the command section's header as key_file lays it out
  // for a 500-byte section.
  EXPECT_EQ(blackbox::hex(file.substr(4, 3)), "63 34 07");
  // The last ten bytes follow the 500th byte of the command section and are fixed framing, so they
  // show where that section ends.
  EXPECT_EQ(blackbox::hex(file.substr(file.size() - 10)),
            "65 00 00 76 00 00 78 45 6e 64");
}

TEST(vellbind_capacity, byte_501_ends_the_run_at_once) {
  blackbox::scratch_dir dir;
  auto key = dir / "key";
  blackbox::write_file(key, "old");
  // The overflowing line is followed by a faulty one that must not be read.
  std::string src = source_of_size(500) + "z quit\nbad\n";
  auto r = blackbox::run(
      {.program = "vellbind", .args = {"-o", key.string(), "-"}, .input = src});
  EXPECT_EQ(r.status, 1);
  // The count of newlines minus one is the "z quit" line, because "bad" follows it.
  int lines = static_cast<int>(std::count(src.begin(), src.end(), '\n')) - 1;
  // The only output is the overflow report: there is no summary line and no report for "bad", so
  // the run stopped without reading further.
  EXPECT_EQ(r.err, "line " + std::to_string(lines) + ": too many commands\n");
  // The existing key file keeps "old", so an overflow leaves the output untouched.
  EXPECT_EQ(blackbox::read_file(key), "old");
}

TEST(vellbind_capacity, each_section_has_its_own_500_bytes) {
  blackbox::scratch_dir dir;
  auto key = dir / "key";
  std::string src = source_of_size(500) + "#env\n";
  // "ABCDEF=ghi" compiles to 6 name bytes, 0x00, 0x81, 3 value bytes and 0x00: 12 bytes, and 41
  // lines make 492.
  for (int i = 0; i < 41; ++i) src += "ABCDEF=ghi\n";  // 12 bytes each
  auto r = blackbox::run(
      {.program = "vellbind", .args = {"-o", key.string(), "-"}, .input = src});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string file = blackbox::read_file(key);
  // 500 bytes of commands fill the command section, yet the environment still receives all 492 of
  // its bytes, so the limit applies to each section separately.
  ASSERT_EQ(file.size(), 17u + 500 + 492);
  // Skips the 4-byte file header, the command header and its 500 bytes, and the 3-byte header of
  // the empty line-editing section, landing on the environment's header.
  EXPECT_EQ(blackbox::hex(file.substr(4 + 3 + 500 + 3, 3)), "76 2c 07");
}

// A read of the source that a signal interrupts is retried, as the other
// programs retry theirs: from a file named, and from standard input, at
// the read that brings the source and at the one that finds its end.
TEST(vellbind_source, an_interrupted_read_is_retried) {
  if (!blackbox::have_tool(blackbox::strace_path)) GTEST_SKIP() << "no strace";
  if (blackbox::emulated())
    GTEST_SKIP() << "strace would interrupt qemu's own reads";
  blackbox::scratch_dir dir;
  const auto src = dir / "src";
  blackbox::write_file(src, "x quit\n");
  // The same source is tried first as a named file and then on standard input, with strace -P on
  // its path covering both.
  for (const bool from_stdin : {false, true}) {
    SCOPED_TRACE(from_stdin ? "standard input" : "a file named");
    blackbox::invocation how{.program = "vellbind",
                             .args = {"-o", (dir / "key").string(),
                                      from_stdin ? "-" : src.string()}};
    if (from_stdin) how.stdin_path = src.string();
    // Written out whole: g++ 12 at -O3 for s390x sees a false array bound
    // in a string built from a number here.
    for (const char* inject :
         {"inject=read:error=EINTR:when=1", "inject=read:error=EINTR:when=2"}) {
      SCOPED_TRACE(inject);
      const auto r = blackbox::run_traced(
          {"-P", src.string(), "-e", "trace=read", "-e", inject}, how);
      // An interrupted read must not show in the result: status 0, nothing on standard error, and
      // the same key file as an uninterrupted run.
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(blackbox::hex(blackbox::read_file(dir / "key")),
                blackbox::hex(key_file(bytes({0x78, 0x00, 0x18}))));
      // The key file is removed, so the next round's file can only come from that round's own run.
      std::remove((dir / "key").c_str());
    }
  }
}

}  // namespace
