// SPDX-License-Identifier: BSD-2-Clause
// Driver of the font converter: the options, the file operand opened in
// place of standard input, then the packet loop, whose outcome decides the
// message and the exit status.
#include "driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "converter.hpp"
#include "report.hpp"
#include "same_file.hpp"

namespace glyphex {
namespace {

using common::report;

constexpr char usage_text[] = "usage: %s [-v] [pfb_file]\n";
constexpr char version_string[] = "1.16";

}  // namespace

command_line read_command_line(int argc, const char* const* argv,
                               bool options_first) {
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
          read.what = request::refuse;
          read.bad_letter = *letter;
          return read;
        }
        ++read.versions;
      }
    }
  }
  if (read.operands > 1) read.what = request::refuse;
  return read;
}

int run(int argc, const char* const* argv, const io& streams,
        const environment& env) {
  const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "glyphex";
  const command_line read =
      read_command_line(argc, argv, env.posixly_correct != nullptr);
  // The version lines are output asked for, not messages: each -v read
  // before the command line was refused writes one, at once.
  for (int i = 0; i < read.versions; ++i) {
    std::fprintf(streams.err, "glyphex kernix version %s\n", version_string);
    std::fflush(streams.err);
  }
  if (read.bad_letter != '\0')
    report(streams.err, status_error, "%s: invalid option -- '%c'\n", name,
           read.bad_letter);
  if (read.what == request::refuse)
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

  outcome o = convert(in, streams.out);
  int error = errno;
  // A write lost on closing standard output fails the run as any other.
  if (o != outcome::write_error) {
    const int e = common::finish_output(streams.out, streams.end);
    if (e != 0) {
      o = outcome::write_error;
      error = e;
    }
  }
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
