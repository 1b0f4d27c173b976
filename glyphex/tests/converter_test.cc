// SPDX-License-Identifier: BSD-2-Clause
// The packet loop in-process, against a plain byte-at-a-time model of the
// conversion: random packet streams, cut and corrupted at random, read in
// pieces of every awkward size, must give the same text, the same outcome
// and leave the input exactly where the model stopped reading.
#include "converter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include "pfb.hpp"

namespace {

using glyphex::outcome;
using namespace glyphex_test;

struct model_result {
  std::string out;
  outcome result;
  std::size_t consumed;
};

model_result model(const std::string& in) {
  static const char digits[] = "0123456789abcdef";
  std::size_t i = 0;
  std::string out;
  auto next = [&]() -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i++]) : -1;
  };
  for (;;) {
    if (next() != 0x80) return {out, outcome::bad_marker, i};
    int type = next();
    if (type == 3) return {out, outcome::end_packet, i};
    if (type != 1 && type != 2) return {out, outcome::bad_type, i};
    std::int64_t length = 0;
    for (int k = 0; k < 4; ++k) {
      int b = next();
      if (b < 0) return {out, outcome::eof_in_header, i};
      length |= std::int64_t{b} << (8 * k);
    }
    if (length >= 0x80000000) return {out, outcome::negative_length, i};
    int last = -1, column = 0;
    for (std::int64_t k = 0; k < length; ++k) {
      int b = next();
      if (b < 0)
        return {out, type == 1 ? outcome::eof_in_text : outcome::eof_in_binary,
                i};
      if (type == 1) {
        last = b == '\r' ? '\n' : b;
        out += static_cast<char>(last);
      } else {
        if (column == 32) {
          out += '\n';
          column = 0;
        }
        ++column;
        out += digits[b >> 4];
        out += digits[b & 15];
      }
    }
    if (type == 2 || last != '\n') out += '\n';
  }
}

// An in-memory file holding the given bytes, positioned at its start.
int memory_file(const std::string& bytes) {
  int fd = memfd_create("glyphex-test", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string file_contents(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof buf)) > 0)
    s.append(buf, static_cast<std::size_t>(n));
  return s;
}

std::string random_packet(std::mt19937& rng) {
  auto pick = [&](int n) {
    return static_cast<int>(rng() % static_cast<unsigned>(n));
  };
  int size_kind = pick(10);
  std::size_t n = size_kind < 5   ? pick(70)
                  : size_kind < 8 ? 32 * (1 + pick(4)) + pick(3) - 1
                  : size_kind < 9 ? 65536 + pick(100) - 50
                                  : 150000 + pick(5000);
  std::string data;
  bool is_text = pick(2) == 0;
  for (std::size_t k = 0; k < n; ++k) {
    int r = pick(8);
    data += static_cast<char>(is_text && r == 0   ? '\r'
                              : is_text && r == 1 ? '\n'
                                                  : pick(256));
  }
  return is_text ? text(data) : binary(data);
}

std::string random_stream(std::mt19937& rng) {
  std::string s;
  int packets = static_cast<int>(rng() % 6);
  for (int k = 0; k < packets; ++k) s += random_packet(rng);
  switch (rng() % 6) {
    case 0:  // cut anywhere
      return s.substr(0, rng() % (s.size() + 1));
    case 1:  // a bad byte somewhere
      if (!s.empty()) s[rng() % s.size()] = static_cast<char>(rng() % 256);
      return s + end_packet;
    case 2:  // a wrong header after the good packets
      return s + std::string{'\x80', static_cast<char>(rng() % 8)} +
             "\xff\xff\xff\xff";
    default:
      return s + end_packet + "trailing bytes never read";
  }
}

TEST(glyphex_converter, agrees_with_the_model_for_every_piece_size) {
  std::mt19937 rng(20261212);
  const std::size_t pieces[] = {1,  2,    3,     31,    32,     33,
                                63, 4096, 65535, 65536, 1 << 20};
  for (int round = 0; round < 300; ++round) {
    std::string in = random_stream(rng);
    std::size_t piece = pieces[rng() % std::size(pieces)];
    model_result want = model(in);
    int in_fd = memory_file(in);
    int out_fd = memory_file("");
    outcome got = glyphex::convert(in_fd, out_fd, piece);
    std::string out = file_contents(out_fd);
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(want.result))
        << "round " << round << ", piece " << piece;
    EXPECT_TRUE(out == want.out)
        << "round " << round << ", piece " << piece << ": output differs ("
        << out.size() << " vs " << want.out.size() << " bytes)";
    EXPECT_EQ(lseek(in_fd, 0, SEEK_CUR), static_cast<off_t>(want.consumed))
        << "round " << round;
    close(in_fd);
    close(out_fd);
    if (HasFailure()) break;
  }
}

// Breaks before the 33rd byte of a line must survive a piece that ends
// anywhere inside a line, including right on a line's end.
TEST(glyphex_converter, line_breaks_carry_across_piece_boundaries) {
  const std::string data = run_of(0, 32 * 5 + 7);
  const std::string want = model(binary(data) + end_packet).out;
  for (std::size_t piece = 1; piece <= 70; ++piece) {
    int in_fd = memory_file(binary(data) + end_packet);
    int out_fd = memory_file("");
    ASSERT_EQ(glyphex::convert(in_fd, out_fd, piece), outcome::end_packet);
    EXPECT_EQ(file_contents(out_fd), want) << "piece " << piece;
    close(in_fd);
    close(out_fd);
  }
}

TEST(glyphex_converter, a_read_error_is_not_end_of_input) {
  int in_fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(in_fd, 0);
  int out_fd = memory_file("");
  errno = 0;
  EXPECT_EQ(glyphex::convert(in_fd, out_fd), outcome::read_error);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(file_contents(out_fd), "");
  close(in_fd);
  close(out_fd);
}

TEST(glyphex_converter, a_failed_write_is_reported_with_its_reason) {
  int in_fd = memory_file(text("abc") + end_packet);
  int out_fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(out_fd, 0);
  errno = 0;
  EXPECT_EQ(glyphex::convert(in_fd, out_fd), outcome::write_error);
  EXPECT_EQ(errno, ENOSPC);
  close(in_fd);
  close(out_fd);
}

TEST(glyphex_converter, output_is_written_before_a_packet_error_is_returned) {
  int in_fd = memory_file(text("kept") + binary(run_of(0, 40000)) +
                          header(2, 9) + "\x01");
  int out_fd = memory_file("");
  EXPECT_EQ(glyphex::convert(in_fd, out_fd), outcome::eof_in_binary);
  std::string out = file_contents(out_fd);
  EXPECT_EQ(out.substr(0, 5), "kept\n");
  EXPECT_EQ(out.size(), 5 + 80000 + 1250 + 2);
  EXPECT_EQ(out.substr(out.size() - 2), "01");
  close(in_fd);
  close(out_fd);
}

}  // namespace
