// SPDX-License-Identifier: BSD-2-Clause
// The copies the compiler makes of a program's vector kernel, one template
// compiled for several instruction sets, and which of them this processor
// runs, as the C library found it at start-up.
#pragma once

namespace common {

// `base` is compiled for the target as built and runs on every processor
// of it; on x86 the compiler makes one more copy for AVX2's wider vectors.
enum class kernel_copy { base, avx2 };

// Whether this processor runs the copy and the system has enabled what it
// uses; only `base` on any processor but x86.
bool cpu_runs(kernel_copy k);

// The fastest copy this processor runs.
kernel_copy fastest_kernel_copy();

}  // namespace common
