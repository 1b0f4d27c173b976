// SPDX-License-Identifier: BSD-2-Clause
// The input is taken in pieces as its reads would take it, and each piece
// 64 bytes at a time: the kernel turns a block into bit masks, the pairing
// of double-byte characters follows from the lead bytes' mask with a carry
// chain, and only the rare positions where a rule may apply are looked at
// one by one; the unchanged bytes between them are written whole.
#include "catalogue_filter.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

#include "standard_io.hpp"

namespace pofilters {
namespace {

constexpr std::size_t buffer_size = std::size_t{1} << 16;
static_assert(buffer_size > 2 * read_size);
// The blocks of the longest piece.
constexpr std::size_t piece_blocks = (read_size + block_size - 1) / block_size;
// Room after the input for what is read past a piece: the rest of its last
// block and a byte more by the kernel, and a short copy's fixed length.
constexpr std::size_t padding = 128;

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

// Output goes through a buffer of its own, so that the many small pieces
// around a rewritten byte cost a copy each rather than a stdio call.
class writer {
 public:
  static constexpr std::size_t capacity = buffer_size, short_piece = 128;

  writer(std::FILE* out, unsigned char* data) : out_(out), data_(data) {}
  // A short piece, as most between two rewritten bytes are, is copied as a
  // fixed `short_piece` bytes, a few moves and no call, where the source
  // is `readable` that far; the buffer has that room past `capacity`.
  bool put(const void* data, std::size_t n, bool readable = false) {
    if (n > capacity - fill_) {
      if (!drain()) return false;
      if (n >= capacity) return write_out(data, n);
    }
    if (readable && n <= short_piece)
      std::memcpy(data_ + fill_, data, short_piece);
    else
      std::memcpy(data_ + fill_, data, n);
    fill_ += n;
    return true;
  }
  bool put(std::string_view text) { return put(text.data(), text.size()); }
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
    const std::size_t n = std::exchange(fill_, 0);
    return n == 0 || write_out(data_, n);
  }
  // Through the descriptor, in the write loop every program's output
  // takes: stdio's own write gives up when a signal interrupts it.
  bool write_out(const void* data, std::size_t n) {
    error_ = common::write_out(out_, data, n);
    return error_ == 0;
  }

  std::FILE* out_;
  unsigned char* data_;
  std::size_t fill_ = 0;
  int error_ = 0;
};

// The memory of a run, about 130 KiB. Too large for the stack, where the
// compiler's stack probes would touch every page of it at start-up, and
// used by one run at a time: static storage, whose pages are touched only
// as they come into use.
struct filter_buffers {
  alignas(64) unsigned char input[buffer_size + padding];
  unsigned char output[writer::capacity + writer::short_piece];
};

// The filter's state for one catalogue.
class catalogue_scan {
 public:
  catalogue_scan(std::FILE* in, std::FILE* out, const catalogue_policy& policy,
                 classify_fn classify, filter_buffers& buffers)
      : in_(in),
        classify_(classify),
        policy_(policy),
        out_(out, buffers.output),
        buffer_(buffers.input) {}

  filter_result convert() {
    for (;;) {
      if (!at_eof_ && end_ - pos_ < read_size) {
        // The buffer is about to move: what was scanned goes out first, but
        // for a lead byte that waits for its second.
        if (!write_unchanged(pos_ - lead_pending_)) return out_.failure();
        refill();
      }
      if (pos_ >= end_) break;  // at the end, or held back before it
      const std::size_t e = piece_end();
      // After a read error the last piece may be short of a whole read.
      const bool unfinished =
          read_error_ != 0 && e - pos_ < read_size && buffer_[e - 1] != newline;
      if (!scan_piece(pos_, e, unfinished)) return out_.failure();
      pos_ = e;
    }
    // A lead byte last before a read error never had its second byte read.
    if (read_error_ != 0 && lead_pending_) --end_;
    if (written_ < end_ && !write_unchanged(end_)) return out_.failure();
    // The input ended within a title line: the generated text still ends
    // its line, as its own newline would have had it been read.
    if (skipping_ && !out_.put("\n")) return out_.failure();
    // A read error is reported only once what was converted before it is
    // out; a failure to write that is reported instead.
    if (!out_.finish()) return out_.failure();
    return {read_error_ != 0 ? filter_outcome::read_failed : filter_outcome::ok,
            read_error_};
  }

 private:
  // Moves the bytes not yet written to the front and fills the rest.
  void refill() {
    std::memmove(buffer_, buffer_ + written_, end_ - written_);
    end_ -= written_;
    pos_ -= written_;
    written_ = 0;
    const std::size_t want = buffer_size - end_;
    const std::size_t got =
        common::read_in(in_, buffer_ + end_, want, read_error_);
    end_ += got;
    at_eof_ = got < want;
  }

  // Where the piece from `pos_` ends: after the last newline within a
  // read's 1023 bytes, as reads of the whole lines before it would (a
  // newline ends any pattern and double-byte character, so lines need no
  // piece each); else 1023 bytes into a long line, or at the input's end.
  std::size_t piece_end() const {
    const std::size_t n = std::min(read_size, end_ - pos_);
    const auto* nl =
        static_cast<const unsigned char*>(memrchr(buffer_ + pos_, newline, n));
    return nl != nullptr ? static_cast<std::size_t>(nl - buffer_) + 1
                         : pos_ + n;
  }

