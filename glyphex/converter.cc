// SPDX-License-Identifier: BSD-2-Clause
// Packet loop of the font converter. The input is a window of unread bytes
// over one descriptor; the output is gathered in a buffer and written in
// large pieces. A regular file whose offset can be read is read in large
// blocks, and at the end lseek moves the offset back over what was read
// past the last packet, so that a descriptor shared with the caller is left
// just after the font. Anything else, a pipe above all, is read no further than
// the current packet needs: a pipe is then not waited on after the end
// packet, and nothing a later reader should get is taken from it.
#include "converter.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "standard_io.hpp"

namespace glyphex {
namespace {

constexpr unsigned char packet_marker = 0x80;
constexpr unsigned char text_type = 1;
constexpr unsigned char binary_type = 2;
constexpr unsigned char end_type = 3;
constexpr std::size_t length_size = 4;

// The largest output a piece of n input bytes can make: two digits a byte,
// a line break before each line it starts or completes, the one its kernel
// writes early and the packet's closing line feed.
constexpr std::size_t max_output_size(std::size_t n) {
  return 2 * n + n / bytes_per_line + 4;
}

// The largest output of one input block, and the output buffer: that and
// half as much again, so that writes are not one short write after each
// full block but of about the same size as the blocks' output.
constexpr std::size_t max_block_output = max_output_size(input_block_size);
constexpr std::size_t output_buffer_size =
    max_block_output + max_block_output / 2;

// The unread input: bytes data()[0 .. available()) of a fixed buffer.
class packet_input {
 public:
  packet_input(std::span<unsigned char, input_block_size> buffer, int fd,
               bool read_ahead, std::size_t max_read)
      : buffer_(buffer),
        fd_(fd),
        read_ahead_(read_ahead),
        max_read_(max_read) {}
  packet_input(const packet_input&) = delete;
  packet_input& operator=(const packet_input&) = delete;

  const unsigned char* data() const { return buffer_.data() + begin_; }
  std::size_t available() const { return end_ - begin_; }
  void consume(std::size_t n) {
    assert(n <= available());
    begin_ += n;
  }

  // Makes n header bytes available unless the input ends first: the count
  // available (n or more, or fewer at end of input), or -1 on a read error.
  ssize_t fill_to(std::size_t n) {
    assert(n <= length_size);
    while (available() < n) {
      ssize_t got = read_more(n - available());
      if (got <= 0) return got < 0 ? -1 : static_cast<ssize_t>(available());
    }
    return static_cast<ssize_t>(available());
  }

  // Makes some of the next `wanted` packet bytes available: the count (at
  // most wanted), 0 at end of input, -1 on a read error.
  ssize_t fill_some(std::size_t wanted) {
    if (available() == 0) {
      ssize_t got = read_more(std::min(wanted, buffer_.size()));
      if (got <= 0) return got;
    }
    return static_cast<ssize_t>(std::min(available(), wanted));
  }

  // Moves the descriptor's offset back over the bytes read but not used,
  // as fflush(3) does on a seekable input; without read-ahead there are
  // none. False with errno set when lseek failed.
  bool seek_back() {
    if (!read_ahead_ || available() == 0) return true;
    if (lseek(fd_, -static_cast<off_t>(available()), SEEK_CUR) < 0)
      return false;
    begin_ = end_ = 0;
    return true;
  }

 private:
  // One read(2) that adds to the window: from a pipe only the `needed`
  // bytes, from a regular file as many as fit.
  ssize_t read_more(std::size_t needed) {
    // What is left unread is at most a part of a header: cheap to move.
    std::memmove(buffer_.data(), data(), available());
    end_ -= begin_;
    begin_ = 0;
    std::size_t n = read_ahead_ ? buffer_.size() - end_ : needed;
    assert(n > 0 && end_ + n <= buffer_.size());
    ssize_t got =
        common::read_some(fd_, buffer_.data() + end_, std::min(n, max_read_));
    if (got > 0) end_ += static_cast<std::size_t>(got);
    return got;
  }

