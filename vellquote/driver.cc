// SPDX-License-Identifier: BSD-2-Clause
// Driver of the argument quoter: the options, read by hand from left to
// right, decide between the operand line, the usage, the version and an
// error; the quoter's core writes the line.
#include "driver.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "run.hpp"

namespace vellquote {
namespace {

constexpr char usage_text[] =
    "usage: vellquote [-ox] [-cx] [-pn] [-dn] [-a] file ...\n";

using common::report;

// The version: 0, or the errno of a failed write.
int write_version(std::FILE* out) {
  char number[version_buffer_size];
  if (!version_number(revision_keyword, number)) return 0;
  return common::print_out(out, "%s\n", number);
}

// The operand line, made in memory and written in one piece through the
// write loop that all output takes: 0, or the errno of the failure.
int write_line(std::FILE* out, const command_line& cl, int count,
               const char* const* operands) {
  char* line = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&line, &size);
  if (memory == nullptr) return errno;
  const int failed = write_operands(memory, cl.how, count, operands);
  // A memory stream fails only for want of memory.
  const int error = std::fclose(memory) != 0 || failed != 0
                        ? ENOMEM
                        : common::write_out(out, line, size);
  std::free(line);
  return error;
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
command_line stop(command_line cl, request what,
                  const char* message = nullptr) {
  cl.what = what;
  cl.message = message;
  return cl;
}

}  // namespace

command_line read_command_line(int argc, const char* const* argv) {
  command_line cl;
  bool end_of_options = false;
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (end_of_options || arg[0] != '-') break;
    switch (arg[1]) {
      case 'o':
        cl.how.opening_quote = static_cast<unsigned char>(arg[2]);
        break;
      case 'c':
        cl.how.closing_quote = static_cast<unsigned char>(arg[2]);
        break;
      case 'p':
        if (!quote_from_number(arg + 2, cl.how.opening_quote))
          return stop(cl, request::refuse, "Missing number after -O");
        break;
      case 'd':
        if (!quote_from_number(arg + 2, cl.how.closing_quote))
          return stop(cl, request::refuse, "Missing number after -C");
        break;
      case 'a':
        cl.how.quote_every_operand = true;
        break;
      case '?':
        return stop(cl, request::show_help);
      case '-':
        // Only arguments that begin with "--" are read as whole words.
        if (arg[2] == '\0') {
          end_of_options = true;
          break;
        }
        if (std::strcmp(arg, "--version") == 0)
          return stop(cl, request::show_version);
        if (std::strcmp(arg, "--help") == 0)
          return stop(cl, request::show_help);
        return stop(cl, request::refuse, "Invalid option after --");
      default:
        return stop(cl, request::refuse, "Invalid option letter");
    }
  }
  cl.first_operand = i;
  return cl;
}

// The operand line and the version are the program's only product: losing
// them (a full disk, a closed descriptor, a write lost on closing) must not
// pass as success.
int run(int argc, const char* const* argv, const common::io& streams) {
  const command_line cl = read_command_line(argc, argv);
  switch (cl.what) {
    case request::show_help:
      return report(streams.err, status_ok, "%s", usage_text);
    case request::show_version:
      return common::finish(streams, write_version(streams.out),
                            "Cannot write to standard output");
    case request::refuse:
      return report(streams.err, status_error, "%s\n", cl.message);
    case request::proceed:
      break;
  }
  return common::finish(streams,
                        write_line(streams.out, cl, argc - cl.first_operand,
                                   argv + cl.first_operand),
                        "Cannot write to standard output");
}

}  // namespace vellquote
