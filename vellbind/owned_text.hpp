// SPDX-License-Identifier: BSD-2-Clause
// Text built at run time in storage from malloc: the program needs only the
// C library at run time, so no operator new and no exceptions here.
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace vellbind {

struct free_text {
  void operator()(char* text) const noexcept { std::free(text); }
};

// A NUL-terminated text freed with its owner; null when memory ran out.
using owned_text = std::unique_ptr<char, free_text>;

// The pieces one after another as one new text.
inline owned_text concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 1;
  for (std::string_view piece : pieces) size += piece.size();
  owned_text text(static_cast<char*>(std::calloc(size, 1)));
  char* end = text.get();
  for (std::string_view piece : pieces) {
    if (!text || piece.empty()) continue;  // an empty view may have no data
    std::memcpy(end, piece.data(), piece.size());
    end += piece.size();
  }
  return text;
}

}  // namespace vellbind
