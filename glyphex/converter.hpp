// SPDX-License-Identifier: BSD-2-Clause
// The packet loop of the font converter: reads a stream of length-prefixed
// text and binary packets from one descriptor and writes their text form to
// another, through fixed buffers so that memory stays constant, and leaves
// the input just after the last byte it had to look at.
#pragma once

#include <cstddef>

#include "hex_kernels.hpp"

namespace glyphex {

enum class outcome {
  end_packet,  // finished: an end-of-file packet was read
  bad_marker,  // the six malformed-input cases
  bad_type,
  eof_in_header,
  negative_length,
  eof_in_text,
  eof_in_binary,
  read_error,
  write_error,
};

struct convert_result {
  glyphex::outcome outcome;
  int error;  // errno of the failed read or write, 0 for the others
};

// The fixed message for a malformed-input outcome; nullptr for the others.
const char* packet_message(outcome o);

// Largest read from the input at once.
inline constexpr std::size_t input_block_size = 128 * 1024;

// How the conversion goes about its work; the output is the same whatever
// is chosen. Only tests choose other than the defaults.
struct settings {
  // The hex kernel; one that cpu_runs().
  kernel_copy kernel = common::fastest_kernel_copy();
  // A regular file whose offset can be read is read ahead in large blocks,
  // and the offset is put back just after the last byte looked at when the
  // conversion ends. Other inputs, and all inputs without this, are never
  // read further than the packet needs.
  bool read_ahead = true;
  // Reads ask for at most this many bytes (clamped to 1 ..
  // input_block_size): small reads only serve to test read boundaries.
  std::size_t max_read = input_block_size;
};

// Converts packets from in_fd to out_fd until the end packet, malformed
// input or an I/O error. Whatever was converted before the outcome has been
// written to out_fd when this returns (unless writing itself failed), and
// unless reading failed, in_fd's offset is just after the last byte
// examined: the end packet, or the byte found wrong. One conversion at a
// time: all of them use the same buffers.
convert_result convert(int in_fd, int out_fd, const settings& how = {});

}  // namespace glyphex
