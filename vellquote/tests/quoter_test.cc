// SPDX-License-Identifier: BSD-2-Clause
// In-process tests of the quoter's core and driver: the number reader (and
// its model, the fuzzing oracle), the version cut from the revision keyword,
// the option reader, the operand writer on memory streams and on a device
// that refuses every write, and the whole run on streams it is given.
#include "quoter.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox.hpp"
#include "driver.hpp"
#include "memstream.hpp"
#include "quoter_model.hpp"
#include "standard_io.hpp"

namespace {

using namespace std::string_literals;

constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

struct number_case {
  const char* purpose;
  const char* text;
  unsigned radix;
  std::int32_t value;
  std::ptrdiff_t consumed;  // where the end position lands
};

void PrintTo(const number_case& c, std::ostream* os) { *os << c.purpose; }

// Values are what a signed 32-bit result holds after wrapping modulo 2^32.
const std::vector<number_case> number_cases = {
    {"empty text consumes nothing", "", 0, 0, 0},
    {"plain decimal", "60", 0, 60, 2},
    {"leading blanks and tabs are skipped", " \t 60", 0, 60, 5},
    {"a newline is no blank", "\n5", 0, 0, 0},
    {"blanks alone are consumed", "  ", 0, 0, 2},
    {"minus sign", "-1", 0, -1, 2},
    {"plus sign", "+7", 0, 7, 2},
    {"lone sign is consumed", "-", 0, 0, 1},
    {"only one sign is read", "--1", 0, 0, 1},
    {"a blank after the sign ends the number", "- 5", 0, 0, 2},
    {"0x selects base 16", "0x3c", 0, 60, 4},
    {"hex digits in either case", "0x3C", 0, 60, 4},
    {"upper-case X is no prefix", "0X3c", 0, 0, 1},
    {"0x without digits is zero", "0x", 0, 0, 2},
    {"0x then a non-digit", "0xg", 0, 0, 2},
    {"leading zero selects base 8", "074", 0, 60, 3},
    {"8 and 9 end an octal number", "09", 0, 0, 1},
    {"lone zero", "0", 0, 0, 1},
    {"letters end a decimal number", "12ab", 0, 12, 2},
    {"sign before prefix", "-0x3c", 0, -60, 5},
    {"given base 16 reads letters", "ff", 16, 255, 2},
    {"given base has no prefix", "0x10", 16, 0, 1},
    {"given base 8", "777", 8, 511, 3},
    {"digit equal to the base", "8", 8, 0, 0},
    {"given base 2", "1012", 2, 5, 3},
    {"large radix still stops at non-digits", "fg", 36, 15, 1},
    {"trailing blanks and tabs are skipped", "60 \t ", 0, 60, 5},
    {"end stops before the next word", "60 x", 0, 60, 3},
    {"no skip after a non-blank end", "60x ", 0, 60, 2},
    {"2^32 wraps to zero", "4294967296", 0, 0, 10},
    {"2^32 + 60 wraps to 60", "4294967356", 0, 60, 10},
    {"2^31 reads as the most negative", "2147483648", 0, int32_min, 10},
    {"most negative value", "-2147483648", 0, int32_min, 11},
    {"negating the most negative value", "-0x80000000", 0, int32_min, 11},
    {"all ones in hex", "0xffffffff", 0, -1, 10},
    {"very long decimal wraps", "123456789012345678901234567890", 0, 1312754386,
     30},
    {"very long hex wraps", "0x123456789abcdef0123", 0, -839974621, 21},
    {"very long octal wraps", "07777777777777777777777777777777777777777", 0,
     -1, 41},
    {"2^32 in octal wraps to zero", "040000000000", 0, 0, 12},
    {"2^32 - 1 in octal is all ones", "037777777777", 0, -1, 12},
    {"2^32 + 60 in hex wraps to 60", "0x10000003c", 0, 60, 11},
    {"twenty hex f's are all ones", "0xffffffffffffffffffff", 0, -1, 22},
    {"minus (2^32 - 1) wraps to 1", "-4294967295", 0, 1, 11},
    {"minus (2^32 + 1) wraps to all ones", "-4294967297", 0, -1, 11},
    {"minus octal all ones wraps to 1", "-037777777777", 0, 1, 13},
    {"minus zero is zero", "-0", 0, 0, 2},
};

class vellquote_parse_number : public testing::TestWithParam<number_case> {};

TEST_P(vellquote_parse_number, reads_this_value) {
  const number_case& c = GetParam();
  const char* end = nullptr;
  EXPECT_EQ(vellquote::parse_number(c.text, c.radix, &end), c.value);
  EXPECT_EQ(end - c.text, c.consumed);
  // The end position is optional and must not change the value.
  EXPECT_EQ(vellquote::parse_number(c.text, c.radix), c.value);
}

INSTANTIATE_TEST_SUITE_P(table, vellquote_parse_number,
                         testing::ValuesIn(number_cases),
                         blackbox::name_from_purpose);

// The fuzz target trusts the model; here it must give the written values.
class vellquote_number_model : public testing::TestWithParam<number_case> {};

TEST_P(vellquote_number_model, reads_this_value) {
  const number_case& c = GetParam();
  quoter_model::number n = quoter_model::read_number(c.text, c.radix);
  EXPECT_EQ(static_cast<std::int32_t>(n.value), c.value);
  EXPECT_EQ(static_cast<std::ptrdiff_t>(n.consumed), c.consumed);
}

INSTANTIATE_TEST_SUITE_P(table, vellquote_number_model,
                         testing::ValuesIn(number_cases),
                         blackbox::name_from_purpose);

// Texts over the bytes that matter to the number rules: half of them
// shaped like a number (blanks, a sign, a prefix, a digit run long enough
// to wrap, a tail), half of them those bytes in any order.
std::string random_number_text(std::mt19937& random) {
  static constexpr std::string_view alphabet = " \t+-0x0X179aAfFgz";
  auto pick = [&random](std::string_view from) {
    return from[random() % from.size()];
  };
  std::string text;
  if (random() % 2 == 0) {
    for (auto n = random() % 9; n > 0; --n) text += pick(alphabet);
    return text;
  }
  for (auto n = random() % 3; n > 0; --n) text += pick(" \t");
  if (random() % 2 == 0) text += pick("+-");
  if (random() % 2 == 0) text += random() % 2 == 0 ? "0x" : "0";
  for (auto n = random() % 25; n > 0; --n)
    text += pick("0123456789abcdefABCDEF");
  for (auto n = random() % 3; n > 0; --n) text += pick(alphabet);
  return text;
}

TEST(vellquote_parse_number_random, agrees_with_the_model) {
  std::mt19937 random(20261212);
  for (int k = 0; k < 20000; ++k) {
    std::string text = random_number_text(random);
    unsigned radix = k % 2 == 0 ? 0 : 2 + random() % 15;
    SCOPED_TRACE("radix " + std::to_string(radix) + ", text \"" + text + "\"");
    const char* end = nullptr;
    auto got = vellquote::parse_number(text.c_str(), radix, &end);
    quoter_model::number want = quoter_model::read_number(text, radix);
    ASSERT_EQ(static_cast<std::uint32_t>(got), want.value);
    ASSERT_EQ(static_cast<std::size_t>(end - text.c_str()), want.consumed);
  }
}

struct version_case {
  const char* purpose;
  const char* keyword;
  const char* number;
  bool found;
};

void PrintTo(const version_case& c, std::ostream* os) { *os << c.purpose; }

const std::vector<version_case> version_cases = {
    {"the program's own keyword", vellquote::revision_keyword, "1.6", true},
    {"ends at the dollar sign", "$Revision: 2.10$", "2.10", true},
    {"ends at the end of the string", "$Revision: 3.1", "3.1", true},
    {"no blank gives nothing", "$Revision$", "", false},
    {"a second blank right away gives empty", "$Revision:  1.6 $", "", true},
    {"longer than 15 bytes is truncated", "$Revision: 1.2.3.4.5.6.7.8.9 $",
     "1.2.3.4.5.6.7.8", true},
};

class vellquote_version_number : public testing::TestWithParam<version_case> {};

TEST_P(vellquote_version_number, cuts_this_number) {
  const version_case& c = GetParam();
  char number[vellquote::version_buffer_size] = "garbage";
  EXPECT_EQ(vellquote::version_number(c.keyword, number), c.found);
  EXPECT_STREQ(number, c.number);
}

INSTANTIATE_TEST_SUITE_P(table, vellquote_version_number,
                         testing::ValuesIn(version_cases),
                         blackbox::name_from_purpose);

std::string written(const vellquote::quoting& how,
                    std::initializer_list<const char*> operands) {
  blackbox::memstream out;
  EXPECT_EQ(
      vellquote::write_operands(
          out.file(), how, static_cast<int>(operands.size()), operands.begin()),
      0);
  return out.contents();
}

TEST(vellquote_write_operands, no_operands_write_nothing) {
  EXPECT_EQ(written({}, {}), "");
}

TEST(vellquote_write_operands, zero_and_high_quotes_are_single_bytes) {
  vellquote::quoting how{.opening_quote = 0x00,
                         .closing_quote = 0xFF,
                         .quote_every_operand = false};
  EXPECT_EQ(blackbox::hex(written(how, {"a b", "c", ""})),
            blackbox::hex("\0a b\xff c \n"s));
}

TEST(vellquote_write_operands, quote_every_operand_includes_empty) {
  vellquote::quoting how{.quote_every_operand = true};
  EXPECT_EQ(written(how, {"x", "", "a\"b"}), "\"x\" \"\" \"a\"b\"\n");
}

// A stream that takes `budget` bytes and then fails every write; unbuffered,
// so that each write of write_operands meets the failure at once.
struct limited_sink {
  std::string taken;
  std::size_t budget;
  bool broken = false;  // like a full disk, it stays full
};

std::FILE* open_limited(limited_sink& sink) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
    auto& s = *static_cast<limited_sink*>(cookie);
    if (s.broken || s.taken.size() + size > s.budget) {
      s.broken = true;
      errno = ENOSPC;
      return -1;
    }
    s.taken.append(data, size);
    return static_cast<ssize_t>(size);
  };
  std::FILE* f = fopencookie(&sink, "w", io);
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

