// SPDX-License-Identifier: BSD-2-Clause
// Following a key path's links one name at a time, each from its own
// directory, as the system follows them.
#include "key_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace vellbind {
namespace {

// Symbolic links followed before giving up, as the kernel does.
constexpr int max_link_hops = 40;

// Search permission is all that a directory opened for its names needs.
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

stat_result look_at(int directory, const char* name, int flags) {
  stat_result r;
  if (fstatat(directory, name, &r.status, flags) != 0) r.error = errno;
  return r;
}

// The directory part of path: "." when it has none, "/" for the root.
std::string_view directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  path.remove_suffix(path.size() - slash);
  return path;
}

// The part after the last slash; empty when path ends with one. (Cut
// without substr, whose range check would call into the C++ library.)
std::string_view name_of(std::string_view path) {
  path.remove_prefix(path.rfind('/') + 1);  // npos + 1 is 0
  return path;
}

// The directory text names, relative to at; -1 with errno set on a failure.
owned_fd open_directory(int at, std::string_view text) {
  const owned_text copy = concat({text});
  if (!copy) {
    errno = ENOMEM;
    return owned_fd();
  }
  return owned_fd(openat(at, copy.get(), directory_flags));
}

// The descriptor that the link name in directory stands for when it is one of
// this process's descriptor links, the directory told by its identity so that
// every name of it counts; -1 for any other link.
int descriptor_link(int directory, std::string_view name) {
  if (name.empty() || name.size() > 9 ||
      name.find_first_not_of("0123456789") != std::string_view::npos)
    return -1;
  struct stat st;
  if (fstat(directory, &st) != 0) return -1;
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

}  // namespace

destination find_destination(const char* given) {
  destination d;
  key_facts& k = d.facts;
  char target[PATH_MAX];
  std::string_view text = given;
  int hops = 0;
  for (;; ++hops) {
    // A link's text is followed from the link's own directory, as the system
    // follows it, never joined to that directory's path into a longer one.
    const int at = hops == 0 || text[0] == '/' ? AT_FDCWD : d.directory.get();
    owned_fd directory = open_directory(at, directory_of(text));
    const int error = errno;
    d.directory = std::move(directory);
    d.name = concat({name_of(text)});
    if (!d.name || (d.directory.get() < 0 && error == ENOMEM)) {
      // Memory ran out for a name: nothing more can be found.
      destination none;
      none.facts.directory_error = none.facts.name.error = ENOMEM;
      none.facts.path.error = ENOMEM;
      return none;
    }
    if (d.directory.get() < 0) {
      k.directory_error = k.name.error = error;
      break;
    }
    // A path that ends with a slash names a directory, or nothing: left to
    // the system, which says which.
    if (d.name.get()[0] == '\0') {
      k.left_to_system = true;
      break;
    }
    k.name = look_at(d.directory.get(), d.name.get(), AT_SYMLINK_NOFOLLOW);
    if (!k.name.exists() || !S_ISLNK(k.name.status.st_mode)) break;
    k.descriptor = descriptor_link(d.directory.get(), d.name.get());
    if (k.descriptor >= 0) break;
    const ssize_t n =
        hops < max_link_hops
            ? readlinkat(d.directory.get(), d.name.get(), target, sizeof target)
            : -1;
    // A chain too long, or a link that cannot be read whole, is left to
    // the system to follow or report: a cut name would lead elsewhere.
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) {
      k.left_to_system = true;
      break;
    }
    text = {target, static_cast<std::size_t>(n)};
  }
  // A link under another process's /proc/PID/fd names a pipe or a deleted
  // file by a text that leads elsewhere or nowhere: what the path itself
  // reaches tells.
  // It tells too whether the system follows as many links as were found.
  k.path = hops == 0 && k.descriptor < 0 && !k.left_to_system &&
                   d.directory.get() >= 0
               ? k.name
               : look_at(AT_FDCWD, given, 0);
  return d;
}

}  // namespace vellbind