  // Scans the piece [p, e) and applies the rules where its blocks' masks
  // show they may apply. False when a write fails.
  bool scan_piece(std::size_t p, std::size_t e, bool unfinished) {
    if (skipping_ && !skip_title_rest(p, e)) return true;
    p = std::max(p, written_);
    const std::size_t count = (e - p + block_size - 1) / block_size;
    assert(count <= piece_blocks);
    classify_(buffer_ + p, count, masks_);
    std::uint64_t carry = std::exchange(lead_pending_, false);
    for (std::size_t b = 0; b < count; ++b) {
      const std::size_t at = p + b * block_size;
      const std::size_t n = std::min(block_size, e - at);
      const std::uint64_t in_piece = ~std::uint64_t{0} >> (block_size - n);
      const block_masks& m = masks_[b];
      const std::uint64_t second = second_bytes(m.lead & in_piece, carry);
      const std::uint64_t last = std::uint64_t{1} << (n - 1);
      // Second bytes 0x5C, and patterns that begin at no second byte; in
      // an unfinished piece also its last byte, if it is one that may begin
      // a pattern the bytes never read would complete.
      std::uint64_t may_apply =
          ((second & m.backslash) | (m.starts & ~second)) & in_piece;
      if (unfinished && b + 1 == count)
        may_apply |= last & ~(second | m.lead | m.backslash);
      for (; may_apply != 0; may_apply &= may_apply - 1) {
        const std::size_t q = at + std::countr_zero(may_apply);
        if (q < written_) continue;  // within a text rewritten or dropped
        if (q >= end_) return true;  // held back after a read error
        if (!apply_rule(q, e, unfinished)) return false;
      }
      if (b + 1 == count)
        lead_pending_ = !skipping_ && (m.lead & ~second & last) != 0;
    }
    return true;
  }

  // One rule at a position: the doubling of a 0x5C second byte, or the
  // double-byte backslash, the title or the charset text beginning there.
  bool apply_rule(std::size_t q, std::size_t e, bool unfinished) {
    const unsigned char c = buffer_[q];
    if (c == backslash)  // no pattern begins with 0x5C
      return write_unchanged(q + 1) && out_.put(&backslash, 1);
    if (c == double_byte_backslash[0])
      return q + 1 == e || (write_unchanged(q, 2) && out_.put(&backslash, 1));
    if (c == static_cast<unsigned char>(title_pattern[0])) {
      if (!policy_.rewrite_title ||
          !has_text(q, e, title_pattern, false, unfinished))
        return true;
      if (!write_unchanged(q, title_pattern.size()) || !out_.put(title_first) ||
          !out_.put(title_second))
        return false;
      skip_title_rest(written_, e);
      return true;
    }
    return !has_text(q, e, charset_pattern, policy_.fold_charset_case,
                     unfinished) ||
           (write_unchanged(q, charset_pattern.size()) &&
            out_.put(charset_replacement));
  }

  // Whether `text` stands whole at q, in any case if `fold`, within the
  // piece ending at e. In an unfinished piece, a text that its end cuts
  // short could be completed by the bytes never read: the input is taken to
  // end before it.
  bool has_text(std::size_t q, std::size_t e, std::string_view text, bool fold,
                bool unfinished) {
    const std::size_t n = std::min(e - q, text.size());
    for (std::size_t i = 0; i < n; ++i)
      if ((fold ? fold_ascii(buffer_[q + i]) : buffer_[q + i]) !=
          static_cast<unsigned char>(text[i]))
        return false;
    if (n < text.size() && unfinished) end_ = q;
    return n == text.size();
  }

  // The rest of a title line goes, across pieces, up to its newline, which
  // stays to end the generated text. False if the piece [p, e) ends first.
  bool skip_title_rest(std::size_t p, std::size_t e) {
    written_ = static_cast<std::size_t>(
        std::find(buffer_ + p, buffer_ + e, newline) - buffer_);
    skipping_ = written_ == e;
    return !skipping_;
  }

  // Writes the bytes from `written_` up to `upto` as they are, and passes
  // over the `dropped` bytes after them.
  bool write_unchanged(std::size_t upto, std::size_t dropped = 0) {
    assert(written_ <= upto && upto <= end_);
    const std::size_t from = written_;
    written_ = upto + dropped;
    static_assert(padding >= block_size + 1 && padding >= writer::short_piece);
    return out_.put(buffer_ + from, upto - from, true);
  }

  std::FILE* in_;
  classify_fn classify_;
  catalogue_policy policy_;
  writer out_;
  unsigned char* buffer_;  // the input, then `padding` bytes
  int read_error_ = 0;     // that of the read that ended the input, or 0
  // Offsets into `buffer_`: bytes before `written_` are written or dropped,
  // the next piece begins at `pos_`, and the input ends at `end_`.
  std::size_t written_ = 0, pos_ = 0, end_ = 0;
  bool at_eof_ = false;
  bool lead_pending_ = false;  // the last piece ended with a lead byte
  bool skipping_ = false;      // dropping the rest of a title line
  block_masks masks_[piece_blocks];
};

}  // namespace

filter_result filter_catalogue(std::FILE* in, std::FILE* out,
                               const catalogue_policy& policy,
                               kernel_copy kernel) {
  assert(common::cpu_runs(kernel));
  static filter_buffers buffers;
  return catalogue_scan(in, out, policy, classify_blocks(kernel), buffers)
      .convert();
}

}  // namespace pofilters
