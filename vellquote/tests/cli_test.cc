// SPDX-License-Identifier: BSD-2-Clause
// Runs the built vellquote on whole command lines and compares standard
// output byte for byte, standard error and the exit status. The same table
// holds the quoter's model (the fuzzing oracle) to the written results.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "blackbox.hpp"
#include "quoter_model.hpp"

namespace {

using namespace std::string_literals;

const std::string usage =
    "usage: vellquote [-ox] [-cx] [-pn] [-dn] [-a] file ...\n";
const std::string bad_letter = "Invalid option letter\n";
const std::string bad_long = "Invalid option after --\n";
const std::string no_open_number = "Missing number after -O\n";
const std::string no_close_number = "Missing number after -C\n";

blackbox::result run_quoter(const std::vector<std::string>& args,
                            const char* stdout_path = nullptr) {
  blackbox::invocation how;
  how.program = "vellquote";
  how.args = args;
  if (stdout_path != nullptr) how.stdout_path = stdout_path;
  return blackbox::run(how);
}

struct cli_case {
  const char* purpose;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

void PrintTo(const cli_case& c, std::ostream* os) { *os << c.purpose; }

// Quote bytes are spelled as escapes so that zero and 0xFF show in review;
// -a is used where only the opening or closing quote is under test.
const std::vector<cli_case> cli_cases = {
    // Nothing to write.
    {"no arguments write nothing, not even a newline", {}, "", "", 0},
    {"options alone write nothing", {"-a"}, "", "", 0},
    {"-- as the last argument writes nothing", {"-a", "--"}, "", "", 0},

    // The quoting rule.
    {"operands are joined by blanks and end in a newline",
     {"x", "y", "z"},
     "x y z\n",
     "",
     0},
    {"an operand with a blank is quoted", {"x", "y z"}, "x \"y z\"\n", "", 0},
    {"a tab does not make an operand quoted", {"a\tb"}, "a\tb\n", "", 0},
    {"an operand of blanks alone is quoted", {" "}, "\" \"\n", "", 0},
    {"-a quotes every operand", {"-a", "x", "y"}, "\"x\" \"y\"\n", "", 0},
    {"an empty operand still gets its separator",
     {"x", "", "y"},
     "x  y\n",
     "",
     0},
    {"an empty operand alone is a bare newline", {""}, "\n", "", 0},
    {"with -a an empty operand is the two quotes",
     {"-a", "x", ""},
     "\"x\" \"\"\n",
     "",
     0},
    {"a quote inside an operand is not escaped",
     {"a\"b", "say \"hi\""},
     "a\"b \"say \"hi\"\"\n",
     "",
     0},
    {"bytes above 0x7f pass unchanged",
     {"\xff\x80", "\xe9 x"},
     "\xff\x80 \"\xe9 x\"\n",
     "",
     0},

    // -o and -c: the byte right after the letter.
    {"-o( and -c) choose parentheses", {"-o(", "-c)", "a b"}, "(a b)\n", "", 0},
    {"-oab takes a and ignores b", {"-oab", "-a", "x"}, "ax\"\n", "", 0},
    {"-o alone is the zero byte, one byte long",
     {"-o", "-a", "x"},
     "\0x\"\n"s,
     "",
     0},
    {"-c alone is the zero byte, one byte long",
     {"-c", "-a", "x"},
     "\"x\0\n"s,
     "",
     0},
    {"-o never takes the next argument as its value",
     {"-o", "x", "y z"},
     "x \0y z\"\n"s,
     "",
     0},
    {"-o with a 0xFF byte writes it once",
     {"-o\xff", "-c\xff", "-a", "x"},
     "\xffx\xff\n",
     "",
     0},

    // -p and -d: a number read in the base its prefix picks.
    {"-p60 and -d62 choose angle brackets",
     {"-p60", "-d62", "a b"},
     "<a b>\n",
     "",
     0},
    {"-p0x3c is hexadecimal", {"-p0x3c", "-a", "x"}, "<x\"\n", "", 0},
    {"-p074 is octal", {"-p074", "-a", "x"}, "<x\"\n", "", 0},
    {"-p0X3c: upper-case X ends an octal zero",
     {"-p0X3c", "-a", "x"},
     "\0x\"\n"s,
     "",
     0},
    {"-p09: 9 is no octal digit", {"-p09", "-a", "x"}, "\0x\"\n"s, "", 0},
    {"-p-1 is the byte 0xFF", {"-p-1", "-a", "x"}, "\xffx\"\n", "", 0},
    {"-d-1 is the byte 0xFF", {"-d-1", "-a", "x"}, "\"x\xff\n", "", 0},
    {"-p300 keeps the low eight bits, a comma",
     {"-p300", "-a", "x"},
     ",x\"\n",
     "",
     0},
    {"-p-0x3c wraps to 0xC4", {"-p-0x3c", "-a", "x"}, "\xc4x\"\n", "", 0},
    {"-p past 2^32 wraps", {"-p4294967356", "-a", "x"}, "<x\"\n", "", 0},
    {"-p with a huge number wraps without trouble",
     {"-p123456789012345678901234567890", "-a", "x"},
     "\xd2x\"\n",
     "",
     0},
    {"-p60xyz ignores the rest", {"-p60xyz", "-a", "x"}, "<x\"\n", "", 0},
    {"-p with blanks before and after the number",
     {"-p \t60 ", "-a", "x"},
     "<x\"\n",
     "",
     0},
    {"-p- is accepted as zero", {"-p-", "-a", "x"}, "\0x\"\n"s, "", 0},
    {"-p+ is accepted as zero", {"-p+", "-a", "x"}, "\0x\"\n"s, "", 0},
    {"-p0 is accepted as zero", {"-p0", "-a", "x"}, "\0x\"\n"s, "", 0},
    {"-p0x is accepted as zero", {"-p0x", "-a", "x"}, "\0x\"\n"s, "", 0},
    {"-p with blanks alone is accepted as zero",
     {"-p ", "-a", "x"},
     "\0x\"\n"s,
     "",
     0},
    {"-p- 5: a blank after the sign ends the number",
     {"-p- 5", "-a", "x"},
     "\0x\"\n"s,
     "",
     0},
    {"-d0 closes with the zero byte", {"-d0", "-a", "x"}, "\"x\0\n"s, "", 0},

    // The last of -o and -p (or -c and -d) wins.
    {"-p after -o wins", {"-o[", "-p60", "-a", "x"}, "<x\"\n", "", 0},
    {"-o after -p wins", {"-p60", "-o[", "-a", "x"}, "[x\"\n", "", 0},
    {"-d after -c wins", {"-c]", "-d62", "-a", "x"}, "\"x>\n", "", 0},
    {"-c after -d wins", {"-d62", "-c]", "-a", "x"}, "\"x]\n", "", 0},

    // -a: the rest of the argument is ignored.
    {"-ax switches on -a and ignores x", {"-ax", "x"}, "\"x\"\n", "", 0},

    // Operands: after the first operand and after --.
    {"options after the first operand are operands",
     {"x", "-a"},
     "x -a\n",
     "",
     0},
    {"bad options after the first operand are operands",
     {"x", "-Z", "--", "--bad", "-"},
     "x -Z -- --bad -\n",
     "",
     0},
    {"-- makes the next argument an operand", {"--", "-a"}, "-a\n", "", 0},
    {"a second -- is an operand", {"--", "--", "x"}, "-- x\n", "", 0},
    {"-- after options", {"-a", "--", "-x y"}, "\"-x y\"\n", "", 0},

    // Usage and version end the run at once with status 0.
    {"-? shows the usage on standard error", {"-?", "x"}, "", usage, 0},
    {"-? ignores the rest of the argument", {"-?junk"}, "", usage, 0},
    {"--help shows the usage", {"--help", "-Z"}, "", usage, 0},
    {"--version writes 1.6 and ignores the rest",
     {"--version", "-Z", "x"},
     "1.6\n",
     "",
     0},
    {"options before --version still apply their errors",
     {"-Z", "--version"},
     "",
     bad_letter,
     1},
    {"usage comes before a later error", {"-?", "-Z"}, "", usage, 0},

    // Errors: bare message, status 1, nothing on standard output.
    {"-O5 is no option", {"-O5", "x"}, "", bad_letter, 1},
    {"-C5 is no option", {"-C5", "x"}, "", bad_letter, 1},
    {"-A is no option", {"-A", "x"}, "", bad_letter, 1},
    {"a minus sign alone is no option", {"-", "x"}, "", bad_letter, 1},
    {"an error after good options",
     {"-a", "-p60", "-x", "y"},
     "",
     bad_letter,
     1},
    {"--versions is not --version", {"--versions"}, "", bad_long, 1},
    {"--Version: letters are case-sensitive", {"--Version"}, "", bad_long, 1},
    {"--hel is not --help", {"--hel"}, "", bad_long, 1},
    {"--- is not --", {"---", "x"}, "", bad_long, 1},
    {"-p alone has no number", {"-p", "60", "x"}, "", no_open_number, 1},
    {"-px has no number", {"-px", "x"}, "", no_open_number, 1},
    {"-pa: a is no decimal digit", {"-pa", "x"}, "", no_open_number, 1},
    {"-d alone has no number", {"-d", "x"}, "", no_close_number, 1},
    {"-dz has no number", {"-dz", "x"}, "", no_close_number, 1},
    {"the first error ends the run", {"-p", "-d", "-Z"}, "", no_open_number, 1},
};

class vellquote_cli : public testing::TestWithParam<cli_case> {};

TEST_P(vellquote_cli, writes_exactly_this) {
  const cli_case& c = GetParam();
  auto r = run_quoter(c.args);
  EXPECT_EQ(blackbox::hex(r.out), blackbox::hex(c.out));
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(table, vellquote_cli, testing::ValuesIn(cli_cases),
                         blackbox::name_from_purpose);

// The fuzz target trusts the model; here it must give the written results.
class vellquote_model : public testing::TestWithParam<cli_case> {};

TEST_P(vellquote_model, expects_exactly_this) {
  const cli_case& c = GetParam();
  auto want = quoter_model::expected_run(c.args);
  EXPECT_EQ(blackbox::hex(want.out), blackbox::hex(c.out));
  EXPECT_EQ(want.err, c.err);
  EXPECT_EQ(want.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(table, vellquote_model, testing::ValuesIn(cli_cases),
                         blackbox::name_from_purpose);

// Many operands overflow the stream buffer, so the output is written in
// several pieces; every byte must still arrive, in order.
TEST(vellquote_output, a_long_line_arrives_whole) {
  blackbox::scratch_dir dir;
  std::vector<std::string> args{"-p60", "-d62"};
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    std::string operand = (i % 3 == 0 ? "file " : "file") + std::to_string(i);
    args.push_back(operand);
    bool quoted = i % 3 == 0;
    expected += (quoted ? "<" : "") + operand + (quoted ? ">" : "");
    expected += i + 1 < 3000 ? " " : "\n";
  }
  auto path = dir / "line";
  auto r = run_quoter(args, path.c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(blackbox::read_file(path), expected);
}

// A lost operand line must not pass as success.
const std::string full_device =
    "Cannot write to standard output: " + blackbox::error_text(ENOSPC) + "\n";

struct full_case {
  const char* purpose;
  std::vector<std::string> args;
  std::string err;
  int status;
};

void PrintTo(const full_case& c, std::ostream* os) { *os << c.purpose; }

const std::vector<full_case> full_cases = {
    {"a short line fails at the final flush", {"a", "b"}, full_device, 1},
    {"the version fails at its flush", {"--version"}, full_device, 1},
    {"nothing to write is no failure", {"-a"}, "", 0},
    {"usage goes to standard error and succeeds", {"-?"}, usage, 0},
    {"errors keep their own message", {"-Z", "x"}, bad_letter, 1},
};

class vellquote_full_output : public testing::TestWithParam<full_case> {};

TEST_P(vellquote_full_output, reports_exactly_this) {
  if (!blackbox::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const full_case& c = GetParam();
  auto r = run_quoter(c.args, "/dev/full");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(table, vellquote_full_output,
                         testing::ValuesIn(full_cases),
                         blackbox::name_from_purpose);

// A line too long for the buffer fails in the middle; the failure is still
// reported once, not once per operand.
TEST(vellquote_output, a_failure_mid_line_is_reported_once) {
  if (!blackbox::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::vector<std::string> args(5000, "operand");
  auto r = run_quoter(args, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, full_device);
}

}  // namespace
