// SPDX-License-Identifier: BSD-2-Clause
// Black-box tests of pofix and pomend: a table of inputs written as bytes
// with the exact output each program must give, then the read boundary,
// the title rewrite and the failure paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox.hpp"
#include "catalogue_filter.hpp"

namespace {

using blackbox::hex;

const std::string t1(pofilters::title_first);
const std::string t2(pofilters::title_second);

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

struct filter_case {
  const char* purpose;
  std::string input;
  std::string pofix;   // expected output of pofix
  std::string pomend;  // expected output of pomend
};

void expect_filters(const std::vector<filter_case>& cases) {
  for (const auto& c : cases) {
    for (auto [program, expected] :
         {std::pair{"pofix", &c.pofix}, std::pair{"pomend", &c.pomend}}) {
      SCOPED_TRACE(std::string(program) + ": " + c.purpose);
      auto r = blackbox::run({.program = program, .input = c.input});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, *expected)
          << "got      " << hex(r.out) << "\nexpected " << hex(*expected);
    }
  }
}

// Cases where both programs give the same output.
filter_case same(const char* purpose, std::string input, std::string out) {
  return {purpose, std::move(input), out, out};
}

TEST(pofilters, byte_rules) {
  expect_filters({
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
           blackbox::bytes(
               {0x83, 0x5C, 0x5C, 0x81, 0x5C, 0x5C, 0x95, 0x5C, 0x5C, '\n'})),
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
                            '\\', 0xFD, '\\', '\\', 0xFF, '\\', '\\', 0xDF, 'a',
                            '\\', '\n'})),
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
  });
}

TEST(pofilters, charset_case) {
  expect_filters({
      {"capitals match in pomend only", "CHARSET=EUC-JP\n", "CHARSET=EUC-JP\n",
       "charset=cp932\n"},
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
  });
}

TEST(pofilters, title_rewrite) {
  expect_filters({
      {"the title and the rest of its line become two lines",
       "# ja.po - Japanese message file for Foo 1.0\n#\nmsgid \"\"\n",
       "# " + t1 + t2 + "\n#\nmsgid \"\"\n",
       "# ja.po - Japanese message file for Foo 1.0\n#\nmsgid \"\"\n"},
      {"a carriage return before the newline is dropped with the rest",
       "# ja.po - Japanese message file for Foo\r\nnext\r\n",
       "# " + t1 + t2 + "\nnext\r\n",
       "# ja.po - Japanese message file for Foo\r\nnext\r\n"},
      {"the title alone on its line", "ja.po - Japanese message file\n",
       t1 + t2 + "\n", "ja.po - Japanese message file\n"},
      {"text before the title stays; a charset text after it goes",
       "xx ja.po - Japanese message file charset=euc-jp\ncharset=euc-jp\n",
       "xx " + t1 + t2 + "\ncharset=cp932\n",
       "xx ja.po - Japanese message file charset=cp932\ncharset=cp932\n"},
      {"every title line is rewritten; a second title on a line is dropped",
       "ja.po - Japanese message file ja.po - Japanese message file\n"
       "# ja.po - Japanese message file\n",
       t1 + t2 + "\n# " + t1 + t2 + "\n",
       "ja.po - Japanese message file ja.po - Japanese message file\n"
       "# ja.po - Japanese message file\n"},
      {"a title line without a newline at the end of input gets one",
       "a\n# ja.po - Japanese message file for Foo", "a\n# " + t1 + t2 + "\n",
       "a\n# ja.po - Japanese message file for Foo"},
      {"the title text exactly at the end of input",
       "# ja.po - Japanese message file", "# " + t1 + t2 + "\n",
       "# ja.po - Japanese message file"},
      {"a NUL byte in the rest of the title line is dropped with it",
       std::string("# ja.po - Japanese message file x\0y\nz\n", 38),
       "# " + t1 + t2 + "\nz\n",
       std::string("# ja.po - Japanese message file x\0y\nz\n", 38)},
      same("a second byte never starts the title",
           "\x82ja.po - Japanese message file\n",
           "\x82ja.po - Japanese message file\n"),
      same("the title in another case is not recognised",
           "JA.PO - Japanese message file\n",
           "JA.PO - Japanese message file\n"),
  });
}

TEST(pofilters, nul_is_an_ordinary_byte) {
  const std::string nul(1, '\0');
  expect_filters({
      same("nothing after a NUL is dropped",
           "a" + nul + "charset=euc-jp" + nul + "\nb\n",
           "a" + nul + "charset=cp932" + nul + "\nb\n"),
      same("a NUL may be the second byte of a double-byte character",
           "\x83" + nul + "\\" + "\x83\\\n", "\x83" + nul + "\\\x83\\\\\n"),
      same("a NUL at the very start and end", nul + "x" + nul, nul + "x" + nul),
      // 1010 NULs and the 14-byte pattern: the pattern ends at byte 1024.
      same("NUL bytes count toward the 1023-byte read",
           std::string(1010, '\0') + "charset=euc-jp\n",
           std::string(1010, '\0') + "charset=euc-jp\n"),
  });
}

