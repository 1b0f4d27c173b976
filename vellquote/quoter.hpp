// SPDX-License-Identifier: BSD-2-Clause
// The argument quoter's core: the number reader of the quote options, the
// version cut out of its keyword, and the line that writes the operands,
// wrapping those that hold a blank (or all of them, on request) in a pair
// of quote bytes. The command line is read in the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vellquote {

// The version shown is cut out of this keyword at run time.
inline constexpr char revision_keyword[] = "$Revision: 1.6 $";
inline constexpr std::size_t version_buffer_size = 16;

struct quoting {
  unsigned char opening_quote = '"';
  unsigned char closing_quote = '"';
  bool quote_every_operand = false;
};

// Reads a signed number: leading blanks and tabs, one optional sign, then
// digits in the given base (2 to 16), or with radix 0 in the base its
// prefix picks ("0x" hexadecimal, a leading "0" octal, else decimal).
// The value wraps modulo 2^32. When end is given it receives the position
// where reading stopped, past any blanks and tabs that ended the number.
std::int32_t parse_number(const char* text, unsigned radix,
                          const char** end = nullptr);

// Copies the text between the keyword's first blank and the next dollar
// sign, blank or end of string, at most version_buffer_size - 1 bytes.
// Returns false, leaving number empty, when the keyword has no blank.
bool version_number(const char* keyword, char (&number)[version_buffer_size]);

// Writes the operands on one line: separated by single blanks, ended by a
// newline, nothing at all when there are none. 0, or the errno of the first
// failed write, after which nothing more is written.
int write_operands(std::FILE* out, const quoting& how, int count,
                   const char* const* operands);

}  // namespace vellquote
