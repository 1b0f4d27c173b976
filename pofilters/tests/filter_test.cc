// SPDX-License-Identifier: BSD-2-Clause
// Black-box tests of pofix and pomend: tables of inputs written as bytes
// with the exact output each program must give (byte rules, charset case,
// title rewrite, NUL bytes, read boundaries), then arguments, files and the
// failure paths (read errors have a file of their own), and standard input
// and output one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "blackbox.hpp"
#include "open_input_pipe.hpp"
#include "reference_model.hpp"

namespace {

using blackbox::hex;
using reference_model::reference_filter;

// The two lines pofix writes for a title line; the second has no newline of
// its own.
const std::string generated =
    "ja.sjis.po - Japanese message file for Oxe (version 6.x)\n"
    "# generated from ja.po, DO NOT EDIT";

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

struct filter_case {
  std::string purpose;
  std::string input;
  std::string pofix;   // expected output of pofix
  std::string pomend;  // expected output of pomend
};

// A case where both programs give the same output.
filter_case same(std::string purpose, std::string input, std::string out) {
  return {std::move(purpose), std::move(input), out, out};
}

// ctest lists a case by its purpose rather than by its bytes.
void PrintTo(const filter_case& c, std::ostream* os) { *os << c.purpose; }

// Each table is its own suite with this one check.
class filter_table : public testing::TestWithParam<filter_case> {
 protected:
  void check() {
    const filter_case& c = GetParam();
    for (auto [program, expected] :
         {std::pair{"pofix", &c.pofix}, std::pair{"pomend", &c.pomend}}) {
      SCOPED_TRACE(program);
      auto r = blackbox::run({.program = program, .input = c.input});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, *expected)
          << "got      " << hex(r.out) << "\nexpected " << hex(*expected);
    }
  }
};

class pofilters_byte_rules : public filter_table {};
TEST_P(pofilters_byte_rules, filters) { check(); }
INSTANTIATE_TEST_SUITE_P(
    table, pofilters_byte_rules,
    testing::ValuesIn(std::vector<filter_case>{
        same("empty input gives empty output", "", ""),
        same("ASCII with backslashes and no pattern passes unchanged",
             "msgid \"a\\\\b\\n\\\"c\\\"\"\nmsgstr \"\"\n",
             "msgid \"a\\\\b\\n\\\"c\\\"\"\nmsgstr \"\"\n"),
        same("the charset text is rewritten wherever it occurs, twice too",
             "\"Content-Type: text/plain; charset=euc-jp\\n\"\n"
             "charset=euc-jp charset=euc-jp\nxcharset=euc-jpx\n",
             "\"Content-Type: text/plain; charset=cp932\\n\"\n"
             "charset=cp932 charset=cp932\nxcharset=cp932x\n"),
        same("a failed match moves on by one byte only", "ccharset=euc-jp\n",
             "ccharset=cp932\n"),
        same("an incomplete charset text at the end of input is kept",
             "charset=euc-j", "charset=euc-j"),
        same("0x81 0x5F becomes a single backslash",
             blackbox::bytes({'"', 0x81, 0x5F, 'n', '"', '\n'}), "\"\\n\"\n"),
        same("a 0x5C second byte is doubled",
             blackbox::bytes({0x83, 0x5C, 0x81, 0x5C, 0x95, 0x5C, '\n'}),
             blackbox::bytes({0x83, 0x5C, 0x5C, 0x81, 0x5C, 0x5C, 0x95, 0x5C,
                              0x5C, '\n'})),
        same("other double-byte characters pass unchanged",
             blackbox::bytes({0x82, 0xA0, 0x88, 0x9F, 0xE0, 0x40, '\n'}),
             blackbox::bytes({0x82, 0xA0, 0x88, 0x9F, 0xE0, 0x40, '\n'})),
        same("0x81 as a second byte does not start the backslash pair",
             blackbox::bytes({0x88, 0x81, 0x5F, 0x81, 0x81, 0x5F}),
             blackbox::bytes({0x88, 0x81, 0x5F, 0x81, 0x81, 0x5F})),
        same("every byte from 0x80 up leads a pair, katakana included",
             blackbox::bytes({0xB1, '\\', 0x80, '\\', 0xA0, '\\', 0xFD, '\\',
                              0xFF, '\\', 0xDF, 'a', '\\', '\n'}),
             blackbox::bytes({0xB1, '\\', '\\', 0x80, '\\', '\\', 0xA0, '\\',
                              '\\', 0xFD, '\\', '\\', 0xFF, '\\', '\\', 0xDF,
                              'a', '\\', '\n'})),
        same("a lead byte before a newline takes it; the next line is scanned",
             blackbox::bytes({'a', 0x83, '\n'}) + "charset=euc-jp\n",
             blackbox::bytes({'a', 0x83, '\n'}) + "charset=cp932\n"),
        same("a second byte never starts the charset text",
             blackbox::bytes({0x82}) + "charset=euc-jp\n",
             blackbox::bytes({0x82}) + "charset=euc-jp\n"),
        same("a lead byte at the very end of input is written alone",
             blackbox::bytes({'a', 0x83}), blackbox::bytes({'a', 0x83})),
        same("a lone 0x81 at the end of input is no backslash pair",
             blackbox::bytes({0x81}), blackbox::bytes({0x81})),
        // The filter looks at 64 bytes at a time: a double-byte character
        // whose 0x5C second byte ends a block, or begins the next one.
        same("a pair that ends a block of 64 bytes",
             repeat('\x83', 63) + "\\\\\n", repeat('\x83', 63) + "\\\\\\\n"),
        same("a pair that spans two blocks of 64 bytes",
             "a" + repeat('\x83', 63) + "\\\n",
             "a" + repeat('\x83', 63) + "\\\\\n"),
        same("the charset text across two blocks of 64 bytes",
             repeat('a', 60) + "charset=euc-jp\n",
             repeat('a', 60) + "charset=cp932\n"),
    }),
    blackbox::name_from_purpose);

