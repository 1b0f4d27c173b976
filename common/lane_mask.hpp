// SPDX-License-Identifier: BSD-2-Clause
// A byte compare of the compiler's generic vectors gives a lane of all ones
// where it holds and of zeros where not; lane_mask gathers the lanes into
// bits, lane i into bit i, which generic vectors have no operation for.
// Where the target has an instruction that does it, that instruction;
// elsewhere lane by lane, by index, so that no byte order comes into it.
// No other code of the programs names a processor's instructions.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__aarch64__) && defined(__ARM_NEON) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#endif

namespace common {

// 16 lanes, as a compare of 16-byte vectors of unsigned char yields them.
using byte_lanes = signed char __attribute__((vector_size(16)));

inline std::uint32_t lane_mask(byte_lanes v) {
#if defined(__SSE2__)
  using chars = char __attribute__((vector_size(16)));
  return static_cast<std::uint16_t>(
      __builtin_ia32_pmovmskb128(__builtin_convertvector(v, chars)));
#elif defined(__aarch64__) && defined(__ARM_NEON) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Each lane keeps the bit of its place in its half, and the two halves
  // are summed across.
  const uint8x16_t bit = {1, 2, 4, 8, 16, 32, 64, 128,
                          1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t b = vandq_u8(std::bit_cast<uint8x16_t>(v), bit);
  return std::uint32_t{vaddv_u8(vget_low_u8(b))} |
         std::uint32_t{vaddv_u8(vget_high_u8(b))} << 8;
#else
  std::uint32_t m = 0;
  for (int i = 0; i < 16; ++i) m |= static_cast<std::uint32_t>(v[i] & 1) << i;
  return m;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// 32 lanes, for code compiled for AVX2 (the kernels' wider copy); from
// anywhere else this would be a call into AVX2 code. By reference: a
// 32-byte vector passed by value in code not compiled for AVX2 changes the
// calling convention.
using wide_byte_lanes = signed char __attribute__((vector_size(32)));

[[gnu::target("avx2")]] inline std::uint32_t lane_mask(
    const wide_byte_lanes& v) {
  using chars = char __attribute__((vector_size(32)));
  return static_cast<std::uint32_t>(
      __builtin_ia32_pmovmskb256(__builtin_convertvector(v, chars)));
}
#endif

}  // namespace common
