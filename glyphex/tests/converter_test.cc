// SPDX-License-Identifier: BSD-2-Clause
// The packet loop in-process, against the byte-at-a-time reference model:
// random packet streams, truncated and corrupted at random, read in pieces of
// every awkward size, with every hex kernel this processor runs and both
// ways of reading, must give the same text and the same stop, and leave the
// input exactly where the model stopped reading.
#include "converter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "blackbox.hpp"
#include "hex_kernels.hpp"
#include "pfb.hpp"
#include "reference_model.hpp"

namespace {

using glyphex::kernel_copy;
using glyphex::outcome;
using namespace glyphex_test;

const char* kernel_name(kernel_copy k) {
  switch (k) {
    case kernel_copy::base:
      return "base";
    case kernel_copy::avx2:
      return "avx2";
  }
  return "?";
}

// One way of converting: a kernel and a way of reading.
struct way {
  kernel_copy kernel;
  bool read_ahead;
  std::string name() const {
    return std::string(kernel_name(kernel)) +
           (read_ahead ? "_read_ahead" : "_packet_reads");
  }
};

void PrintTo(const way& w, std::ostream* os) { *os << w.name(); }

const std::vector<way> all_ways = [] {
  std::vector<way> ways;
  for (kernel_copy k : {kernel_copy::base, kernel_copy::avx2})
    for (bool read_ahead : {true, false}) ways.push_back({k, read_ahead});
  return ways;
}();

// An in-memory file holding the given bytes, positioned at its start.
int memory_file(const std::string& bytes) {
  int fd = memfd_create("glyphex-test", MFD_CLOEXEC);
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

// The message the driver shows for an outcome, or "" for the end packet.
std::string message_of(outcome o) {
  if (o == outcome::end_packet) return "";
  const char* m = glyphex::packet_message(o);
  return m != nullptr ? m : "(an I/O failure)";
}

// Converts `in` from a file in memory and compares with the model: text,
// stop and the input offset left behind.
void expect_as_model(const std::string& in, const glyphex::settings& how) {
  const model_result want = reference_convert(in);
  int in_fd = memory_file(in);
  int out_fd = memory_file("");
  const outcome got = glyphex::convert(in_fd, out_fd, how).outcome;
  EXPECT_EQ(message_of(got), want.message);
  std::string out = file_contents(out_fd);
  EXPECT_TRUE(out == want.out) << "output differs: " << out.size() << " vs "
                               << want.out.size() << " bytes";
  EXPECT_EQ(lseek(in_fd, 0, SEEK_CUR), static_cast<off_t>(want.consumed));
  close(in_fd);
  close(out_fd);
}

class glyphex_converter : public testing::TestWithParam<way> {
 protected:
  void SetUp() override {
    if (!common::cpu_runs(GetParam().kernel)) {
      GTEST_SKIP() << "this processor cannot run the "
                   << kernel_name(GetParam().kernel) << " kernel";
    }
  }
  glyphex::settings with_max_read(std::size_t max_read) const {
    return {.kernel = GetParam().kernel,
            .read_ahead = GetParam().read_ahead,
            .max_read = max_read};
  }
};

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
    case 0:  // truncated anywhere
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

TEST_P(glyphex_converter, agrees_with_the_model_for_every_read_size) {
  std::mt19937 rng(20261212);
  const std::size_t reads[] = {1,  2,    3,     5,     31,     32,     33,
                               63, 4096, 65535, 65536, 131071, 1 << 20};
  for (int round = 0; round < 150; ++round) {
    std::string in = random_stream(rng);
    std::size_t max_read = reads[rng() % std::size(reads)];
    SCOPED_TRACE("round " + std::to_string(round) + ", reads of at most " +
                 std::to_string(max_read));
    expect_as_model(in, with_max_read(max_read));
    if (HasFailure()) break;
  }
}

// Breaks before the 33rd byte of a line must survive a read that ends
// anywhere inside a line, including right on a line's end, and a header
// truncated anywhere.
TEST_P(glyphex_converter, line_breaks_and_headers_carry_across_reads) {
  const std::string in = binary(run_of(0, 32 * 5 + 7)) + text("a\rb") +
                         binary(run_of(9, 64)) + end_packet + "after";
  for (std::size_t max_read = 1; max_read <= 80; ++max_read) {
    SCOPED_TRACE("reads of at most " + std::to_string(max_read));
    expect_as_model(in, with_max_read(max_read));
  }
}

// Packets that fill the input's block in every way: ending on it, one
// byte before or after it, a header across it.
TEST_P(glyphex_converter, packets_around_the_block_size) {
  const int block = static_cast<int>(glyphex::input_block_size);
  for (int n : {block - 6 - 1, block - 6, block - 6 + 1, block - 3, block,
                2 * block + 17}) {
    SCOPED_TRACE("a first packet of " + std::to_string(n) + " bytes");
    std::string in = binary(run_of(n, n)) + binary(run_of(1, 40)) + text("") +
                     end_packet + text("after");
    expect_as_model(in, with_max_read(glyphex::input_block_size));
  }
}

INSTANTIATE_TEST_SUITE_P(ways, glyphex_converter, testing::ValuesIn(all_ways),
                         [](const auto& p) { return p.param.name(); });

class glyphex_hex_kernel : public testing::TestWithParam<kernel_copy> {};

// Every byte value in every position of a line, for every number of lines
// from none to a few, as the model writes a packet of those lines, written
// exactly where the kernel is told and not a byte further.
TEST_P(glyphex_hex_kernel, writes_lines_as_the_model_does) {
  const kernel_copy k = GetParam();
  if (!common::cpu_runs(k)) {
    GTEST_SKIP() << "this processor cannot run the " << kernel_name(k)
                 << " kernel";
  }
  std::mt19937 rng(7);
  for (std::size_t lines = 0; lines <= 9; ++lines) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    std::string in;
    for (std::size_t i = 0; i < lines * 32; ++i)
      in += static_cast<char>(lines < 8 ? i + 32 * lines : rng());
    // The model ends an empty packet with a line of its own.
    const std::string want =
        lines == 0 ? "" : reference_convert(binary(in) + end_packet).out;
    std::string out(want.size() + 64, '#');
    char* end = glyphex::hex_lines_for(k)(
        reinterpret_cast<const unsigned char*>(in.data()), lines, out.data());
    EXPECT_EQ(end - out.data(), static_cast<std::ptrdiff_t>(want.size()));
    EXPECT_EQ(out, want + std::string(64, '#'));
  }
}

INSTANTIATE_TEST_SUITE_P(kernels, glyphex_hex_kernel,
                         testing::Values(kernel_copy::base, kernel_copy::avx2),
                         [](const auto& p) {
                           return std::string(kernel_name(p.param));
                         });

TEST(glyphex_converter_io, a_read_error_is_not_end_of_input) {
  int in_fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(in_fd, 0);
  int out_fd = memory_file("");
  const glyphex::convert_result r = glyphex::convert(in_fd, out_fd);
  EXPECT_EQ(r.outcome, outcome::read_error);
  EXPECT_EQ(r.error, EISDIR);
  EXPECT_EQ(file_contents(out_fd), "");
  close(in_fd);
  close(out_fd);
}

TEST(glyphex_converter_io, a_failed_write_is_reported_with_its_reason) {
  int in_fd = memory_file(text("abc") + end_packet);
  int out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out_fd, 0);
  const glyphex::convert_result r = glyphex::convert(in_fd, out_fd);
  EXPECT_EQ(r.outcome, outcome::write_error);
  EXPECT_EQ(r.error, ENOSPC);
  close(in_fd);
  close(out_fd);
}

