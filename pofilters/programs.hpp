// SPDX-License-Identifier: BSD-2-Clause
// The two programs made of the filter, each a name for its messages and
// the byte rules it applies; their main functions, tests and fuzz targets
// all take them from here.
#pragma once

#include "driver.hpp"

namespace pofilters {

// The charset text in lower case only, and the title line rewritten.
inline constexpr filter_program pofix{
    .name = "pofix",
    .policy = {.fold_charset_case = false, .rewrite_title = true},
};

// The charset text in any case; the title line left as it is.
inline constexpr filter_program pomend{
    .name = "pomend",
    .policy = {.fold_charset_case = true, .rewrite_title = false},
};

}  // namespace pofilters
