// SPDX-License-Identifier: BSD-2-Clause
// Saving the key file: the choice of method from what was found, and each
// method carried out relative to the key file's folder. Signals that would
// end the process meanwhile are blocked, so that none leaves a temporary
// file or a half-written key file behind.
#include "key_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string_view>

#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif

namespace vellbind {
namespace {

using bytes_view = std::span<const unsigned char>;

// Enough of the key file's name to tell the temporary file by, short
// enough that ".name.XXXXXX" stays within any file system's name limit.
constexpr std::size_t max_name_part = 200;
static_assert(1 + max_name_part + 7 + 1 <= temporary_name_size);

// Blocks, for its lifetime, every signal that can be blocked, or SIGXFSZ
// alone: one that ends the process when it is unblocked finds the key file
// whole, old or new, and no temporary file. The signals a fault raises in
// the process itself are left alone, as blocking them would hide the fault
// or hang; SIGKILL and SIGSTOP cannot be blocked at all.
class signal_hold {
 public:
  explicit signal_hold(bool all) {
    sigset_t set;
    sigemptyset(&set);
    if (all) {
      sigfillset(&set);
      for (int fault :
           {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP})
        sigdelset(&set, fault);
    }
    sigaddset(&set, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~signal_hold() {
    if (!sigismember(&saved_, SIGXFSZ)) take_back_own_size_signal();
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
  }
  signal_hold(const signal_hold&) = delete;
  signal_hold& operator=(const signal_hold&) = delete;

 private:
  // A write past the file-size limit fails with EFBIG, which is reported,
  // and raises SIGXFSZ from the process itself, which must not then end
  // it. One sent by another process is raised again, to take effect once
  // the mask is restored.
  static void take_back_own_size_signal() {
    sigset_t size_signal;
    sigemptyset(&size_signal);
    sigaddset(&size_signal, SIGXFSZ);
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGXFSZ) != 1)
      return;
    siginfo_t info{};
    const struct timespec now {};
    if (sigtimedwait(&size_signal, &info, &now) != SIGXFSZ) return;
    if (info.si_code != SI_USER || info.si_pid != getpid()) raise(SIGXFSZ);
  }

