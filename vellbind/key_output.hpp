// SPDX-License-Identifier: BSD-2-Clause
// How the key file reaches its path. The key file is what the user keeps,
// so a regular one (or a new one) is replaced whole: written to a new file
// in the same folder, synced, and renamed over the old one only then. A
// failure before the rename leaves the old file as it was. A path that
// leads to one of the process's open descriptors is written through that
// descriptor, at its offset, as the caller's own writes to it are; devices,
// pipes and other files that are not regular are written directly.
#pragma once

#include "file_guard.hpp"
#include "key_file.hpp"

namespace vellbind {

struct save_result {
  bool saved = true;
  int error = 0;  // when not saved: errno of the call that failed
};

// Writes the key file to path, which leads to dest. On any failure the
// file at path is left as it was, except where it is rewritten in place:
// where the folder takes no new file, or where the new file could not keep
// the old one's owner and group, a writable key file is rewritten, as the
// only way left to update it without handing it to someone else.
save_result save_key_file(const char* path, const destination& dest,
                          const section_store& sections);

}  // namespace vellbind
