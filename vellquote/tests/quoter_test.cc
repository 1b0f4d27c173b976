// SPDX-License-Identifier: BSD-2-Clause
// In-process tests of the quoter's core: the number reader, the version
// cut from the revision keyword, and the operand writer on memory streams
// and on a device that refuses every write.
#include "quoter.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "blackbox.hpp"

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

const number_case number_cases[] = {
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
};

TEST(VellquoteParseNumber, Table) {
  for (const auto& c : number_cases) {
    SCOPED_TRACE(c.purpose);
    const char* end = nullptr;
    EXPECT_EQ(vellquote::parse_number(c.text, c.radix, &end), c.value);
    EXPECT_EQ(end - c.text, c.consumed);
    // The end position is optional and must not change the value.
    EXPECT_EQ(vellquote::parse_number(c.text, c.radix), c.value);
  }
}

struct version_case {
  const char* purpose;
  const char* keyword;
  const char* number;
  bool found;
};

const version_case version_cases[] = {
    {"the program's own keyword", vellquote::revision_keyword, "1.6", true},
    {"ends at the dollar sign", "$Revision: 2.10$", "2.10", true},
    {"ends at the end of the string", "$Revision: 3.1", "3.1", true},
    {"no blank gives nothing", "$Revision$", "", false},
    {"a second blank right away gives empty", "$Revision:  1.6 $", "", true},
    {"longer than 15 bytes is cut", "$Revision: 1.2.3.4.5.6.7.8.9 $",
     "1.2.3.4.5.6.7.8", true},
};

TEST(VellquoteVersionNumber, Table) {
  for (const auto& c : version_cases) {
    SCOPED_TRACE(c.purpose);
    char number[vellquote::version_buffer_size] = "garbage";
    EXPECT_EQ(vellquote::version_number(c.keyword, number), c.found);
    EXPECT_STREQ(number, c.number);
  }
}

std::string written(const vellquote::quoting& how,
                    std::initializer_list<const char*> operands) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  EXPECT_NE(out, nullptr);
  EXPECT_TRUE(vellquote::write_operands(
      out, how, static_cast<int>(operands.size()), operands.begin()));
  std::fclose(out);
  std::string result(data, size);
  std::free(data);
  return result;
}

TEST(VellquoteWriteOperands, NoOperandsWriteNothing) {
  EXPECT_EQ(written({}, {}), "");
}

TEST(VellquoteWriteOperands, ZeroAndHighQuotesAreSingleBytes) {
  vellquote::quoting how{.opening_quote = 0x00,
                         .closing_quote = 0xFF,
                         .quote_every_operand = false};
  EXPECT_EQ(blackbox::hex(written(how, {"a b", "c", ""})),
            blackbox::hex("\0a b\xff c \n"s));
}

TEST(VellquoteWriteOperands, QuoteEveryOperandIncludesEmpty) {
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
TEST(VellquoteWriteOperands, AFailedWriteAnywhereIsReturned) {
  const vellquote::quoting how{};
  const char* operands[] = {"a b", "cd", "e f"};
  const std::string line = "\"a b\" cd \"e f\"\n";
  for (std::size_t budget = 0; budget <= line.size(); ++budget) {
    SCOPED_TRACE(budget);
    limited_sink sink{"", budget, false};
    std::FILE* out = open_limited(sink);
    ASSERT_NE(out, nullptr);
    errno = 0;
    bool ok = vellquote::write_operands(out, how, 3, operands);
    int error = errno;
    std::fclose(out);
    EXPECT_EQ(ok, budget == line.size());
    if (!ok) {
      EXPECT_EQ(error, ENOSPC);
    }
    EXPECT_EQ(line.compare(0, sink.taken.size(), sink.taken), 0);
  }
}

TEST(VellquoteFinishOutput, ReportsFullDevice) {
  std::FILE* out = std::fopen("/dev/full", "w");
  if (out == nullptr) GTEST_SKIP() << "no /dev/full on this system";
  const char* operands[] = {"a", "b"};
  // Everything fits in the buffer, so only the flush can see the failure.
  EXPECT_TRUE(vellquote::write_operands(out, {}, 2, operands));
  errno = 0;
  EXPECT_FALSE(vellquote::finish_output(out));
  EXPECT_EQ(errno, ENOSPC);
  std::fclose(out);
}

}  // namespace
