// SPDX-License-Identifier: BSD-2-Clause
// The block kernel against the byte rules, byte by byte: each copy of it
// that this processor runs, on blocks dense with the bytes that matter and
// on one bit at each place, so that a lane out of place or a byte compared
// the wrong way shows as the byte it concerns. The suite runs on targets
// whose compilers turn the kernel into SSE2, AVX2 and plain code, and on
// others under emulation, each with its own way of gathering a compare's
// lanes into bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "catalogue_filter.hpp"

namespace {

using pofilters::block_size;
using pofilters::kernel_copy;

struct expected_bit {
  const char* mask;
  std::uint64_t pofilters::block_masks::*field;
  bool (*holds)(unsigned char c, unsigned char next);
};

// What each mask marks, from the rules' own statement of them.
constexpr expected_bit masks[] = {
    {"lead", &pofilters::block_masks::lead,
     [](unsigned char c, unsigned char) { return c >= 0x80; }},
    {"backslash", &pofilters::block_masks::backslash,
     [](unsigned char c, unsigned char) { return c == 0x5C; }},
    {"starts", &pofilters::block_masks::starts,
     [](unsigned char c, unsigned char next) {
       return ((c == 'c' || c == 'C') && (next == 'h' || next == 'H')) ||
              (c == 'j' && next == 'a') || (c == 0x81 && next == 0x5F);
     }},
};

// Compares the copy's masks of the blocks in `bytes` (a whole number of
// blocks and one byte more) with the rules, byte by byte.
void check_blocks(kernel_copy copy, const std::vector<unsigned char>& bytes) {
  const std::size_t count = bytes.size() / block_size;
  std::vector<pofilters::block_masks> out(count);
  pofilters::classify_blocks(copy)(bytes.data(), count, out.data());
  for (std::size_t b = 0; b < count; ++b)
    for (std::size_t i = 0; i < block_size; ++i) {
      const std::size_t p = b * block_size + i;
      for (const expected_bit& m : masks)
        ASSERT_EQ((out[b].*m.field >> i) & 1,
                  m.holds(bytes[p], bytes[p + 1]) ? 1u : 0u)
            << m.mask << " mask, block " << b << ", byte " << i << ": "
            << int{bytes[p]} << " then " << int{bytes[p + 1]};
    }
}

class pofilters_kernel : public testing::TestWithParam<kernel_copy> {
 protected:
  void SetUp() override {
    if (!common::cpu_runs(GetParam()))
      GTEST_SKIP() << "this processor cannot run the copy";
  }
};

// Bytes drawn from those the rules name, their neighbours and case
// changes, and any byte at all.
TEST_P(pofilters_kernel, dense_blocks_match_the_rules) {
  const std::string named = "cChHjJaA\x81\x5F\x5C\n\x80\x7F\xFF\x01\xC3\xE8";
  std::mt19937 rng(64);
  std::uniform_int_distribution<int> pick(0, 3), named_byte(0, 17),
      any_byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    std::vector<unsigned char> bytes(block_size * 9 + 1);
    for (unsigned char& c : bytes)
      c = static_cast<unsigned char>(
          pick(rng) != 0 ? named[static_cast<std::size_t>(named_byte(rng))]
                         : any_byte(rng));
    check_blocks(GetParam(), bytes);
  }
}

// Each place of a block in turn holds the bytes a mask marks, on a ground
// that marks nothing: the bit must land on that place and no other.
TEST_P(pofilters_kernel, each_place_of_a_block) {
  const std::string marked[] = {"\xA5", "\\", "ch", "CH", "ja", "\x81_"};
  for (const std::string& text : marked)
    for (std::size_t at = 0; at < block_size; ++at) {
      std::vector<unsigned char> bytes(2 * block_size + 1, 'x');
      for (std::size_t k = 0; k < text.size(); ++k)
        bytes[block_size + at + k] = static_cast<unsigned char>(text[k]);
      check_blocks(GetParam(), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(copy, pofilters_kernel,
                         testing::Values(kernel_copy::base, kernel_copy::avx2),
                         [](const auto& p) {
                           return p.param == kernel_copy::base ? "base"
                                                               : "avx2";
                         });

}  // namespace
