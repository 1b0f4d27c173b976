// SPDX-License-Identifier: BSD-2-Clause
// How the key file reaches its path. The key file is what the user keeps,
// so a regular one (or a new one) is replaced whole: written to a new file
// in the same folder, synced, and renamed over the old one only then. A
// failure before the rename leaves the old file as it was. A path that
// leads to one of the process's open descriptors is written through that
// descriptor, at its offset, as the caller's own writes to it are; devices,
// pipes and other files that are not regular are written directly.
#pragma once

#include <sys/types.h>

#include <optional>

#include "key_file.hpp"

namespace vellbind {

// Tells two names of one file from two files.
struct file_identity {
  dev_t device;
  ino_t inode;
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

// A file's identity, read for a check that protects the user's files: the
// regular file it is, or none for anything else. A check that cannot be
// made must stop the run, so a failure to read it is kept apart: error
// holds its errno.
struct identity_result {
  std::optional<file_identity> regular;
  int error = 0;
};

// The file open on fd.
identity_result regular_file_identity(int fd);

// The file path names, directly or through links; none when it is not
// there, or when no file can be reached by that name.
identity_result regular_file_identity(const char* path);

enum class save_status { saved, failed, length_too_big };

struct save_result {
  save_status status = save_status::saved;
  int error = 0;        // with failed: errno of the call that failed
  unsigned length = 0;  // with length_too_big: the length
};

// Writes the key file to path. On any failure the file at path is left
// as it was, except where it is rewritten in place: where the folder takes
// no new file, or where the new file could not keep the old one's owner
// and group, a writable key file is rewritten, as the only way left to
// update it without handing it to someone else.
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
  // it would reach the placeholder, not a file of the user's. Any other
  // name of the placeholder's folder is just that folder.
  bool named_by(const char* path) const;

 private:
  bool held_[3] = {};
};

}  // namespace vellbind
