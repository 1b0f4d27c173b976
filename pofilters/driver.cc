// SPDX-License-Identifier: BSD-2-Clause
// Driver of the catalogue filters. The catalogue comes on standard input
// only, so an operand is refused rather than ignored: ignored, it would
// have the wrong input converted with a status of success.
#include "driver.hpp"

#include <cstring>

#include "same_file.hpp"

namespace pofilters {
namespace {

constexpr char usage_format[] = "usage: %s < input > output\n";

// The suite's version, from the build.
constexpr char suite_version[] = SUITE_VERSION;

using common::io;
using common::report;
using common::report_error;

}  // namespace

request read_command_line(int argc, const char* const* argv) {
  if (argc <= 1) return request::proceed;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
    return request::show_help;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    return request::show_version;
  return request::refuse;
}

namespace {

// The usage text and the version are output like the catalogue: losing them
// to a full disk, or on closing standard output, must not pass as success.
// error: that of a write before, or 0.
int finish(const char* name, const io& streams, int error) {
  return common::finish(streams, error, "%s: standard output", name);
}

int show_help(const filter_program& program, const io& streams) {
  const char* name = program.name;
  int error = common::print_out(streams.out, usage_format, name);
  if (error != 0) return finish(name, streams, error);
  error = common::print_out(
      streams.out,
      "       %s --help | --version\n"
      "Converts a Shift_JIS PO catalogue that declares charset=euc-jp for\n"
      "programs that read it byte by byte: charset=cp932 in its place\n"
      "(matched %s), 0x81 0x5F written as 0x5C, and\n"
      "every 0x5C second byte doubled%s\n"
      "The catalogue comes on standard input only; operands are refused.\n"
      "GNU msgfmt rejects the output; the manual page says why.\n",
      name,
      program.policy.fold_charset_case ? "in any case" : "in lower case only",
      program.policy.rewrite_title
          ? "; the title line becomes the generated header."
          : ".");
  return finish(name, streams, error);
}

int show_version(const filter_program& program, const io& streams) {
  return finish(program.name, streams,
                common::print_out(streams.out, "%s (vell-tools) %s\n",
                                  program.name, suite_version));
}

int filter(const filter_program& program, const io& streams) {
  // Output landing on input not yet read would be read back: appended to
  // its own input, a run would never end.
  if (common::output_meets_unread_input(fileno(streams.in),
                                        fileno(streams.out)))
    return report(streams.err, status_error,
                  "%s: standard input: input file is output file\n",
                  program.name);

  // The filter reads and writes in large blocks of its own; stdio buffers
  // would only add a copy.
  std::setvbuf(streams.in, nullptr, _IONBF, 0);
  std::setvbuf(streams.out, nullptr, _IONBF, 0);

  const filter_result r =
      filter_catalogue(streams.in, streams.out, program.policy);
  // A write lost on closing standard output is a failed write; like one,
  // it is reported in place of a read error.
  const int status =
      finish(program.name, streams,
             r.outcome == filter_outcome::write_failed ? r.error : 0);
  if (status != status_ok || r.outcome == filter_outcome::ok) return status;
  return report_error(streams.err, status_error, r.error, "%s: standard input",
                      program.name);
}

}  // namespace

int run(int argc, const char* const* argv, const io& streams,
        const filter_program& program) {
  switch (read_command_line(argc, argv)) {
    case request::show_help:
      return show_help(program, streams);
    case request::show_version:
      return show_version(program, streams);
    case request::refuse:
      return report(streams.err, status_error, usage_format, program.name);
    case request::proceed:
      break;
  }
  return filter(program, streams);
}

}  // namespace pofilters
