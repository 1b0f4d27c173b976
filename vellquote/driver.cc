// SPDX-License-Identifier: BSD-2-Clause
// Driver of the argument quoter: the options, read by hand from left to
// right, decide between the operand line, the usage, the version and an
// error; the quoter's core writes the line.
#include "driver.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace vellquote {
namespace {

constexpr char usage_text[] =
    "usage: vellquote [-ox] [-cx] [-pn] [-dn] [-a] file ...\n";

// Writes a message on the error stream and returns the status the run
// ends with.
__attribute__((format(printf, 3, 4))) int report(std::FILE* err, int status,
                                                 const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(err, format, args);
  va_end(args);
  return status;
}

bool write_version(std::FILE* out) {
  char number[version_buffer_size];
  if (version_number(revision_keyword, number)) {
    std::fputs(number, out);
    std::putc('\n', out);
  }
  return finish_output(out);
}

// The operand line and the version are the program's only product: losing
// them (a full disk, a closed descriptor) must not pass as success.
int output_failed(std::FILE* err) {
  int saved = errno != 0 ? errno : EIO;
  return report(err, status_error, "Cannot write to standard output: %s\n",
                std::strerror(saved));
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

}  // namespace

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

int run(int argc, const char* const* argv, const io& streams) {
  command_line read = read_options(argc, argv);
  switch (read.what) {
    case request::show_usage:
      return report(streams.err, status_ok, "%s", usage_text);
    case request::show_version:
      return write_version(streams.out) ? status_ok
                                        : output_failed(streams.err);
    case request::fail:
      return report(streams.err, status_error, "%s\n", read.message);
    case request::write_operands:
      break;
  }
  if (!write_operands(streams.out, read.how, argc - read.first_operand,
                      argv + read.first_operand) ||
      !finish_output(streams.out))
    return output_failed(streams.err);
  return status_ok;
}

}  // namespace vellquote