class pofilters_charset_case : public filter_table {};
TEST_P(pofilters_charset_case, filters) { check(); }
INSTANTIATE_TEST_SUITE_P(
    table, pofilters_charset_case,
    testing::ValuesIn(std::vector<filter_case>{
        {"capitals match in pomend only", "CHARSET=EUC-JP\n",
         "CHARSET=EUC-JP\n", "charset=cp932\n"},
        {"any mixture of cases matches in pomend only", "Charset=Euc-jP;\n",
         "Charset=Euc-jP;\n", "charset=cp932;\n"},
        same("a blank in place of the equals sign does not match",
             "charset euc-jp CHARSET EUC-JP\n",
             "charset euc-jp CHARSET EUC-JP\n"),
        same("an underscore in place of the hyphen does not match",
             "charset=euc_jp CHARSET=EUC_JP\n",
             "charset=euc_jp CHARSET=EUC_JP\n"),
        same("case folding is ASCII only: 0xC3 is no C", "\xC3harset=euc-jp\n",
             "\xC3harset=euc-jp\n"),
        same("case folding is ASCII only: 0xE8 is no h",
             "c\xE8"
             "arset=euc-jp\n",
             "c\xE8"
             "arset=euc-jp\n"),
        same("case folding is for letters only: 0x1D is no equals sign, a "
             "carriage return no hyphen",
             "charset\035euc-jp\ncharset=euc\rjp\n",
             "charset\035euc-jp\ncharset=euc\rjp\n"),
    }),
    blackbox::name_from_purpose);

