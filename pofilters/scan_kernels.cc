// SPDX-License-Identifier: BSD-2-Clause
// The block classification kernels. Each compares every byte of a block
// with 0x80 and up, 0x5C and the newline, and each byte with its next for
// the openings of the rules; the vector ones compare 16, 32 or 64 bytes at
// once and gather each compare's sign bits into a mask.
#include "scan_kernels.hpp"

#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif
#endif

namespace pofilters {
namespace {

// The vector kernels take a block as four, two or one vectors.
static_assert(block_size == 64);

// Byte by byte: the reference for the vector kernels below, and the path
// for processors without them.
void classify_portable(const unsigned char* s, std::size_t count,
                       block_masks* out) {
  for (std::size_t b = 0; b < count; ++b, s += block_size) {
    block_masks m{};
    for (std::size_t i = 0; i < block_size; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (s[i] >= 0x80) m.high |= bit;
      if (s[i] == backslash) m.backslash |= bit;
      if (s[i] == '\n') m.newline |= bit;
      if (opens_rule(s[i], s[i + 1])) m.opening |= bit;
    }
    out[b] = m;
  }
}

#if defined(__x86_64__)
// Setting bit 0x20 maps only 'C' and 'c' to 'c', and 'H' and 'h' to 'h'.
constexpr char lower_bit = 0x20;

// SSE2, 16 bytes to a vector: where `v` (the bytes) and `n` (each byte's
// next) open a rule, as 0xFF bytes.
inline __m128i openings_sse2(__m128i v, __m128i n) {
  auto eq = [](__m128i x, char c) {
    return _mm_cmpeq_epi8(x, _mm_set1_epi8(c));
  };
  const __m128i lower = _mm_set1_epi8(lower_bit);
  const __m128i ch = _mm_and_si128(eq(_mm_or_si128(v, lower), 'c'),
                                   eq(_mm_or_si128(n, lower), 'h'));
  const __m128i ja = _mm_and_si128(eq(v, 'j'), eq(n, 'a'));
  const __m128i pair = _mm_and_si128(eq(v, '\x81'), eq(n, '\x5F'));
  return _mm_or_si128(ch, _mm_or_si128(ja, pair));
}

// SSE2: the sign bits of four vectors of 16 bytes, the first in the low
// bits.
inline std::uint64_t sign_bits_sse2(__m128i a, __m128i b, __m128i c,
                                    __m128i d) {
  auto bits = [](__m128i x) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(x))};
  };
  return bits(a) | bits(b) << 16 | bits(c) << 32 | bits(d) << 48;
}

// SSE2: the masks from four compares of 16 bytes each.
void classify_sse2(const unsigned char* s, std::size_t count,
                   block_masks* out) {
  auto load = [](const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  auto eq = [](__m128i x, char c) {
    return _mm_cmpeq_epi8(x, _mm_set1_epi8(c));
  };
  for (std::size_t b = 0; b < count; ++b, s += block_size) {
    const __m128i v[4] = {load(s), load(s + 16), load(s + 32), load(s + 48)};
    const __m128i n[4] = {load(s + 1), load(s + 17), load(s + 33),
                          load(s + 49)};
    out[b].high = sign_bits_sse2(v[0], v[1], v[2], v[3]);
    out[b].backslash = sign_bits_sse2(eq(v[0], '\\'), eq(v[1], '\\'),
                                      eq(v[2], '\\'), eq(v[3], '\\'));
    out[b].newline = sign_bits_sse2(eq(v[0], '\n'), eq(v[1], '\n'),
                                    eq(v[2], '\n'), eq(v[3], '\n'));
    out[b].opening =
        sign_bits_sse2(openings_sse2(v[0], n[0]), openings_sse2(v[1], n[1]),
                       openings_sse2(v[2], n[2]), openings_sse2(v[3], n[3]));
  }
}

// AVX2, 32 bytes to a vector: where `v` and `n` (each byte's next) open a
// rule, as 0xFF bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i openings_avx2(
    __m256i v, __m256i n) {
  const __m256i lower = _mm256_set1_epi8(lower_bit);
  const __m256i fv = _mm256_or_si256(v, lower);
  const __m256i fn = _mm256_or_si256(n, lower);
  const __m256i ch =
      _mm256_and_si256(_mm256_cmpeq_epi8(fv, _mm256_set1_epi8('c')),
                       _mm256_cmpeq_epi8(fn, _mm256_set1_epi8('h')));
  const __m256i ja =
      _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('j')),
                       _mm256_cmpeq_epi8(n, _mm256_set1_epi8('a')));
  const __m256i pair =
      _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\x81')),
                       _mm256_cmpeq_epi8(n, _mm256_set1_epi8('\x5F')));
  return _mm256_or_si256(ch, _mm256_or_si256(ja, pair));
}

