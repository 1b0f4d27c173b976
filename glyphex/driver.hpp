// SPDX-License-Identifier: BSD-2-Clause
// Command line of the font converter: the version option, the one optional
// file operand, and the messages and exit statuses of every way out.
#pragma once

#include <cstdio>

namespace glyphex {

inline constexpr int status_ok = 0;
inline constexpr int status_error = 1;      // command line, files, I/O
inline constexpr int status_bad_input = 2;  // malformed packet stream

// Where a run reads and writes: the font's bytes go through descriptors,
// read from in unless a file is named and written to out; every message
// goes to the stream err.
struct io {
  int in;
  int out;
  std::FILE* err;
};

// The environment as the option reader needs it.
struct environment {
  // POSIXLY_CORRECT's value, or nullptr when it is unset: when set, the
  // options end at the first operand.
  const char* posixly_correct;
};

// The whole program: writes its messages and returns the exit status. It
// keeps no state between calls and leaves in, out and err open.
int run(int argc, const char* const* argv, const io& streams,
        const environment& env);

}  // namespace glyphex
