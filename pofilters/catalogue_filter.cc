// SPDX-License-Identifier: BSD-2-Clause
// One pass through a large fixed buffer, 64 bytes at a time. The block
// kernel turns each block into bit masks; the double-byte pairing follows
// from the lead-byte mask with a carry chain. Only the rare positions where
// a rule may apply are looked at one by one, the 1023-byte reads are worked
// out there from the start of the line, and the unchanged bytes between
// them are written whole.
#include "catalogue_filter.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "standard_io.hpp"

namespace pofilters {
namespace {

constexpr std::size_t buffer_size = std::size_t{1} << 16;
// Bytes past a block that a text starting in it may need to be judged.
constexpr std::size_t lookahead = 32;
static_assert(lookahead >= charset_pattern.size() &&
              lookahead >= title_pattern.size());
static_assert(buffer_size > 4 * (block_size + lookahead));
// Room after the input: zeros for the last block and its lookahead, and
// bytes that a short copy may read past its end.
constexpr std::size_t padding = 128;
static_assert(padding >= block_size + lookahead);
// Blocks classified in one go: their masks stay in the first-level cache.
constexpr std::size_t batch_blocks = 128;
// An event's offset in its batch fits 16 bits, a spare step past it too.
static_assert(batch_blocks * block_size + block_size <= 0x10000);

// The second bytes of a block: a stretch of lead bytes pairs off from its
// start. `carry`, whether the block's first byte is the second byte of a
// pair begun before it, is updated for the next block.
std::uint64_t second_bytes(std::uint64_t lead, std::uint64_t& carry) {
  constexpr std::uint64_t even_bits = 0x5555555555555555;
  lead &= ~carry;
  const std::uint64_t follows_lead = (lead << 1) | carry;
  const std::uint64_t odd_starts = lead & ~even_bits & ~follows_lead;
  std::uint64_t sum;
  carry = __builtin_add_overflow(odd_starts, lead, &sum) ? 1 : 0;
  return (even_bits ^ (sum << 1)) & follows_lead;
}

// The bits set in x: the standard library's count calls a library routine
// on processors without an instruction for it.
constexpr int count_bits(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<int>((x * 0x0101010101010101) >> 56);
}
static_assert(count_bits(0) == 0 && count_bits(~std::uint64_t{0}) == 64 &&
              count_bits(0x8000000000000101) == 3);

// Writes the positions of the set bits, plus `base`, from `out` on, and
// returns their number. The first four are written whatever the number, by
// a loop of fixed length: one that stops at each bit is often mispredicted.
std::size_t list_bits(std::uint64_t bits, std::uint16_t base,
                      std::uint16_t* out) {
  const int n = count_bits(bits);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint16_t>(base + std::countr_zero(bits));
    bits &= bits - 1;
  }
  for (int i = 4; i < n; ++i) {
    out[i] = static_cast<std::uint16_t>(base + std::countr_zero(bits));
    bits &= bits - 1;
  }
  return static_cast<std::size_t>(n);
}

// Whether the n bytes at s are the first n of `text`, in any case if `fold`.
bool begins_text(const unsigned char* s, std::size_t n, std::string_view text,
                 bool fold) {
  for (std::size_t i = 0; i < n; ++i)
    if ((fold ? fold_ascii(s[i]) : s[i]) != static_cast<unsigned char>(text[i]))
      return false;
  return true;
}

// Output goes through a buffer of its own, so that the many small pieces
// around a rewritten byte cost a copy each rather than a stdio call.
class writer {
 public:
  // The most that `put_short` takes, and so reads of its source.
  static constexpr std::size_t short_piece = 128;

