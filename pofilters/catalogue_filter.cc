// SPDX-License-Identifier: BSD-2-Clause
// One pass through a large fixed buffer, 64 bytes at a time. Each block is
// turned into bit masks (bytes from 0x80 up, newlines, and the few bytes that
// can start a rule); the double-byte pairing follows from the high-byte mask
// with a carry chain, as runs of lead bytes pair off from their start. Only
// the rare positions where a rule may apply are looked at one by one, the
// 1023-byte read boundaries are worked out there from the start of the line,
// and the unchanged bytes between them are written whole.
#include "catalogue_filter.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pofilters {
namespace {

constexpr std::size_t block = 64;
constexpr std::size_t buffer_size = std::size_t{1} << 16;
// Bytes that must be in the buffer beyond a block before a pattern starting
// in it can be judged without more input.
constexpr std::size_t lookahead = 32;
static_assert(lookahead >= charset_pattern.size());
static_assert(lookahead >= title_pattern.size());
static_assert(buffer_size > 4 * (block + lookahead));

constexpr unsigned char double_byte_backslash_lead = 0x81;
constexpr unsigned char double_byte_backslash_trail = 0x5F;
constexpr unsigned char backslash = 0x5C;

// Input, then room for the zeros that pad the last block of the input. A
// zero byte starts no rule and is no lead byte.
alignas(64) unsigned char buffer[buffer_size + block + lookahead];

// One bit per byte of a block, bit 0 for its first byte.
struct block_masks {
  std::uint64_t high;  // 0x80 to 0xFF
  std::uint64_t newline;
  std::uint64_t backslash;  // 0x5C
  std::uint64_t lead_81;    // 0x81
  std::uint64_t trail_5f;   // 0x5F
  std::uint64_t c;          // 'c', and 'C' when folding
  std::uint64_t h;          // 'h', and 'H' when folding
  std::uint64_t j;          // 'j'
  std::uint64_t a;          // 'a'
};

// Kept inline: as a call, the masks go through memory and the call costs
// more than the comparisons.
template <bool fold>
[[gnu::always_inline]] inline block_masks classify(const unsigned char* s) {
  block_masks m{};
#if defined(__SSE2__)
  for (int i = 0; i < 4; ++i) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i));
    const __m128i folded = fold ? _mm_or_si128(v, _mm_set1_epi8(0x20)) : v;
    auto bits = [i](__m128i x) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(x))}
             << (16 * i);
    };
    auto eq = [&](__m128i x, unsigned char c) {
      return bits(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(c))));
    };
    m.high |= bits(v);
    m.newline |= eq(v, '\n');
    m.backslash |= eq(v, backslash);
    m.lead_81 |= eq(v, double_byte_backslash_lead);
    m.trail_5f |= eq(v, double_byte_backslash_trail);
    // Setting bit 0x20 maps only 'C' and 'c' to 'c', and 'H' and 'h' to 'h'.
    m.c |= eq(folded, 'c');
    m.h |= eq(folded, 'h');
    m.j |= eq(v, 'j');
    m.a |= eq(v, 'a');
  }
#else
  for (std::size_t i = 0; i < block; ++i) {
    const unsigned char b = s[i];
    const unsigned char f = fold ? (b | 0x20) : b;
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (b >= 0x80) m.high |= bit;
    if (b == '\n') m.newline |= bit;
    if (b == backslash) m.backslash |= bit;
    if (b == double_byte_backslash_lead) m.lead_81 |= bit;
    if (b == double_byte_backslash_trail) m.trail_5f |= bit;
    if (f == 'c') m.c |= bit;
    if (f == 'h') m.h |= bit;
    if (b == 'j') m.j |= bit;
    if (b == 'a') m.a |= bit;
  }
#endif
  return m;
}

// The second bytes of double-byte characters in a block. A byte from 0x80 up
// leads a pair unless it is itself a second byte, so a run of such bytes
// pairs off from its start; `carry` says whether the block's first byte is
// the second byte of a pair begun in the block before, and is updated for
// the next block.
[[gnu::always_inline]] inline std::uint64_t second_bytes(std::uint64_t high,
                                                         std::uint64_t& carry) {
  constexpr std::uint64_t even_bits = 0x5555555555555555;
  high &= ~carry;
  const std::uint64_t follows_lead = (high << 1) | carry;
  const std::uint64_t odd_starts = high & ~even_bits & ~follows_lead;
  std::uint64_t sum;
  carry = __builtin_add_overflow(odd_starts, high, &sum) ? 1 : 0;
  return (even_bits ^ (sum << 1)) & follows_lead;
}

