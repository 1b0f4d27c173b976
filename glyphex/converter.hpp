// SPDX-License-Identifier: BSD-2-Clause
// The packet loop of the font converter: reads a stream of length-prefixed
// text and binary packets from one descriptor and writes their text form to
// another, in pieces through fixed buffers so that memory stays constant and
// no byte after the end packet is ever read.
#pragma once

#include <cstddef>

namespace glyphex {

enum class outcome {
  end_packet,  // finished: an end-of-file packet was read
  bad_marker,  // the six malformed-input cases
  bad_type,
  eof_in_header,
  negative_length,
  eof_in_text,
  eof_in_binary,
  read_error,   // errno tells why
  write_error,  // errno tells why
};

// The fixed message for a malformed-input outcome; nullptr for the others.
const char* packet_message(outcome o);

// Largest piece read from the input at once.
inline constexpr std::size_t input_piece_size = 64 * 1024;

// Converts packets from in_fd to out_fd until the end packet, malformed
// input or an I/O error. Whatever was converted before the outcome has been
// written to out_fd when this returns (unless writing itself failed). Data
// is read in pieces of at most max_piece bytes (clamped to 1 ..
// input_piece_size); smaller pieces only serve to test piece boundaries.
outcome convert(int in_fd, int out_fd,
                std::size_t max_piece = input_piece_size);

}  // namespace glyphex
