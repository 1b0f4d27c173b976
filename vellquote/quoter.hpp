// SPDX-License-Identifier: BSD-2-Clause
// The argument quoter: reads its options by hand, then writes its operands
// on one line, wrapping those that hold a blank (or all of them, on
// request) in a pair of quote bytes the options can choose. Nothing here
// ends the process: the option reader says what the command line asks
// for, and run() turns that into output, messages and a status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vellquote {

inline constexpr int status_ok = 0;
inline constexpr int status_error = 1;

inline constexpr char usage_text[] =
    "usage: vellquote [-ox] [-cx] [-pn] [-dn] [-a] file ...\n";

// The version shown is cut out of this keyword at run time.
inline constexpr char revision_keyword[] = "$Revision: 1.6 $";
inline constexpr std::size_t version_buffer_size = 16;

struct quoting {
  unsigned char opening_quote = '"';
  unsigned char closing_quote = '"';
  bool quote_every_operand = false;
};

// What the command line asks for. The options that end the run (usage,
// version, an error) do so as soon as they are read: later arguments are
// never looked at.
enum class request { write_operands, show_usage, show_version, fail };

struct command_line {
  request what = request::write_operands;
  quoting how{};          // the settings the options made
  int first_operand = 0;  // with write_operands: argv index of the first one
  const char* message = nullptr;  // with fail: the message, no newline
};

// Reads the options of argv[1] to argv[argc - 1] in order. Writes nothing.
command_line read_options(int argc, const char* const* argv);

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
// newline, nothing at all when there are none. Stops at the first failed
// write and returns false with errno set by it.
bool write_operands(std::FILE* out, const quoting& how, int count,
                    const char* const* operands);

// Pushes buffered output out and reports whether every write to the
// stream succeeded; on false errno says why.
bool finish_output(std::FILE* out);

// The whole program on the given streams (standard output and standard
// error in main); returns the exit status.
int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace vellquote