// Lines of 1022, 1023 and 1024 bytes before the newline, each ending with a
// pattern: the read of at most 1023 bytes holds it whole in the first two.
TEST(pofilters, read_boundary_patterns) {
  std::vector<filter_case> cases;
  for (std::size_t length : {1022, 1023, 1024}) {
    std::string head = repeat('a', length - 14);
    std::string in = head + "charset=euc-jp\n";
    std::string out = length <= 1023 ? head + "charset=cp932\n" : in;
    cases.push_back(same("charset text ending a long line", in, out));

    std::string lead = repeat('a', length - 2);
    std::string pair = lead + "\x81\x5F\n";
    cases.push_back(same("backslash pair ending a long line", pair,
                         length <= 1023 ? lead + "\\\n" : pair));

    std::string thead = "# " + repeat('a', length - 31);
    std::string title = thead + std::string(pofilters::title_pattern) + "\n";
    cases.push_back({"title ending a long line", title,
                     length <= 1023 ? thead + t1 + t2 + "\n" : title, title});
  }
  // A pattern that starts at the second read of a line is recognised again.
  std::string second = repeat('b', 1023) + "charset=euc-jp\n";
  cases.push_back(same("charset text at the start of the second read", second,
                       repeat('b', 1023) + "charset=cp932\n"));
  std::string across = repeat('b', 1020) + "charset=euc-jp" + repeat('b', 9);
  cases.push_back(same("charset text across the boundary", across, across));
  // Each read holds 1023 bytes, so the third read starts at byte 2046.
  std::string third = repeat('b', 2046) + "CHARSET=EUC-JP" + "\n";
  cases.push_back({"charset text at the start of the third read", third, third,
                   repeat('b', 2046) + "charset=cp932\n"});
  expect_filters(cases);
}

TEST(pofilters, read_boundary_double_byte) {
  const std::string a1022 = repeat('a', 1022);
  expect_filters({
      same("a cut character keeps its 0x5C second byte doubled",
           a1022 + "\x83\\\n", a1022 + "\x83\\\\\n"),
      same("a cut 0x81 0x5F is an ordinary pair", a1022 + "\x81\x5F\n",
           a1022 + "\x81\x5F\n"),
      same("one byte earlier the pair is within the read",
           repeat('a', 1021) + "\x81\x5F\n", repeat('a', 1021) + "\\\n"),
      same("the second byte of a cut character starts no pattern",
           a1022 + "\x82" + "charset=euc-jp\n",
           a1022 + "\x82" + "charset=euc-jp\n"),
      same("a cut character whose second byte is the newline",
           a1022 + "\x83\ncharset=euc-jp\n", a1022 + "\x83\ncharset=cp932\n"),
      same("a lead byte cut by the end of input is written alone",
           a1022 + "\x83", a1022 + "\x83"),
      // The pairing moves the scan, not the reads: the third read still
      // starts at byte 2046, which cuts this charset text.
      same("reads stay 1023 bytes after a cut character",
           a1022 + "\x83\\" + repeat('c', 1009) + "charset=euc-jp\n",
           a1022 + "\x83\\\\" + repeat('c', 1009) + "charset=euc-jp\n"),
      same("double-byte text in a long line comes out as if read whole",
           repeat('\x83', 3001) + "\\\n", repeat('\x83', 3001) + "\\\\\n"),
  });
}

TEST(pofilters, long_title_line) {
  // The charset text lies within the line's third read (bytes 2046-3068).
  const std::string rest = " " + repeat('x', 3000);
  const std::string title = "# ja.po - Japanese message file" + rest;
  expect_filters({
      {"the rest of a title line is dropped across reads",
       title + "charset=euc-jp\ncharset=euc-jp\n",
       "# " + t1 + t2 + "\ncharset=cp932\n",
       title + "charset=cp932\ncharset=cp932\n"},
      {"a long last title line without newline gets one",
       title + "charset=euc-jp", "# " + t1 + t2 + "\n",
       title + "charset=cp932"},
  });
}

TEST(pofilters, arguments_are_ignored) {
  for (const char* program : {"pofix", "pomend"}) {
    auto r = blackbox::run({.program = program,
                            .args = {"--help", "-x", "no-such-file"},
                            .input = "charset=euc-jp\n"});
    EXPECT_EQ(r.status, 0) << program;
    EXPECT_EQ(r.err, "") << program;
    EXPECT_EQ(r.out, "charset=cp932\n") << program;
  }
}

TEST(pofilters, write_failure_is_reported) {
  for (const char* program : {"pofix", "pomend"}) {
    for (std::size_t size : {std::size_t{10}, std::size_t{1} << 20}) {
      auto r = blackbox::run({.program = program,
                              .input = repeat('x', size),
                              .stdout_path = "/dev/full"});
      EXPECT_EQ(r.status, 1) << program << " " << size;
      EXPECT_EQ(r.err, std::string(program) +
                           ": standard output: No space left on device\n")
          << size;
    }
  }
}

TEST(pofilters, read_failure_is_reported) {
  blackbox::scratch_dir dir;
  for (const char* program : {"pofix", "pomend"}) {
    auto r =
        blackbox::run({.program = program, .stdin_path = dir.path().string()});
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_EQ(r.out, "") << program;
    EXPECT_EQ(r.err,
              std::string(program) + ": standard input: Is a directory\n");
  }
}

TEST(pofilters, input_from_a_file) {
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
            "# " + t1 + t2 + "\n\"charset=cp932\"\n\x83\\\\\n");
}

}  // namespace
