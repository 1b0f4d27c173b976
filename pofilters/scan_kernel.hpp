// SPDX-License-Identifier: BSD-2-Clause
// The byte rules of the two catalogue filters, stated once for both of the
// scan's steps: a kernel that marks, 64 bytes at a time, the bytes where a
// rule may apply, and the plain code that applies the rules there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pofilters {

inline constexpr std::string_view charset_pattern = "charset=euc-jp";
inline constexpr std::string_view charset_replacement = "charset=cp932";
inline constexpr std::string_view title_pattern =
    "ja.po - Japanese message file";
inline constexpr std::string_view title_first =
    "ja.sjis.po - Japanese message file for Oxe (version 6.x)\n";
inline constexpr std::string_view title_second =
    "# generated from ja.po, DO NOT EDIT";

// Shift_JIS's own backslash, a double-byte character, becomes 0x5C.
inline constexpr unsigned char double_byte_backslash[] = {0x81, 0x5F};
inline constexpr unsigned char backslash = 0x5C;
inline constexpr unsigned char newline = '\n';

// Every byte from 0x80 up leads a double-byte character, not only those
// Shift_JIS uses as such: the catalogues have always been read that way.
inline constexpr unsigned char first_lead_byte = 0x80;
constexpr bool is_lead_byte(unsigned char c) { return c >= first_lead_byte; }

// The charset text matches in any case in one of the filters: of the ASCII
// letters only, as a byte from 0x80 up is no letter.
constexpr unsigned char fold_ascii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The first two bytes of each rule but the doubling. The kernel marks where
// they stand; the whole text is checked there. The charset text's opening
// is marked in any case, which the filter that keeps the case then refuses.
struct rule_opening {
  unsigned char first, second;
  bool any_case;
};
inline constexpr rule_opening openings[] = {
    {static_cast<unsigned char>(charset_pattern[0]),
     static_cast<unsigned char>(charset_pattern[1]), true},
    {static_cast<unsigned char>(title_pattern[0]),
     static_cast<unsigned char>(title_pattern[1]), false},
    {double_byte_backslash[0], double_byte_backslash[1], false},
};

constexpr bool opens_rule(unsigned char c, unsigned char next) {
  for (const rule_opening& o : openings) {
    const auto fold = [&](unsigned char x) {
      return o.any_case ? fold_ascii(x) : x;
    };
    if (fold(c) == o.first && fold(next) == o.second) return true;
  }
  return false;
}

inline constexpr std::size_t block_size = 64;

// One bit per byte of a block, bit 0 for its first byte.
struct block_masks {
  std::uint64_t lead;       // is_lead_byte
  std::uint64_t backslash;  // 0x5C
  std::uint64_t newline;
  std::uint64_t opening;  // the byte and the next open a rule (`opens_rule`)
};

// Writes the masks of `count` blocks from `s` to out[0] to out[count - 1].
// Reads one byte past the last block, for the second byte of an opening.
using classify_fn = void (*)(const unsigned char* s, std::size_t count,
                             block_masks* out);

// The copies of the kernel that the compiler makes from its one source:
// one for the target as built, and on x86-64 one for processors with AVX2.
enum class kernel_copy { built, avx2 };

// Whether this processor runs the copy; the built one runs everywhere.
bool cpu_runs(kernel_copy k);
kernel_copy fastest_kernel_copy();
classify_fn classify_blocks(kernel_copy k);

}  // namespace pofilters
