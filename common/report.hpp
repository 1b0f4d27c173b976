// SPDX-License-Identifier: BSD-2-Clause
// The one message helper of every driver: a message on the error stream,
// and the status the run ends with, so that a way out reads as one line.
#pragma once

#include <cstdio>

namespace common {

// Writes the message on err and returns status.
__attribute__((format(printf, 3, 4))) int report(std::FILE* err, int status,
                                                 const char* format, ...);

}  // namespace common
