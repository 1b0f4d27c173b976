// SPDX-License-Identifier: BSD-2-Clause
// The hex encoding kernels. Each turns every input byte into the digits of
// its high and low four bits; the vector ones look up sixteen or thirty-two
// digits at once with a byte shuffle whose table is the hex alphabet.
#include "hex_kernels.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif
#endif

namespace glyphex {
namespace {

constexpr char hex_alphabet[] = "0123456789abcdef";

// hex_pairs[b] is the two lower-case hex digits of the byte b.
constexpr auto hex_pairs = [] {
  std::array<std::array<char, 2>, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b)
    table[b] = {hex_alphabet[b >> 4], hex_alphabet[b & 15]};
  return table;
}();
static_assert(hex_pairs[0x00][0] == '0' && hex_pairs[0x00][1] == '0');
static_assert(hex_pairs[0xab][0] == 'a' && hex_pairs[0xab][1] == 'b');
static_assert(hex_pairs[0xff][0] == 'f' && hex_pairs[0xff][1] == 'f');

// digit_pairs[b] is the two digits of the byte b as they lie in memory,
// read as one 16-bit number in this machine's byte order.
constexpr auto digit_pairs = [] {
  std::array<std::uint16_t, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b)
    table[b] = std::bit_cast<std::uint16_t>(hex_pairs[b]);
  return table;
}();

// The digits of four bytes, to be stored as one 64-bit number: the first
// byte's pair goes first in memory, whatever the byte order.
std::uint64_t four_pairs(const unsigned char* in) {
  std::uint64_t a = digit_pairs[in[0]], b = digit_pairs[in[1]],
                c = digit_pairs[in[2]], d = digit_pairs[in[3]];
  if constexpr (std::endian::native == std::endian::little)
    return a | b << 16 | c << 32 | d << 48;
  else
    return a << 48 | b << 32 | c << 16 | d;
}

// A table lookup a byte, four bytes' digits written at once; the portable
// fallback.
char* hex_lines_plain(const unsigned char* in, std::size_t lines, char* out) {
  for (; lines > 0; --lines, in += bytes_per_line) {
    for (std::size_t i = 0; i < bytes_per_line; i += 4, out += 8) {
      std::uint64_t digits = four_pairs(in + i);
      std::memcpy(out, &digits, 8);
    }
    *out++ = '\n';
  }
  return out;
}

#if defined(__x86_64__) || defined(__i386__)

// The sixteen bytes of x as 32 digits: the high and the low four bits of
// each byte pick their digits from the alphabet (pshufb), and interleaving
// the two results puts every high digit before its low one.
__attribute__((target("ssse3"))) inline void hex16_ssse3(__m128i x, char* out) {
  const __m128i alphabet =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hex_alphabet));
  const __m128i low_bits = _mm_set1_epi8(0x0f);
  __m128i high =
      _mm_shuffle_epi8(alphabet, _mm_and_si128(_mm_srli_epi16(x, 4), low_bits));
  __m128i low = _mm_shuffle_epi8(alphabet, _mm_and_si128(x, low_bits));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_unpacklo_epi8(high, low));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                   _mm_unpackhi_epi8(high, low));
}

// A line as two halves of sixteen bytes.
__attribute__((target("ssse3"))) char* hex_lines_ssse3(const unsigned char* in,
                                                       std::size_t lines,
                                                       char* out) {
  for (; lines > 0; --lines, in += bytes_per_line, out += line_size) {
    hex16_ssse3(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), out);
    hex16_ssse3(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)),
                out + 32);
    out[2 * bytes_per_line] = '\n';
  }
  return out;
}

// A line of 32 bytes at once. The shuffles and interleaves of AVX2 work
// within each 128-bit half, so the input's 8-byte quarters are first put in
// the order 0, 2, 1, 3: interleaving the low halves then gives the digits
// of bytes 0 to 15 in order, and the high halves those of bytes 16 to 31.
__attribute__((target("avx2"))) char* hex_lines_avx2(const unsigned char* in,
                                                     std::size_t lines,
                                                     char* out) {
  const __m256i alphabet = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hex_alphabet)));
  const __m256i low_bits = _mm256_set1_epi8(0x0f);
  for (; lines > 0; --lines, in += bytes_per_line, out += line_size) {
    __m256i x = _mm256_permute4x64_epi64(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), 0xd8);
    __m256i high = _mm256_shuffle_epi8(
        alphabet, _mm256_and_si256(_mm256_srli_epi16(x, 4), low_bits));
    __m256i low = _mm256_shuffle_epi8(alphabet, _mm256_and_si256(x, low_bits));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_unpacklo_epi8(high, low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm256_unpackhi_epi8(high, low));
    out[2 * bytes_per_line] = '\n';
  }
  return out;
}

// What the processor offers and the system has enabled. The C library
// asked the processor at start-up already; asking again (the compiler's
// own check does, in a constructor of every program that links it) costs
// more in a virtual machine than converting a small font. The C library's
// header declares its functions with C's _Bool, which clang's C++ rejects;
// and the header is older than the macro (glibc 2.33 has it without), so
// the macro is what decides.
#if defined(CPU_FEATURE_ACTIVE)
bool cpu_has_ssse3() { return CPU_FEATURE_ACTIVE(SSSE3); }
bool cpu_has_avx2() { return CPU_FEATURE_ACTIVE(AVX2); }
#else
bool cpu_has_ssse3() { return __builtin_cpu_supports("ssse3"); }
bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

#endif

}  // namespace

char* hex_digits(const unsigned char* in, std::size_t n, char* out) {
  for (std::size_t i = 0; i < n; ++i, out += 2)
    std::memcpy(out, hex_pairs[in[i]].data(), 2);
  return out;
}

bool cpu_runs(hex_kernel k) {
  switch (k) {
    case hex_kernel::plain:
      return true;
#if defined(__x86_64__) || defined(__i386__)
    case hex_kernel::ssse3:
      return cpu_has_ssse3();
    case hex_kernel::avx2:
      return cpu_has_avx2();
#else
    case hex_kernel::ssse3:
    case hex_kernel::avx2:
      break;
#endif
  }
  return false;
}

hex_kernel fastest_hex_kernel() {
  for (hex_kernel k : {hex_kernel::avx2, hex_kernel::ssse3})
    if (cpu_runs(k)) return k;
  return hex_kernel::plain;
}

hex_lines_fn hex_lines_for(hex_kernel k) {
  switch (k) {
#if defined(__x86_64__) || defined(__i386__)
    case hex_kernel::ssse3:
      return hex_lines_ssse3;
    case hex_kernel::avx2:
      return hex_lines_avx2;
#else
    case hex_kernel::ssse3:
    case hex_kernel::avx2:
      break;
#endif
    case hex_kernel::plain:
      break;
  }
  return hex_lines_plain;
}

}  // namespace glyphex
