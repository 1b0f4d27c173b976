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
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "owned_text.hpp"

namespace vellbind {
namespace {

// Symbolic links followed before giving up, as the kernel does.
constexpr int max_link_hops = 40;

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

// The folder part of path: "." when it has none, "/" for the root.
std::string_view folder_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return {path.data(), slash};
}

std::string_view name_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return path;
  return {path.data() + slash + 1, path.size() - slash - 1};
}

// The descriptor that path, a symbolic link, stands for when it is one of
// this process's descriptor links (/dev/fd/N and /proc/self/fd/N are the
// same folder); -1 for any other link. The folder is told by its identity,
// so that every name of it counts.
int descriptor_link(const char* path) {
  const std::string_view name = name_of(path);
  if (name.empty() || name.size() > 9 ||
      name.find_first_not_of("0123456789") != std::string_view::npos)
    return -1;
  const owned_text folder = concat({folder_of(path)});
  struct stat st;
  if (!folder || stat(folder.get(), &st) != 0) return -1;
  for (const char* links : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    struct stat own;
    if (stat(links, &own) == 0 && own.st_dev == st.st_dev &&
        own.st_ino == st.st_ino) {
      int fd = 0;
      for (char c : name) fd = fd * 10 + (c - '0');
      return fd;
    }
  }
  return -1;
}

// Where a key path leads once its symbolic links are followed: the name
// the chain ends at, which need not exist yet (replacing a link's file
// must leave the link in place), or the open descriptor that a descriptor
// link in the chain stands for. Such a link's text names a pipe, a deleted
// file or, for a regular file, a name that opened anew starts at another
// offset: only the descriptor itself reaches what the caller writes to.
struct destination {
  owned_text path;  // null when memory ran out
  int fd = -1;
};

destination follow_links(const char* given) {
  destination d{concat({given})};
  for (int hops = 0; d.path && hops < max_link_hops; ++hops) {
    struct stat st;
    if (lstat(d.path.get(), &st) != 0 || !S_ISLNK(st.st_mode)) return d;
    d.fd = descriptor_link(d.path.get());
    if (d.fd >= 0) return d;
    char target[PATH_MAX];
    ssize_t n = readlink(d.path.get(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return d;
    const std::string_view next(target, static_cast<std::size_t>(n));
    d.path = next[0] == '/' ? concat({next})
                            : concat({folder_of(d.path.get()), "/", next});
  }
  return d;
}

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

save_result failure(int error) {
  return {save_status::failed, error != 0 ? error : EIO, 0};
}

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
  if (auto too_big = write_key_file(out, sections)) {
    std::fclose(out);
    return {save_status::length_too_big, 0, *too_big};
  }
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
  if (auto too_big = write_key_file(out, sections)) {
    std::fclose(out);
    return {save_status::length_too_big, 0, *too_big};
  }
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
  if (auto too_big = write_key_file(out, sections)) {
    std::fclose(out);
    return discard({save_status::length_too_big, 0, *too_big});
  }
  save_result written = finish(out, true);
  if (written.status != save_status::saved) return discard(written);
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

identity_result regular_file_identity(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {std::nullopt, errno};
  if (!S_ISREG(st.st_mode)) return {};
  return {file_identity{st.st_dev, st.st_ino}};
}

identity_result regular_file_identity(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    // No file can be reached by such a name, so none can be harmed through
    // it; opening it fails the same way and is reported there.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ||
        errno == ELOOP)
      return {};
    return {std::nullopt, errno};
  }
  if (!S_ISREG(st.st_mode)) return {};
  return {file_identity{st.st_dev, st.st_ino}};
}

save_result save_key_file(const char* path, const section_store& sections) {
  const size_limit_as_error limit;
  const destination dest = follow_links(path);
  if (!dest.path) return failure(ENOMEM);
  if (dest.fd >= 0) return write_through(dest.fd, sections);
  const char* const target = dest.path.get();
  struct stat link;
  // A chain too long to follow is left to the system to report.
  if (name_of(target).empty() ||
      (lstat(target, &link) == 0 && S_ISLNK(link.st_mode)))
    return write_in_place(path, sections);
  // A link under another process's /proc/PID/fd names a pipe or a deleted
  // file by a text that leads elsewhere or nowhere: replace only what the
  // path names. An identity that cannot be read stops the run: without it
  // the old file could be neither told apart nor kept.
  struct stat old, given;
  const bool exists = stat(target, &old) == 0;
  if (!exists && errno != ENOENT) return failure(errno);
  const bool given_exists = stat(path, &given) == 0;
  if (!given_exists && errno != ENOENT) return failure(errno);
  if (exists) {
    if (!S_ISREG(old.st_mode) || !given_exists || given.st_dev != old.st_dev ||
        given.st_ino != old.st_ino)
      return write_in_place(path, sections);
    const descriptor_found on =
        standard_descriptor_on({old.st_dev, old.st_ino});
    if (on.error != 0) return failure(on.error);
    if (on.fd >= 0) return write_through(on.fd, sections);
    // A key file the user may not write stays as protected as it was.
    if (faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0)
      return failure(errno);
  } else if (given_exists) {
    return write_in_place(path, sections);
  }
  replace_result r = replace(target, exists ? &old : nullptr, sections);
  if (r.in_place && exists) return write_in_place(path, sections);
  return r.result;
}

held_descriptors::held_descriptors() {
#ifdef O_PATH
  constexpr int placeholder_flags = O_PATH | O_DIRECTORY;
#else
  constexpr int placeholder_flags = O_RDONLY | O_DIRECTORY;
#endif
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // A folder: even opened anew by a name, it takes no bytes. The lowest
    // free descriptor is fd itself, as those below it are open.
    int held = open("/", placeholder_flags);
    if (held < 0) continue;
    if (held != fd) {
      dup2(held, fd);
      close(held);
    }
    held_[fd] = true;
  }
}

bool held_descriptors::named_by(const char* path) const {
  if (!held_[0] && !held_[1] && !held_[2]) return false;
  const destination dest = follow_links(path);
  return dest.fd >= 0 && dest.fd <= 2 && held_[dest.fd];
}

}  // namespace vellbind
