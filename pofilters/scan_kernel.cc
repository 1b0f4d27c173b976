// SPDX-License-Identifier: BSD-2-Clause
// The block kernel, written once with the compiler's generic vectors: SSE2,
// NEON or VSX compares, or plain code on a target without vectors. On x86
// it is compiled again for AVX2, with vectors twice as wide.
#include <cstring>

#include "catalogue_filter.hpp"
#include "lane_mask.hpp"

namespace pofilters {
namespace {

// The kernel folds a pattern's case by one bit, which must match fold_ascii.
constexpr bool case_bit_folds(unsigned char letter) {
  for (int c = 0; c < 256; ++c)
    if (((c | 0x20) == letter) != (fold_ascii(c) == letter)) return false;
  return true;
}
static_assert(case_bit_folds(pattern_starts[0].first) &&
              case_bit_folds(pattern_starts[0].second));

// `bytes` is a vector of 16 or 32 unsigned char.
template <class bytes>
void classify(const unsigned char* s, std::size_t count, block_masks* out) {
  constexpr std::size_t width = sizeof(bytes);
  for (std::size_t b = 0; b < count; ++b, s += block_size) {
    block_masks m{};
    for (std::size_t i = 0; i < block_size; i += width) {
      bytes v, next;
      std::memcpy(&v, s + i, width);
      std::memcpy(&next, s + i + 1, width);
      decltype(v == v) starts{};  // no lane
      for (const pattern_start& p : pattern_starts) {
        const bytes fold = p.any_case ? bytes{} + 0x20 : bytes{};
        starts |= ((v | fold) == p.first) & ((next | fold) == p.second);
      }
      m.lead |= std::uint64_t{common::lane_mask(v >= first_lead_byte)} << i;
      m.backslash |= std::uint64_t{common::lane_mask(v == backslash)} << i;
      m.starts |= std::uint64_t{common::lane_mask(starts)} << i;
    }
    out[b] = m;
  }
}

using narrow = unsigned char __attribute__((vector_size(16)));
[[gnu::flatten]] void classify_base(const unsigned char* s, std::size_t count,
                                    block_masks* out) {
  classify<narrow>(s, count, out);
}

#if defined(__x86_64__) || defined(__i386__)
using wide = unsigned char __attribute__((vector_size(32)));
[[gnu::target("avx2"), gnu::flatten]] void classify_avx2(const unsigned char* s,
                                                         std::size_t count,
                                                         block_masks* out) {
  classify<wide>(s, count, out);
}
#endif

}  // namespace

classify_fn classify_blocks([[maybe_unused]] kernel_copy k) {
#if defined(__x86_64__) || defined(__i386__)
  if (k == kernel_copy::avx2) return classify_avx2;
#endif
  return classify_base;
}

}  // namespace pofilters
