// SPDX-License-Identifier: BSD-2-Clause
// Command line of the font converter: the version option, the one optional
// file operand, and the messages and exit statuses of every way out.
#pragma once

namespace glyphex {

inline constexpr int status_ok = 0;
inline constexpr int status_error = 1;      // command line, files, I/O
inline constexpr int status_bad_input = 2;  // malformed packet stream

// The whole program: writes its messages and returns the exit status.
int run(int argc, char** argv);

}  // namespace glyphex
