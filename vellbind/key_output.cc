// SPDX-License-Identifier: BSD-2-Clause
// Replacing the key file: temporary file, write, flush, fsync, close,
// rename; signals that would stop the process in between are held back, so
// that no temporary file is left behind by an interrupt.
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

// Follows a chain of symbolic links to the name it ends at, which need not
// exist yet: replacing a link's file must leave the link in place. Null
// when memory ran out.
owned_text resolve_links(const char* given) {
  owned_text path = concat({given});
  for (int hops = 0; path && hops < max_link_hops; ++hops) {
    struct stat st;
    if (lstat(path.get(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char target[PATH_MAX];
    ssize_t n = readlink(path.get(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return path;
    const std::string_view next(target, static_cast<std::size_t>(n));
    path = next[0] == '/' ? concat({next})
                          : concat({folder_of(path.get()), "/", next});
  }
  return path;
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

// Makes the rename itself survive a crash; the new key file is in place
// already, so a failure here changes nothing for the user.
void sync_folder(const char* folder) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// What happened to the temporary file, and whether the folder refused to
// take it or to let it take the key file's name (a sticky folder does that
// for another user's file).
struct replace_result {
  save_result result;
  bool folder_closed = false;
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
  auto discard = [&temp](save_result r, bool closed = false) {
    unlink(temp.get());
    return replace_result{r, closed};
  };
  if (fchmod(fd, old != nullptr ? old->st_mode & 07777 : new_file_mode()) !=
      0) {
    int error = errno;
    close(fd);
    return discard(failure(error));
  }
  if (old != nullptr) {
    // Keep the owner where the system lets us (as root, or a group the
    // user is in); the mode above is what matters to the pager.
    struct stat now;
    if (fstat(fd, &now) == 0 &&
        (now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
        fchown(fd, old->st_uid, old->st_gid) == 0)
      fchmod(fd, old->st_mode & 07777);  // chown clears set-id bits
  }
  std::FILE* out = fdopen(fd, "wb");
  if (out == nullptr) {
    int error = errno;
    close(fd);
    return discard(failure(error));
  }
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

std::optional<file_identity> regular_file_identity(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file_identity{st.st_dev, st.st_ino};
}

bool names_file(const char* path, const file_identity& id) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_dev == id.device && st.st_ino == id.inode;
}

save_result save_key_file(const char* path, const section_store& sections) {
  const owned_text resolved = resolve_links(path);
  if (!resolved) return failure(ENOMEM);
  const char* const target = resolved.get();
  struct stat link;
  // A chain too long to follow is left to the system to report.
  if (name_of(target).empty() ||
      (lstat(target, &link) == 0 && S_ISLNK(link.st_mode)))
    return write_in_place(path, sections);
  // A link under /proc/self/fd names a pipe or a deleted file by a text
  // that leads elsewhere or nowhere: replace only what the path names.
  struct stat old, given;
  const bool exists = stat(target, &old) == 0;
  const int error = errno;
  const bool given_exists = stat(path, &given) == 0;
  if (exists) {
    if (!S_ISREG(old.st_mode) || !given_exists || given.st_dev != old.st_dev ||
        given.st_ino != old.st_ino)
      return write_in_place(path, sections);
    // A key file the user may not write stays as protected as it was.
    if (faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0)
      return failure(errno);
  } else if (error != ENOENT || given_exists) {
    return write_in_place(path, sections);
  }
  replace_result r = replace(target, exists ? &old : nullptr, sections);
  if (r.folder_closed && exists) return write_in_place(path, sections);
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
    struct stat st;
    if (fstat(fd, &st) == 0) {
      placeholder_ = {st.st_dev, st.st_ino};
      any_ = true;
    }
  }
}

bool held_descriptors::named_by(const char* path) const {
  struct stat st;
  return any_ && stat(path, &st) == 0 && st.st_dev == placeholder_.device &&
         st.st_ino == placeholder_.inode;
}

}  // namespace vellbind