// Whichever write fails (an opening quote, an operand, a closing quote or
// a separator), the failure is returned with its errno and nothing after
// it is written.
TEST(vellquote_write_operands, a_failed_write_anywhere_is_returned) {
  const vellquote::quoting how{};
  const char* operands[] = {"a b", "cd", "e f"};
  const std::string line = "\"a b\" cd \"e f\"\n";
  for (std::size_t budget = 0; budget <= line.size(); ++budget) {
    SCOPED_TRACE(budget);
    limited_sink sink{"", budget, false};
    std::FILE* out = open_limited(sink);
    ASSERT_NE(out, nullptr);
    const int error = vellquote::write_operands(out, how, 3, operands);
    std::fclose(out);
    EXPECT_EQ(error, budget == line.size() ? 0 : ENOSPC);
    EXPECT_EQ(line.compare(0, sink.taken.size(), sink.taken), 0);
  }
}

TEST(vellquote_finish_output, reports_a_full_device) {
  std::FILE* out = std::fopen("/dev/full", "w");
  if (out == nullptr) GTEST_SKIP() << "no /dev/full on this system";
  const char* operands[] = {"a", "b"};
  // Everything fits in the buffer, so only the flush can see the failure.
  EXPECT_EQ(vellquote::write_operands(out, {}, 2, operands), 0);
  EXPECT_EQ(common::finish_output(out, common::output_end::keep_open), ENOSPC);
  std::fclose(out);
}