class pofilters_title_rewrite : public filter_table {};
TEST_P(pofilters_title_rewrite, filters) { check(); }
INSTANTIATE_TEST_SUITE_P(
    table, pofilters_title_rewrite,
    testing::ValuesIn(std::vector<filter_case>{
        {"the title and the rest of its line become two lines",
         "# ja.po - Japanese message file for Foo 1.0\n#\nmsgid \"\"\n",
         "# " + generated + "\n#\nmsgid \"\"\n",
         "# ja.po - Japanese message file for Foo 1.0\n#\nmsgid \"\"\n"},
        {"a carriage return before the newline is dropped with the rest",
         "# ja.po - Japanese message file for Foo\r\nnext\r\n",
         "# " + generated + "\nnext\r\n",
         "# ja.po - Japanese message file for Foo\r\nnext\r\n"},
        {"the title alone on its line", "ja.po - Japanese message file\n",
         generated + "\n", "ja.po - Japanese message file\n"},
        {"text before the title stays; a charset text after it goes",
         "xx ja.po - Japanese message file charset=euc-jp\ncharset=euc-jp\n",
         "xx " + generated + "\ncharset=cp932\n",
         "xx ja.po - Japanese message file charset=cp932\ncharset=cp932\n"},
        {"every title line is rewritten; a second title on a line is dropped",
         "ja.po - Japanese message file ja.po - Japanese message file\n"
         "# ja.po - Japanese message file\n",
         generated + "\n# " + generated + "\n",
         "ja.po - Japanese message file ja.po - Japanese message file\n"
         "# ja.po - Japanese message file\n"},
        {"a title line without a newline at the end of input gets one",
         "a\n# ja.po - Japanese message file for Foo",
         "a\n# " + generated + "\n",
         "a\n# ja.po - Japanese message file for Foo"},
        {"the title text exactly at the end of input",
         "# ja.po - Japanese message file", "# " + generated + "\n",
         "# ja.po - Japanese message file"},
        {"a NUL byte in the rest of the title line is dropped with it",
         std::string("# ja.po - Japanese message file x\0y\nz\n", 38),
         "# " + generated + "\nz\n",
         std::string("# ja.po - Japanese message file x\0y\nz\n", 38)},
        {"double-byte text after the title line is paired afresh",
         "# ja.po - Japanese message file \x83\n\x83\\\n",
         "# " + generated + "\n\x83\\\\\n",
         "# ja.po - Japanese message file \x83\n\x83\\\\\n"},
        same("a second byte never starts the title",
             "\x82ja.po - Japanese message file\n",
             "\x82ja.po - Japanese message file\n"),
        same("the title in another case is not recognised",
             "JA.PO - Japanese message file\n",
             "JA.PO - Japanese message file\n"),
        same("a near miss of the title is not recognised",
             "ja.po - Japanese message fil\n",
             "ja.po - Japanese message fil\n"),
    }),
    blackbox::name_from_purpose);

const std::string nul(1, '\0');

class pofilters_nul_bytes : public filter_table {};
TEST_P(pofilters_nul_bytes, filters) { check(); }
INSTANTIATE_TEST_SUITE_P(
    table, pofilters_nul_bytes,
    testing::ValuesIn(std::vector<filter_case>{
        same("nothing after a NUL is dropped",
             "a" + nul + "charset=euc-jp" + nul + "\nb\n",
             "a" + nul + "charset=cp932" + nul + "\nb\n"),
        same("a NUL may be the second byte of a double-byte character",
             "\x83" + nul + "\\" + "\x83\\\n", "\x83" + nul + "\\\x83\\\\\n"),
        same("a NUL at the very start and end", nul + "x" + nul,
             nul + "x" + nul),
        // 1010 NULs and the 14-byte pattern: the pattern ends at byte 1024.
        same("NUL bytes count toward the 1023-byte read",
             repeat('\0', 1010) + "charset=euc-jp\n",
             repeat('\0', 1010) + "charset=euc-jp\n"),
    }),
    blackbox::name_from_purpose);

