// SPDX-License-Identifier: BSD-2-Clause
// What the processor offers, for the programs that carry a copy of a kernel
// built for a wider instruction set than the target's base one.
#pragma once

namespace common {

// Whether this processor runs AVX2 code and the system has enabled it;
// false on any processor but x86.
bool cpu_has_avx2();

}  // namespace common
