// SPDX-License-Identifier: BSD-2-Clause
// Replacing the key file: temporary file, write, flush, fsync, close,
// rename; signals that would stop the process in between are held back, so
// that no temporary file is left behind by an interrupt, and a file-size
// limit fails the write instead of ending the process.
#include "key_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "owned_text.hpp"

namespace vellbind {
namespace {

// Enough of the key file's name to tell the temporary file by, short
// enough that ".name.XXXXXX" stays within any file system's name limit.
constexpr std::size_t max_temp_name_part = 200;

// Holds back, for its lifetime, the signals that would end the process
// while a temporary file exists; they are delivered when it ends.
class signal_hold {
 public:
  signal_hold() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~signal_hold() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  signal_hold(const signal_hold&) = delete;
  signal_hold& operator=(const signal_hold&) = delete;

 private:
  sigset_t saved_;
};

// A write past the file-size limit raises SIGXFSZ, which would end the
// process with a temporary file left behind or a key file half written.
// Ignored for the lifetime of this object, the write fails with EFBIG and
// is reported like any other write error.
class size_limit_as_error {
 public:
  size_limit_as_error() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &saved_);
  }
  ~size_limit_as_error() { sigaction(SIGXFSZ, &saved_, nullptr); }
  size_limit_as_error(const size_limit_as_error&) = delete;
  size_limit_as_error& operator=(const size_limit_as_error&) = delete;

 private:
  struct sigaction saved_ {};
};

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

save_result failure(int error) { return {false, error != 0 ? error : EIO}; }

// Flushes and closes the stream; the first failure is the one reported.
// A full disk often shows only here.
save_result finish(std::FILE* out, bool sync) {
  int error = 0;
  if (std::fflush(out) != 0 || std::ferror(out) != 0) error = errno;
  if (error == 0 && sync && fsync(fileno(out)) != 0) error = errno;
  bool failed = error != 0 || std::ferror(out) != 0;
  if (std::fclose(out) != 0 && !failed) {
    error = errno;
    failed = true;
  }
  return failed ? failure(error) : save_result{};
}

// The old way, and the only one for devices and pipes: open the path
// itself for writing, emptying a file that is there.
save_result write_in_place(const char* path, const section_store& sections) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return failure(errno);
  char buffer[BUFSIZ];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);
  write_key_file(out, sections);
  struct stat st;
  bool regular = fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode);
  return finish(out, regular);
}

// Writes through an open descriptor, at its offset: nothing before it is
// truncated, and what the caller writes to it afterwards follows the key
// file in the same file.
save_result write_through(int fd, const section_store& sections) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return failure(errno);
  // A descriptor open for reading only takes no bytes; opening a stream
  // on it would fail with a less telling error.
  if ((flags & O_ACCMODE) == O_RDONLY) return failure(EBADF);
  // A copy, so that closing the stream leaves the caller's descriptor open;
  // it shares the offset.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return failure(errno);
  std::FILE* out = fdopen(copy, "wb");
  if (out == nullptr) {
    int error = errno;
    close(copy);
    return failure(error);
  }
  char buffer[BUFSIZ];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);
  write_key_file(out, sections);
  struct stat st;
  bool regular = fstat(copy, &st) == 0 && S_ISREG(st.st_mode);
  return finish(out, regular);
}

// The standard descriptor open for writing on the regular file id: a name
// for the file the caller writes to there, such as build.log in a run with
// >> build.log. fd is -1 for none; error is the errno of a descriptor
// whose identity could not be read.
struct descriptor_found {
  int fd = -1;
  int error = 0;
};

descriptor_found standard_descriptor_on(const file_identity& id) {
  for (int fd = 0; fd <= 2; ++fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
    const identity_result r = regular_file_identity(fd);
    if (r.error != 0) return {-1, r.error};
    if (r.regular == id) return {fd, 0};
  }
  return {};
}

