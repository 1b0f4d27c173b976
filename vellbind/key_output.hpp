// SPDX-License-Identifier: BSD-2-Clause
// How the key file reaches its path. The key file is what the user keeps,
// so a regular one (or a new one) is replaced whole: written to a new file
// in the same folder, synced, and renamed over the old one only then. A
// failure before the rename leaves the old file as it was. Devices, pipes
// and other files that are not regular are written directly.
#pragma once

#include <sys/types.h>

#include <optional>

#include "key_file.hpp"

namespace vellbind {

// Tells two names of one file from two files.
struct file_identity {
  dev_t device;
  ino_t inode;
};

// The identity of the regular file open on fd; none for anything else.
std::optional<file_identity> regular_file_identity(int fd);

// Whether path names, directly or through links, the file id.
bool names_file(const char* path, const file_identity& id);

enum class save_status { saved, failed, length_too_big };

struct save_result {
  save_status status = save_status::saved;
  int error = 0;        // with failed: errno of the call that failed
  unsigned length = 0;  // with length_too_big: the length
};

// Writes the key file to path. On any failure the file at path is left
// as it was, except where the folder takes no new file: there a writable
// key file is rewritten in place, as the only way left to update it.
save_result save_key_file(const char* path, const section_store& sections);

// Standard descriptors that were closed when the program started. Each
// gets a placeholder, so that no file opened later takes its place: a
// source opened on a closed descriptor 1 would be overwritten by anything
// written to standard output. A placeholder acts like the closed
// descriptor: reading and writing it fail.
class held_descriptors {
 public:
  // Puts the placeholders in place.
  held_descriptors();

  // Whether path, such as /dev/stdout, leads to a held descriptor: opening
  // it would reach the placeholder, not a file of the user's.
  bool named_by(const char* path) const;

 private:
  bool any_ = false;
  file_identity placeholder_{};
};

}  // namespace vellbind
