// SPDX-License-Identifier: BSD-2-Clause
// Driver of the font converter: the options, the file operand opened in
// place of standard input, then the packet loop, whose outcome decides the
// message and the exit status.
#include "driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "converter.hpp"
#include "same_file.hpp"

namespace glyphex {
namespace {

using common::report;
using common::report_error;

constexpr char usage_text[] = "usage: %s [-v] [pfb_file]\n";
constexpr char version_string[] = "1.16";

}  // namespace

command_line read_command_line(int argc, const char* const* argv,
                               bool options_first) {
  command_line cl;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options_done || arg[0] != '-' || arg[1] == '\0') {
      if (cl.operands++ == 0) cl.operand = arg;
      options_done = options_done || options_first;
    } else if (arg[1] == '-' && arg[2] == '\0') {
      options_done = true;
    } else {
      for (const char* letter = arg + 1; *letter != '\0'; ++letter) {
        if (*letter != 'v') {
          cl.what = request::refuse;
          cl.bad_letter = *letter;
          return cl;
        }
        ++cl.versions;
      }
    }
  }
  if (cl.operands > 1) cl.what = request::refuse;
  return cl;
}

int run(int argc, const char* const* argv, const common::io& streams,
        const environment& env) {
  const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "glyphex";
  const command_line cl =
      read_command_line(argc, argv, env.posixly_correct != nullptr);
  // The version lines are output asked for, not messages: each -v read
  // before the command line was refused writes one, at once.
  for (int i = 0; i < cl.versions; ++i) {
    std::fprintf(streams.err, "glyphex kernix version %s\n", version_string);
    std::fflush(streams.err);
  }
  if (cl.bad_letter != '\0')
    report(streams.err, status_error, "%s: invalid option -- '%c'\n", name,
           cl.bad_letter);
  if (cl.what == request::refuse)
    return report(streams.err, status_error, usage_text, name);

  // "-" is a file name here too: the input is the given one only when no
  // operand is named.
  int in = fileno(streams.in);
  if (cl.operand != nullptr) {
    in = open(cl.operand, O_RDONLY | O_CLOEXEC);
    // The form of perror(operand).
    if (in < 0)
      return report_error(streams.err, status_error, errno, "%s", cl.operand);
  }

  // Read errors and the same-file refusal name the input like this.
  const char* input_name =
      cl.operand != nullptr ? cl.operand : "standard input";
  const int out = fileno(streams.out);
  if (common::output_meets_unread_input(in, out)) {
    if (cl.operand != nullptr) close(in);
    return report(streams.err, status_error,
                  "%s: %s: input file is output file\n", name, input_name);
  }

  const convert_result r = convert(in, out);
  // By its name, not its number: with standard input closed at start, the
  // file gets the number the given input had.
  if (cl.operand != nullptr) close(in);
  // A write lost on closing standard output fails the run as any other,
  // reported in place of what the conversion met.
  const int status =
      common::finish(streams, r.outcome == outcome::write_error ? r.error : 0,
                     "%s: standard output", name);
  if (status != status_ok || r.outcome == outcome::end_packet) return status;
  // A directory or a failing device is no early end of the font.
  if (r.outcome == outcome::read_error)
    return report_error(streams.err, status_error, r.error, "%s: %s", name,
                        input_name);
  return report(streams.err, status_bad_input, "%s: %s\n", name,
                packet_message(r.outcome));
}

}  // namespace glyphex
