// SPDX-License-Identifier: BSD-2-Clause
// Option reading, number reading and the operand line of the argument
// quoter. Options are read by hand: each takes one whole argument, and a
// value is the rest of that argument, never the next one.
#include "quoter.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace vellquote {
namespace {

quoting settings;

[[noreturn]] __attribute__((format(printf, 1, 2))) void exit_with_message(
    const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::exit(status_error);
}

// The operand line and the version are the program's only product: losing
// them (a full disk, a closed descriptor) must not pass as success.
[[noreturn]] void fail_output() {
  int saved = errno != 0 ? errno : EIO;
  exit_with_message("Cannot write to standard output: %s",
                    std::strerror(saved));
}

[[noreturn]] void show_usage() {
  std::fputs(usage_text, stderr);
  std::exit(status_ok);
}

[[noreturn]] void show_version() {
  char number[version_buffer_size];
  if (version_number(revision_keyword, number)) std::printf("%s\n", number);
  if (!finish_output(stdout)) fail_output();
  std::exit(status_ok);
}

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
unsigned char quote_from_number(const char* text, const char* missing) {
  const char* end = text;
  std::int32_t value = parse_number(text, 0, &end);
  if (end == text) exit_with_message("%s", missing);
  return static_cast<unsigned char>(static_cast<std::uint32_t>(value) & 0xFFu);
}

// Applies the options in order and returns the index of the first operand.
// Usage, version and every error end the process here, before anything is
// written to standard output.
int read_options(int argc, char** argv) {
  bool end_of_options = false;
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (end_of_options || arg[0] != '-') break;
    switch (arg[1]) {
      case 'o':
        settings.opening_quote = static_cast<unsigned char>(arg[2]);
        break;
      case 'c':
        settings.closing_quote = static_cast<unsigned char>(arg[2]);
        break;
      case 'p':
        settings.opening_quote =
            quote_from_number(arg + 2, "Missing number after -O");
        break;
      case 'd':
        settings.closing_quote =
            quote_from_number(arg + 2, "Missing number after -C");
        break;
      case 'a':
        settings.quote_every_operand = true;
        break;
      case '?':
        show_usage();
      case '-':
        if (arg[2] == '\0')
          end_of_options = true;
        else if (std::strcmp(arg, "--version") == 0)
          show_version();
        else if (std::strcmp(arg, "--help") == 0)
          show_usage();
        else
          exit_with_message("Invalid option after --");
        break;
      default:
        exit_with_message("Invalid option letter");
    }
  }
  return i;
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

int run(int argc, char** argv) {
  settings = quoting{};
  int first = read_options(argc, argv);
  if (!write_operands(stdout, settings, argc - first, argv + first) ||
      !finish_output(stdout))
    fail_output();
  return status_ok;
}

}  // namespace vellquote
