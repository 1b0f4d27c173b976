// SPDX-License-Identifier: BSD-2-Clause
// How the key file reaches its path: where the path's links lead, the facts
// found there, the method chosen from them and the save carried out. Text and
// descriptors are closed with their owners: the program needs only libc.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

#include "key_file.hpp"

namespace vellbind {

struct free_text {
  void operator()(char* text) const noexcept { std::free(text); }
};

// A NUL-terminated text from malloc; null when memory ran out.
using owned_text = std::unique_ptr<char, free_text>;

// What stat found for one name: its status, or the errno.
struct stat_result {
  int error = 0;
  struct stat status {};
  bool exists() const { return error == 0; }
};

// Whether two statuses are of one regular file.
inline bool same_regular_file(const struct stat& a, const struct stat& b) {
  return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// A descriptor closed with its owner; -1 for none.
class owned_fd {
 public:
  owned_fd() = default;
  explicit owned_fd(int fd) : fd_(fd) {}
  owned_fd(owned_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  owned_fd& operator=(owned_fd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~owned_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// All that decides how the key file is saved, as plain values to test the
// decision without a file. A status not read keeps its errno, never passes.
struct key_facts {
  int descriptor = -1;  // the open descriptor the path stands for, or -1
  bool opened_as_given = false;  // a path left to the system to follow
  int directory_error = 0;   // why the directory could not be opened, or ENOMEM
  stat_result name;          // the name in its directory, a link not followed
  stat_result path;          // the path as given, followed by the system
  stat_result standard[3];   // descriptors 0 to 2; EBADF: not for writing
  int write_error = 0;       // why the user may not write the old file
  bool mount_point = false;  // the old file is a mount point
  bool append_only = false;  // the directory lets no name be renamed over

  // Added by the caller: the source's status (none for a stream without a
  // file) and its own descriptor, closed before the save; and the standard
  // descriptors closed at start, bit fd for descriptor fd.
  stat_result source;
  int source_descriptor = -1;
  unsigned closed = 0;
};

// Where a path leads: the name its links end at (which need not exist yet) in
// its directory, opened once, so that a directory swapped meanwhile cannot
// send the key file elsewhere and a temporary name fits beside the longest
// path; or the open descriptor a descriptor link (/dev/fd/N, /dev/stdout)
// stands for, as its text opened anew could name a pipe, a deleted file or a
// file at another offset.
struct key_path {
  owned_text name;     // in directory; null when memory ran out
  owned_fd directory;  // -1 when it could not be opened
  key_facts facts;
};

// Follows the path's links and looks up every fact but the source's.
key_path look_up(const char* given);
// The descriptor a path stands for (see key_path), or -1.
int descriptor_of(const char* given);

// An old file over this size, no key file but something else the path was
// pointed at, is not rewritten in place: its bytes are held in memory.
inline constexpr std::size_t max_kept_size = 1024 * 1024;

enum class save_method {
  refuse,              // nothing is written: the choice's error says why
  same_as_source,      // nothing is written: the path names the source
  through_descriptor,  // at its offset: what the caller writes next follows
  open_path,           // opened as the system follows the path, emptied
  create,              // a new file beside the name, renamed to it
  replace,             // as create, given all of the old file others see
  in_place,            // the old file rewritten over its own bytes
};

struct save_choice {
  save_method method = save_method::refuse;
  int descriptor = -1;  // for through_descriptor
  int error = 0;        // for refuse
};

// How a key file with facts k is saved, or why it is not; nothing is
// looked up or changed.
save_choice choose_save(const key_facts& k);

struct save_result {
  int error = 0;                           // or the errno of the failure
  bool too_large_to_rewrite = false;       // over max_kept_size: untouched
  std::array<char, 256> temporary_left{};  // one not removed, or empty
};

// Carries out the choice for the key file at path, found as key. waiting:
// the signal mask to wait for another process's lock under, or null. On
// any failure the file there is left as it was, or put back byte for byte.
save_result save(const save_choice& choice, const char* path,
                 const key_path& key, const section_store& sections,
                 const sigset_t* waiting);

}  // namespace vellbind
