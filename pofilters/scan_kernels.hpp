// SPDX-License-Identifier: BSD-2-Clause
// The catalogue scan's view of its input, 64 bytes at a time: for each
// block, bit masks of the bytes that may call for a rule. One of several
// kernels makes them (byte by byte, and SSE2, AVX2 or AVX-512BW compares on
// x86-64 processors that have them, chosen at run time); all give the same
// masks, and the choice is only about speed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pofilters {

inline constexpr std::size_t block_size = 64;

inline constexpr unsigned char double_byte_backslash_lead = 0x81;
inline constexpr unsigned char double_byte_backslash_trail = 0x5F;
inline constexpr unsigned char backslash = 0x5C;

// One bit per byte of a block, bit 0 for its first byte.
struct block_masks {
  std::uint64_t high;       // 0x80 to 0xFF
  std::uint64_t backslash;  // 0x5C
  std::uint64_t newline;
  std::uint64_t opening;  // the byte and the next open a rule (`opens_rule`)
};

// The two bytes that a rule other than the doubling needs at its start:
// "ch" of the charset text in any case (a policy that keeps the case checks
// the whole text later), "ja" of the title, and the double-byte backslash.
constexpr bool opens_rule(unsigned char c, unsigned char next) {
  return ((c | 0x20) == 'c' && (next | 0x20) == 'h') ||
         (c == 'j' && next == 'a') ||
         (c == double_byte_backslash_lead &&
          next == double_byte_backslash_trail);
}

enum class scan_kernel { portable, sse2, avx2, avx512bw };

// Writes the masks of `count` blocks from `s` to out[0] to out[count - 1].
// Reads one byte past the last block, for the second byte of an opening.
using classify_fn = void (*)(const unsigned char* s, std::size_t count,
                             block_masks* out);

// Whether this processor can run the kernel; portable runs everywhere.
bool cpu_runs(scan_kernel k);

// The fastest kernel this processor runs.
scan_kernel fastest_scan_kernel();

// The kernel's function; the caller has made sure that cpu_runs(k).
classify_fn classify_blocks_for(scan_kernel k);

}  // namespace pofilters
