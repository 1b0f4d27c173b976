// SPDX-License-Identifier: BSD-2-Clause
// The font converter's packet loop on arbitrary packet streams, compared
// with a byte-at-a-time reading of the format: the same output and the
// same outcome for every piece size, and after the end packet the input
// is left right behind it.
//
// Input: the packet stream; or, when the first byte is 0xFF, the rest
// repeated to 160 KiB, so that packets span many input pieces and the
// output buffer is flushed along the way.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/streams.hpp"
#include "converter.hpp"

namespace {

using glyphex::outcome;

struct expected {
  std::string out;
  outcome result;
  std::size_t consumed;  // input bytes read up to the end packet
};

__attribute__((no_sanitize("coverage"))) expected reference_convert(
    const std::uint8_t* data, std::size_t size) {
  static constexpr char hex[] = "0123456789abcdef";
  // At most two digits and a line break per byte, a line feed per header.
  expected e{std::string(3 * size + 16, '\0'), outcome::end_packet, 0};
  char* o = e.out.data();
  std::size_t pos = 0;
  auto done = [&](outcome result) {
    e.result = result;
    e.out.resize(static_cast<std::size_t>(o - e.out.data()));
    return e;
  };
  for (;;) {
    if (pos >= size || data[pos] != 0x80) return done(outcome::bad_marker);
    ++pos;
    if (pos >= size) return done(outcome::bad_type);
    std::uint8_t type = data[pos++];
    if (type == 3) {
      e.consumed = pos;
      return done(outcome::end_packet);
    }
    if (type != 1 && type != 2) return done(outcome::bad_type);
    if (size - pos < 4) return done(outcome::eof_in_header);
    if (data[pos + 3] >= 0x80) return done(outcome::negative_length);
    std::uint32_t length =
        std::uint32_t{data[pos]} | std::uint32_t{data[pos + 1]} << 8 |
        std::uint32_t{data[pos + 2]} << 16 | std::uint32_t{data[pos + 3]} << 24;
    pos += 4;
    if (type == 1) {
      char last = 0;
      for (std::uint32_t k = 0; k < length; ++k) {
        if (pos >= size) return done(outcome::eof_in_text);
        char c = static_cast<char>(data[pos++]);
        if (c == '\r') c = '\n';
        *o++ = c;
        last = c;
      }
      if (length == 0 || last != '\n') *o++ = '\n';
    } else {
      int column = 0;
      for (std::uint32_t k = 0; k < length; ++k) {
        if (pos >= size) return done(outcome::eof_in_binary);
        std::uint8_t b = data[pos++];
        if (column == 32) {
          *o++ = '\n';
          column = 0;
        }
        ++column;
        *o++ = hex[b >> 4];
        *o++ = hex[b & 15];
      }
      *o++ = '\n';
    }
  }
}

int make_file(const char* name) {
  int fd = memfd_create(name, 0);
  if (fd < 0) std::abort();
  return fd;
}

std::string read_all(int fd) {
  off_t end = lseek(fd, 0, SEEK_END);
  std::string s(static_cast<std::size_t>(end), '\0');
  if (end > 0 && pread(fd, s.data(), s.size(), 0) != end) std::abort();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const int in_fd = make_file("fuzz-in");
  static const int out_fd = make_file("fuzz-out");
  static std::basic_string<std::uint8_t> repeated;  // kept: no page faults
  bool big = size > 1 && data[0] == 0xFF;
  if (big) {
    repeated.clear();
    while (repeated.size() < 160 * 1024) repeated.append(data + 1, size - 1);
    data = repeated.data();
    size = repeated.size();
  }
  if (ftruncate(in_fd, 0) != 0 ||
      (size > 0 && pwrite(in_fd, data, size, 0) != static_cast<ssize_t>(size)))
    std::abort();

  const expected want = reference_convert(data, size);
  // Tiny pieces cost a read call each: only short inputs get them.
  std::vector<std::size_t> pieces{glyphex::input_piece_size, 4093};
  if (!big) pieces.push_back(33);
  if (size <= 512) pieces.push_back(5);
  if (size <= 128) pieces.push_back(1);
  for (std::size_t piece : pieces) {
    if (lseek(in_fd, 0, SEEK_SET) != 0 || ftruncate(out_fd, 0) != 0 ||
        lseek(out_fd, 0, SEEK_SET) != 0)
      std::abort();
    outcome got = glyphex::convert(in_fd, out_fd, piece);
    FUZZ_CHECK(got == want.result);
    FUZZ_CHECK(read_all(out_fd) == want.out);
    if (got == outcome::end_packet)
      FUZZ_CHECK(lseek(in_fd, 0, SEEK_CUR) ==
                 static_cast<off_t>(want.consumed));
    else
      FUZZ_CHECK(glyphex::packet_message(got) != nullptr);
  }
  return 0;
}
