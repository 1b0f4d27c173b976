// The font converter's packet loop on arbitrary packet streams, compared
// with a byte-at-a-time reading of the format: the same output and the
// same outcome for every piece size, and after the end packet the input
// is left right behind it.
//
// Input: the packet stream; or, when the first byte is 0xFF, the rest
// repeated to 320 KiB, so that packets span many input pieces and the
// output buffer is flushed along the way.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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
  expected e{"", outcome::end_packet, 0};
  std::size_t pos = 0;
  for (;;) {
    if (pos >= size || data[pos] != 0x80) return e.result = outcome::bad_marker, e;
    ++pos;
    if (pos >= size) return e.result = outcome::bad_type, e;
    std::uint8_t type = data[pos++];
    if (type == 3) return e.consumed = pos, e;
    if (type != 1 && type != 2) return e.result = outcome::bad_type, e;
    if (size - pos < 4) return e.result = outcome::eof_in_header, e;
    if (data[pos + 3] >= 0x80) return e.result = outcome::negative_length, e;
    std::uint32_t length = std::uint32_t{data[pos]} | std::uint32_t{data[pos + 1]} << 8 |
                           std::uint32_t{data[pos + 2]} << 16 |
                           std::uint32_t{data[pos + 3]} << 24;
    pos += 4;
    if (type == 1) {
      char last = 0;
      for (std::uint32_t k = 0; k < length; ++k) {
        if (pos >= size) return e.result = outcome::eof_in_text, e;
        char c = static_cast<char>(data[pos++]);
        if (c == '\r') c = '\n';
        e.out += c;
        last = c;
      }
      if (length == 0 || last != '\n') e.out += '\n';
    } else {
      int column = 0;
      for (std::uint32_t k = 0; k < length; ++k) {
        if (pos >= size) return e.result = outcome::eof_in_binary, e;
        std::uint8_t b = data[pos++];
        if (column == 32) {
          e.out += '\n';
          column = 0;
        }
        ++column;
        e.out += hex[b >> 4];
        e.out += hex[b & 15];
      }
      e.out += '\n';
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int in_fd = make_file("fuzz-in");
  static const int out_fd = make_file("fuzz-out");
  std::basic_string<std::uint8_t> repeated;
  bool big = size > 1 && data[0] == 0xFF;
  if (big) {
    while (repeated.size() < 320 * 1024) repeated.append(data + 1, size - 1);
    data = repeated.data();
    size = repeated.size();
  }
  if (ftruncate(in_fd, 0) != 0 ||
      (size > 0 && pwrite(in_fd, data, size, 0) != static_cast<ssize_t>(size)))
    std::abort();

  const expected want = reference_convert(data, size);
  for (std::size_t piece : {glyphex::input_piece_size, std::size_t{1}, std::size_t{5},
                            std::size_t{33}}) {
    if (big && (piece == 1 || piece == 5)) continue;
    if (lseek(in_fd, 0, SEEK_SET) != 0 || ftruncate(out_fd, 0) != 0 ||
        lseek(out_fd, 0, SEEK_SET) != 0)
      std::abort();
    outcome got = glyphex::convert(in_fd, out_fd, piece);
    FUZZ_CHECK(got == want.result);
    FUZZ_CHECK(read_all(out_fd) == want.out);
    if (got == outcome::end_packet)
      FUZZ_CHECK(lseek(in_fd, 0, SEEK_CUR) == static_cast<off_t>(want.consumed));
    else
      FUZZ_CHECK(glyphex::packet_message(got) != nullptr);
  }
  return 0;
}
