// SPDX-License-Identifier: BSD-2-Clause
// Following a key path's links one name at a time, each from its own
// folder, as the system follows them.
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

#ifdef O_PATH
// Search permission is all a folder held for its names needs.
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

stat_result look_at(int folder, const char* name, int flags) {
  stat_result r;
  if (fstatat(folder, name, &r.status, flags) != 0) r.error = errno;
  return r;
}

// The folder part of path: "." when it has none, "/" for the root.
std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The part after the last slash; empty when path ends with one.
std::string_view name_of(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}

// The folder text names, relative to at; -1 with errno set on a failure.
owned_fd open_folder(int at, std::string_view text) {
  const owned_text copy = concat({text});
  if (!copy) {
    errno = ENOMEM;
    return owned_fd();
  }
  return owned_fd(openat(at, copy.get(), folder_flags));
}

// The descriptor that the link name in folder stands for when it is one of
// this process's descriptor links, the folder told by its identity so that
// every name of it counts; -1 for any other link.
int descriptor_link(int folder, std::string_view name) {
  if (name.empty() || name.size() > 9 ||
      name.find_first_not_of("0123456789") != std::string_view::npos)
    return -1;
  struct stat st;
  if (fstat(folder, &st) != 0) return -1;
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

bool same_regular_file(const struct stat& a, const struct stat& b) {
  return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

destination find_destination(const char* given) {
  destination d;
  key_facts& k = d.facts;
  // Memory ran out for a name: nothing more can be found.
  const auto out_of_memory = [] {
    destination none;
    none.facts.folder_error = none.facts.name.error = ENOMEM;
    none.facts.path.error = ENOMEM;
    return none;
  };
  owned_fd start = open_folder(AT_FDCWD, folder_of(given));
  int error = errno;
  d.name = concat({name_of(given)});
  if (!d.name || (start.get() < 0 && error == ENOMEM)) return out_of_memory();
  if (start.get() < 0) {
    k.folder_error = k.name.error = k.path.error = error;
    return d;
  }
  // A path that ends with a slash names a folder, or nothing: left to the
  // system, which says which.
  if (d.name.get()[0] == '\0') {
    k.unfinished = true;
    k.path = look_at(AT_FDCWD, given, 0);
    return d;
  }
  int folder = start.get();
  owned_fd linked;  // the folder of the last link's text
  for (int hops = 0;; ++hops) {
    k.name = look_at(folder, d.name.get(), AT_SYMLINK_NOFOLLOW);
    if (!k.name.exists() || !S_ISLNK(k.name.status.st_mode)) break;
    k.descriptor = descriptor_link(folder, d.name.get());
    if (k.descriptor >= 0) return d;
    char target[PATH_MAX];
    const ssize_t n = hops < max_link_hops ? readlinkat(folder, d.name.get(),
                                                        target, sizeof target)
                                           : -1;
    // A chain too long, or a link that cannot be read whole, is left to
    // the system to follow or report: a cut name would lead elsewhere.
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) {
      k.unfinished = true;
      break;
    }
    // The text is followed from the link's own folder, as the system
    // follows it, never joined to that folder's path into a longer one.
    const std::string_view next(target, static_cast<std::size_t>(n));
    linked = open_folder(next[0] == '/' ? AT_FDCWD : folder, folder_of(next));
    error = errno;
    folder = linked.get();
    d.name = concat({name_of(next)});
    if (!d.name || (folder < 0 && error == ENOMEM)) return out_of_memory();
    if (folder < 0) {
      k.folder_error = k.name.error = error;
      break;
    }
    if (d.name.get()[0] == '\0') {
      k.unfinished = true;
      break;
    }
  }
  // A link under another process's /proc/PID/fd names a pipe or a deleted
  // file by a text that leads elsewhere or nowhere: what the path itself
  // reaches tells.
  if (folder == start.get() && !k.unfinished) {
    k.path = k.name;
    d.folder = std::move(start);
  } else {
    k.path = look_at(start.get(), name_of(given).data(), 0);
    d.folder = std::move(linked);
  }
  return d;
}

}  // namespace vellbind
