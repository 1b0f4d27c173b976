// One pass through a large fixed buffer. The 1023-byte read boundaries are
// tracked as offsets instead of being read one by one, a 256-entry class
// table picks out the few bytes that may start a rule, and every unchanged
// run of bytes is written whole.
#include "catalogue_filter.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace pofilters {
namespace {

constexpr std::size_t buffer_size = std::size_t{1} << 16;
// Bytes that must be in the buffer beyond a scan position before a pattern
// starting there can be judged without more input.
constexpr std::size_t lookahead = 32;
static_assert(lookahead >= charset_pattern.size());
static_assert(lookahead >= title_pattern.size());
static_assert(buffer_size > 4 * read_size);

constexpr unsigned char double_byte_backslash_lead = 0x81;
constexpr unsigned char double_byte_backslash_trail = 0x5F;
constexpr unsigned char backslash = 0x5C;

unsigned char buffer[buffer_size];

enum byte_class : unsigned char {
  plain,          // written as it is
  newline,        // ends a read
  lead,           // 0x80 to 0xFF: first byte of a double-byte character
  charset_start,  // may begin the charset text
  title_start,    // may begin the title text
};

constexpr std::array<byte_class, 256> make_classes(bool fold, bool title) {
  std::array<byte_class, 256> classes{};
  for (int c = 0x80; c <= 0xFF; ++c) classes[c] = lead;
  classes['\n'] = newline;
  classes['c'] = charset_start;
  if (fold) classes['C'] = charset_start;
  if (title) classes['j'] = title_start;
  return classes;
}

constexpr unsigned char fold_ascii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A'))
                              : c;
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
    return std::memcmp(s, charset_pattern.data(), charset_pattern.size()) ==
           0;
  }
}

class writer {
 public:
  explicit writer(std::FILE* out) : out_(out) {}
  bool put(const void* data, std::size_t n) {
    if (n == 0 || fwrite_unlocked(data, 1, n, out_) == n) return true;
    error_ = errno;
    return false;
  }
  bool put(std::string_view text) { return put(text.data(), text.size()); }
  bool finish() {
    if (std::fflush(out_) == 0 && !std::ferror(out_)) return true;
    error_ = errno;
    return false;
  }
  filter_result failure() const {
    return {filter_outcome::write_failed, error_};
  }

 private:
  std::FILE* out_;
  int error_ = 0;
};

// Offsets into `buffer`: [run, p) is scanned but not yet written, [p, end)
// is not scanned yet, and `limit` is where the current read ends unless a
// newline ends it first.
template <bool fold, bool title>
filter_result filter(std::FILE* in, std::FILE* out) {
  static constexpr auto classes = make_classes(fold, title);
  writer w(out);
  std::size_t p = 0, run = 0, end = 0, limit = read_size;
  bool at_eof = false;
  bool skipping = false;  // dropping the rest of a title line

  for (;;) {
    if (!at_eof && end - p <= lookahead) {
      if (!w.put(buffer + run, p - run)) return w.failure();
      std::memmove(buffer, buffer + p, end - p);
      end -= p;
      limit -= p;
      p = run = 0;
      std::size_t want = buffer_size - end;
      std::size_t got = std::fread(buffer + end, 1, want, in);
      end += got;
      if (got < want) {
        if (std::ferror(in)) return {filter_outcome::read_failed, errno};
        at_eof = true;
      }
    }

    if (title && skipping) {
      // The title line's rest goes, across reads, up to its newline, which
      // stays to end the generated text.
      auto* nl = static_cast<unsigned char*>(
          std::memchr(buffer + p, '\n', end - p));
      if (nl != nullptr) {
        p = run = static_cast<std::size_t>(nl - buffer);
        limit = p + 1;
        skipping = false;
      } else {
        p = run = end;
        if (at_eof) {
          if (!w.put("\n")) return w.failure();
          break;
        }
        continue;
      }
    }

    const std::size_t safe = at_eof ? end : end - lookahead;
    std::size_t stop = std::min(limit, safe);
    while (p < stop) {
      const unsigned char c = buffer[p];
      switch (classes[c]) {
        case plain:
          ++p;
          break;
        case newline:
          ++p;
          limit = p + read_size;
          stop = std::min(limit, safe);
          break;
        case lead: {
          if (p + 1 == end) {  // last byte of the input: written alone
            ++p;
            break;
          }
          // A read boundary right after the first byte does not part the
          // pair, so long lines come out as if read whole; only the
          // backslash pair must lie within one read.
          const bool cut = p + 1 == limit;
          if (cut) limit = p + 1 + read_size;
          const unsigned char s = buffer[p + 1];
          if (s == backslash) {
            if (!w.put(buffer + run, p + 2 - run) || !w.put("\\"))
              return w.failure();
            run = p + 2;
          } else if (s == double_byte_backslash_trail &&
                     c == double_byte_backslash_lead && !cut) {
            if (!w.put(buffer + run, p - run) || !w.put("\\"))
              return w.failure();
            run = p + 2;
          } else if (s == '\n') {
            limit = p + 2 + read_size;
          }
          p += 2;
          stop = std::min(limit, safe);
          break;
        }
        case charset_start:
          if (p + charset_pattern.size() <= std::min(limit, end) &&
              is_charset_text<fold>(buffer + p)) {
            if (!w.put(buffer + run, p - run) || !w.put(charset_replacement))
              return w.failure();
            p += charset_pattern.size();
            run = p;
          } else {
            ++p;
          }
          break;
        case title_start:
          if (p + title_pattern.size() <= std::min(limit, end) &&
              std::memcmp(buffer + p, title_pattern.data(),
                          title_pattern.size()) == 0) {
            if (!w.put(buffer + run, p - run) || !w.put(title_first) ||
                !w.put(title_second))
              return w.failure();
            p += title_pattern.size();
            run = p;
            skipping = true;
            stop = p;  // leave the scan to drop the rest of the line
          } else {
            ++p;
          }
          break;
      }
    }
    if (skipping) continue;
    if (p == limit) {  // a long line's next read starts here
      limit = p + read_size;
      continue;
    }
    if (at_eof && p == end) break;
  }
  if (!w.put(buffer + run, p - run) || !w.finish()) return w.failure();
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
  // The filter reads in large blocks of its own; a stdio buffer on input
  // would only add a copy.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  static char output_buffer[buffer_size];
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);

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