  std::span<unsigned char, input_block_size> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  int fd_;
  bool read_ahead_;
  std::size_t max_read_;
};

// The output waiting to be written: bytes [0, fill_) of a fixed buffer.
class text_output {
 public:
  text_output(std::span<char, output_buffer_size> buffer, int fd)
      : buffer_(buffer), fd_(fd) {}
  text_output(const text_output&) = delete;
  text_output& operator=(const text_output&) = delete;

  // Makes room for the output of one input block, max_block_output bytes
  // at cursor(), by writing what is buffered when needed; false when
  // writing failed.
  bool make_room() { return room() >= max_block_output || flush(); }
  std::size_t room() const { return buffer_.size() - fill_; }

  char* cursor() { return buffer_.data() + fill_; }
  void advance_to(char* end) {
    assert(end >= buffer_.data() && end <= buffer_.data() + buffer_.size());
    fill_ = static_cast<std::size_t>(end - buffer_.data());
  }

  // Writes what is buffered; false with errno set when writing failed.
  bool flush() {
    const int error = common::write_all(fd_, buffer_.data(), fill_);
    fill_ = 0;
    if (error == 0) return true;
    errno = error;
    return false;
  }

 private:
  std::span<char, output_buffer_size> buffer_;
  std::size_t fill_ = 0;
  int fd_;
};

// The memory of a conversion. Too large for the stack, where the
// compiler's stack probes would touch every page of it at start-up, and
// only needed by one conversion at a time: convert() keeps one in static
// storage, whose pages are touched only as they come into use.
struct conversion_buffers {
  unsigned char input[input_block_size];
  char output[output_buffer_size];
};

// The state of one conversion: its input, its output and the hex kernel.
class converter {
 public:
  converter(conversion_buffers& buffers, int in_fd, int out_fd,
            const settings& how, bool read_ahead)
      : input_(buffers.input, in_fd, read_ahead,
               std::clamp<std::size_t>(how.max_read, 1, input_block_size)),
        output_(buffers.output, out_fd),
        hex_lines_(hex_lines_for(how.kernel)) {}

  outcome convert_packets();
  packet_input& input() { return input_; }
  text_output& output() { return output_; }

 private:
  outcome convert_data(unsigned char type, std::uint32_t length);
  unsigned char put_text(const unsigned char* p, std::size_t n);
  void put_binary(const unsigned char* p, std::size_t n, std::size_t& column);

