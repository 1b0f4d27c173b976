// SPDX-License-Identifier: BSD-2-Clause
// Number reading, the version and the operand line of the argument quoter.
#include "quoter.hpp"

#include <cerrno>
#include <cstring>

namespace vellquote {
namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Above every base, so a non-digit ends the number whatever the radix.
constexpr unsigned not_a_digit = ~0u;

constexpr unsigned digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return not_a_digit;
}

}  // namespace

std::int32_t parse_number(const char* text, unsigned radix, const char** end) {
  const char* p = text;
  while (is_blank(*p)) ++p;

  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }

  unsigned base = radix;
  if (radix == 0) {
    base = 10;
    if (*p == '0') {
      ++p;
      base = 8;
      // Only the lower-case x: "0X" is a zero followed by a non-digit.
      if (*p == 'x') {
        ++p;
        base = 16;
      }
    }
  }

  // Unsigned so that wrapping past 2^32 is defined, however long the text.
  std::uint32_t value = 0;
  for (unsigned digit; (digit = digit_value(*p)) < base; ++p)
    value = value * base + digit;

  if (end != nullptr) {
    while (is_blank(*p)) ++p;
    *end = p;
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

bool version_number(const char* keyword, char (&number)[version_buffer_size]) {
  number[0] = '\0';
  const char* p = std::strchr(keyword, ' ');
  if (p == nullptr) return false;
  ++p;
  std::size_t n = 0;
  while (p[n] != '\0' && p[n] != '$' && p[n] != ' ' && n + 1 < sizeof number) {
    number[n] = p[n];
    ++n;
  }
  number[n] = '\0';
  return true;
}

int write_operands(std::FILE* out, const quoting& how, int count,
                   const char* const* operands) {
  errno = 0;
  for (int k = 0; k < count; ++k) {
    const char* operand = operands[k];
    // Only the space marks an operand for quoting; a tab does not.
    bool quoted =
        how.quote_every_operand || std::strchr(operand, ' ') != nullptr;
    // putc, not "%c", so that every quote is one byte, zero included.
    if ((quoted && std::putc(how.opening_quote, out) == EOF) ||
        std::fputs(operand, out) == EOF ||
        (quoted && std::putc(how.closing_quote, out) == EOF) ||
        std::putc(k + 1 < count ? ' ' : '\n', out) == EOF)
      return errno != 0 ? errno : EIO;
  }
  return 0;
}

}  // namespace vellquote
