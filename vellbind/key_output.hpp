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

// The road the key file is first sent down.
enum class save_road {
  refuse,              // nothing is written: the choice's error says why
  through_descriptor,  // written through the choice's descriptor
  plain_open,          // the path opened for writing, as the system follows it
  create,              // a new file beside the name, renamed to it
  // The old regular file replaced as create does, the new file given its
  // mode, owner and group; where the folder or the name turns the new file
  // away, or it could not keep the owner and group, which only the attempt
  // shows, the old file is rewritten in place instead.
  replace,
};

struct save_choice {
  save_road road = save_road::refuse;
  int descriptor = -1;  // for through_descriptor
  int error = 0;        // for refuse
};

// A standard descriptor as it was looked up: open for writing or not, and
// the regular file it is open on.
struct standard_descriptor {
  bool writable = false;
  identity_result file;
};

// All that the choice of road depends on: where the key path leads, and
// what was looked up around it.
struct key_situation {
  bool name_built = true;   // false when memory ran out for the name
  int descriptor = -1;      // the open descriptor the path stands for, or -1
  bool unfinished = false;  // a link left to the system to follow
  bool folder_open = true;  // the name's folder could be opened
  stat_result name_status;  // the name in its folder, a link not followed
  stat_result path_status;  // the path as given, followed by the system
  standard_descriptor standard[3];  // descriptors 0, 1 and 2
  int write_error = 0;  // why the user may not write the name's file, or 0
};

// The road a key file takes in situation s. Pure: the same situation
// always gets the same road, and nothing is looked up or changed.
save_choice choose_road(const key_situation& s);

// Writes the key file to path, which leads to dest, down the road chosen
// for it. On any failure the file at path is left as it was, or put back
// byte for byte. A regular key file is replaced; where it cannot be (the
// folder takes no new file, the new file could not keep the old one's
// owner and group, the name cannot be renamed over, as a bind mount
// cannot), a writable one is rewritten in place, as the only way left to
// update it without handing it to someone else.
save_result save_key_file(const char* path, const destination& dest,
                          const section_store& sections);

}  // namespace vellbind