// argv as main() gets it: the program name first, a null pointer last. It
// points into args, which must outlive it.
std::vector<const char*> argv_of(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"vellquote"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return argv;
}

// Command lines that come to an operand line: the settings they leave and
// the argv index of the first operand.
struct settings_case {
  const char* purpose;
  std::vector<std::string> args;
  int opening;
  int closing;
  bool every;
  int first_operand;
};

void PrintTo(const settings_case& c, std::ostream* os) { *os << c.purpose; }

const std::vector<settings_case> settings_cases = {
    {"no arguments leave the settings as they start", {}, '"', '"', false, 1},
    {"numbers set both quotes", {"-p60", "-d0x3e", "a b"}, '<', '>', false, 3},
    {"-o alone is the zero byte", {"-o", "x"}, 0, '"', false, 2},
    {"-c)( takes only the )", {"-c)(", "x"}, '"', ')', false, 2},
    {"-ax quotes every operand", {"-ax", "y"}, '"', '"', true, 2},
    {"-- makes -a the first operand", {"--", "-a"}, '"', '"', false, 2},
    {"-- at the end leaves no operand", {"-a", "--"}, '"', '"', true, 3},
    {"the first operand ends the options", {"x", "-a"}, '"', '"', false, 1},
    {"an empty argument is an operand", {"", "-a"}, '"', '"', false, 1},
};

class vellquote_read_command_line
    : public testing::TestWithParam<settings_case> {};

TEST_P(vellquote_read_command_line, leaves_these_settings) {
  const settings_case& c = GetParam();
  auto argv = argv_of(c.args);
  vellquote::command_line got = vellquote::read_command_line(
      static_cast<int>(argv.size() - 1), argv.data());
  ASSERT_EQ(got.what, vellquote::request::proceed);
  EXPECT_EQ(got.how.opening_quote, c.opening);
  EXPECT_EQ(got.how.closing_quote, c.closing);
  EXPECT_EQ(got.how.quote_every_operand, c.every);
  EXPECT_EQ(got.first_operand, c.first_operand);
}

INSTANTIATE_TEST_SUITE_P(table, vellquote_read_command_line,
                         testing::ValuesIn(settings_cases),
                         blackbox::name_from_purpose);

