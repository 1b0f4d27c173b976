// SPDX-License-Identifier: BSD-2-Clause
// Driver of the catalogue filters. The catalogue comes on standard input
// only, so an operand is refused rather than ignored: ignored, it would
// have the wrong input converted with a status of success.
#include "driver.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "same_file.hpp"

namespace pofilters {
namespace {

constexpr char usage_format[] = "usage: %s < input > output\n";

// The suite's version, from the build.
constexpr char suite_version[] = SUITE_VERSION;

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

enum class request { filter, show_help, show_version, refuse };

// Nothing but one of the two options, alone, is taken; anything else, "--"
// and a second argument included, is refused before either acts.
request read_arguments(int argc, const char* const* argv) {
  if (argc <= 1) return request::filter;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
    return request::show_help;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    return request::show_version;
  return request::refuse;
}

// The usage text and the version are output like the catalogue: losing them
// to a full disk must not pass as success.
int finish_output(const char* name, const io& streams) {
  if (std::fflush(streams.out) == 0 && !std::ferror(streams.out))
    return status_ok;
  return report(streams.err, status_error, "%s: standard output: %s\n", name,
                std::strerror(errno != 0 ? errno : EIO));
}

int show_help(const filter_program& program, const io& streams) {
  const char* name = program.name;
  std::fprintf(streams.out, usage_format, name);
  std::fprintf(streams.out, "       %s --help | --version\n", name);
  std::fprintf(
      streams.out,
      "Converts a Shift_JIS PO catalogue that declares charset=euc-jp for\n"
      "programs that read it byte by byte: charset=cp932 in its place\n"
      "(matched %s), 0x81 0x5F written as 0x5C, and\n"
      "every 0x5C second byte doubled%s\n"
      "The catalogue comes on standard input only; operands are refused.\n"
      "GNU msgfmt rejects the output; the manual page says why.\n",
      program.policy.fold_charset_case ? "in any case" : "in lower case only",
      program.policy.rewrite_title
          ? "; the title line becomes the generated header."
          : ".");
  return finish_output(name, streams);
}

int show_version(const filter_program& program, const io& streams) {
  std::fprintf(streams.out, "%s (vell-tools) %s\n", program.name,
               suite_version);
  return finish_output(program.name, streams);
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
  switch (r.outcome) {
    case filter_outcome::ok:
      return status_ok;
    case filter_outcome::no_memory:
      return report(streams.err, status_error, "%s: %s\n", program.name,
                    std::strerror(r.error));
    case filter_outcome::read_failed:
      return report(streams.err, status_error, "%s: standard input: %s\n",
                    program.name, std::strerror(r.error));
    case filter_outcome::write_failed:
      return report(streams.err, status_error, "%s: standard output: %s\n",
                    program.name, std::strerror(r.error));
  }
  return status_error;
}

}  // namespace

int run(const filter_program& program, int argc, const char* const* argv,
        const io& streams) {
  switch (read_arguments(argc, argv)) {
    case request::show_help:
      return show_help(program, streams);
    case request::show_version:
      return show_version(program, streams);
    case request::refuse:
      return report(streams.err, status_error, usage_format, program.name);
    case request::filter:
      break;
  }
  return filter(program, streams);
}

}  // namespace pofilters