// Lines of 1022, 1023 and 1024 bytes before the newline, each ending with a
// pattern: the read of at most 1023 bytes holds it whole in the first two.
std::vector<filter_case> read_boundary_cases() {
  std::vector<filter_case> cases;
  for (std::size_t length : {1022, 1023, 1024}) {
    const bool whole = length <= 1023;
    const std::string of = " in a line of " + std::to_string(length);

    const std::string head = repeat('a', length - 14);
    const std::string in = head + "charset=euc-jp\n";
    cases.push_back(same("charset text ending" + of, in,
                         whole ? head + "charset=cp932\n" : in));

    const std::string lead = repeat('a', length - 2);
    const std::string pair = lead + "\x81\x5F\n";
    cases.push_back(
        same("backslash pair ending" + of, pair, whole ? lead + "\\\n" : pair));

    const std::string thead = "# " + repeat('a', length - 31);
    const std::string title = thead + "ja.po - Japanese message file\n";
    cases.push_back({"title ending" + of, title,
                     whole ? thead + generated + "\n" : title, title});
  }
  // A pattern that starts at the second read of a line is recognised again.
  const std::string b1023 = repeat('b', 1023);
  cases.push_back(same("charset text at the start of the second read",
                       b1023 + "charset=euc-jp\n", b1023 + "charset=cp932\n"));
  const std::string across =
      repeat('b', 1020) + "charset=euc-jp" + repeat('b', 9);
  cases.push_back(same("charset text across the boundary", across, across));
  // Each read holds 1023 bytes, so the third read starts at byte 2046.
  const std::string b2046 = repeat('b', 2046);
  cases.push_back({"charset text at the start of the third read",
                   b2046 + "CHARSET=EUC-JP\n", b2046 + "CHARSET=EUC-JP\n",
                   b2046 + "charset=cp932\n"});

  const std::string a1022 = repeat('a', 1022);
  cases.push_back(same("a cut character keeps its 0x5C second byte doubled",
                       a1022 + "\x83\\\n", a1022 + "\x83\\\\\n"));
  cases.push_back(same("a cut 0x81 0x5F is an ordinary pair",
                       a1022 + "\x81\x5F\n", a1022 + "\x81\x5F\n"));
  cases.push_back(same("one byte earlier the pair is within the read",
                       repeat('a', 1021) + "\x81\x5F\n",
                       repeat('a', 1021) + "\\\n"));
  cases.push_back(same("the second byte of a cut character starts no pattern",
                       a1022 + "\x82" + "charset=euc-jp\n",
                       a1022 + "\x82" + "charset=euc-jp\n"));
  cases.push_back(same("a cut character whose second byte is the newline",
                       a1022 + "\x83\ncharset=euc-jp\n",
                       a1022 + "\x83\ncharset=cp932\n"));
  cases.push_back(same("a lead byte cut by the end of input is written alone",
                       a1022 + "\x83", a1022 + "\x83"));
  // The pairing moves the scan, not the reads: the third read still starts
  // at byte 2046, which cuts this charset text.
  cases.push_back(
      same("reads stay 1023 bytes after a cut character",
           a1022 + "\x83\\" + repeat('c', 1009) + "charset=euc-jp\n",
           a1022 + "\x83\\\\" + repeat('c', 1009) + "charset=euc-jp\n"));
  // 9199 bytes into the second line the charset text spans the line's
  // reads 9 and 10; counted from the first line's start it would not.
  cases.push_back(
      same("reads count from the start of a line after a rewritten one",
           "charset=euc-jp\n" + repeat('b', 9199) + "charset=euc-jp\n",
           "charset=cp932\n" + repeat('b', 9199) + "charset=euc-jp\n"));
  cases.push_back(
      same("double-byte text in a long line comes out as if read whole",
           repeat('\x83', 3001) + "\\\n", repeat('\x83', 3001) + "\\\\\n"));
  return cases;
}

class pofilters_read_boundary : public filter_table {};
TEST_P(pofilters_read_boundary, filters) { check(); }
INSTANTIATE_TEST_SUITE_P(table, pofilters_read_boundary,
                         testing::ValuesIn(read_boundary_cases()),
                         blackbox::name_from_purpose);

// A title line of more than 3000 bytes, whose charset text lies within the
// line's third read (bytes 2046 to 3068).
std::vector<filter_case> long_title_cases() {
  std::string title = "# ja.po - Japanese message file ";
  title.append(3000, 'x');
  return {
      {"the rest of a title line is dropped across reads",
       title + "charset=euc-jp\ncharset=euc-jp\n",
       "# " + generated + "\ncharset=cp932\n",
       title + "charset=cp932\ncharset=cp932\n"},
      {"a long last title line without newline gets one",
       title + "charset=euc-jp", "# " + generated + "\n",
       title + "charset=cp932"},
      // Far beyond the filter's buffer of 64 KiB.
      {"a title line longer than the filter's buffer",
       title + repeat('y', 200000) + "\n\x83\\\n",
       "# " + generated + "\n\x83\\\\\n",
       title + repeat('y', 200000) + "\n\x83\\\\\n"},
  };
}

class pofilters_long_title_line : public filter_table {};
TEST_P(pofilters_long_title_line, filters) { check(); }
INSTANTIATE_TEST_SUITE_P(table, pofilters_long_title_line,
                         testing::ValuesIn(long_title_cases()),
                         blackbox::name_from_purpose);

const std::string waiting_input = "charset=euc-jp\n";

