// SPDX-License-Identifier: BSD-2-Clause
// The choice of a kernel copy from what the C library found of the
// processor: the compiler's own check must agree, and the copy chosen must
// be one the processor runs.
#include "cpu.hpp"

#include <gtest/gtest.h>

namespace {

using common::kernel_copy;

#if defined(__x86_64__) || defined(__i386__)
// The compiler's own check of the processor, which the programs leave out
// for its cost at start-up.
TEST(common_kernel_copy, the_processor_is_read_right) {
  EXPECT_EQ(common::cpu_runs(kernel_copy::avx2),
            static_cast<bool>(__builtin_cpu_supports("avx2")));
}
#else
TEST(common_kernel_copy, only_the_base_copy_off_x86) {
  EXPECT_FALSE(common::cpu_runs(kernel_copy::avx2));
}
#endif

TEST(common_kernel_copy, the_fastest_is_one_the_processor_runs) {
  EXPECT_TRUE(common::cpu_runs(kernel_copy::base));
  EXPECT_TRUE(common::cpu_runs(common::fastest_kernel_copy()));
  if (common::cpu_runs(kernel_copy::avx2)) {
    EXPECT_EQ(common::fastest_kernel_copy(), kernel_copy::avx2);
  }
}

}  // namespace