TEST(glyphex_converter_io, output_is_written_before_a_packet_error_returns) {
  int in_fd = memory_file(text("kept") + binary(run_of(0, 40000)) +
                          header(2, 9) + "\x01");
  int out_fd = memory_file("");
  EXPECT_EQ(glyphex::convert(in_fd, out_fd).outcome, outcome::eof_in_binary);
  std::string out = file_contents(out_fd);
  EXPECT_EQ(out.substr(0, 5), "kept\n");
  EXPECT_EQ(out.size(), 5 + 80000 + 1250 + 2);
  EXPECT_EQ(out.substr(out.size() - 2), "01");
  close(in_fd);
  close(out_fd);
}

// The model itself, on the worked cases of the format's rules, so that a
// fault in it cannot hide the same fault in the converter.
struct model_case {
  const char* purpose;
  std::string in;
  std::string out;
  std::string message;
  std::size_t consumed;
};

void PrintTo(const model_case& c, std::ostream* os) { *os << c.purpose; }

const std::vector<model_case> model_cases = {
    {"empty input", "", "", "first byte of packet not 0x80", 0},
    {"the end packet and more", end_packet + "xyz", "", "", 2},
    {"a wrong marker is read", "\x81\x03", "", "first byte of packet not 0x80",
     1},
    {"type 4", "\x80\x04", "", "bad packet type", 2},
    {"three length bytes", blackbox::bytes({0x80, 1, 1, 0, 0}), "",
     "end of file in packet header", 5},
    {"top bit of the length", blackbox::bytes({0x80, 2, 0, 0, 0, 0x80}), "",
     "negative packet length", 6},
    {"CR to LF, no second LF", text("a\r\nb\r") + end_packet, "a\n\nb\n", "",
     13},
    {"empty packets are empty lines", text("") + binary("") + end_packet,
     "\n\n", "", 14},
    {"33 bytes make a full line and one of two digits",
     binary(run_of(0, 33)) + end_packet,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n20\n",
     "", 41},
    {"truncated after 32 bytes: no line feed yet",
     header(2, 40) + run_of(0xe0, 32),
     "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "end of file in binary packet", 38},
};

class glyphex_model : public testing::TestWithParam<model_case> {};

TEST_P(glyphex_model, follows_the_rules) {
  const model_case& c = GetParam();
  model_result r = reference_convert(c.in);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.message, c.message);
  EXPECT_EQ(r.consumed, c.consumed);
}

INSTANTIATE_TEST_SUITE_P(table, glyphex_model, testing::ValuesIn(model_cases),
                         blackbox::name_from_purpose);

}  // namespace