// Command lines that end the run while their options are read.
struct ending_case {
  const char* purpose;
  std::vector<std::string> args;
  vellquote::request what;
  const char* message;  // with refuse
};

void PrintTo(const ending_case& c, std::ostream* os) { *os << c.purpose; }

using enum vellquote::request;

const std::vector<ending_case> ending_cases = {
    {"-? asks for the usage at once", {"-?", "-Z"}, show_help, ""},
    {"--help asks for the usage", {"-a", "--help"}, show_help, ""},
    {"--version asks at once", {"--version", "-Z"}, show_version, ""},
    {"-Z fails before --version",
     {"-Z", "--version"},
     refuse,
     "Invalid option letter"},
    {"a minus sign alone is no option", {"-"}, refuse, "Invalid option letter"},
    {"-p alone names -O", {"-p", "60"}, refuse, "Missing number after -O"},
    {"-dz names -C", {"-dz"}, refuse, "Missing number after -C"},
    {"an unknown long option", {"--hel"}, refuse, "Invalid option after --"},
};

class vellquote_read_command_line_ending
    : public testing::TestWithParam<ending_case> {};

TEST_P(vellquote_read_command_line_ending, asks_for_this) {
  const ending_case& c = GetParam();
  auto argv = argv_of(c.args);
  vellquote::command_line got = vellquote::read_command_line(
      static_cast<int>(argv.size() - 1), argv.data());
  ASSERT_EQ(got.what, c.what);
  if (c.what == refuse) {
    ASSERT_NE(got.message, nullptr);
    EXPECT_STREQ(got.message, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(table, vellquote_read_command_line_ending,
                         testing::ValuesIn(ending_cases),
                         blackbox::name_from_purpose);

// Short command lines of arguments that mean something to the options,
// with a few operands among them.
std::vector<std::string> random_arguments(std::mt19937& random) {
  static const std::vector<std::string> pieces = {
      "-a",        "-o",   "-c(",    "-p",   "-d",  "-?",   "--",    "--help",
      "--version", "-",    "x",      "y z",  "",    "-O5",  "--hel", "-p0x",
      "-ax",       "-oab", "-d\t7 ", "-p-1", "-p+", "a\tb", "-Z",    "---"};
  std::vector<std::string> args;
  for (auto n = random() % 6; n > 0; --n) {
    if (random() % 3 == 0)
      args.push_back("-p" + random_number_text(random));
    else
      args.push_back(pieces[random() % pieces.size()]);
  }
  return args;
}

std::string shown(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "]";
  return s;
}

TEST(vellquote_read_command_line_random, agrees_with_the_model) {
  std::mt19937 random(1212);
  for (int k = 0; k < 5000 && !HasFailure(); ++k) {
    std::vector<std::string> args = random_arguments(random);
    SCOPED_TRACE(shown(args));
    auto argv = argv_of(args);
    vellquote::command_line got = vellquote::read_command_line(
        static_cast<int>(argv.size() - 1), argv.data());
    EXPECT_EQ(quoter_model::difference(got, quoter_model::read_arguments(args)),
              "");
  }
}

// The whole run on memory streams: nothing reaches the process's own
// standard streams, and the bytes and status are the model's.
TEST(vellquote_run_random, writes_what_the_model_expects) {
  std::mt19937 random(2026);
  for (int k = 0; k < 5000; ++k) {
    std::vector<std::string> args = random_arguments(random);
    SCOPED_TRACE(shown(args));
    auto argv = argv_of(args);
    blackbox::memstream out, err;
    int status = vellquote::run(static_cast<int>(argv.size() - 1), argv.data(),
                                {nullptr, out.file(), err.file()});
    quoter_model::run_result want = quoter_model::expected_run(args);
    ASSERT_EQ(blackbox::hex(out.contents()), blackbox::hex(want.out));
    ASSERT_EQ(err.contents(), want.err);
    ASSERT_EQ(status, want.status);
  }
}

TEST(vellquote_run, a_lost_line_is_reported_on_the_error_stream) {
  limited_sink sink{"", 1, false};
  std::FILE* out = open_limited(sink);
  ASSERT_NE(out, nullptr);
  blackbox::memstream err;
  const std::vector<std::string> args = {"a b", "c"};
  auto argv = argv_of(args);
  int status = vellquote::run(static_cast<int>(argv.size() - 1), argv.data(),
                              {nullptr, out, err.file()});
  std::fclose(out);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.contents(), "Cannot write to standard output: " +
                                blackbox::error_text(ENOSPC) + "\n");
  // The line goes out in one write, which the sink refuses whole.
  EXPECT_EQ(sink.taken, "");
}

}  // namespace
