// SPDX-License-Identifier: BSD-2-Clause
// Driver of the font converter: options through getopt, standard input
// reopened on the operand, then the packet loop, whose outcome decides the
// message and the exit status.
#include "driver.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "converter.hpp"

namespace glyphex {
namespace {

constexpr char version_string[] = "1.16";

const char* invocation_name = "glyphex";

// Writes the message and returns the status the run ends with.
__attribute__((format(printf, 2, 3))) int fail(int status, const char* format,
                                               ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  return status;
}

int usage() {
  return fail(status_error, "usage: %s [-v] [pfb_file]\n", invocation_name);
}

// False when an option is unknown: the run ends with the usage line.
bool parse_options(int argc, char** argv) {
  int c;
  while ((c = getopt(argc, argv, "v")) != -1) {
    if (c == 'v') {
      std::fprintf(stderr, "glyphex kernix version %s\n", version_string);
      std::fflush(stderr);
    } else if (c == '?') {
      return false;
    }
  }
  return true;
}

}  // namespace

int run(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) invocation_name = argv[0];
  if (!parse_options(argc, argv) || argc - optind > 1) return usage();
  const char* operand = optind < argc ? argv[optind] : nullptr;
  // "-" is a file name here too: the input is standard input only when no
  // operand is given.
  if (operand != nullptr && std::freopen(operand, "r", stdin) == nullptr) {
    std::perror(operand);
    return status_error;
  }

  outcome o = convert(fileno(stdin), STDOUT_FILENO);
  switch (o) {
    case outcome::end_packet:
      return status_ok;
    case outcome::read_error:
      // Named like a file that cannot be opened: a directory or a failing
      // device is not an early end of the font.
      return fail(status_error, "%s: %s\n",
                  operand != nullptr ? operand : "standard input",
                  std::strerror(errno));
    case outcome::write_error:
      return fail(status_error, "%s: standard output: %s\n", invocation_name,
                  std::strerror(errno));
    default:
      return fail(status_bad_input, "%s: %s\n", invocation_name,
                  packet_message(o));
  }
}

}  // namespace glyphex