  packet_input input_;
  text_output output_;
  hex_lines_fn hex_lines_;
};

// Copies a piece of a text packet with CR made LF; returns the last byte
// written.
unsigned char converter::put_text(const unsigned char* p, std::size_t n) {
  assert(n > 0 && output_.room() >= max_output_size(n));  // make_room()
  unsigned char* o = reinterpret_cast<unsigned char*>(output_.cursor());
  for (std::size_t i = 0; i < n; ++i) o[i] = p[i] == '\r' ? '\n' : p[i];
  output_.advance_to(output_.cursor() + n);
  return o[n - 1];
}

// Writes a piece of a binary packet as hex lines. column counts the bytes
// already on the current line; the break comes before the byte that would
// be the 33rd, so a packet never ends with an empty line.
void converter::put_binary(const unsigned char* p, std::size_t n,
                           std::size_t& column) {
  assert(n > 0 && output_.room() >= max_output_size(n));  // make_room()
  assert(column <= bytes_per_line);
  char* o = output_.cursor();
  // The rest of a line begun in the piece before.
  if (column > 0 && column < bytes_per_line) {
    std::size_t take = std::min(n, bytes_per_line - column);
    o = hex_digits(p, take, o);
    column += take;
    p += take;
    n -= take;
  }
  // Whole lines, the bulk of a font. The kernel ends each line with its
  // break; the last one is taken back, to be written only when the next
  // byte shows that the packet goes on.
  if (n >= bytes_per_line) {
    if (column == bytes_per_line) *o++ = '\n';
    std::size_t lines = n / bytes_per_line;
    o = hex_lines_(p, lines, o) - 1;
    column = bytes_per_line;
    p += lines * bytes_per_line;
    n -= lines * bytes_per_line;
  }
  // The start of a line that the next piece goes on with.
  if (n > 0) {
    if (column == bytes_per_line) {
      *o++ = '\n';
      column = 0;
    }
    o = hex_digits(p, n, o);
    column += n;
  }
  output_.advance_to(o);
}

outcome converter::convert_data(unsigned char type, std::uint32_t length) {
  unsigned char last = 0;
  std::size_t column = 0;
  while (length > 0) {
    ssize_t got = input_.fill_some(length);
    if (got < 0) return outcome::read_error;
    if (got == 0)
      return type == text_type ? outcome::eof_in_text : outcome::eof_in_binary;
    if (!output_.make_room()) return outcome::write_error;
    std::size_t n = static_cast<std::size_t>(got);
    if (type == text_type)
      last = put_text(input_.data(), n);
    else
      put_binary(input_.data(), n, column);
    input_.consume(n);
    length -= static_cast<std::uint32_t>(n);
  }
  // An empty text packet leaves last at 0, so it gets its line feed too.
  if (type == binary_type || last != '\n') {
    assert(output_.room() > 0);
    char* o = output_.cursor();
    *o = '\n';
    output_.advance_to(o + 1);
  }
  return outcome::end_packet;
}

outcome converter::convert_packets() {
  for (;;) {
    // Byte by byte as far as the type, so that a wrong byte is the last
    // one taken from a pipe.
    ssize_t got = input_.fill_to(1);
    if (got < 0) return outcome::read_error;
    if (got == 0) return outcome::bad_marker;
    unsigned char marker = input_.data()[0];
    input_.consume(1);
    if (marker != packet_marker) return outcome::bad_marker;
    got = input_.fill_to(1);
    if (got < 0) return outcome::read_error;
    if (got == 0) return outcome::bad_type;
    unsigned char type = input_.data()[0];
    input_.consume(1);
    if (type == end_type) return outcome::end_packet;
    if (type != text_type && type != binary_type) return outcome::bad_type;
    got = input_.fill_to(length_size);
    if (got < 0) return outcome::read_error;
    if (got < static_cast<ssize_t>(length_size)) {
      input_.consume(static_cast<std::size_t>(got));
      return outcome::eof_in_header;
    }
    const unsigned char* b = input_.data();
    // Lengths are signed 32-bit on disk: a set top bit is a negative length.
    bool negative = b[3] & 0x80;
    std::uint32_t length = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                           std::uint32_t{b[2]} << 16 |
                           std::uint32_t{b[3]} << 24;
    input_.consume(length_size);
    if (negative) return outcome::negative_length;
    if (!output_.make_room()) return outcome::write_error;
    outcome o = convert_data(type, length);
    if (o != outcome::end_packet) return o;
  }
}

// Read-ahead is only safe where the offset can be moved back over the bytes
// read past the font. Some regular files (under /proc or /sys, on some FUSE
// file systems) cannot seek: their offset cannot even be read, so asking for it
// first keeps their bytes from being taken for good.
bool can_seek_back(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
         lseek(fd, 0, SEEK_CUR) >= 0;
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

convert_result convert(int in_fd, int out_fd, const settings& how) {
  assert(common::cpu_runs(how.kernel));
  static conversion_buffers buffers;
  converter c(buffers, in_fd, out_fd, how,
              how.read_ahead && can_seek_back(in_fd));
  const outcome o = c.convert_packets();
  convert_result r{
      o, o == outcome::read_error || o == outcome::write_error ? errno : 0};
  if (o != outcome::read_error && !c.input().seek_back())
    r = {outcome::read_error, errno};
  if (r.outcome == outcome::write_error) return r;
  // What was converted before the outcome goes out now.
  if (!c.output().flush()) return {outcome::write_error, errno};
  return r;
}

}  // namespace glyphex
