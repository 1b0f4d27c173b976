// SPDX-License-Identifier: BSD-2-Clause
// How the key file reaches its path. A regular one (or a new one) is
// replaced whole: written to a new file in the same folder, synced, and
// renamed over the old one only then. Where a rename cannot serve, the old
// file is rewritten in place, no byte changed before the new ones are
// known to fit, the old ones written back on a failure. A path that leads
// to an open descriptor of the process is written through it, at its
// offset; devices, pipes and the like are opened and written directly.
#pragma once

#include <cstddef>

#include "key_file.hpp"
#include "key_path.hpp"

namespace vellbind {

// An old file over this size is not rewritten in place, as its bytes are
// held in memory meanwhile: a file this large is no key file, but
// something else the path was pointed at.
inline constexpr std::size_t max_kept_size = 1024 * 1024;

// Returned instead of an errno for such a file; nothing was written.
inline constexpr int too_large_to_rewrite = -1;

enum class save_method {
  refuse,              // nothing is written: the choice's error says why
  through_descriptor,  // written through the choice's descriptor
  open_path,           // the path opened for writing, as the system follows it
  create,              // a new file beside the name, renamed to it
  // As create, over the old file, the new one given its mode, owner and
  // group; in place where the attempt shows the rename cannot serve.
  replace,
  in_place,  // the old file rewritten over its own bytes
};

struct save_choice {
  save_method method = save_method::refuse;
  int descriptor = -1;  // for through_descriptor
  int error = 0;        // for refuse
};

// How a key file with facts k is saved. Nothing is looked up or changed.
save_choice choose_save(const key_facts& k);

inline constexpr std::size_t temporary_name_size = 256;

// Saves the key file at path, which leads to dest: 0, or the errno of the
// failure (or too_large_to_rewrite), the file at path left as it was or
// put back byte for byte. left_behind names a temporary file that could
// not be removed, and is empty otherwise.
int save_key_file(const char* path, destination& dest,
                  const section_store& sections,
                  char (&left_behind)[temporary_name_size]);

}  // namespace vellbind
