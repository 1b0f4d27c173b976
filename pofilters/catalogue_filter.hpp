// SPDX-License-Identifier: BSD-2-Clause
// The byte rules of the two Shift_JIS catalogue filters: the charset
// rewrite, the double-byte backslash turned into 0x5C, the doubling of a
// 0x5C second byte, and (for one of them) the title line rewrite, applied
// within reads of at most 1023 bytes ending at a newline, as the catalogues
// have always been processed. Each rule is stated once, for the block
// kernel that marks where it may apply and for the code that applies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "cpu.hpp"

namespace pofilters {

// Where the two programs differ.
struct catalogue_policy {
  bool fold_charset_case;  // ASCII letters of the charset text match any case
  bool rewrite_title;      // the title line becomes the generated header
};

// A read takes the bytes up to and including the next newline, at most:
inline constexpr std::size_t read_size = 1023;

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

// Where the charset text matches in any case: of the ASCII letters only.
constexpr unsigned char fold_ascii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The first two bytes of each pattern, for the kernel to mark; the whole
// text is checked there, in the case the policy asks for.
struct pattern_start {
  unsigned char first, second;
  bool any_case;
};
inline constexpr pattern_start pattern_starts[] = {
    {static_cast<unsigned char>(charset_pattern[0]),
     static_cast<unsigned char>(charset_pattern[1]), true},
    {static_cast<unsigned char>(title_pattern[0]),
     static_cast<unsigned char>(title_pattern[1]), false},
    {double_byte_backslash[0], double_byte_backslash[1], false},
};

inline constexpr std::size_t block_size = 64;

// One bit per byte of a block, bit 0 for its first byte.
struct block_masks {
  std::uint64_t lead, backslash, starts;  // starts: where a pattern begins
};

// The kernel: writes the masks of `count` blocks from `s` to `out`, reading
// one byte past the last block for the second byte of a pattern. The
// compiler makes a copy of it for each instruction set of kernel_copy.
using classify_fn = void (*)(const unsigned char* s, std::size_t count,
                             block_masks* out);
using common::kernel_copy;
classify_fn classify_blocks(kernel_copy k);

enum class filter_outcome { ok, read_failed, write_failed };

struct filter_result {
  filter_outcome outcome;
  int error;  // errno of the failed call, 0 on success
};

// Filters all of `in` to `out` and flushes it, up to a write failure; a
// read failure ends the input once the output decided before it is
// written. Every copy of the kernel gives the same output.
filter_result filter_catalogue(
    std::FILE* in, std::FILE* out, const catalogue_policy& policy,
    kernel_copy kernel = common::fastest_kernel_copy());

}  // namespace pofilters
