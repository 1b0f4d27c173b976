// SPDX-License-Identifier: BSD-2-Clause
// How the key file reaches its path. The key file is what the user keeps,
// so a regular one (or a new one) is replaced whole: written to a new file
// in the same folder, synced, and renamed over the old one only then. A
// failure before the rename leaves the old file as it was; one that can
// only be rewritten in place gets its old bytes back. A path that
// leads to one of the process's open descriptors is written through that
// descriptor, at its offset, as the caller's own writes to it are; devices,
// pipes and other files that are not regular are written directly.
#pragma once

#include <cstddef>

#include "file_guard.hpp"
#include "key_file.hpp"

namespace vellbind {

// An old key file over this size is not rewritten in place: its bytes are
// held in memory while the new ones go over them. A key file holds at most
// 1517 bytes; a file this large is something else the path was pointed at.
inline constexpr std::size_t max_kept_size = 1024 * 1024;

struct save_result {
  bool saved = true;
  int error = 0;  // when not saved: errno of the call that failed
  // When not saved: the old file could only be rewritten in place, and is
  // over max_kept_size; nothing was written.
  bool too_large_to_keep = false;
};

// Writes the key file to path, which leads to dest. On any failure the
// file at path is left as it was, or put back byte for byte. A regular key
// file is replaced; where it cannot be (the folder takes no new file, the
// new file could not keep the old one's owner and group, the name cannot
// be renamed over, as a bind mount cannot), a writable one is rewritten in
// place, as the only way left to update it without handing it to someone
// else.
save_result save_key_file(const char* path, const destination& dest,
                          const section_store& sections);

}  // namespace vellbind
