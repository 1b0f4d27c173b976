// SPDX-License-Identifier: BSD-2-Clause
// File identities, link following and the standard-descriptor guard.
#include "file_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace vellbind {
namespace {

// Symbolic links followed before giving up, as the kernel does.
constexpr int max_link_hops = 40;

looked look_at(const char* path, bool follow) {
  looked l;
  if ((follow ? stat(path, &l.status) : lstat(path, &l.status)) != 0)
    l.error = errno;
  return l;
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

identity_result identity_of(const looked& l) {
  if (!l.exists()) {
    // No file can be reached by such a name, so none can be harmed through
    // it; opening it fails the same way and is reported there.
    if (l.error == ENOENT || l.error == ENOTDIR || l.error == ENAMETOOLONG ||
        l.error == ELOOP)
      return {};
    return {std::nullopt, l.error};
  }
  if (!S_ISREG(l.status.st_mode)) return {};
  return {file_identity{l.status.st_dev, l.status.st_ino}};
}

}  // namespace

identity_result regular_file_identity(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {std::nullopt, errno};
  if (!S_ISREG(st.st_mode)) return {};
  return {file_identity{st.st_dev, st.st_ino}};
}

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

destination find_destination(const char* given) {
  destination d;
  d.path = concat({given});
  bool through_links = false;
  for (int hops = 0; d.path; ++hops) {
    d.end = look_at(d.path.get(), false);
    if (!d.end.exists() || !S_ISLNK(d.end.status.st_mode)) break;
    d.fd = descriptor_link(d.path.get());
    if (d.fd >= 0) return d;
    char target[PATH_MAX];
    ssize_t n = hops < max_link_hops
                    ? readlink(d.path.get(), target, sizeof target)
                    : -1;
    // A chain too long, or a link that cannot be read whole, is left to
    // the system to follow or report: a cut name would lead elsewhere.
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) {
      d.unfinished = true;
      break;
    }
    through_links = true;
    const std::string_view next(target, static_cast<std::size_t>(n));
    d.path = next[0] == '/' ? concat({next})
                            : concat({folder_of(d.path.get()), "/", next});
  }
  // A link under another process's /proc/PID/fd names a pipe or a deleted
  // file by a text that leads elsewhere or nowhere: what the path itself
  // reaches tells.
  if (through_links || d.unfinished) {
    d.given = look_at(given, true);
  } else {
    d.given = d.end;
  }
  return d;
}

identity_result regular_file_identity(const destination& d) {
  if (d.fd >= 0) return regular_file_identity(d.fd);
  return identity_of(d.given);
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
  return holds(find_destination(path).fd);
}

bool source_file::open(const char* path, std::FILE* standard_input) {
  if (std::strcmp(path, "-") == 0) {
    stream_ = standard_input;
  } else {
    stream_ = std::fopen(path, "r");
    if (stream_ == nullptr) return false;
    owned_ = true;
    setvbuf(stream_, buffer_, _IOFBF, sizeof buffer_);
  }
  // A stream with no descriptor (one in memory) is no file of the user's.
  const int fd = fileno(stream_);
  if (fd >= 0) id_ = regular_file_identity(fd);
  return true;
}

int source_file::descriptor() const { return owned_ ? fileno(stream_) : -1; }

identity_result source_file::named_by(const identity_result& key) const {
  if (!id_.regular) return {};
  if (key.error != 0 || key.regular == id_.regular) return key;
  return {};
}

void source_file::close() {
  if (owned_) std::fclose(stream_);
  owned_ = false;
}

}  // namespace vellbind
