// SPDX-License-Identifier: BSD-2-Clause
// The message helpers every driver reports through, and the finish of
// standard output.
#include "run.hpp"

#include <cstdarg>
#include <cstring>

namespace common {
namespace {

// Writes the message, then ": " and the error text, leaving out the ": " when the message formats
// to nothing: "%s" with "" gives the error text alone, while "%s" with " " gives " : " before it.
__attribute__((format(printf, 3, 0))) void print_error(std::FILE* err,
                                                       int error,
                                                       const char* format,
                                                       std::va_list args) {
  std::va_list measure;
  // vsnprintf consumes the list it is given, so the length is measured on a copy and args stays
  // whole for the vfprintf below.
  va_copy(measure, args);
  const bool empty = std::vsnprintf(nullptr, 0, format, measure) == 0;
  va_end(measure);
  std::vfprintf(err, format, args);
  std::fprintf(err, "%s%s\n", empty ? "" : ": ", std::strerror(error));
}

}  // namespace

int report(std::FILE* err, int status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(err, format, args);
  va_end(args);
  return status;
}

int report_error(std::FILE* err, int status, int error, const char* format,
                 ...) {
  std::va_list args;
  va_start(args, format);
  print_error(err, error, format, args);
  va_end(args);
  return status;
}

int finish(const io& streams, int error, const char* format, ...) {
  // An error given skips finish_output, so a write that failed already is not tried again; only a
  // run without one flushes out and, with output_end::close, closes it.
  if (error == 0) error = finish_output(streams.out, streams.end);
  if (error == 0) return status_ok;
  std::va_list args;
  va_start(args, format);
  print_error(streams.err, error, format, args);
  va_end(args);
  return status_error;
}

}  // namespace common