  sigset_t saved_;
};

// Writes all the bytes at fd's offset: 0, or the errno of the failure.
int write_all(int fd, bytes_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

// Syncs fd where it is a regular file; pipes and devices have nothing to.
int sync_regular(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  return S_ISREG(st.st_mode) && fsync(fd) != 0 ? errno : 0;
}

// Writes through an open descriptor, at its offset: nothing before it is
// cut, and what the caller writes to it afterwards follows the key file.
int write_through(int fd, bytes_view bytes) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  // Open for reading only, it takes no bytes.
  if ((flags & O_ACCMODE) == O_RDONLY) return EBADF;
  const int error = write_all(fd, bytes);
  return error != 0 ? error : sync_regular(fd);
}

// The only way for devices and pipes: the path opened for writing,
// emptying a file that is there.
int write_path(const char* path, bytes_view bytes) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = write_all(fd, bytes);
  if (error == 0) error = sync_regular(fd);
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The folder opened to be read, which the ioctl that reads its flags and
// a sync of its names need; -1 where it cannot be.
owned_fd readable_folder(int folder) {
  return owned_fd(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Makes a rename survive a crash; the new key file is in place already,
// so a failure here changes nothing for the user.
void sync_folder(int folder) {
  const owned_fd fd = readable_folder(folder);
  if (fd.get() >= 0) fsync(fd.get());
}

// Whether the folder is append-only: it takes new names but lets none be
// removed or renamed over, so a new file could neither replace the key
// file nor be removed again.
bool append_only_folder(int folder) {
#ifdef FS_IOC_GETFLAGS
  const owned_fd fd = readable_folder(folder);
  int flags = 0;
  return fd.get() >= 0 && ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & FS_APPEND_FL) != 0;
#else
  (void)folder;
  return false;
#endif
}

// Whether name, of status st, is a mount point, as a key file bind-mounted
// into a container is: no rename can take its name. The system marks the
// root of a mount; where it cannot say, a file on another device than its
// folder's is one.
bool mount_point(int folder, const char* name, const struct stat& st) {
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx sx;
  if (statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
  struct stat dir;
  return fstat(folder, &dir) == 0 && dir.st_dev != st.st_dev;
}

// The rest of what the choice needs, looked up around the destination.
void look_around(destination& dest) {
  key_facts& k = dest.facts;
  for (int fd = 0; fd <= 2; ++fd) {
    stat_result& out = k.standard[fd];
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
      out.error = EBADF;
    else if (fstat(fd, &out.status) != 0)
      out.error = errno;
  }
  const int folder = dest.folder.get();
  if (folder < 0 || !dest.name) return;
  k.append_only = append_only_folder(folder);
  if (!k.name.exists() || !S_ISREG(k.name.status.st_mode)) return;
  if (faccessat(folder, dest.name.get(), W_OK, AT_EACCESS) != 0)
    k.write_error = errno;
  k.mount_point = mount_point(folder, dest.name.get(), k.name.status);
}

// Creates a new file in folder, named by name with its last six
// characters replaced, as mkostemp does for a path; the names tried follow
// from a seed no other run shares.
int create_temporary(int folder, char* name) {
  static constexpr char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr std::uint64_t base = sizeof letters - 1;
  std::uint64_t seed = 0;
  if (getentropy(&seed, sizeof seed) != 0) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    seed = static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
           static_cast<std::uint64_t>(getpid());
  }
  char* const x = name + std::strlen(name) - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t v = seed + attempt * 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 6; ++i, v /= base) x[i] = letters[v % base];
    const int fd =
        openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A rename refused for what the key file's name is, not for what went
// wrong: a mount point, another file system's, in use, or a folder that
// refuses (a sticky folder does that for another user's file).
bool refused_for_the_name(int error) {
  return error == EACCES || error == EPERM || error == EBUSY ||
         error == EXDEV || error == ETXTBSY;
}

struct replace_result {
  enum { replaced, failed, in_place_needed } outcome;
  int error;  // for failed and in_place_needed
};

// Writes a new file beside name in folder and renames it over name. With
// old, the status of the file there, the new file takes its mode, owner
// and group, or the attempt says the old one must be rewritten in place.
// temp ends up holding the temporary file's name if it was left behind.
replace_result replace(int folder, const char* name, const struct stat* old,
                       bytes_view bytes, char* temp) {
  const std::string_view part = std::string_view(name).substr(0, max_name_part);
  temp[0] = '.';
  std::memcpy(temp + 1, part.data(), part.size());
  std::memcpy(temp + 1 + part.size(), ".XXXXXX", 8);
  const auto refused = [old](int error) {
    return replace_result{old != nullptr ? replace_result::in_place_needed
                                         : replace_result::failed,
                          error};
  };
  const int fd = create_temporary(folder, temp);
  if (fd < 0) {
    const int error = errno;
    temp[0] = '\0';
    if (error == EACCES || error == EPERM || error == EROFS)
      return refused(error);
    return {replace_result::failed, error};
  }
  replace_result r{replace_result::failed, 0};
  const mode_t mode = old != nullptr ? old->st_mode & 07777 : new_file_mode();
  struct stat now;
  if (fchmod(fd, mode) != 0 || (old != nullptr && fstat(fd, &now) != 0)) {
    r.error = errno;
  } else if (old != nullptr &&
             (now.st_uid != old->st_uid || now.st_gid != old->st_gid)) {
    // Only root may give a file away, and only the owner, to a group it
    // is in, may change its group; where the system refuses, the new file
    // would change hands. An owner change clears the set-ID bits.
    if (fchown(fd, old->st_uid, old->st_gid) != 0)
      r = refused(errno);
    else if (fchmod(fd, mode) != 0)
      r.error = errno;
  }
  if (r.error == 0) r.error = write_all(fd, bytes);
  if (r.error == 0 && fsync(fd) != 0) r.error = errno;
  if (close(fd) != 0 && r.error == 0) r.error = errno;
  if (r.error == 0 && renameat(folder, temp, folder, name) != 0) {
    const int error = errno;
    r = refused_for_the_name(error) ? refused(error)
                                    : replace_result{r.outcome, error};
  }
  if (r.error == 0) {
    temp[0] = '\0';
    sync_folder(folder);
    return {replace_result::replaced, 0};
  }
  if (unlinkat(folder, temp, 0) == 0) temp[0] = '\0';
  return r;
}

// Whether a file of size bytes stays within the file-size limit.
bool within_size_limit(std::size_t size) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return true;
  return limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur;
}

// Replaces fd's bytes and length with these, in the order that keeps a
// whole key file, old or new, on the disk at every point: a longer file is
// first extended (zeros after the old end marker) and synced, then written
// and synced; a shorter one is written (the old tail after the new end
// marker) and synced, then cut and synced.
int overwrite(int fd, bytes_view bytes, std::size_t old_size) {
  const auto cut = [fd](std::size_t size) {
    return ftruncate(fd, static_cast<off_t>(size)) != 0 || fsync(fd) != 0
               ? errno
               : 0;
  };
  int error = bytes.size() > old_size ? cut(bytes.size()) : 0;
  if (error == 0 && lseek(fd, 0, SEEK_SET) != 0) error = errno;
  if (error == 0) error = write_all(fd, bytes);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (error == 0 && bytes.size() < old_size) error = cut(bytes.size());
  return error;
}

// Rewrites the key file over its own bytes, where it cannot be replaced.
// No byte changes until the new file is known to fit: the file-size limit
// is checked and the space reserved first. If anything fails on the way,
// the old bytes, held in memory, are written back.
int rewrite_in_place(int folder, const char* name, bytes_view fresh) {
  // Opened to be read and written, never emptied on the way.
  const owned_fd fd(openat(folder, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return errno;
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_kept_size)
    return too_large_to_rewrite;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  const std::unique_ptr<unsigned char, decltype(&std::free)> old(
      static_cast<unsigned char*>(std::malloc(size + 1)), &std::free);
  if (!old) return ENOMEM;
  std::size_t old_size = 0;
  while (old_size < size) {
    const ssize_t n = pread(fd.get(), old.get() + old_size, size - old_size,
                            static_cast<off_t>(old_size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    old_size += static_cast<std::size_t>(n);
  }
  // The old bytes must fit too, should they have to be written back.
  if (!within_size_limit(std::max(old_size, fresh.size()))) return EFBIG;
#ifdef FALLOC_FL_KEEP_SIZE
  // Blocks for the new bytes, the file's length left as it is: a full disk
  // shows here, before any byte has changed. A file system that cannot
  // reserve space shows it at the write, and the old bytes go back.
  if (fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0,
                static_cast<off_t>(fresh.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return errno;
#endif
  const int error = overwrite(fd.get(), fresh, old_size);
  // Writing back reuses the blocks the old bytes had; the error to report
  // is the first one, whatever happens now.
  if (error != 0) overwrite(fd.get(), {old.get(), old_size}, fresh.size());
  return error;
}

}  // namespace

save_choice choose_save(const key_facts& k) {
  const auto refuse = [](int error) {
    return save_choice{save_method::refuse, -1, error};
  };
  const auto through = [](int fd) {
    return save_choice{save_method::through_descriptor, fd};
  };
  const save_choice open_path{save_method::open_path};
  if (k.descriptor >= 0) return through(k.descriptor);
  if (k.unfinished) return open_path;
  // A folder that cannot be opened holds no file to keep, and takes none.
  if (k.folder_error != 0) return refuse(k.folder_error);
  // A status that cannot be read stops the run: without it the old file
  // could be neither told apart nor kept.
  if (!k.name.exists() && k.name.error != ENOENT) return refuse(k.name.error);
  if (!k.path.exists() && k.path.error != ENOENT) return refuse(k.path.error);
  if (!k.name.exists())
    return k.path.exists() ? open_path : save_choice{save_method::create};
  // Replace only what the path itself names: a link under another
  // process's /proc/PID/fd leads elsewhere than its text.
  if (!k.path.exists() || !same_regular_file(k.name.status, k.path.status))
    return open_path;
  // A standard descriptor open for writing on the old file is a name for
  // the file the caller writes to there, such as build.log in a run with
  // >> build.log: the key file goes there, at its offset. One whose
  // status cannot be read could be that one.
  for (int fd = 0; fd <= 2; ++fd) {
    const stat_result& out = k.standard[fd];
    if (out.error == EBADF) continue;
    if (out.error != 0) return refuse(out.error);
    if (same_regular_file(out.status, k.name.status)) return through(fd);
  }
  // A key file the user may not write stays as protected as it was.
  if (k.write_error != 0) return refuse(k.write_error);
  if (k.mount_point || k.append_only) return {save_method::in_place};
  return {save_method::replace};
}

int save_key_file(const char* path, destination& dest,
                  const section_store& sections,
                  char (&left_behind)[temporary_name_size]) {
  left_behind[0] = '\0';
  look_around(dest);
  const save_choice choice = choose_save(dest.facts);
  unsigned char buffer[max_key_file_size];
  const bytes_view bytes(buffer, render_key_file(sections, buffer));
  const int folder = dest.folder.get();
  const char* const name = dest.name.get();
  const bool in_folder = choice.method == save_method::create ||
                         choice.method == save_method::replace ||
                         choice.method == save_method::in_place;
  const signal_hold hold(in_folder);
  switch (choice.method) {
    case save_method::refuse:
      return choice.error;
    case save_method::through_descriptor:
      return write_through(choice.descriptor, bytes);
    case save_method::open_path:
      return write_path(path, bytes);
    case save_method::create:
      return replace(folder, name, nullptr, bytes, left_behind).error;
    case save_method::replace:
      if (const replace_result r = replace(folder, name,
                                           &dest.facts.name.status, bytes,
                                           left_behind);
          r.outcome != replace_result::in_place_needed)
        return r.error;
      [[fallthrough]];
    case save_method::in_place:
      return rewrite_in_place(folder, name, bytes);
  }
  return EINVAL;
}

}  // namespace vellbind
