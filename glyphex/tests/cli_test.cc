// SPDX-License-Identifier: BSD-2-Clause
// glyphex run as a user runs it: packet streams on standard input or in a
// file operand, compared byte for byte with the expected text, messages and
// exit status. "@" in arguments and messages stands for the scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "blackbox.hpp"
#include "expand.hpp"
#include "pfb.hpp"
#include "reference_model.hpp"

namespace {

using blackbox::bytes;
using namespace glyphex_test;

// Runs the built glyphex as a separate process and checks its standard output, standard error and
// exit status byte for byte against each case. The parameterised tables feed packet streams on
// standard input to pin down how packets decode, how text and binary data are rendered and which
// message each kind of malformed input gets. A prefix test cuts one small stream at every length,
// so that end of input is met in each decoder state. Further tables run the command line against
// files in a scratch directory, and I/O failures come from /dev/full, a directory used as input,
// or strace injecting a failing system call.
const std::string usage = "usage: glyphex [-v] [pfb_file]\n";
const std::string version = "glyphex kernix version 1.16\n";
// The six malformed-input messages, each as run writes it with status 2: the invocation name, here
// "glyphex", then a colon and packet_message's text.
const std::string bad_marker = "glyphex: first byte of packet not 0x80\n";
const std::string bad_type = "glyphex: bad packet type\n";
const std::string eof_header = "glyphex: end of file in packet header\n";
const std::string negative = "glyphex: negative packet length\n";
const std::string eof_text = "glyphex: end of file in text packet\n";
const std::string eof_binary = "glyphex: end of file in binary packet\n";

// The input goes to standard input with no arguments; out, status and err must all match exactly.
struct stream_case {
  const char* purpose;
  std::string input;
  std::string out;
  int status;
  std::string err;
};

// Lets gtest print a failing case by its purpose rather than by the bytes of its strings.
void PrintTo(const stream_case& c, std::ostream* os) { *os << c.purpose; }

class glyphex_stream : public testing::TestWithParam<stream_case> {};

TEST_P(glyphex_stream, converts) {
  const stream_case& c = GetParam();
  // No arguments are given, so the packets are read from standard input.
  auto r = blackbox::run(
      {.program = "glyphex", .argv0 = "glyphex", .input = c.input});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

// The expected line for run_of(0, 32): 64 digits and its line feed, used wherever a packet fills a
// first whole line.
const std::string line32 = digits_of(0, 32) + "\n";

// Lengths are four bytes with the low byte first, read as signed: 00 00 00 01 is 0x01000000,
// 16777216, so only "aabb" is written and the binary packet ends early; ff ff ff 7f is 2147483647,
// the largest accepted; 00 00 00 80 and ff ff ff ff have the sign bit set. A marker with nothing
// after it counts as a bad type, not as end of file in the header.
const std::vector<stream_case> state_cases = {
    {"empty input has no marker", "", "", 2, bad_marker},
    {"the end packet alone", end_packet, "", 0, ""},
    {"nothing after the end packet is looked at",
     end_packet + bytes({0x00, 0x80, 0x07}) + text("x"), "", 0, ""},
    {"a first byte that is not the marker", bytes({0x00, 0x03}), "", 2,
     bad_marker},
    {"0x7f is not the marker either", bytes({0x7f, 0x03}), "", 2, bad_marker},
    {"the marker and then end of input", bytes({0x80}), "", 2, bad_type},
    {"type 0", bytes({0x80, 0x00}), "", 2, bad_type},
    {"type 4", bytes({0x80, 0x04}), "", 2, bad_type},
    {"type 0x81", bytes({0x80, 0x81}), "", 2, bad_type},
    {"no length after a text type", bytes({0x80, 0x01}), "", 2, eof_header},
    {"three of four length bytes", bytes({0x80, 0x02, 0x01, 0x00, 0x00}), "", 2,
     eof_header},
    {"a length with the top bit set",
     bytes({0x80, 0x01, 0x00, 0x00, 0x00, 0x80}), "", 2, negative},
    {"the length -1", bytes({0x80, 0x02, 0xff, 0xff, 0xff, 0xff, 0x00}), "", 2,
     negative},
    {"a negative length in a binary packet, with no data after it",
     bytes({0x80, 0x02, 0x00, 0x00, 0x00, 0x80}), "", 2, negative},
    {"a complete packet and then end of input: packet written in full",
     text("abc"), "abc\n", 2, bad_marker},
    {"a complete packet and then a stray byte", binary("\x01") + "x", "01\n", 2,
     bad_marker},
    {"a text packet cut short", header(1, 5) + "ab", "ab", 2, eof_text},
    {"a binary packet cut short after 32 bytes: no line break yet",
     header(2, 40) + run_of(0, 32), digits_of(0, 32), 2, eof_binary},
    {"a binary packet cut short with no data", header(2, 1), "", 2, eof_binary},
    {"a length of 1 is the low byte", header(2, 1) + "\x5a" + end_packet,
     "5a\n", 0, ""},
    {"00 00 00 01 is 2^24, not 1", bytes({0x80, 0x02, 0, 0, 0, 1, 0xaa, 0xbb}),
     "aabb", 2, eof_binary},
    {"00 01 00 00 is 256",
     bytes({0x80, 0x01, 0, 1, 0, 0}) + std::string(255, 'z') + "\r" +
         end_packet,
     std::string(255, 'z') + "\n", 0, ""},
    {"ff ff ff 7f is the largest length and accepted",
     bytes({0x80, 0x02, 0xff, 0xff, 0xff, 0x7f, 0x10}), "10", 2, eof_binary},
};

// Text data passes unchanged except that each CR becomes LF, and one LF is added unless the
// converted data already ends in one: "a\r\nb" gives "a\n\nb\n", and an empty packet gives a lone
// "\n".
const std::vector<stream_case> text_cases = {
    {"an empty text packet is one empty line", text("") + end_packet, "\n", 0,
     ""},
    {"a line feed is added after text without one", text("abc") + end_packet,
     "abc\n", 0, ""},
    {"text ending in LF gets no second one", text("abc\n") + end_packet,
     "abc\n", 0, ""},
    {"a final CR becomes the closing LF", text("abc\r") + end_packet, "abc\n",
     0, ""},
    {"CR LF becomes two LFs", text("a\r\nb") + end_packet, "a\n\nb\n", 0, ""},
    {"two CRs are two line ends", text("\r\r") + end_packet, "\n\n", 0, ""},
    {"a lone LF packet stays one LF", text("\n") + end_packet, "\n", 0, ""},
    {"NUL, tab and high bytes pass unchanged",
     text(bytes({0x00, 0x09, 0x80, 0x8d, 0xff, 0x0b, 0x0c})) + end_packet,
     bytes({0x00, 0x09, 0x80, 0x8d, 0xff, 0x0b, 0x0c, 0x0a}), 0, ""},
    {"a NUL last byte still gets its LF", text(bytes({'a', 0x00})) + end_packet,
     bytes({'a', 0x00, 0x0a}), 0, ""},
};

// Binary data is 32 bytes to a line, and a line break follows every full line and the final part
// line, or stands alone for an empty packet. With run_of(0, 33) the 33rd byte is 0x20, hence
// "20\n"; run_of(0xf0, 33) wraps past 0xff, so its 33rd byte is 0x10.
const std::vector<stream_case> binary_cases = {
    {"an empty binary packet is one empty line", binary("") + end_packet, "\n",
     0, ""},
    {"one byte", binary(bytes({0x00})) + end_packet, "00\n", 0, ""},
    {"digits are lower case", binary(bytes({0x00, 0xab, 0xff})) + end_packet,
     "00abff\n", 0, ""},
    {"31 bytes: one short line", binary(run_of(0, 31)) + end_packet,
     digits_of(0, 31) + "\n", 0, ""},
    {"32 bytes: one full line, no empty line after it",
     binary(run_of(0, 32)) + end_packet, line32, 0, ""},
    {"33 bytes: the break comes before the 33rd byte",
     binary(run_of(0, 33)) + end_packet, line32 + "20\n", 0, ""},
    {"64 bytes: two full lines", binary(run_of(0, 64)) + end_packet,
     line32 + digits_of(32, 32) + "\n", 0, ""},
    {"65 bytes: two full lines and one byte",
     binary(run_of(0, 65)) + end_packet, line32 + digits_of(32, 32) + "\n40\n",
     0, ""},
    {"all byte values", binary(run_of(0, 256)) + end_packet,
     [] {
       // Eight full lines for the 256 byte values, starting at 0, 32, … 224.
       std::string s;
       for (int i = 0; i < 256; i += 32) s += digits_of(i, 32) + "\n";
       return s;
     }(),
     0, ""},
    {"the line count starts afresh in every packet",
     binary(run_of(0, 20)) + binary(run_of(20, 20)) + end_packet,
     digits_of(0, 20) + "\n" + digits_of(20, 20) + "\n", 0, ""},
    {"packets of every kind in sequence",
     text("%!FontType1\r") + binary(run_of(0xf0, 33)) + text("") + binary("") +
         text("cleartomark") + end_packet,
     "%!FontType1\n" + digits_of(0xf0, 32) + "\n10\n\n\ncleartomark\n", 0, ""},
};

// The three tables share the one converts body; name_from_purpose turns each purpose into the
// test's name.
INSTANTIATE_TEST_SUITE_P(states, glyphex_stream, testing::ValuesIn(state_cases),
                         blackbox::name_from_purpose);
INSTANTIATE_TEST_SUITE_P(text, glyphex_stream, testing::ValuesIn(text_cases),
                         blackbox::name_from_purpose);
INSTANTIATE_TEST_SUITE_P(binary, glyphex_stream,
                         testing::ValuesIn(binary_cases),
                         blackbox::name_from_purpose);

// Every prefix of a small font-like stream, so that end of input is met in
// each state: (prefix length, output so far, message).
TEST(glyphex_truncation, every_prefix_of_a_small_stream) {
  const std::string stream =
      text("ab\r") + binary(bytes({1, 2, 3})) + end_packet;
  // text("ab\r") is a 6-byte header and 3 bytes, binary of 3 bytes is 6 and 3 more, and the end
  // packet is 2: 9 + 9 + 2 = 20.
  ASSERT_EQ(stream.size(), 20u);
  struct cut {
    std::size_t from, to;  // prefix lengths, inclusive
    std::string out, err;
  };
  // Prefix 0 has no marker; 1 has a marker alone; 2 to 5 stop in the type or length bytes; 6 to 8
  // stop inside the text; 9 ends the text packet, so "ab\n" is out with the CR as LF; 16 and 17
  // have one or two binary bytes written with no break yet; 19 is the end packet's marker alone.
  const cut cuts[] = {
      {0, 0, "", bad_marker},
      {1, 1, "", bad_type},
      {2, 5, "", eof_header},
      {6, 6, "", eof_text},
      {7, 7, "a", eof_text},
      {8, 8, "ab", eof_text},
      {9, 9, "ab\n", bad_marker},
      {10, 10, "ab\n", bad_type},
      {11, 14, "ab\n", eof_header},
      {15, 15, "ab\n", eof_binary},
      {16, 16, "ab\n01", eof_binary},
      {17, 17, "ab\n0102", eof_binary},
      {18, 18, "ab\n010203\n", bad_marker},
      {19, 19, "ab\n010203\n", bad_type},
  };
  // Counts the prefixes run, so that the check after the loop shows the ranges cover lengths 0 to
  // 19 once each.
  std::size_t covered = 0;
  for (const cut& c : cuts) {
    for (std::size_t n = c.from; n <= c.to; ++n, ++covered) {
      SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
      auto r = blackbox::run({.program = "glyphex",
                              .argv0 = "glyphex",
                              .input = stream.substr(0, n)});
      // Every proper prefix is malformed input, so each ends with status 2.
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_EQ(covered, stream.size());
  // The stream in full converts cleanly with status 0.
  auto r = blackbox::run(
      {.program = "glyphex", .argv0 = "glyphex", .input = stream});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ab\n010203\n");
  EXPECT_EQ(r.err, "");
}

// files are written into the scratch directory before the run; "@" in args and err becomes that
// directory's path; argv0 is what the program sees as its name.
struct cli_case {
  const char* purpose;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // created in the scratch directory
  std::string input;
  int status;
  std::string out;
  std::string err;
  std::string argv0 = "glyphex";
};

void PrintTo(const cli_case& c, std::ostream* os) { *os << c.purpose; }

class glyphex_cli : public testing::TestWithParam<cli_case> {};

TEST_P(glyphex_cli, behaves) {
  const cli_case& c = GetParam();
  // A fresh scratch directory per case, also the working directory, so relative operands such as
  // "f.pfb" or "-" name files in it.
  blackbox::scratch_dir dir;
  const std::string root = dir.path().string();
  // Made for every case, so that the directory operand case has one to open.
  std::filesystem::create_directories(dir / "directory");
  for (auto& [name, content] : c.files)
    blackbox::write_file(dir / name, content);
  blackbox::invocation how{.program = "glyphex",
                           .argv0 = c.argv0,
                           .input = c.input,
                           .cwd = dir.path()};
  // Expands "@" in each argument to the scratch directory's path.
  for (auto& a : c.args) how.args.push_back(blackbox::expand(a, root));
  auto r = blackbox::run(how);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, blackbox::expand(c.err, root));
}

// Converts to "%!\n", the CR becoming LF, then "dead\n" for the two binary bytes.
const std::string font =
    text("%!\r") + binary(bytes({0xde, 0xad})) + end_packet;
const std::string font_text = "%!\ndead\n";
// Differs from font, so output equal to font_text proves the operand was read and standard input
// was not.
const std::string other = text("other") + end_packet;

// Failing opens are reported as perror would, by the operand alone with no program name; read
// errors get the name first. The version lines are written before the refusal, so they come before
// the usage line. After "--", "-v" counts as an operand, making two.
const std::vector<cli_case> cli_cases = {
    {"-v writes the version and goes on to convert",
     {"-v"},
     {},
     font,
     0,
     font_text,
     version},
    {"-v with empty input: version, then the missing marker",
     {"-v"},
     {},
     "",
     2,
     "",
     version + bad_marker},
    {"each -v writes the line again",
     {"-v", "-v"},
     {},
     font,
     0,
     font_text,
     version + version},
    {"-vv is two occurrences too",
     {"-vv"},
     {},
     font,
     0,
     font_text,
     version + version},
    {"a file operand is read instead of standard input",
     {"f.pfb"},
     {{"f.pfb", font}},
     other,
     0,
     font_text,
     ""},
    {"a lone - is a file name, not standard input",
     {"-"},
     {{"-", font}},
     other,
     0,
     font_text,
     ""},
    {"a missing - file is not replaced by standard input",
     {"-"},
     {},
     font,
     1,
     "",
     "-: " + blackbox::error_text(ENOENT) + "\n"},
    {"-v before the operand",
     {"-v", "@/f.pfb"},
     {{"f.pfb", font}},
     "",
     0,
     font_text,
     version},
    {"a file that does not exist",
     {"@/nosuch.pfb"},
     {},
     font,
     1,
     "",
     "@/nosuch.pfb: " + blackbox::error_text(ENOENT) + "\n"},
    {"two operands: usage, nothing read",
     {"f.pfb", "f.pfb"},
     {{"f.pfb", font}},
     font,
     1,
     "",
     usage},
    {"two operands after -v: the version line comes first",
     {"-v", "a", "b"},
     {},
     "",
     1,
     "",
     version + usage},
    {"malformed input in a file operand",
     {"bad.pfb"},
     {{"bad.pfb", "\x80\x09"}},
     "",
     2,
     "",
     bad_type},
    {"the invocation name is used as given, path and all",
     {},
     {},
     "\x80",
     2,
     "",
     "./tools/gx: bad packet type\n",
     "./tools/gx"},
    {"the usage line shows the invocation name",
     {"a", "b"},
     {},
     "",
     1,
     "",
     "usage: /opt/bin/glyphex [-v] [pfb_file]\n",
     "/opt/bin/glyphex"},
    // Sound behaviour where a silent failure would mislead.
    {"a directory operand is a read error, not an empty font",
     {"directory"},
     {},
     font,
     1,
     "",
     "glyphex: directory: " + blackbox::error_text(EISDIR) + "\n"},
    {"after --, -v is a second operand",
     {"--", "f.pfb", "-v"},
     {{"f.pfb", font}},
     font,
     1,
     "",
     usage},
    // perror("") writes the system's text alone, without a colon.
    {"an empty operand: the system's text alone",
     {""},
     {},
     font,
     1,
     "",
     blackbox::error_text(ENOENT) + "\n"},
};

INSTANTIATE_TEST_SUITE_P(table, glyphex_cli, testing::ValuesIn(cli_cases),
                         blackbox::name_from_purpose);

// versions counts the -v letters met before the unknown one; later ones are never read.
struct option_case {
  const char* purpose;
  std::vector<std::string> args;
  int versions;  // version lines before the usage line
};

void PrintTo(const option_case& c, std::ostream* os) { *os << c.purpose; }

class glyphex_options : public testing::TestWithParam<option_case> {};

// The option parser's own diagnostic is the platform's; what follows it is
// ours: the usage line, status 1, and nothing read or written.
TEST_P(glyphex_options, unrecognised_options_end_in_usage) {
  // Standard input holds a valid font, so empty output shows nothing was converted.
  const option_case& c = GetParam();
  auto r = blackbox::run({.program = "glyphex",
                          .args = c.args,
                          .argv0 = "glyphex",
                          .input = font});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::string versions;
  for (int i = 0; i < c.versions; ++i) versions += version;
  // Ensures a diagnostic lies between the version lines and the usage line, so the subtractions
  // below cannot go below zero.
  ASSERT_GT(r.err.size(), versions.size() + usage.size()) << r.err;
  EXPECT_EQ(r.err.substr(0, versions.size()), versions);
  EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage);
  const std::string diagnostic = r.err.substr(
      versions.size(), r.err.size() - versions.size() - usage.size());
  EXPECT_EQ(diagnostic.rfind("glyphex: ", 0), 0u) << diagnostic;
  // No version line may sit inside the diagnostic: with "-v -x -v" reading stops at x, so the
  // second -v writes nothing.
  EXPECT_EQ(diagnostic.find(version), std::string::npos) << diagnostic;
}

// "--version" is refused by its first letter: arg[1] is '-' and arg[2] is not '\0', so it is read
// as letters and '-' is not 'v'.
const std::vector<option_case> option_cases = {
    {"an unknown letter", {"-x"}, 0},
    {"no long version option", {"--version"}, 0},
    {"no long help option", {"--help"}, 0},
    {"parsing stops at the first unknown option", {"-v", "-x", "-v"}, 1},
    {"a known letter before an unknown one in one word", {"-vx"}, 1},
};

INSTANTIATE_TEST_SUITE_P(table, glyphex_options,
                         testing::ValuesIn(option_cases),
                         blackbox::name_from_purpose);

// The open of standard input succeeds but reading a directory fails with EISDIR, named "standard
// input" as no operand was given.
TEST(glyphex_io_errors, a_directory_as_standard_input_is_a_read_error) {
  blackbox::scratch_dir dir;
  auto r = blackbox::run({.program = "glyphex",
                          .argv0 = "glyphex",
                          .stdin_path = dir.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "glyphex: standard input: " + blackbox::error_text(EISDIR) + "\n");
}

// Every write to /dev/full fails with ENOSPC, reported against standard output with status 1.
TEST(glyphex_io_errors, a_full_output_device_is_a_failure) {
  auto r = blackbox::run({.program = "glyphex",
                          .argv0 = "glyphex",
                          .input = font,
                          .stdout_path = "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "glyphex: standard output: " + blackbox::error_text(ENOSPC) + "\n");
}

// text("abc") lacks an end packet and alone would end with status 2; the lost "abc\n" is reported
// instead, with status 1.
TEST(glyphex_io_errors,
     output_lost_before_a_packet_error_is_the_failure_reported) {
  auto r = blackbox::run({.program = "glyphex",
                          .argv0 = "glyphex",
                          .input = text("abc"),
                          .stdout_path = "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "glyphex: standard output: " + blackbox::error_text(ENOSPC) + "\n");
}

// A bad type is found before anything is converted, so no write is tried, /dev/full never fails
// and the status stays 2.
TEST(glyphex_io_errors, malformed_input_with_nothing_to_write_stays_status_2) {
  auto r = blackbox::run({.program = "glyphex",
                          .argv0 = "glyphex",
                          .input = "\x80\x05",
                          .stdout_path = "/dev/full"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, bad_type);
}

// A full device found while the output buffer is flushed in the middle of
// the conversion (inside one long packet, or between many short ones) ends
// the run there with the write failure.
TEST(glyphex_io_errors, a_full_output_device_midway_is_a_failure) {
  std::string short_packets;
  // 4000 text packets of 99 bytes, each giving 100 bytes of output: 400000 bytes in all.
  for (int i = 0; i < 4000; ++i) short_packets += text(std::string(99, 'x'));
  for (const std::string& input : {binary(run_of(0, 1024 * 1024)) + end_packet,
                                   short_packets + end_packet}) {
    auto r = blackbox::run({.program = "glyphex",
                            .argv0 = "glyphex",
                            .input = input,
                            .stdout_path = "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "glyphex: standard output: " +
                         blackbox::error_text(ENOSPC) + "\n");
  }
}

// Output far larger than the program's buffers arrives whole and in order.
TEST(glyphex_io_errors, large_output_arrives_whole) {
  // 3 MiB and 5 bytes, so the last line holds 5 bytes.
  const std::string data = run_of(7, 3 * 1024 * 1024 + 5);
  auto r = blackbox::run({.program = "glyphex",
                          .argv0 = "glyphex",
                          .input = binary(data) + end_packet});
  EXPECT_EQ(r.status, 0);
  // Two digits per byte and one line feed per started line: 3145733 bytes give 6291466 digits and
  // 98305 breaks.
  ASSERT_EQ(r.out.size(), data.size() * 2 + (data.size() + 31) / 32);
  EXPECT_EQ(r.out.substr(0, 65), digits_of(7, 32) + "\n");
  // The last 11 characters are 5 bytes' digits and the final line feed.
  EXPECT_EQ(r.out.substr(r.out.size() - 11),
            digits_of(7 + 3 * 1024 * 1024, 5) + "\n");
}

using blackbox::strace_path;

// Runs the program on f.pfb with its output going to the file "out", under strace with the given
// inject expression.
struct injected_case {
  const char* purpose;
  std::string inject;  // strace's -e inject= value
  std::string font;    // the operand's contents
  // The message after the program's path, by which strace starts it.
  std::string err;
  // all: the whole reference text; none: nothing; a_part: a proper, non-empty prefix of it.
  enum { all, none, a_part } output;  // of the font's text
  // The failure limited to calls on this file of the directory (-P), f.pfb
  // or standard output's file "out", and counted among them alone, so that
  // the loader's and the emulator's calls do not count; none: every call.
  const char* only_on = nullptr;
};

void PrintTo(const injected_case& c, std::ostream* os) { *os << c.purpose; }

class glyphex_injected : public testing::TestWithParam<injected_case> {};

// An emulator makes calls of its own before the program starts (qemu seeks
// in the program's file), so under one the numbered call (when=N) is
// counted on from the last such call before the font is opened, as a run
// traced beforehand shows.
std::string past_the_emulator(const std::string& inject,
                              const blackbox::invocation& how,
                              const std::filesystem::path& font_path) {
  // Only a numbered failure needs shifting; with no emulator or no when= the expression is used as
  // it stands.
  const std::size_t when = inject.rfind(":when=");
  if (!blackbox::emulated() || when == std::string::npos) return inject;
  // The call's name lies between "inject=" (7 characters) and the next colon:
  // "inject=lseek:error=EIO:when=2" gives "lseek".
  const std::string call = inject.substr(7, inject.find(':') - 7);
  const auto traced =
      blackbox::trace_calls({"-e", "trace=openat," + call}, how);
  int before = 0;
  // Counts calls of that name made before the font's openat, which are the emulator's and the
  // loader's.
  for (const blackbox::system_call& c : traced.calls) {
    if (c.name == "openat" && c.path == font_path) break;
    before += c.name == call;
  }
  // Adds that count to N: with 3 earlier lseeks, when=2 becomes when=5. when + 6 skips ":when=".
  return inject.substr(0, when + 6) +
         std::to_string(std::stoi(inject.substr(when + 6)) + before);
}

// glyphex under strace, which makes the chosen system call fail: the
// failure is reported, with status 1, after whatever was converted before.
TEST_P(glyphex_injected, fails_with_the_reason) {
  const injected_case& c = GetParam();
  // Skipped rather than failed where strace is not installed.
  if (!blackbox::have_tool(strace_path))
    GTEST_SKIP() << "needs " << strace_path;
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "f.pfb", c.font);
  const std::string program = blackbox::program_path("glyphex");
  const blackbox::invocation how{.program = "glyphex",
                                 .args = {"f.pfb"},
                                 .stdout_path = (dir / "out").string(),
                                 .cwd = dir.path()};
  // With only_on, -P restricts the failure and its counting to that file's calls; without it the
  // count is shifted past the emulator's calls.
  auto r = blackbox::run_traced(
      c.only_on != nullptr
          ? std::vector<std::string>{"-P", (dir / c.only_on).string(), "-e",
                                     c.inject}
          : std::vector<std::string>{"-e", past_the_emulator(c.inject, how,
                                                             dir / "f.pfb")},
      how);
  // Standard output went to the file "out", so the written text is read back from it.
  r.out = blackbox::read_file(dir / "out");
  EXPECT_EQ(r.status, 1);
  // strace starts the program by its full path, which therefore leads every message.
  EXPECT_EQ(r.err, program + ": " + c.err);
  // The reference model's text for the whole font is what a run without failures would write.
  const std::string text = reference_convert(c.font).out;
  if (c.output == injected_case::all) {
    EXPECT_TRUE(r.out == text) << r.out.size() << " bytes";
  } else if (c.output == injected_case::none) {
    EXPECT_EQ(r.out, "");
  } else {
    EXPECT_GT(r.out.size(), 0u);
    EXPECT_LT(r.out.size(), text.size());
    // A part must be a prefix: output written before the failure arrives in order and with nothing
    // lost.
    EXPECT_TRUE(text.compare(0, r.out.size(), r.out) == 0)
        << "not the start of the text";
  }
}

// Only the numbered call fails (when=N), so that the message still gets out.
// The first lseek asks for the offset, the second puts it back.
const std::vector<injected_case> injected_cases = {
    {"the file offset cannot be put back after the end packet",
     "inject=lseek:error=EIO:when=2", font + "trailing bytes",
     "f.pfb: " + blackbox::error_text(EIO) + "\n", injected_case::all},
    // The first read takes a large block of the packet, the second fails.
    {"a read fails in the middle of a packet", "inject=read:error=EIO:when=2",
     binary(run_of(0, 1 << 20)) + end_packet,
     "f.pfb: " + blackbox::error_text(EIO) + "\n", injected_case::a_part,
     "f.pfb"},
    {"the first write fails", "inject=write:error=EIO:when=1", font,
     "standard output: " + blackbox::error_text(EIO) + "\n",
     injected_case::none},
    {"a later write finds the device full", "inject=write:error=ENOSPC:when=2",
     binary(run_of(0, 1 << 20)) + end_packet,
     "standard output: " + blackbox::error_text(ENOSPC) + "\n",
     injected_case::a_part},
    // The output lost is the failure to report, before the font's fault.
    {"a font cut short, and standard output's close fails",
     "inject=close:error=EIO", text("%!\r") + header(1, 100) + "%!PS",
     "standard output: " + blackbox::error_text(EIO) + "\n", injected_case::all,
     "out"},
};

// Each injected case is named after its purpose, as in the other tables.
INSTANTIATE_TEST_SUITE_P(table, glyphex_injected,
                         testing::ValuesIn(injected_cases),
                         blackbox::name_from_purpose);

}  // namespace
