// SPDX-License-Identifier: BSD-2-Clause
// Packet loop of the font converter. Headers are read a byte or a length
// field at a time and packet data in pieces no longer than what is left of
// the packet, so the input descriptor is never read past the packet being
// converted: a pipe is not waited on after the end packet, and a shared
// descriptor is left just after it.
#include "converter.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace glyphex {
namespace {

constexpr unsigned char packet_marker = 0x80;
constexpr unsigned char text_type = 1;
constexpr unsigned char binary_type = 2;
constexpr unsigned char end_type = 3;
constexpr std::size_t bytes_per_line = 32;

// hex_pairs[b] is the two lower-case hex digits of the byte b.
constexpr auto hex_pairs = [] {
  constexpr char digits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b)
    table[b] = {digits[b >> 4], digits[b & 15]};
  return table;
}();
static_assert(hex_pairs[0x00][0] == '0' && hex_pairs[0x00][1] == '0');
static_assert(hex_pairs[0xab][0] == 'a' && hex_pairs[0xab][1] == 'b');
static_assert(hex_pairs[0xff][0] == 'f' && hex_pairs[0xff][1] == 'f');

// Most output one input piece can make: two digits a byte, a line break per
// full line, the break left pending from the previous piece and the closing
// one. The buffer holds two of these so that every write is a large one.
constexpr std::size_t piece_output_max =
    2 * input_piece_size + input_piece_size / bytes_per_line + 2;
constexpr std::size_t output_buffer_size = 2 * piece_output_max;

unsigned char input_buffer[input_piece_size];
char output_buffer[output_buffer_size];
std::size_t output_fill = 0;
int output_fd = -1;

bool flush_output() {
  std::size_t done = 0;
  while (done < output_fill) {
    ssize_t n = write(output_fd, output_buffer + done, output_fill - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  output_fill = 0;
  return true;
}

bool make_room() {
  return output_fill <= output_buffer_size - piece_output_max || flush_output();
}

// One read(2), retried on interruption: bytes read, 0 at end of input, -1
// on error.
ssize_t read_some(int fd, unsigned char* p, std::size_t n) {
  for (;;) {
    ssize_t got = read(fd, p, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Reads n bytes unless the input ends first: the count read, or -1.
ssize_t read_exactly(int fd, unsigned char* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = read_some(fd, p + done, n - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Copies a piece of a text packet with CR made LF; returns the last byte
// written.
unsigned char put_text(const unsigned char* p, std::size_t n) {
  unsigned char* o =
      reinterpret_cast<unsigned char*>(output_buffer + output_fill);
  for (std::size_t i = 0; i < n; ++i) o[i] = p[i] == '\r' ? '\n' : p[i];
  output_fill += n;
  return o[n - 1];
}

char* put_hex(const unsigned char* p, std::size_t n, char* o) {
  for (std::size_t i = 0; i < n; ++i, o += 2)
    std::memcpy(o, hex_pairs[p[i]].data(), 2);
  return o;
}

// Writes a piece of a binary packet as hex lines. column counts the bytes
// already on the current line; the break comes before the byte that would
// be the 33rd, so a packet never ends with an empty line.
void put_binary(const unsigned char* p, std::size_t n, std::size_t& column) {
  char* o = output_buffer + output_fill;
  while (n > 0) {
    if (column == bytes_per_line) {
      *o++ = '\n';
      column = 0;
    }
    if (column == 0 && n >= bytes_per_line) {
      // Whole lines, the common case, with a fixed count to unroll.
      o = put_hex(p, bytes_per_line, o);
      column = bytes_per_line;
      p += bytes_per_line;
      n -= bytes_per_line;
      continue;
    }
    std::size_t take =
        bytes_per_line - column < n ? bytes_per_line - column : n;
    o = put_hex(p, take, o);
    column += take;
    p += take;
    n -= take;
  }
  output_fill = static_cast<std::size_t>(o - output_buffer);
}

outcome convert_data(int in_fd, unsigned char type, std::uint32_t length,
                     std::size_t piece) {
  unsigned char last = 0;
  std::size_t column = 0;
  while (length > 0) {
    ssize_t got =
        read_some(in_fd, input_buffer, length < piece ? length : piece);
    if (got < 0) return outcome::read_error;
    if (got == 0)
      return type == text_type ? outcome::eof_in_text : outcome::eof_in_binary;
    if (!make_room()) return outcome::write_error;
    std::size_t n = static_cast<std::size_t>(got);
    if (type == text_type)
      last = put_text(input_buffer, n);
    else
      put_binary(input_buffer, n, column);
    length -= static_cast<std::uint32_t>(n);
  }
  // An empty text packet leaves last at 0, so it gets its line feed too.
  if (type == binary_type || last != '\n') output_buffer[output_fill++] = '\n';
  return outcome::end_packet;
}

outcome convert_packets(int in_fd, std::size_t piece) {
  for (;;) {
    unsigned char header[4];
    ssize_t got = read_exactly(in_fd, header, 1);
    if (got < 0) return outcome::read_error;
    if (got == 0 || header[0] != packet_marker) return outcome::bad_marker;
    got = read_exactly(in_fd, header, 1);
    if (got < 0) return outcome::read_error;
    if (got == 1 && header[0] == end_type) return outcome::end_packet;
    if (got == 0 || (header[0] != text_type && header[0] != binary_type))
      return outcome::bad_type;
    unsigned char type = header[0];
    got = read_exactly(in_fd, header, 4);
    if (got < 0) return outcome::read_error;
    if (got < 4) return outcome::eof_in_header;
    // Lengths are signed 32-bit on disk: a set top bit is a negative length.
    if (header[3] & 0x80) return outcome::negative_length;
    std::uint32_t length =
        std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
        std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
    if (!make_room()) return outcome::write_error;
    outcome o = convert_data(in_fd, type, length, piece);
    if (o != outcome::end_packet) return o;
  }
}

}  // namespace

const char* packet_message(outcome o) {
  switch (o) {
    case outcome::bad_marker:
      return "first byte of packet not 0x80";
    case outcome::bad_type:
      return "bad packet type";
    case outcome::eof_in_header:
      return "end of file in packet header";
    case outcome::negative_length:
      return "negative packet length";
    case outcome::eof_in_text:
      return "end of file in text packet";
    case outcome::eof_in_binary:
      return "end of file in binary packet";
    case outcome::end_packet:
    case outcome::read_error:
    case outcome::write_error:
      break;
  }
  return nullptr;
}

outcome convert(int in_fd, int out_fd, std::size_t max_piece) {
  std::size_t piece = max_piece == 0                 ? 1
                      : max_piece > input_piece_size ? input_piece_size
                                                     : max_piece;
  output_fd = out_fd;
  output_fill = 0;
  outcome o = convert_packets(in_fd, piece);
  if (o == outcome::write_error) return o;
  // What was converted before the outcome goes out now; errno of a read
  // error must survive that.
  int saved = errno;
  if (!flush_output()) return outcome::write_error;
  errno = saved;
  return o;
}

}  // namespace glyphex
