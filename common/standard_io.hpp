// SPDX-License-Identifier: BSD-2-Clause
// What every program does alike with its standard descriptors: holds those
// closed at start, reads and writes them retrying a call that a signal
// interrupted, and finishes standard output by closing it, so that a write
// the system reports lost only then does not pass as success.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace common {

// Gives each of descriptors 0, 1 and 2 that is closed a placeholder, so
// that no file opened later takes its number: a source opened as
// descriptor 1 would be overwritten by anything written to standard
// output, a font opened as descriptor 1 would be refused as its own
// output. A placeholder acts like the closed descriptor: reading and
// writing it fail with EBADF. Returns which were closed, bit fd for
// descriptor fd. main calls it before anything is opened.
unsigned hold_closed_descriptors();

// One read(2), retried when a signal interrupts it: bytes read, 0 at end
// of input, -1 on error with errno set.
ssize_t read_some(int fd, void* data, std::size_t n);

// Reads up to n bytes from a stream that holds nothing read ahead
// (unbuffered, or not read before), fewer only at the end of the input or
// on an error, whose errno goes to error: through its descriptor with
// read_some, since stdio's own read gives up when a signal interrupts it;
// a stream without a descriptor (a memory stream of a test) with fread.
std::size_t read_in(std::FILE* in, void* data, std::size_t n, int& error);

// The one write loop: writes all n bytes at fd, going on after a short
// write and retrying one that a signal interrupted. 0, or the errno of the
// failure (EIO for a write that took nothing).
int write_all(int fd, const void* data, std::size_t n);

// Writes n bytes to a stream: after what the stream holds, through its
// descriptor with write_all, since stdio's own write gives up when a
// signal interrupts it; a stream without a descriptor (a memory stream of
// a test) with fwrite. 0, or the errno of the failure.
int write_out(std::FILE* out, const void* data, std::size_t n);

// printf to a stream, through write_out: 0, or the errno of the failure.
// The text must fit 4 KiB.
__attribute__((format(printf, 2, 3))) int print_out(std::FILE* out,
                                                    const char* format, ...);

// What finishing a run's output does with it: a program closes standard
// output; a caller that runs a program's run again in its own process
// (tests, fuzz targets) keeps its stream open.
enum class output_end { keep_open, close };

// The one way a run finishes its output: what the stream holds is written,
// a write error the stream met is reported, and with output_end::close the
// stream is closed, a failed close counting as a failed write (some file
// systems, network ones above all, report a lost write only then). 0, or
// the errno of the failure.
int finish_output(std::FILE* out, output_end end);

}  // namespace common
