// SPDX-License-Identifier: BSD-2-Clause
// Hex encoding of binary packet data: whole output lines at a time by one
// kernel, compiled for the target's own vectors and, on x86, once more for
// AVX2's wider ones, the copy chosen at run time; and the odd bytes of a
// line begun or ended in another read.
#pragma once

#include <cstddef>

#include "cpu.hpp"

namespace glyphex {

using common::kernel_copy;

// Input bytes on one full output line, and the line's size with its break.
inline constexpr std::size_t bytes_per_line = 32;
inline constexpr std::size_t line_size = 2 * bytes_per_line + 1;

// Writes `lines` lines, each the 32 input bytes as 64 lower-case hex digits
// followed by a line feed; returns the end of what was written.
using hex_lines_fn = char* (*)(const unsigned char* in, std::size_t lines,
                               char* out);

// The copy's function; the caller has made sure that cpu_runs(k).
hex_lines_fn hex_lines_for(kernel_copy k);

// Writes n bytes, fewer than a line, as 2n lower-case hex digits with no
// line break; returns the end of what was written.
char* hex_digits(const unsigned char* in, std::size_t n, char* out);

}  // namespace glyphex
