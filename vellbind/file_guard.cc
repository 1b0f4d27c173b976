// SPDX-License-Identifier: BSD-2-Clause
// File identities, link following and the standard-descriptor guard.
#include "file_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace vellbind {
namespace {

// Symbolic links followed before giving up, as the kernel does.
constexpr int max_link_hops = 40;

#ifdef O_PATH
// A folder is only held, to look up and make names in: its search
// permission is all that is needed, as for a path given whole.
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

stat_result look_at(int folder, const char* name, int flags) {
  stat_result r;
  if (fstatat(folder, name, &r.status, flags) != 0) r.error = errno;
  return r;
}

// The folder text names, relative to at; -1 with errno set when it cannot
// be opened, or when memory ran out.
owned_fd open_folder(int at, std::string_view text) {
  const owned_text copy = concat({text});
  if (!copy) {
    errno = ENOMEM;
    return owned_fd();
  }
  return owned_fd(openat(at, copy.get(), folder_flags));
}

// The descriptor that name in folder, a symbolic link, stands for when it
// is one of this process's descriptor links (/dev/fd/N and /proc/self/fd/N
// are the same folder); -1 for any other link. The folder is told by its
// identity, so that every name of it counts.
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

identity_result identity_of(const stat_result& r) {
  if (!r.exists()) {
    // No file can be reached by such a name, so none can be harmed through
    // it; opening it fails the same way and is reported there.
    if (r.error == ENOENT || r.error == ENOTDIR || r.error == ENAMETOOLONG ||
        r.error == ELOOP)
      return {};
    return {std::nullopt, r.error};
  }
  if (!S_ISREG(r.status.st_mode)) return {};
  return {file_identity{r.status.st_dev, r.status.st_ino}};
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

owned_fd& owned_fd::operator=(owned_fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

owned_fd::~owned_fd() {
  if (fd_ >= 0) ::close(fd_);
}

destination find_destination(const char* given) {
  destination d;
  owned_fd start = open_folder(AT_FDCWD, folder_of(given));
  int error = errno;
  d.name = concat({name_of(given)});
  if (!d.name) return d;
  if (start.get() < 0) {
    d.name_status.error = error;
    d.path_status = d.name_status;
    if (error == ENOMEM) d.name.reset();
    return d;
  }
  // A path that ends with a slash names a folder, or nothing: left to the
  // system, which says which.
  if (d.name.get()[0] == '\0') {
    d.unfinished = true;
    d.path_status = look_at(AT_FDCWD, given, 0);
    return d;
  }
  int folder = start.get();
  owned_fd linked;  // the folder of the last link's text
  for (int hops = 0;; ++hops) {
    d.name_status = look_at(folder, d.name.get(), AT_SYMLINK_NOFOLLOW);
    if (!d.name_status.exists() || !S_ISLNK(d.name_status.status.st_mode))
      break;
    d.descriptor = descriptor_link(folder, d.name.get());
    if (d.descriptor >= 0) return d;
    char target[PATH_MAX];
    ssize_t n = hops < max_link_hops
                    ? readlinkat(folder, d.name.get(), target, sizeof target)
                    : -1;
    // A chain too long, or a link that cannot be read whole, is left to
    // the system to follow or report: a cut name would lead elsewhere.
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) {
      d.unfinished = true;
      break;
    }
    // The text is followed from the link's own folder, as the system
    // follows it, never joined to that folder's path into a longer one.
    const std::string_view next(target, static_cast<std::size_t>(n));
    linked = open_folder(next[0] == '/' ? AT_FDCWD : folder, folder_of(next));
    error = errno;
    folder = linked.get();
    d.name = concat({name_of(next)});
    if (!d.name) return d;
    if (folder < 0) {
      d.name_status.error = error;
      if (error == ENOMEM) d.name.reset();
      break;
    }
    if (d.name.get()[0] == '\0') {
      d.unfinished = true;
      break;
    }
  }
  // A link under another process's /proc/PID/fd names a pipe or a deleted
  // file by a text that leads elsewhere or nowhere: what the path itself
  // reaches tells.
  if (folder == start.get() && !d.unfinished) {
    d.path_status = d.name_status;
    d.folder = std::move(start);
  } else {
    d.path_status = look_at(start.get(), name_of(given).data(), 0);
    d.folder = std::move(linked);
  }
  return d;
}

identity_result regular_file_identity(const destination& d) {
  if (d.descriptor >= 0) return regular_file_identity(d.descriptor);
  return identity_of(d.path_status);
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

bool held_descriptors::reached_through(const char* path) const {
  if (!held_[0] && !held_[1] && !held_[2]) return false;
  return holds(find_destination(path).descriptor);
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

identity_result source_file::shared_identity(const identity_result& key) const {
  if (!id_.regular) return {};
  if (key.error != 0 || key.regular == id_.regular) return key;
  return {};
}

void source_file::close() {
  if (owned_) std::fclose(stream_);
  owned_ = false;
}

}  // namespace vellbind