  explicit writer(std::FILE* out) : out_(out) {}
  bool put(const void* data, std::size_t n) {
    if (n > capacity - fill_) {
      if (!drain()) return false;
      if (n >= capacity) return write_out(data, n);
    }
    std::memcpy(pending_ + fill_, data, n);
    fill_ += n;
    return true;
  }
  bool put(std::string_view text) { return put(text.data(), text.size()); }
  // A short piece, as most between two rewritten bytes are, copied as a
  // fixed `short_piece` bytes: a few moves and no call. The source must be
  // readable that far; the buffer has that room past `capacity`.
  bool put_short(const unsigned char* data, std::size_t n) {
    if (n > short_piece || n > capacity - fill_) return put(data, n);
    std::memcpy(pending_ + fill_, data, short_piece);
    fill_ += n;
    return true;
  }
  // Writes what is pending and what the stream holds; the caller closes
  // standard output.
  bool finish() {
    if (!drain()) return false;
    error_ = common::finish_output(out_, common::output_end::keep_open);
    return error_ == 0;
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
  // Through the descriptor, in the write loop every program's output
  // takes: stdio's own write gives up when a signal interrupts it.
  bool write_out(const void* data, std::size_t n) {
    error_ = common::write_out(out_, data, n);
    return error_ == 0;
  }

  std::FILE* out_;
  int error_ = 0;
  static constexpr std::size_t capacity = buffer_size;
  std::size_t fill_ = 0;
  unsigned char pending_[capacity + short_piece];
};

// The filter's state for one catalogue.
class catalogue_scan {
 public:
  catalogue_scan(std::FILE* in, std::FILE* out, const catalogue_policy& policy,
                 classify_fn classify)
      : in_(in), classify_(classify), policy_(policy), out_(out) {}

  filter_result convert() {
    for (;;) {
      if (!at_eof_ && end_ - pos_ < block_size + lookahead) {
        // The buffer is about to move: what was scanned goes out first.
        if (written_ < pos_ && !write_unchanged(pos_)) return out_.failure();
        refill();
      }
      if (skipping_ && !skip_title_rest()) {
        if (!at_eof_) continue;
        // The input ended within the title line: the generated text still
        // ends its line, as its own newline would have had it been read.
        if (!out_.put("\n")) return out_.failure();
        break;
      }
      if (!scan_blocks()) return out_.failure();
      if (at_eof_ && !skipping_) break;
    }
    if (written_ < decided_end_ && !write_unchanged(decided_end_))
      return out_.failure();
    // A read error is reported only once what was converted before it is
    // out; a failure to write that is reported instead.
    if (!out_.finish()) return out_.failure();
    if (read_failed_) return {filter_outcome::read_failed, read_error_};
    return {filter_outcome::ok, 0};
  }

 private:
  // Moves the bytes not yet scanned to the front and fills the rest. After
  // the last input byte come zeros, which open no rule and lead no pair.
  void refill() {
    assert(written_ >= pos_ && written_ <= end_);  // nothing unwritten goes
    std::memmove(buffer_, buffer_ + pos_, end_ - pos_);
    end_ -= pos_;
    written_ -= pos_;
    line_start_ -= static_cast<std::int64_t>(pos_);
    pos_ = 0;
    const std::size_t want = buffer_size - end_;
    int error = 0;
    const std::size_t got = common::read_in(in_, buffer_ + end_, want, error);
    if (error != 0) {
      read_error_ = error;
      read_failed_ = true;
    }
    end_ += got;
    decided_end_ = end_;
    if (got < want) {
      at_eof_ = true;
      std::memset(buffer_ + end_, 0, block_size + lookahead);
    }
  }

  // After a read error, where the output of the bytes read stops being
  // decided: at a lead byte whose second byte was never read, or where a
  // text begins that the last byte read cuts short and that would lie
  // within one read. Judged from the `count` blocks just classified, the
  // first of which began with the pairing `carry`.
  void find_undecided(std::size_t count, std::uint64_t carry) {
    const std::size_t from = end_ - std::min(end_, title_pattern.size());
    for (std::size_t b = 0; b < count; ++b) {
      const std::uint64_t second = second_bytes(masks_[b].lead, carry);
      const std::size_t base = pos_ + b * block_size;
      for (std::size_t p = std::max(base, from);
           p < std::min(base + block_size, end_); ++p) {
        const std::uint64_t bit = std::uint64_t{1} << (p - base);
        if ((second & bit) != 0) continue;
        if ((p == end_ - 1 && (masks_[b].lead & bit) != 0) ||
            is_cut_text(p, charset_pattern, policy_.fold_charset_case) ||
            (policy_.rewrite_title && is_cut_text(p, title_pattern, false))) {
          decided_end_ = std::min(decided_end_, p);
          return;
        }
      }
    }
  }