// Candidates are found for a whole block before any is taken, so none may
// lie inside a charset text that an earlier one rewrites.
constexpr bool starts_no_rule_inside(std::string_view text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if ((text[i] | 0x20) == 'c' && (next | 0x20) == 'h') return false;
    if (text[i] == 'j' && next == 'a') return false;
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}
static_assert(starts_no_rule_inside(charset_pattern));
static_assert(!starts_no_rule_inside("xcharset"));

constexpr unsigned char fold_ascii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
static_assert(fold_ascii('C') == 'c' && fold_ascii('=') == '=' &&
              fold_ascii(0xC3) == 0xC3 && fold_ascii('[') == '[');

template <bool fold>
bool is_charset_text(const unsigned char* s) {
  if constexpr (fold) {
    for (std::size_t i = 0; i < charset_pattern.size(); ++i)
      if (fold_ascii(s[i]) != static_cast<unsigned char>(charset_pattern[i]))
        return false;
    return true;
  } else {
    return std::memcmp(s, charset_pattern.data(), charset_pattern.size()) == 0;
  }
}

// Output goes through a buffer of its own, so that the many small pieces
// around a rewritten byte cost a copy each rather than a stdio call.
class writer {
 public:
  explicit writer(std::FILE* out) : out_(out) {}
  bool put(const void* data, std::size_t n) {
    if (n <= sizeof pending_ - fill_) {
      std::memcpy(pending_ + fill_, data, n);
      fill_ += n;
      return true;
    }
    if (!drain()) return false;
    if (n >= sizeof pending_) return write_out(data, n);
    std::memcpy(pending_, data, n);
    fill_ = n;
    return true;
  }
  bool put(std::string_view text) { return put(text.data(), text.size()); }
  bool finish() {
    if (!drain()) return false;
    if (std::fflush(out_) == 0 && !std::ferror(out_)) return true;
    error_ = errno;
    return false;
  }
  filter_result failure() const {
    return {filter_outcome::write_failed, error_};
  }

 private:
  bool drain() {
    const std::size_t n = fill_;
    fill_ = 0;
    return n == 0 || write_out(pending_, n);
  }
  bool write_out(const void* data, std::size_t n) {
    if (fwrite_unlocked(data, 1, n, out_) == n) return true;
    error_ = errno;
    return false;
  }

  std::FILE* out_;
  int error_ = 0;
  std::size_t fill_ = 0;
  static inline unsigned char pending_[buffer_size];
};

