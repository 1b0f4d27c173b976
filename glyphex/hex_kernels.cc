// SPDX-License-Identifier: BSD-2-Clause
// The hex encoding kernel, written once with the compiler's generic vectors:
// SSE2 on x86-64, NEON on arm64, VSX on ppc64el, and plain code where the
// target has no vectors. Each byte's high and low four bits become digits
// by compares and adds, and interleaving the two puts every high digit
// before its low one.
#include "hex_kernels.hpp"

#include <cassert>
#include <cstring>
#include <utility>

namespace glyphex {
namespace {

// Vectors of bytes, and of four-bit numbers: those are signed, as x86
// compares signed bytes only.
using bytes16 = unsigned char __attribute__((vector_size(16)));
using nibbles16 = signed char __attribute__((vector_size(16)));
using bytes32 = unsigned char __attribute__((vector_size(32)));
using nibbles32 = signed char __attribute__((vector_size(32)));

// Where lane i of a vector of n bytes takes its byte from. Interleaving
// works within each 16 bytes of a vector (AVX2's instructions for it do
// not cross the middle of a 32-byte one), so the input's 8-byte quarters
// are first put in the order 0, 2, 1, 3 (a 16-byte vector stays as it
// is): interleaving the first halves of each 16 bytes then gives the
// digits of the vector's first half in order, and the second halves those
// of the rest.
constexpr std::size_t spread(std::size_t i, std::size_t n) {
  return i / 8 % 2 * (n / 2) + i / 16 * 8 + i % 8;
}
constexpr std::size_t interleaved(std::size_t i, std::size_t n,
                                  std::size_t half) {
  return i % 2 * n + i / 16 * 16 + half * 8 + i % 16 / 2;
}

// The kernel with vectors of any width, i running over their lanes. Always
// inlined, so that each copy below is compiled for its own instruction set.
template <class bytes, class nibbles, std::size_t... i>
[[gnu::always_inline]] inline char* hex_lines_of(const unsigned char* in,
                                                 std::size_t lines, char* out,
                                                 std::index_sequence<i...>) {
  constexpr std::size_t n = sizeof(bytes);
  static_assert(bytes_per_line % n == 0 && n % 16 == 0 && sizeof...(i) == n);
  for (; lines > 0; --lines, in += bytes_per_line, out += line_size) {
    for (std::size_t k = 0; k < bytes_per_line; k += n) {
      bytes x;
      std::memcpy(&x, in + k, n);
      x = __builtin_shufflevector(x, x, spread(i, n)...);
      nibbles high = __builtin_convertvector(x >> 4, nibbles);
      nibbles low = __builtin_convertvector(x & 15, nibbles);
      // '0' to '9', then 'a' on; a compare's true lane is all ones.
      high += '0' + ((high > 9) & ('a' - '0' - 10));
      low += '0' + ((low > 9) & ('a' - '0' - 10));
      nibbles first =
          __builtin_shufflevector(high, low, interleaved(i, n, 0)...);
      nibbles second =
          __builtin_shufflevector(high, low, interleaved(i, n, 1)...);
      std::memcpy(out + 2 * k, &first, n);
      std::memcpy(out + 2 * k + n, &second, n);
    }
    out[2 * bytes_per_line] = '\n';
  }
  return out;
}

char* hex_lines_base(const unsigned char* in, std::size_t lines, char* out) {
  return hex_lines_of<bytes16, nibbles16>(in, lines, out,
                                          std::make_index_sequence<16>());
}

#if defined(__x86_64__) || defined(__i386__)
// Twice the lanes, where the processor has them: the same source, made
// into a copy for AVX2 by the compiler.
[[gnu::target("avx2")]] char* hex_lines_avx2(const unsigned char* in,
                                             std::size_t lines, char* out) {
  return hex_lines_of<bytes32, nibbles32>(in, lines, out,
                                          std::make_index_sequence<32>());
}
#endif

}  // namespace

hex_lines_fn hex_lines_for([[maybe_unused]] kernel_copy k) {
#if defined(__x86_64__) || defined(__i386__)
  if (k == kernel_copy::avx2) return hex_lines_avx2;
#endif
  return hex_lines_base;
}

// The kernel on a copy of the bytes, so that the digits have one rule.
char* hex_digits(const unsigned char* in, std::size_t n, char* out) {
  assert(n < bytes_per_line);
  unsigned char line[bytes_per_line] = {};
  char text[line_size];
  std::memcpy(line, in, n);
  hex_lines_base(line, 1, text);
  std::memcpy(out, text, 2 * n);
  return out + 2 * n;
}

}  // namespace glyphex