  // Whether the bytes from p to `end_` begin `text`, cut short, and the
  // whole text would lie within one read.
  bool is_cut_text(std::size_t p, std::string_view text, bool fold) const {
    return end_ - p < text.size() &&
           begins_text(buffer_ + p, end_ - p, text, fold) &&
           same_read(p, p + text.size() - 1);
  }

  // Whether `text` stands whole at p, within one read.
  bool is_whole_text(std::size_t p, std::string_view text, bool fold) const {
    const std::size_t last = p + text.size() - 1;
    return last < end_ && begins_text(buffer_ + p, text.size(), text, fold) &&
           same_read(p, last);
  }

  // The rest of a title line goes, across reads, up to its newline, which
  // stays to end the generated text. False if the buffer ends first.
  bool skip_title_rest() {
    const void* nl = std::memchr(buffer_ + pos_, newline, end_ - pos_);
    if (nl == nullptr) {
      pos_ = written_ = end_;
      return false;
    }
    pos_ = written_ = static_cast<std::size_t>(
        static_cast<const unsigned char*>(nl) - buffer_);
    carry_ = 0;  // the newline is no second byte: it was never paired
    skipping_ = false;
    return true;
  }

  // Blocks from `pos_` that can be scanned now: all that hold input once it
  // has ended, else those followed by their lookahead.
  std::size_t ready_blocks() const {
    if (at_eof_)
      return pos_ < end_ ? (end_ - pos_ + block_size - 1) / block_size : 0;
    const std::size_t left = end_ - pos_;
    return left < block_size + lookahead ? 0 : (left - lookahead) / block_size;
  }

  // Classifies the ready blocks a batch at a time, lists their events (second
  // bytes 0x5C, and openings that are no second byte) and the line start
  // at each block, and applies the rules at the events in order. Stops when
  // a title line begins to be skipped; false when a write fails.
  bool scan_blocks() {
    for (std::size_t ready; (ready = ready_blocks()) != 0;) {
      const std::size_t count = std::min(ready, batch_blocks);
      // The kernel reads a byte past the last block.
      assert(pos_ + count * block_size + 1 <= sizeof buffer_);
      classify_(buffer_ + pos_, count, masks_);
      const std::uint64_t carry = carry_;
      std::size_t events = 0;
      for (std::size_t b = 0; b < count; ++b) {
        const block_masks& m = masks_[b];
        const std::uint64_t second = second_bytes(m.lead, carry_);
        events += list_bits((second & m.backslash) | (m.opening & ~second),
                            static_cast<std::uint16_t>(b * block_size),
                            events_ + events);
        line_starts_[b] = line_start_;
        if (m.newline != 0) line_start_ = after_last(m.newline, b);
      }
      if (read_failed_) find_undecided(count, carry);
      for (std::size_t i = 0; i < events; ++i) {
        // Events were found before any was handled: one inside a text
        // rewritten since is gone with it.
        if (pos_ + events_[i] < written_) continue;
        if (!apply_rule(pos_ + events_[i])) return false;
        if (skipping_) return true;
      }
      pos_ += count * block_size;
    }
    return true;
  }

  // The position after the last newline in `newlines`, the newline mask of
  // block b of the batch.
  std::int64_t after_last(std::uint64_t newlines, std::size_t b) const {
    return static_cast<std::int64_t>(pos_ + b * block_size) + 64 -
           std::countl_zero(newlines);
  }

  // Where the line that holds p began: at the last newline before p in p's
  // block, else where it had begun at the start of the block.
  std::int64_t line_start_at(std::size_t p) const {
    const std::size_t b = (p - pos_) / block_size;
    const std::uint64_t before =
        masks_[b].newline &
        ((std::uint64_t{1} << ((p - pos_) % block_size)) - 1);
    return before != 0 ? after_last(before, b) : line_starts_[b];
  }

