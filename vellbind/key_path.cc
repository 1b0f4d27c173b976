// SPDX-License-Identifier: BSD-2-Clause
// Following a key path's links one name at a time, each from its own
// directory, as the system follows them, and looking around where it ends.
#include "key_path.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vellbind {
namespace {

// Symbolic links followed before giving up, as the kernel does.
constexpr int max_link_hops = 40;

stat_result status_of(int directory, const char* name, int flags) {
  stat_result r;
  if (fstatat(directory, name, &r.status, flags) != 0) r.error = errno;
  return r;
}

// The descriptor a link stands for in this process's descriptor links, told
// by the directory's identity so that every name of it counts; else -1.
int descriptor_link(int directory, const char* name) {
  const std::size_t digits = std::strspn(name, "0123456789");
  struct stat dir, own;
  if (digits == 0 || digits > 9 || name[digits] != '\0' ||
      fstat(directory, &dir) != 0)
    return -1;
  for (const char* links : {"/proc/self/fd", "/proc/thread-self/fd"})
    if (stat(links, &own) == 0 && own.st_dev == dir.st_dev &&
        own.st_ino == dir.st_ino)
      return std::atoi(name);
  return -1;
}

// Whether the directory takes new names but lets none be renamed over. statx
// needs only the search permission that opened it; a file system that does
// not report the flag there is asked through a read of the directory.
bool append_only(int directory) {
  struct statx sx;
  if (statx(directory, "", AT_EMPTY_PATH, 0, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_APPEND) != 0)
    return (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
  int flags = 0;
  const owned_fd dir(
      openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.get() >= 0 && ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & FS_APPEND_FL) != 0;
}

key_path follow(const char* given) {
  key_path d;
  key_facts& k = d.facts;
  char target[PATH_MAX];
  std::string_view text = given;
  int hops = 0;
  for (;; ++hops) {
    // A link's text is followed from the link's own directory, as the system
    // follows it, never joined to that directory's path into a longer one.
    const int at = hops == 0 || text[0] == '/' ? AT_FDCWD : d.directory.get();
    owned_text copy(strndup(text.data(), text.size()));
    if (!copy) {
      d = key_path();  // nothing more can be found
      k.directory_error = k.name.error = k.path.error = ENOMEM;
      return d;
    }
    // The directory part: "." when there is none, "/" for the root.
    char* const slash = std::strrchr(copy.get(), '/');
    if (slash != nullptr) *slash = '\0';
    const char* const directory = slash == nullptr      ? "."
                                  : slash == copy.get() ? "/"
                                                        : copy.get();
    // Search permission is all that a directory opened for its names needs.
    const int fd = openat(at, directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) k.directory_error = k.name.error = errno;
    d.directory = owned_fd(fd);
    if (slash != nullptr)
      std::memmove(copy.get(), slash + 1, std::strlen(slash + 1) + 1);
    d.name = std::move(copy);
    const char* const name = d.name.get();
    if (fd < 0) break;
    // A path that ends with a slash names a directory, or nothing: left to
    // the system, which says which.
    if (name[0] == '\0') {
      k.opened_as_given = true;
      break;
    }
    k.name = status_of(fd, name, AT_SYMLINK_NOFOLLOW);
    if (!k.name.exists() || !S_ISLNK(k.name.status.st_mode)) break;
    k.descriptor = descriptor_link(fd, name);
    if (k.descriptor >= 0) break;
    const ssize_t n =
        hops < max_link_hops ? readlinkat(fd, name, target, sizeof target) : -1;
    // A chain too long, or a link that cannot be read whole, is left to
    // the system to follow or report: a truncated name would lead elsewhere.
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) {
      k.opened_as_given = true;
      break;
    }
    text = {target, static_cast<std::size_t>(n)};
  }
  // What the path itself reaches tells whether the system follows as many
  // links, and where a link under another process's /proc/PID/fd leads.
  k.path = hops == 0 && k.descriptor < 0 && !k.opened_as_given &&
                   d.directory.get() >= 0
               ? k.name
               : status_of(AT_FDCWD, given, 0);
  return d;
}

}  // namespace

key_path look_up(const char* given) {
  key_path d = follow(given);
  key_facts& k = d.facts;
  for (int fd = 0; fd <= 2; ++fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
      k.standard[fd].error = EBADF;
    else if (fstat(fd, &k.standard[fd].status) != 0)
      k.standard[fd].error = errno;
  }
  const int directory = d.directory.get();
  if (directory < 0 || !k.name.exists() || !S_ISREG(k.name.status.st_mode))
    return d;
  const char* const name = d.name.get();
  if (faccessat(directory, name, W_OK, AT_EACCESS) != 0) k.write_error = errno;
  k.append_only = append_only(directory);
  // A mount point (a key file bind-mounted into a container) takes no
  // rename: the system marks it, or its device is not its directory's.
  struct stat dir_status;
  k.mount_point = fstat(directory, &dir_status) == 0 &&
                  dir_status.st_dev != k.name.status.st_dev;
  struct statx sx;
  if (statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    k.mount_point = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return d;
}

int descriptor_of(const char* given) { return follow(given).facts.descriptor; }

}  // namespace vellbind
