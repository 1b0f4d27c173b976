// The catalogue filters (built twice: FUZZ_POFIX for the filter with the
// title rewrite and lower-case charset match, else the one that folds the
// charset's case) on arbitrary byte streams, compared with a read-by-read
// reading of the byte rules.
//
// Input: one mode byte, then the catalogue. With the mode bits 0xE0 all
// set the catalogue is put behind about 64 KiB of filler (bit 0x10: one
// long line, else short lines; bits 0x0F shift it), so that it meets the
// filter's buffer refills.
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue_filter.hpp"
#include "common/streams.hpp"

namespace {

using namespace pofilters;

#ifdef FUZZ_POFIX
constexpr catalogue_policy policy{"pofix", false, true};
#else
constexpr catalogue_policy policy{"pomend", true, false};
#endif

__attribute__((no_sanitize("coverage"))) bool matches_at(std::string_view read, std::size_t i, std::string_view pattern,
                bool fold) {
  if (read.size() - i < pattern.size()) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    char c = read[i + k];
    if (fold && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != pattern[k]) return false;
  }
  return true;
}

// The input is cut as fgets with a 1024-byte buffer cuts it, and a NUL is
// an ordinary byte (nothing after it is lost). Where a read
// ends inside a double-byte character, the next read's first byte is its
// second byte; the rest of a title line is dropped across reads, and a
// title line cut off by the end of the input still gets its newline.
// Kept out of the coverage feedback: only the filter's paths should guide
// the fuzzer, and the 64 KiB runs stay cheap.
__attribute__((no_sanitize("coverage"))) std::string reference_filter(
    std::string_view in) {
  std::string out;
  bool lead_pending = false;
  bool skipping = false;
  while (!in.empty()) {
    std::size_t n = 0;
    while (n < read_size && n < in.size())
      if (in[n++] == '\n') break;
    std::string_view read = in.substr(0, n);
    in.remove_prefix(n);

    std::size_t i = 0;
    if (skipping) {
      i = read.find('\n');
      if (i == std::string_view::npos) continue;
      skipping = false;
    } else if (lead_pending) {
      out += read[0];
      if (read[0] == '\\') out += '\\';
      i = 1;
      lead_pending = false;
    }
    while (i < read.size()) {
      unsigned char c = static_cast<unsigned char>(read[i]);
      if (matches_at(read, i, charset_pattern, policy.fold_charset_case)) {
        out += charset_replacement;
        i += charset_pattern.size();
      } else if (policy.rewrite_title && matches_at(read, i, title_pattern, false)) {
        out += title_first;
        out += title_second;
        i = read.find('\n', i);
        if (i == std::string_view::npos) {
          skipping = true;
          break;
        }
      } else if (c == 0x81 && i + 1 < read.size() && read[i + 1] == 0x5F) {
        out += '\\';
        i += 2;
      } else if (c >= 0x80) {
        out += read[i++];
        if (i == read.size()) {
          lead_pending = true;
        } else {
          out += read[i];
          if (read[i] == '\\') out += '\\';
          ++i;
        }
      } else {
        // A run of bytes that begin no rule goes out whole.
        std::size_t j = i + 1;
        while (j < read.size() && static_cast<unsigned char>(read[j]) < 0x80 &&
               read[j] != 'c' && read[j] != 'C' && read[j] != 'j')
          ++j;
        out.append(read, i, j - i);
        i = j;
      }
    }
  }
  if (skipping) out += '\n';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string input;
  if ((mode & 0xE0) == 0xE0) {
    std::size_t filler = (std::size_t{1} << 16) - 48 + (mode & 0x0F) * 5;
    if (mode & 0x10) {
      input.assign(filler, 'a');
    } else {
      while (input.size() + 3 <= filler) input += "ab\n";
      input.append(filler - input.size(), 'b');
    }
  }
  input.append(reinterpret_cast<const char*>(data + 1), size - 1);

  std::FILE* in = fuzz::memory_input(reinterpret_cast<const std::uint8_t*>(input.data()),
                                     input.size());
  fuzz::memory_output out;
  out.open();
  filter_result r = filter_catalogue(in, out.stream, policy);
  std::fclose(in);
  out.close();
  std::string got(out.buffer, out.size);
  out.release();

  FUZZ_CHECK(r.outcome == filter_outcome::ok);
  FUZZ_CHECK(got == reference_filter(input));
  return 0;
}
