// SPDX-License-Identifier: BSD-2-Clause
// Driver of the font converter: the options, the file operand opened in
// place of standard input, then the packet loop, whose outcome decides the
// message and the exit status.
#include "driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "converter.hpp"
#include "same_file.hpp"

namespace glyphex {
namespace {

constexpr char usage_text[] = "usage: %s [-v] [pfb_file]\n";
constexpr char version_string[] = "1.16";

// Writes a message on the error stream and returns the status the run ends
// with.
__attribute__((format(printf, 3, 4))) int report(std::FILE* err, int status,
                                                 const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(err, format, args);
  va_end(args);
  return status;
}

struct command_line {
  int status = status_ok;  // status_error after an unknown option letter
  int operands = 0;
  const char* operand = nullptr;  // the first one
};

// The options as the C library's getopt(argc, argv, "v") takes them, read
// by hand so that a run leaves no parser state behind: letters may share a
// word ("-vv"), "--" ends the options, a lone "-" is an operand, and an
// option after an operand still counts unless POSIXLY_CORRECT is set. Each
// -v writes the version line at once, on the error stream: it is output
// asked for, not a message. Reading stops at an unknown letter, with
// getopt's diagnostic, whose status the run ends with.
command_line read_options(int argc, const char* const* argv, const char* name,
                          std::FILE* err, bool options_first) {
  command_line read;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options_done || arg[0] != '-' || arg[1] == '\0') {
      if (read.operands++ == 0) read.operand = arg;
      options_done = options_done || options_first;
    } else if (arg[1] == '-' && arg[2] == '\0') {
      options_done = true;
    } else {
      for (const char* letter = arg + 1; *letter != '\0'; ++letter) {
        if (*letter != 'v') {
          read.status = report(err, status_error,
                               "%s: invalid option -- '%c'\n", name, *letter);
          return read;
        }
        std::fprintf(err, "glyphex kernix version %s\n", version_string);
        std::fflush(err);
      }
    }
  }
  return read;
}

}  // namespace

int run(int argc, const char* const* argv, const io& streams,
        const environment& env) {
  const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "glyphex";
  command_line read = read_options(argc, argv, name, streams.err,
                                   env.posixly_correct != nullptr);
  if (read.status != status_ok || read.operands > 1)
    return report(streams.err, status_error, usage_text, name);

  // "-" is a file name here too: the input is the given one only when no
  // operand is named.
  int in = streams.in;
  if (read.operand != nullptr) {
    in = open(read.operand, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      // The form of perror(operand), an empty operand without its colon.
      const bool named = read.operand[0] != '\0';
      return report(streams.err, status_error, "%s%s%s\n", read.operand,
                    named ? ": " : "", std::strerror(errno));
    }
  }

  // Read errors and the same-file refusal name the input like this.
  const char* input_name =
      read.operand != nullptr ? read.operand : "standard input";
  if (common::output_meets_unread_input(in, streams.out)) {
    if (read.operand != nullptr) close(in);
    return report(streams.err, status_error,
                  "%s: %s: input file is output file\n", name, input_name);
  }

  const outcome o = convert(in, streams.out);
  const int error = errno;
  // By its name, not its number: with standard input closed at start, the
  // file gets the number the given input had.
  if (read.operand != nullptr) close(in);
  switch (o) {
    case outcome::end_packet:
      return status_ok;
    case outcome::read_error:
      // A directory or a failing device is no early end of the font.
      return report(streams.err, status_error, "%s: %s: %s\n", name, input_name,
                    std::strerror(error));
    case outcome::write_error:
      return report(streams.err, status_error, "%s: standard output: %s\n",
                    name, std::strerror(error));
    case outcome::bad_marker:
    case outcome::bad_type:
    case outcome::eof_in_header:
    case outcome::negative_length:
    case outcome::eof_in_text:
    case outcome::eof_in_binary:
      return report(streams.err, status_bad_input, "%s: %s\n", name,
                    packet_message(o));
  }
  return status_bad_input;  // not reached: every outcome is listed
}

}  // namespace glyphex