// AVX2: the sign bits of two vectors of 32 bytes, the first in the low bits.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t sign_bits_avx2(
    __m256i lo, __m256i hi) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))} |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))}
             << 32;
}

// AVX2: the masks from two compares of 32 bytes each.
[[gnu::target("avx2")]] void classify_avx2(const unsigned char* s,
                                           std::size_t count,
                                           block_masks* out) {
  const __m256i bs = _mm256_set1_epi8('\\');
  const __m256i nl = _mm256_set1_epi8('\n');
  for (std::size_t b = 0; b < count; ++b, s += block_size) {
    const auto* p = reinterpret_cast<const __m256i*>(s);
    const auto* q = reinterpret_cast<const __m256i*>(s + 1);
    const __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1);
    const __m256i n0 = _mm256_loadu_si256(q), n1 = _mm256_loadu_si256(q + 1);
    out[b].high = sign_bits_avx2(v0, v1);
    out[b].backslash =
        sign_bits_avx2(_mm256_cmpeq_epi8(v0, bs), _mm256_cmpeq_epi8(v1, bs));
    out[b].newline =
        sign_bits_avx2(_mm256_cmpeq_epi8(v0, nl), _mm256_cmpeq_epi8(v1, nl));
    out[b].opening =
        sign_bits_avx2(openings_avx2(v0, n0), openings_avx2(v1, n1));
  }
}

// AVX-512BW: one bit for each byte of `x` equal to `c`.
[[gnu::target("avx512bw"), gnu::always_inline]] inline std::uint64_t
equal_avx512bw(__m512i x, char c) {
  return _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(c));
}

// AVX-512BW: the whole block in one vector, each compare giving its 64-bit
// mask directly.
[[gnu::target("avx512bw")]] void classify_avx512bw(const unsigned char* s,
                                                   std::size_t count,
                                                   block_masks* out) {
  const __m512i lower = _mm512_set1_epi8(lower_bit);
  for (std::size_t b = 0; b < count; ++b, s += block_size) {
    const __m512i v = _mm512_loadu_si512(s);
    const __m512i n = _mm512_loadu_si512(s + 1);
    out[b].high = _mm512_movepi8_mask(v);
    out[b].backslash = equal_avx512bw(v, '\\');
    out[b].newline = equal_avx512bw(v, '\n');
    out[b].opening = (equal_avx512bw(_mm512_or_si512(v, lower), 'c') &
                      equal_avx512bw(_mm512_or_si512(n, lower), 'h')) |
                     (equal_avx512bw(v, 'j') & equal_avx512bw(n, 'a')) |
                     (equal_avx512bw(v, '\x81') & equal_avx512bw(n, '\x5F'));
  }
}

// What the processor offers and the system has enabled. The C library
// asked the processor at start-up already; asking again (the compiler's
// own check does, in a constructor of every program that links it) adds a
// tenth of a millisecond to each start-up in a virtual machine, where each
// query traps. The C library's header declares its functions with C's
// _Bool, which clang's C++ rejects; and the header is older than the macro
// (glibc 2.33 has it without), so the macro is what decides.
#if defined(CPU_FEATURE_ACTIVE)
bool cpu_has_avx2() { return CPU_FEATURE_ACTIVE(AVX2); }
bool cpu_has_avx512bw() { return CPU_FEATURE_ACTIVE(AVX512BW); }
#else
bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }
bool cpu_has_avx512bw() { return __builtin_cpu_supports("avx512bw"); }
#endif

#endif

}  // namespace

// SSE2 is part of every x86-64 processor; a 32-bit x86 one may lack it,
// so there the bytes are classified one by one.
bool cpu_runs(scan_kernel k) {
  switch (k) {
    case scan_kernel::portable:
      return true;
#if defined(__x86_64__)
    case scan_kernel::sse2:
      return true;
    case scan_kernel::avx2:
      return cpu_has_avx2();
    case scan_kernel::avx512bw:
      return cpu_has_avx512bw();
#else
    case scan_kernel::sse2:
    case scan_kernel::avx2:
    case scan_kernel::avx512bw:
      break;
#endif
  }
  return false;
}

scan_kernel fastest_scan_kernel() {
  for (scan_kernel k :
       {scan_kernel::avx512bw, scan_kernel::avx2, scan_kernel::sse2})
    if (cpu_runs(k)) return k;
  return scan_kernel::portable;
}

classify_fn classify_blocks_for(scan_kernel k) {
  switch (k) {
#if defined(__x86_64__)
    case scan_kernel::sse2:
      return classify_sse2;
    case scan_kernel::avx2:
      return classify_avx2;
    case scan_kernel::avx512bw:
      return classify_avx512bw;
#else
    case scan_kernel::sse2:
    case scan_kernel::avx2:
    case scan_kernel::avx512bw:
      break;
#endif
    case scan_kernel::portable:
      break;
  }
  return classify_portable;
}

}  // namespace pofilters