// The catalogue comes on standard input only: an operand, an unknown
// option, "--" or a second argument is refused before anything is read,
// rather than ignored with the wrong input converted.
TEST(pofilters_cli, arguments_other_than_help_or_version_are_refused) {
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "ja.po", waiting_input);
  const std::vector<std::vector<std::string>> refused = {
      {"ja.po"},
      {"ja.po", "ja.sjis.po"},
      {"-x"},
      {"--"},
      {"-"},
      {""},
      {"--helpx"},
      {"--version=1"},
      {"-h"},
      {"--help", "ja.po"},
      {"ja.po", "--help"},
      {"--help", "--version"},
      {"--", "ja.po"},
  };
  for (const char* program : {"pofix", "pomend"}) {
    for (const auto& args : refused) {
      std::string shown;
      for (const auto& a : args) shown += " '" + a + "'";
      SCOPED_TRACE(program + shown);
      blackbox::open_input_pipe in(waiting_input);
      ASSERT_GE(in.write_end, 0);
      auto r = blackbox::run({.program = program,
                              .args = args,
                              .stdin_fd = in.read_end,
                              .cwd = dir.path()});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                std::string("usage: ") + program + " < input > output\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(in.rest(), waiting_input);  // not a byte read
      EXPECT_EQ(blackbox::read_file(dir / "ja.po"), waiting_input);
      EXPECT_FALSE(blackbox::file_exists(dir / "ja.sjis.po"));
    }
  }
}

// They answer at once, with standard input an open pipe that never ends.
TEST(pofilters_cli, help_and_version_do_not_read_the_input) {
  for (const char* program : {"pofix", "pomend"}) {
    SCOPED_TRACE(program);
    blackbox::open_input_pipe in(waiting_input);
    ASSERT_GE(in.write_end, 0);
    auto help = blackbox::run(
        {.program = program, .args = {"--help"}, .stdin_fd = in.read_end});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind(
                  std::string("usage: ") + program + " < input > output\n", 0),
              0u)
        << help.out;
    EXPECT_NE(help.out.find("refused"), std::string::npos) << help.out;

    auto version = blackbox::run(
        {.program = program, .args = {"--version"}, .stdin_fd = in.read_end});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    // The project's version, written out: a new release changes it here.
    EXPECT_EQ(version.out, std::string(program) + " (vell-tools) 1.0.0\n");
    EXPECT_EQ(in.rest(), waiting_input);
  }
}

// The usage text and the version are output too: losing them is a failure.
TEST(pofilters_cli, help_and_version_report_a_failed_write) {
  for (const char* program : {"pofix", "pomend"}) {
    for (const char* option : {"--help", "--version"}) {
      auto r = blackbox::run(
          {.program = program, .args = {option}, .stdout_path = "/dev/full"});
      EXPECT_EQ(r.status, 1) << program << " " << option;
      EXPECT_EQ(r.err, std::string(program) + ": standard output: " +
                           blackbox::error_text(ENOSPC) + "\n")
          << option;
    }
  }
}

// Catalogue lines that make `size` bytes of pofix's output from less input
// than the filter takes in one block (64 KiB): double-byte characters with
// a 0x5C second byte, which come out half as long again.
std::string before_title(std::size_t size) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += "\x83\\";
  line += "\n";
  const std::size_t line_out =
      reference_filter(line, reference_model::program::pofix).size();
  std::string in;
  std::size_t out = 0;
  for (; out + line_out < size; out += line_out) in += line;
  return in + repeat('x', size - out - 1) + "\n";
}

TEST(pofilters_cli, write_failure_is_reported) {
  const std::string title = "# ja.po - Japanese message file x\nmsgid\n";
  const std::vector<std::pair<const char*, std::string>> inputs = {
      {"a short catalogue", repeat('x', 10)},
      {"one larger than the output buffer", repeat('x', std::size_t{1} << 20)},
      // The output buffer holds 64 KiB: the generated lines are what meets
      // it when it is full.
      {"pofix's first generated line meets the full buffer",
       before_title(65536 - 30) + title},
      {"pofix's second generated line meets the full buffer",
       before_title(65536 - 70) + title},
  };
  for (const char* program : {"pofix", "pomend"}) {
    for (const auto& [purpose, input] : inputs) {
      SCOPED_TRACE(std::string(program) + ": " + purpose);
      auto r = blackbox::run(
          {.program = program, .input = input, .stdout_path = "/dev/full"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string(program) + ": standard output: " +
                           blackbox::error_text(ENOSPC) + "\n");
    }
  }
}

TEST(pofilters_cli, input_from_a_file) {
  blackbox::scratch_dir dir;
  const std::string in =
      "# ja.po - Japanese message file\n\"charset=euc-jp\"\n\x83\\\n";
  blackbox::write_file(dir / "ja.po", in);
  auto r = blackbox::run({.program = "pofix",
                          .stdin_path = (dir / "ja.po").string(),
                          .stdout_path = (dir / "out.po").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(blackbox::read_file(dir / "out.po"),
            "# " + generated + "\n\"charset=cp932\"\n\x83\\\\\n");
}

}  // namespace
