// SPDX-License-Identifier: BSD-2-Clause
// Option reading, number reading and the operand line of the argument
// quoter. Options are read by hand: each takes one whole argument, and a
// value is the rest of that argument, never the next one.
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

// A quote given as a number: only text that yields nothing at all counts
// as missing; a lone sign, zero or "0x" is accepted as 0.
bool quote_from_number(const char* text, unsigned char& quote) {
  const char* end = text;
  std::int32_t value = parse_number(text, 0, &end);
  if (end == text) return false;
  quote = static_cast<unsigned char>(static_cast<std::uint32_t>(value) & 0xFFu);
  return true;
}

// The options that end the run stop the reading where they stand.
command_line ending(command_line read, request what,
                    const char* message = nullptr) {
  read.what = what;
  read.message = message;
  return read;
}

bool write_version(std::FILE* out) {
  char number[version_buffer_size];
  if (version_number(revision_keyword, number))
    std::fprintf(out, "%s\n", number);
  return finish_output(out);
}

// The operand line and the version are the program's only product: losing
// them (a full disk, a closed descriptor) must not pass as success.
int output_failed(std::FILE* err) {
  int saved = errno != 0 ? errno : EIO;
  std::fprintf(err, "Cannot write to standard output: %s\n",
               std::strerror(saved));
  return status_error;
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

bool write_operands(std::FILE* out, const quoting& how, int count,
                    const char* const* operands) {
  for (int k = 0; k < count; ++k) {
    const char* operand = operands[k];
    // Only the space marks an operand for quoting; a tab does not.
    bool quoted =
        how.quote_every_operand || std::strchr(operand, ' ') != nullptr;
    // putc, not "%c", so that every quote is one byte, zero included.
    if (quoted && std::putc(how.opening_quote, out) == EOF) return false;
    if (std::fputs(operand, out) == EOF) return false;
    if (quoted && std::putc(how.closing_quote, out) == EOF) return false;
    if (std::putc(k + 1 < count ? ' ' : '\n', out) == EOF) return false;
  }
  return true;
}

bool finish_output(std::FILE* out) {
  errno = 0;
  bool failed = std::fflush(out) != 0;
  if (std::ferror(out) != 0) failed = true;
  if (failed && errno == 0) errno = EIO;
  return !failed;
}

command_line read_options(int argc, const char* const* argv) {
  command_line read;
  bool end_of_options = false;
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (end_of_options || arg[0] != '-') break;
    switch (arg[1]) {
      case 'o':
        read.how.opening_quote = static_cast<unsigned char>(arg[2]);
        break;
      case 'c':
        read.how.closing_quote = static_cast<unsigned char>(arg[2]);
        break;
      case 'p':
        if (!quote_from_number(arg + 2, read.how.opening_quote))
          return ending(read, request::fail, "Missing number after -O");
        break;
      case 'd':
        if (!quote_from_number(arg + 2, read.how.closing_quote))
          return ending(read, request::fail, "Missing number after -C");
        break;
      case 'a':
        read.how.quote_every_operand = true;
        break;
      case '?':
        return ending(read, request::show_usage);
      case '-':
        // Only arguments that begin with "--" are read as whole words.
        if (arg[2] == '\0') {
          end_of_options = true;
          break;
        }
        if (std::strcmp(arg, "--version") == 0)
          return ending(read, request::show_version);
        if (std::strcmp(arg, "--help") == 0)
          return ending(read, request::show_usage);
        return ending(read, request::fail, "Invalid option after --");
      default:
        return ending(read, request::fail, "Invalid option letter");
    }
  }
  read.first_operand = i;
  return read;
}

int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  command_line read = read_options(argc, argv);
  switch (read.what) {
    case request::show_usage:
      std::fputs(usage_text, err);
      return status_ok;
    case request::show_version:
      return write_version(out) ? status_ok : output_failed(err);
    case request::fail:
      std::fprintf(err, "%s\n", read.message);
      return status_error;
    case request::write_operands:
      break;
  }
  if (!write_operands(out, read.how, argc - read.first_operand,
                      argv + read.first_operand) ||
      !finish_output(out))
    return output_failed(err);
  return status_ok;
}

}  // namespace vellquote
