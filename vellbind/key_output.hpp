// SPDX-License-Identifier: BSD-2-Clause
// How the key file reaches its path. The key file is what the user keeps,
// so a regular one (or a new one) is replaced whole: written to a new file
// in the same folder, synced, and renamed over the old one only then.
// Where a rename cannot serve, the old file is rewritten in place, no byte
// changed before the new ones are known to fit, the old ones written back
// on a failure. A path that leads to one of the process's open descriptors
// is written through that descriptor, at its offset; devices, pipes and
// other files that are not regular are opened and written directly.
#pragma once

#include <cstddef>

#include "key_file.hpp"
#include "key_path.hpp"

namespace vellbind {

// An old key file over this size is not rewritten in place: its bytes are
// held in memory while the new ones go over them. A key file holds at most
// max_key_file_size bytes; a file this large is something else the path
// was pointed at.
inline constexpr std::size_t max_kept_size = 1024 * 1024;

// What a save returns instead of an errno when the old file could only be
// rewritten in place and is over max_kept_size; nothing was written.
inline constexpr int too_large_to_rewrite = -1;

enum class save_method {
  refuse,              // nothing is written: the choice's error says why
  through_descriptor,  // written through the choice's descriptor
  open_path,           // the path opened for writing, as the system follows it
  create,              // a new file beside the name, renamed to it
  // The old regular file replaced as create does, the new file given its
  // mode, owner and group; where the attempt shows the rename cannot serve
  // (the folder refuses the new file or the rename, the new file cannot
  // keep the owner and group), the old file is rewritten in place.
  replace,
  in_place,  // the old file rewritten over its own bytes
};

struct save_choice {
  save_method method = save_method::refuse;
  int descriptor = -1;  // for through_descriptor
  int error = 0;        // for refuse
};

// How a key file with facts k is saved. Pure: nothing is looked up or
// changed.
save_choice choose_save(const key_facts& k);

// Room for the name of a temporary file beside the key file.
inline constexpr std::size_t temporary_name_size = 256;

// Saves the key file at path, which leads to dest: 0, or the errno of the
// failure (or too_large_to_rewrite), the file at path then left as it was
// or put back byte for byte. A temporary file that could not be removed
// is named in left_behind, which is empty otherwise.
int save_key_file(const char* path, destination& dest,
                  const section_store& sections,
                  char (&left_behind)[temporary_name_size]);

}  // namespace vellbind
