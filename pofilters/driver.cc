// SPDX-License-Identifier: BSD-2-Clause
// Driver of the catalogue filters. The catalogue comes on standard input
// only, so an operand is refused rather than ignored: ignored, it would
// have the wrong input converted with a status of success.
#include "driver.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pofilters {
namespace {

// The suite's version, from the build.
constexpr char suite_version[] = SUITE_VERSION;

// Writes the message to standard error and returns the status the run ends
// with.
__attribute__((format(printf, 1, 2))) int fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  return status_error;
}

int refuse(const catalogue_policy& policy) {
  return fail("usage: %s < input > output\n", policy.name);
}

// The usage text and the version are output like the catalogue: losing them
// to a full disk must not pass as success.
int finish_output(const catalogue_policy& policy) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status_ok;
  return fail("%s: standard output: %s\n", policy.name,
              std::strerror(errno != 0 ? errno : EIO));
}

int show_help(const catalogue_policy& policy) {
  const char* name = policy.name;
  std::printf("usage: %s < input > output\n       %s --help | --version\n",
              name, name);
  std::printf(
      "Converts a Shift_JIS PO catalogue that declares charset=euc-jp for\n"
      "programs that read it byte by byte: charset=cp932 in its place\n"
      "(matched %s), 0x81 0x5F written as 0x5C, and\n"
      "every 0x5C second byte doubled%s\n"
      "The catalogue comes on standard input only; operands are refused.\n"
      "GNU msgfmt rejects the output; the manual page says why.\n",
      policy.fold_charset_case ? "in any case" : "in lower case only",
      policy.rewrite_title ? "; the title line becomes the generated header."
                           : ".");
  return finish_output(policy);
}

int show_version(const catalogue_policy& policy) {
  std::printf("%s (vell-tools) %s\n", policy.name, suite_version);
  return finish_output(policy);
}

enum class request { filter, show_help, show_version, refuse };

// Nothing but one of the two options, alone, is taken; anything else, "--"
// and a second argument included, is refused before either acts.
request read_arguments(int argc, char** argv) {
  if (argc <= 1) return request::filter;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
    return request::show_help;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    return request::show_version;
  return request::refuse;
}

int filter(const catalogue_policy& policy) {
  // The filter reads and writes in large blocks of its own; stdio buffers
  // would only add a copy.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  filter_result r = filter_catalogue(stdin, stdout, policy);
  if (r.outcome == filter_outcome::ok) return status_ok;
  if (r.outcome == filter_outcome::no_memory)
    return fail("%s: %s\n", policy.name, std::strerror(r.error));
  const char* what = r.outcome == filter_outcome::read_failed
                         ? "standard input"
                         : "standard output";
  return fail("%s: %s: %s\n", policy.name, what, std::strerror(r.error));
}

}  // namespace

int run(const catalogue_policy& policy, int argc, char** argv) {
  switch (read_arguments(argc, argv)) {
    case request::show_help:
      return show_help(policy);
    case request::show_version:
      return show_version(policy);
    case request::refuse:
      return refuse(policy);
    case request::filter:
      break;
  }
  return filter(policy);
}

}  // namespace pofilters
