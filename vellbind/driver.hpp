// SPDX-License-Identifier: BSD-2-Clause
// Command line, file locations and the compile loop of the key-binding
// compiler: reads the source line by line, counts the errors the parser
// reports, and writes the key file only after an error-free compile.
#pragma once

#include <cstddef>
#include <cstdio>

namespace vellbind {

inline constexpr int status_ok = 0;
inline constexpr int status_error = 1;

// Lines are read in pieces of at most 199 bytes plus the terminator.
inline constexpr std::size_t line_buffer_size = 200;

// Writes "line N: message" for the line being processed and counts it.
void report_line_error(const char* message);

int error_count();
int line_number();

// Compiles every line of the stream into the sections, starting the line
// and error counts afresh. Returns false on a read error (errno is set).
bool compile_stream(std::FILE* in);

// The whole program; returns the exit status, or ends the process itself
// on the fatal paths.
int run(int argc, char** argv);

}  // namespace vellbind