// Makes the rename itself survive a crash; the new key file is in place
// already, so a failure here changes nothing for the user.
void sync_folder(const char* folder) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// What happened to the temporary file, and whether the old key file must
// be rewritten in place instead: the folder refused to take a new file or
// to let it take the key file's name (a sticky folder does that for
// another user's file), or the new file could not have the old one's owner
// and group.
struct replace_result {
  save_result result;
  bool in_place = false;
};

replace_result replace(const char* target, const struct stat* old,
                       const section_store& sections) {
  const std::string_view folder = folder_of(target);
  const std::string_view name = name_of(target);
  const owned_text temp =
      concat({folder,
              "/.",
              {name.data(), std::min(name.size(), max_temp_name_part)},
              ".XXXXXX"});
  if (!temp) return {failure(ENOMEM)};
  signal_hold hold;
  int fd = mkostemp(temp.get(), O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    bool closed = error == EACCES || error == EPERM || error == EROFS;
    return {failure(error), closed};
  }
  auto discard = [&temp](save_result r, bool in_place = false) {
    unlink(temp.get());
    return replace_result{r, in_place};
  };
  auto drop = [&](int error) {
    close(fd);
    return discard(failure(error));
  };
  const mode_t mode = old != nullptr ? old->st_mode & 07777 : new_file_mode();
  if (fchmod(fd, mode) != 0) return drop(errno);
  if (old != nullptr) {
    struct stat now;
    if (fstat(fd, &now) != 0) return drop(errno);
    if (now.st_uid != old->st_uid || now.st_gid != old->st_gid) {
      // Only root may give a file away, and only the owner, to a group it
      // is in, may change its group (with the owner left as it is, this
      // one call does just that). Where the system refuses, the new file
      // would change hands: the old one is rewritten instead.
      if (fchown(fd, old->st_uid, old->st_gid) != 0) {
        close(fd);
        return discard({}, true);
      }
      if (fchmod(fd, mode) != 0) return drop(errno);  // chown clears set-id
    }
  }
  std::FILE* out = fdopen(fd, "wb");
  if (out == nullptr) return drop(errno);
  char buffer[BUFSIZ];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);
  write_key_file(out, sections);
  save_result written = finish(out, true);
  if (!written.saved) return discard(written);
  if (std::rename(temp.get(), target) != 0) {
    int error = errno;
    return discard(failure(error), error == EACCES || error == EPERM);
  }
  // The temporary name is spent: cut to its folder part, it names the
  // folder without asking for more memory.
  temp.get()[folder.size()] = '\0';
  sync_folder(temp.get());
  return {};
}

}  // namespace

save_result save_key_file(const char* path, const destination& dest,
                          const section_store& sections) {
  const size_limit_as_error limit;
  if (!dest.path) return failure(ENOMEM);
  if (dest.fd >= 0) return write_through(dest.fd, sections);
  const char* const target = dest.path.get();
  if (dest.unfinished || name_of(target).empty())
    return write_in_place(path, sections);
  // An identity that cannot be read stops the run: without it the old
  // file could be neither told apart nor kept.
  const looked& old = dest.end;
  const looked& given = dest.given;
  if (!old.exists() && old.error != ENOENT) return failure(old.error);
  if (!given.exists() && given.error != ENOENT) return failure(given.error);
  if (old.exists()) {
    // Replace only what the path itself names: a link under another
    // process's /proc/PID/fd leads elsewhere than its text.
    if (!S_ISREG(old.status.st_mode) || !given.exists() ||
        given.status.st_dev != old.status.st_dev ||
        given.status.st_ino != old.status.st_ino)
      return write_in_place(path, sections);
    const descriptor_found on =
        standard_descriptor_on({old.status.st_dev, old.status.st_ino});
    if (on.error != 0) return failure(on.error);
    if (on.fd >= 0) return write_through(on.fd, sections);
    // A key file the user may not write stays as protected as it was.
    if (faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0)
      return failure(errno);
  } else if (given.exists()) {
    return write_in_place(path, sections);
  }
  replace_result r =
      replace(target, old.exists() ? &old.status : nullptr, sections);
  if (r.in_place && old.exists()) return write_in_place(path, sections);
  return r.result;
}

}  // namespace vellbind
