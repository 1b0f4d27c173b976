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

#include "cpu.hpp"

namespace glyphex {
namespace {

using bytes16 = unsigned char __attribute__((vector_size(16)));
using bytes32 = unsigned char __attribute__((vector_size(32)));

// The kernel for vectors of any width that divides a line; i runs over the
// vector's lanes. Always inlined, so that each copy below is compiled for
// its own instruction set.
template <class bytes, std::size_t... i>
[[gnu::always_inline]] inline char* hex_lines_of(const unsigned char* in,
                                                 std::size_t lines, char* out,
                                                 std::index_sequence<i...>) {
  constexpr std::size_t n = sizeof(bytes);
  static_assert(bytes_per_line % n == 0 && sizeof...(i) == n);
  for (; lines > 0; --lines, in += bytes_per_line, out += line_size) {
    for (std::size_t k = 0; k < bytes_per_line; k += n) {
      bytes x;
      std::memcpy(&x, in + k, n);
      // Four bits to a digit: '0' to '9', then 'a' on (a compare's true
      // lane is all ones).
      bytes high = x >> 4, low = x & 15;
      high += '0' + ((high > 9) & ('a' - '0' - 10));
      low += '0' + ((low > 9) & ('a' - '0' - 10));
      bytes first = __builtin_shufflevector(high, low, (i / 2 + i % 2 * n)...);
      bytes second =
          __builtin_shufflevector(high, low, (n / 2 + i / 2 + i % 2 * n)...);
      std::memcpy(out + 2 * k, &first, n);
      std::memcpy(out + 2 * k + n, &second, n);
    }
    out[2 * bytes_per_line] = '\n';
  }
  return out;
}

char* hex_lines_base(const unsigned char* in, std::size_t lines, char* out) {
  return hex_lines_of<bytes16>(in, lines, out, std::make_index_sequence<16>());
}

#if defined(__x86_64__) || defined(__i386__)
// Twice the lanes: on 512 MiB this copy takes a quarter less CPU time.
[[gnu::target("avx2")]] char* hex_lines_avx2(const unsigned char* in,
                                             std::size_t lines, char* out) {
  return hex_lines_of<bytes32>(in, lines, out, std::make_index_sequence<32>());
}
#endif

}  // namespace

bool cpu_runs(hex_kernel k) {
  return k == hex_kernel::base || common::cpu_has_avx2();
}

hex_kernel fastest_hex_kernel() {
  return cpu_runs(hex_kernel::avx2) ? hex_kernel::avx2 : hex_kernel::base;
}

hex_lines_fn hex_lines_for(hex_kernel k) {
#if defined(__x86_64__) || defined(__i386__)
  if (k == hex_kernel::avx2) return hex_lines_avx2;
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
