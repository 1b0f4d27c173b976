// SPDX-License-Identifier: BSD-2-Clause
// The byte rules shared by the two Shift_JIS catalogue filters: the charset
// rewrite, the double-byte backslash turned into 0x5C, the doubling of a
// 0x5C second byte, and (for one of them) the title line rewrite. The input
// is taken in reads of at most 1023 bytes ending at a newline; a pattern cut
// by a read boundary is left alone, since that is how the catalogues have
// always been processed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "scan_kernel.hpp"

namespace pofilters {

// Where the two programs differ.
struct catalogue_policy {
  bool fold_charset_case;  // ASCII letters of the charset text match any case
  bool rewrite_title;      // the title line becomes the generated header
};

// A read takes the bytes up to and including the next newline, but at most
// this many.
constexpr std::size_t read_size = 1023;

// `no_memory`: the filter's buffers could not be had.
enum class filter_outcome { ok, read_failed, write_failed, no_memory };

struct filter_result {
  filter_outcome outcome;
  int error;  // errno of the failed call, 0 on success
};

// Filters the whole of `in` to `out` and flushes `out`. Stops at the first
// write failure. A read failure ends the input, but what was converted
// before it, as far as its output is settled, is written first. `kernel`
// (which must run here) finds the bytes that call for a rule; all copies
// give the same output.
filter_result filter_catalogue(std::FILE* in, std::FILE* out,
                               const catalogue_policy& policy,
                               kernel_copy kernel = fastest_kernel_copy());

}  // namespace pofilters