  // Whether the bytes at `first` and `last` come in the same read: reads
  // begin every `read_size` bytes from the start of the line.
  bool same_read(std::size_t first, std::size_t last) const {
    const std::int64_t line_start = line_start_at(first);
    const auto from = static_cast<std::int64_t>(first) - line_start;
    const auto to = static_cast<std::int64_t>(last) - line_start;
    return from / std::int64_t{read_size} == to / std::int64_t{read_size};
  }

  // One rule at an event: the doubling of a 0x5C second byte, or at an
  // opening the double-byte backslash, the title or the charset text.
  bool apply_rule(std::size_t p) {
    assert(p < end_);  // the zeros after the input raise no event
    const unsigned char c = buffer_[p];
    if (c == backslash)  // no opening is a 0x5C
      return write_unchanged(p + 1) && out_.put(&backslash, 1);
    if (c == double_byte_backslash[0])
      return p + 1 == end_ || !same_read(p, p + 1) ||
             (write_unchanged(p, 2) && out_.put(&backslash, 1));
    if (c == static_cast<unsigned char>(title_pattern[0])) {
      if (!policy_.rewrite_title || !is_whole_text(p, title_pattern, false))
        return true;
      skipping_ = true;
      if (!write_unchanged(p, title_pattern.size())) return false;
      pos_ = written_;
      return out_.put(title_first) && out_.put(title_second);
    }
    return !is_whole_text(p, charset_pattern, policy_.fold_charset_case) ||
           (write_unchanged(p, charset_pattern.size()) &&
            out_.put(charset_replacement));
  }

  // Writes the bytes from `written_` up to `upto` as they are, and passes
  // over the `dropped` bytes after them.
  bool write_unchanged(std::size_t upto, std::size_t dropped = 0) {
    assert(written_ <= upto && upto <= end_);
    const std::size_t from = written_;
    written_ = upto + dropped;
    // The buffer's padding lets the copy read past `upto`.
    static_assert(padding >= writer::short_piece);
    return out_.put_short(buffer_ + from, upto - from);
  }

  std::FILE* in_;
  classify_fn classify_;
  catalogue_policy policy_;
  writer out_;
  int read_error_ = 0;
  bool read_failed_ = false;  // the input ended with a read error
  // Offsets into `buffer_`: bytes before `written_` are written, [written_,
  // pos_) are scanned and due to be written unchanged, blocks are classified
  // from `pos_`, and the input ends at `end_`. `line_start_`, where the line
  // in force after the blocks listed began, may lie before the buffer. The
  // output ends at `decided_end_`: `end_`, less what a read error leaves
  // waiting on bytes never read.
  std::size_t pos_ = 0, written_ = 0, end_ = 0, decided_end_ = 0;
  std::int64_t line_start_ = 0;
  std::uint64_t carry_ = 0;  // the next block begins with a second byte
  bool at_eof_ = false;
  bool skipping_ = false;  // dropping the rest of a title line
  alignas(64) unsigned char buffer_[buffer_size + padding];  // input, padding
  // The batch being scanned: the blocks' masks, the line start in force at
  // the start of each, and the events as offsets from `pos_`.
  block_masks masks_[batch_blocks];
  std::int64_t line_starts_[batch_blocks];
  std::uint16_t events_[batch_blocks * block_size + 4];
};

}  // namespace

filter_result filter_catalogue(std::FILE* in, std::FILE* out,
                               const catalogue_policy& policy,
                               kernel_copy kernel) {
  assert(cpu_runs(kernel));
  // About 150 KiB, from the heap: on the stack the guard-page probes would
  // touch every page and slow each start-up.
  void* memory =
      std::aligned_alloc(alignof(catalogue_scan), sizeof(catalogue_scan));
  if (memory == nullptr) return {filter_outcome::no_memory, ENOMEM};
  auto* scan =
      new (memory) catalogue_scan(in, out, policy, classify_blocks(kernel));
  const filter_result r = scan->convert();
  scan->~catalogue_scan();
  std::free(memory);
  return r;
}

}  // namespace pofilters