// Offsets into `buffer`: bytes before `run` are written, [run, pos) are
// scanned and due to be written unchanged, blocks are classified from `pos`.
// `line_start` is where the current line began (it may lie before the
// buffer, hence signed); its reads begin every 1023 bytes from there.
template <bool fold, bool title>
filter_result filter(std::FILE* in, std::FILE* out) {
  writer w(out);
  std::size_t pos = 0, run = 0, end = 0;
  std::int64_t line_start = 0;
  std::uint64_t carry = 0;
  bool at_eof = false;
  bool skipping = false;  // dropping the rest of a title line

  auto same_read = [&line_start](std::size_t first, std::size_t last) {
    const auto from = static_cast<std::int64_t>(first) - line_start;
    const auto to = static_cast<std::int64_t>(last) - line_start;
    return from / std::int64_t{read_size} == to / std::int64_t{read_size};
  };

  for (;;) {
    if (!at_eof && end - pos < block + lookahead) {
      if (run < pos) {
        if (!w.put(buffer + run, pos - run)) return w.failure();
        run = pos;
      }
      std::memmove(buffer, buffer + pos, end - pos);
      end -= pos;
      run -= pos;
      line_start -= static_cast<std::int64_t>(pos);
      pos = 0;
      const std::size_t want = buffer_size - end;
      const std::size_t got = std::fread(buffer + end, 1, want, in);
      end += got;
      if (got < want) {
        if (std::ferror(in)) return {filter_outcome::read_failed, errno};
        at_eof = true;
        std::memset(buffer + end, 0, block + lookahead);
      }
    }

    if (title && skipping) {
      // The title line's rest goes, across reads, up to its newline, which
      // stays to end the generated text.
      auto* nl = static_cast<unsigned char*>(
          std::memchr(buffer + pos, '\n', end - pos));
      if (nl == nullptr) {
        pos = run = end;
        if (!at_eof) continue;
        if (!w.put("\n")) return w.failure();
        break;
      }
      pos = run = static_cast<std::size_t>(nl - buffer);
      carry = 0;
      skipping = false;
    }

    while (at_eof ? pos < end : pos + block + lookahead <= end) {
      const block_masks m = classify<fold>(buffer + pos);
      const std::uint64_t second = second_bytes(m.high, carry);
      const std::uint64_t lead = m.high & ~second;
      const std::uint64_t top = std::uint64_t{1} << 63;
      // The byte after bit 63 is the next block's first; let the full
      // comparison decide there.
      const std::uint64_t doubled = second & m.backslash;
      const std::uint64_t pairs = lead & m.lead_81 & ((m.trail_5f >> 1) | top);
      const std::uint64_t charsets = m.c & ~second & ((m.h >> 1) | top);
      const std::uint64_t titles =
          title ? m.j & ~second & ((m.a >> 1) | top) : 0;
      std::uint64_t events = doubled | pairs | charsets | titles;

      while (events != 0) {
        const int k = __builtin_ctzll(events);
        events &= events - 1;
        const std::uint64_t bit = std::uint64_t{1} << k;
        const std::size_t p = pos + static_cast<std::size_t>(k);
        if (p >= end) continue;
        if (doubled & bit) {
          if (!w.put(buffer + run, p + 1 - run) || !w.put("\\"))
            return w.failure();
          run = p + 1;
          continue;
        }
        // A newline before p in this block starts p's line; p is then far
        // from any read boundary, but the older line start must not count.
        const std::uint64_t nl_before = m.newline & (bit - 1);
        if (nl_before != 0)
          line_start =
              static_cast<std::int64_t>(pos) + 64 - __builtin_clzll(nl_before);

        if (pairs & bit) {
          // The pair is the backslash only within one read; a pair that a
          // read boundary parts is an ordinary character.
          if (p + 1 < end && buffer[p + 1] == double_byte_backslash_trail &&
              same_read(p, p + 1)) {
            if (!w.put(buffer + run, p - run) || !w.put("\\"))
              return w.failure();
            run = p + 2;
          }
        } else if (charsets & bit) {
          const std::size_t last = p + charset_pattern.size() - 1;
          if (last < end && same_read(p, last) &&
              is_charset_text<fold>(buffer + p)) {
            if (!w.put(buffer + run, p - run) || !w.put(charset_replacement))
              return w.failure();
            run = last + 1;
          }
        } else {
          const std::size_t last = p + title_pattern.size() - 1;
          if (last < end && same_read(p, last) &&
              std::memcmp(buffer + p, title_pattern.data(),
                          title_pattern.size()) == 0) {
            if (!w.put(buffer + run, p - run) || !w.put(title_first) ||
                !w.put(title_second))
              return w.failure();
            run = pos = last + 1;
            skipping = true;
            break;
          }
        }
      }
      if (title && skipping) break;
      if (m.newline != 0)
        line_start =
            static_cast<std::int64_t>(pos) + 64 - __builtin_clzll(m.newline);
      pos += block;
    }
    if (title && skipping) continue;
    if (at_eof) break;
  }
  if (run < end && !w.put(buffer + run, end - run)) return w.failure();
  if (!w.finish()) return w.failure();
  return {filter_outcome::ok, 0};
}

}  // namespace

filter_result filter_catalogue(std::FILE* in, std::FILE* out,
                               const catalogue_policy& policy) {
  if (policy.rewrite_title)
    return policy.fold_charset_case ? filter<true, true>(in, out)
                                    : filter<false, true>(in, out);
  return policy.fold_charset_case ? filter<true, false>(in, out)
                                  : filter<false, false>(in, out);
}

int run(const catalogue_policy& policy) {
  // The filter reads and writes in large blocks of its own; stdio buffers
  // would only add a copy.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  filter_result r = filter_catalogue(stdin, stdout, policy);
  if (r.outcome == filter_outcome::ok) return status_ok;
  const char* what = r.outcome == filter_outcome::read_failed
                         ? "standard input"
                         : "standard output";
  std::fprintf(stderr, "%s: %s: %s\n", policy.name, what,
               std::strerror(r.error));
  return status_error;
}

}  // namespace pofilters
