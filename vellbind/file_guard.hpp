// SPDX-License-Identifier: BSD-2-Clause
// What keeps the user's files from harm before the key file is written:
// the identity that tells two names of one file from two files, where a
// key path leads, the standard descriptors that were closed at start, and
// the source opened together with its identity. A check that cannot be
// made is reported as its errno, never taken as passed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "owned_text.hpp"

namespace vellbind {

struct file_identity {
  dev_t device;
  ino_t inode;
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

// The regular file a check is about, or none for anything else; error
// holds the errno of a failure to read the identity.
struct identity_result {
  std::optional<file_identity> regular;
  int error = 0;
};

// The file open on fd.
identity_result regular_file_identity(int fd);

// The folder part of path: "." when it has none, "/" for the root.
std::string_view folder_of(std::string_view path);
// The part after the last slash; empty when path ends with one.
std::string_view name_of(std::string_view path);

// What stat found for one name: its status, or the errno.
struct stat_result {
  int error = 0;
  struct stat status {};
  bool exists() const { return error == 0; }
};

// A descriptor closed with its owner; -1 for none.
class owned_fd {
 public:
  owned_fd() = default;
  explicit owned_fd(int fd) : fd_(fd) {}
  owned_fd(owned_fd&& other) noexcept : fd_(other.release()) {}
  owned_fd& operator=(owned_fd&& other) noexcept;
  ~owned_fd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Where a path leads once its symbolic links are followed, each name on
// the way looked at once: the name the chain ends at, which need not exist
// yet (replacing a link's file must leave the link in place), or the open
// descriptor that a descriptor link (/dev/fd/N, /proc/self/fd/N, and the
// /dev/stdout kind that lead there) stands for. Such a link's text names a
// pipe, a deleted file or, for a regular file, a name that opened anew
// starts at another offset: only the descriptor reaches what the caller
// writes to.
//
// The end is held as its folder, opened once, and a name in it: every later
// step works relative to that descriptor, so a path as long as the system
// takes still leaves room for a temporary name beside it, a link's text is
// followed from its own folder however long the two are together, and a
// folder renamed or swapped meanwhile cannot send the key file elsewhere.
struct destination {
  owned_text name;      // in folder; null when memory ran out
  owned_fd folder;      // -1 when it could not be opened (name_status.error)
  int descriptor = -1;  // the open descriptor the path stands for, or -1
  bool unfinished = false;  // a link not followed: left to the system
  stat_result name_status;  // name in folder itself, a link not followed
  stat_result path_status;  // the path as given, followed by the system
};

destination find_destination(const char* given);

// The regular file the destination is, for the same-file check: none when
// nothing can be reached there.
identity_result regular_file_identity(const destination& d);

// Standard descriptors that were closed when the program started. Each
// gets a placeholder, so that no file opened later takes its place: a
// source opened on a closed descriptor 1 would be overwritten by anything
// written to standard output. A placeholder acts like the closed
// descriptor: reading and writing it fail.
class held_descriptors {
 public:
  // Puts the placeholders in place.
  held_descriptors();

  // Whether fd is one of them.
  bool holds(int fd) const { return fd >= 0 && fd <= 2 && held_[fd]; }
  // Whether path, such as /dev/stdout, leads to one. Any other name of the
  // placeholder's folder is just that folder.
  bool reached_through(const char* path) const;

 private:
  bool held_[3] = {};
};

// The source stream, and which regular file it reads, so that the key
// file is never written over it.
class source_file {
 public:
  source_file() = default;
  source_file(const source_file&) = delete;
  source_file& operator=(const source_file&) = delete;
  ~source_file() { close(); }

  // Opens path, or takes standard_input for "-".
  bool open(const char* path, std::FILE* standard_input);
  std::FILE* stream() const { return stream_; }
  // The descriptor of a file opened here, -1 for none.
  int descriptor() const;
  // The errno of a failure to read the source's identity, 0 if it was
  // read. Without it the key file could be written over the source.
  int identity_error() const { return id_.error; }
  // The identity the source shares with the key file: set when the two are
  // one regular file; an identity of the key file that cannot be read is
  // returned as its errno.
  identity_result shared_identity(const identity_result& key) const;
  void close();

 private:
  std::FILE* stream_ = nullptr;
  bool owned_ = false;
  identity_result id_;
  // The stream's buffer: given here, the C library has no need to look
  // at the file again to size one.
  char buffer_[BUFSIZ];
};

}  // namespace vellbind
