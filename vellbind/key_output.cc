// SPDX-License-Identifier: BSD-2-Clause
// Saving the key file: the choice of method from what was found, and each
// method carried out relative to the key file's directory.
#include "key_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>

#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif

#include "standard_io.hpp"

namespace vellbind {
namespace {

using bytes_view = std::span<const unsigned char>;

// Blocks, for its lifetime, every signal but those a fault raises, or
// SIGXFSZ alone: one that ends the process once unblocked finds the key
// file whole, old or new, and no temporary file.
class signal_hold {
 public:
  explicit signal_hold(bool all) {
    sigset_t set;
    sigemptyset(&set);
    if (all) sigfillset(&set);
    for (int fault :
         {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP})
      sigdelset(&set, fault);
    sigaddset(&set, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  // A write past the file-size limit fails with EFBIG, which is reported,
  // and raises SIGXFSZ from the process itself: taken back here. One sent
  // from outside is raised again, to take effect once unblocked.
  ~signal_hold() {
    sigset_t size;
    sigemptyset(&size);
    sigaddset(&size, SIGXFSZ);
    siginfo_t info{};
    const struct timespec now {};
    if (sigismember(&saved_, SIGXFSZ) == 0 &&
        sigtimedwait(&size, &info, &now) == SIGXFSZ &&
        (info.si_code != SI_USER || info.si_pid != getpid()))
      raise(SIGXFSZ);
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
  }

 private:
  sigset_t saved_;
};

// Writes all the bytes at fd's offset: 0, or the errno of the failure.
int write_all(int fd, bytes_view bytes) {
  return common::write_all(fd, bytes.data(), bytes.size());
}

// Writes through an open descriptor, at its offset: nothing before it is
// cut, and what the caller writes to it afterwards follows the key file.
int write_through(int fd, bytes_view bytes) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_ACCMODE) == O_RDONLY) return EBADF;
  int error = write_all(fd, bytes);
  struct stat st;
  if (error == 0 && fstat(fd, &st) != 0) error = errno;
  if (error == 0 && S_ISREG(st.st_mode) && fsync(fd) != 0) error = errno;
  return error;  // pipes and devices have nothing to sync
}

// Devices and pipes: the path opened for writing, a file there emptied.
int write_path(const char* path, bytes_view bytes) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  const int error = write_through(fd, bytes);
  return close(fd) != 0 && error == 0 ? errno : error;
}

// The directory opened to be read, for its flags or a sync; -1 on a failure.
owned_fd readable(int directory) {
  return owned_fd(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The rest of what the choice needs, looked up around the destination.
void look_around(destination& dest) {
  key_facts& k = dest.facts;
  for (int fd = 0; fd <= 2; ++fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
      k.standard[fd].error = EBADF;
    else if (fstat(fd, &k.standard[fd].status) != 0)
      k.standard[fd].error = errno;
  }
  const int directory = dest.directory.get();
  if (directory < 0 || !k.name.exists() || !S_ISREG(k.name.status.st_mode))
    return;
  const char* const name = dest.name.get();
  if (faccessat(directory, name, W_OK, AT_EACCESS) != 0) k.write_error = errno;
#ifdef FS_IOC_GETFLAGS
  // An append-only directory takes new names, but lets none be renamed over.
  int flags = 0;
  const owned_fd dir = readable(directory);
  k.append_only = dir.get() >= 0 &&
                  ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
                  (flags & FS_APPEND_FL) != 0;
#endif
  // A mount point (a key file bind-mounted into a container) takes no
  // rename: the system marks it, or its device is not its directory's.
  struct stat dir_status;
  k.mount_point = fstat(directory, &dir_status) == 0 &&
                  dir_status.st_dev != k.name.status.st_dev;
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx sx;
  if (statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    k.mount_point = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
}

// Creates ".name.XXXXXX" in directory, its X replaced as mkostemp does, and
// returns its descriptor, temp holding its name. The name is cut to leave
// room for the rest within any file system's name limit.
int create_temporary(int directory, const char* name, char* temp, mode_t mode) {
  const int part = static_cast<int>(std::min<std::size_t>(strlen(name), 200));
  static_assert(1 + 200 + 7 + 1 <= temporary_name_size);
  // Names that follow from a seed no other run shares.
  std::uint32_t seed = 0;
  if (getentropy(&seed, sizeof seed) != 0)
    seed = static_cast<std::uint32_t>(getpid() ^ time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt, seed += 0x9E3779B9u) {
    std::snprintf(temp, temporary_name_size, ".%.*s.%06x", part, name,
                  static_cast<unsigned>(seed & 0xFFFFFF));
    const int fd =
        openat(directory, temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

struct replace_result {
  enum { replaced, failed, in_place_needed } outcome;
  int error;  // for failed and in_place_needed
};

// Writes a new file beside name and renames it over name. With old, the
// status of the file there, the new file takes its mode, owner and group.
// Where the directory or the name refuses, the old file would have to be
// rewritten in place. temp keeps the new file's name if it stayed.
replace_result replace(int directory, const char* name, const struct stat* old,
                       bytes_view bytes, char* temp) {
  // A new key file gets the mode any new file would get.
  const int fd =
      create_temporary(directory, name, temp, old != nullptr ? 0600 : 0666);
  if (fd < 0) {
    const int e = errno;
    temp[0] = '\0';
    return {e == EACCES || e == EPERM || e == EROFS
                ? replace_result::in_place_needed
                : replace_result::failed,
            e};
  }
  replace_result r{replace_result::failed, 0};
  // Only root may give a file away, and only the owner, to a group it is
  // in, may change its group: where the system refuses, the new file would
  // change hands. The mode goes on after, as an owner change clears the
  // set-ID bits.
  if (old != nullptr && fchown(fd, old->st_uid, old->st_gid) != 0)
    r = {replace_result::in_place_needed, errno};
  else if (old != nullptr && fchmod(fd, old->st_mode & 07777) != 0)
    r.error = errno;
  if (r.error == 0) r.error = write_all(fd, bytes);
  if (r.error == 0 && fsync(fd) != 0) r.error = errno;
  if (close(fd) != 0 && r.error == 0) r.error = errno;
  if (r.error == 0 && renameat(directory, temp, directory, name) != 0) {
    // Refused for what the name is, not for what went wrong: a mount
    // point, another file system's, in use, or a directory that refuses (a
    // sticky one does for another user's file).
    const int why = errno;
    r.outcome = why == EACCES || why == EPERM || why == EBUSY || why == EXDEV ||
                        why == ETXTBSY
                    ? replace_result::in_place_needed
                    : replace_result::failed;
    r.error = why;
  }
  if (r.error != 0) {
    if (unlinkat(directory, temp, 0) == 0) temp[0] = '\0';
    return r;
  }
  temp[0] = '\0';
  // The rename survives a crash; the new key file is in place already, so
  // a failure here changes nothing for the user.
  if (const owned_fd dir = readable(directory); dir.get() >= 0)
    fsync(dir.get());
  return {replace_result::replaced, 0};
}

// Gives fd these bytes and this length in the order that leaves a whole
// key file, old or new, on the disk at every step: a longer one is
// extended (zeros after the old end marker) and synced before it is
// written and synced; a shorter one is written (the old tail after the new
// end marker) and synced before it is cut and synced.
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

// Rewrites the key file over its own bytes. No byte changes until the new
// file is known to fit: the file-size limit is checked and the space
// reserved first. On a failure, the old bytes, held in memory, go back.
int rewrite_in_place(int directory, const char* name, bytes_view fresh) {
  const owned_fd fd(openat(directory, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return errno;
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_kept_size)
    return too_large_to_rewrite;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  const std::unique_ptr<unsigned char, decltype(&std::free)> old(
      static_cast<unsigned char*>(std::malloc(size + 1)), &std::free);
  if (!old) return ENOMEM;
  // A regular file gives all it holds to one read.
  const ssize_t n = pread(fd.get(), old.get(), size, 0);
  if (n < 0) return errno;
  const auto old_size = static_cast<std::size_t>(n);
  // The old bytes must fit too, should they have to be written back.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      std::max(old_size, fresh.size()) > limit.rlim_cur)
    return EFBIG;
#ifdef FALLOC_FL_KEEP_SIZE
  // A full disk shows here, before any byte has changed; a file system
  // that cannot reserve space shows it at the write.
  if (fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0,
                static_cast<off_t>(fresh.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return errno;
#endif
  const int error = overwrite(fd.get(), fresh, old_size);
  // The old bytes go back into the blocks they had; the error to report
  // is the first one, whatever happens now.
  if (error != 0) overwrite(fd.get(), {old.get(), old_size}, fresh.size());
  return error;
}

}  // namespace

save_choice choose_save(const key_facts& k) {
  const auto refuse = [](int error) {
    return save_choice{save_method::refuse, -1, error};
  };
  const save_choice open_path{save_method::open_path};
  if (k.descriptor >= 0) return {save_method::through_descriptor, k.descriptor};
  if (k.left_to_system) return open_path;
  // A directory that cannot be opened holds no file to keep, and takes none.
  if (k.directory_error != 0) return refuse(k.directory_error);
  // Without a status the old file could be neither told apart nor kept.
  if (!k.name.exists() && k.name.error != ENOENT) return refuse(k.name.error);
  if (!k.path.exists() && k.path.error != ENOENT) return refuse(k.path.error);
  if (!k.name.exists())
    return k.path.exists() ? open_path : save_choice{save_method::create};
  // Replace only what the path itself names: a link under another
  // process's /proc/PID/fd leads elsewhere than its text.
  if (!k.path.exists() || !same_regular_file(k.name.status, k.path.status))
    return open_path;
  // A standard descriptor open for writing on the old file is the file
  // the caller writes to, as build.log in a run with >> build.log: the key
  // file goes there, at its offset. One that cannot be told could be it.
  for (int fd = 0; fd <= 2; ++fd) {
    const stat_result& out = k.standard[fd];
    if (out.error == EBADF) continue;
    if (out.error != 0) return refuse(out.error);
    if (same_regular_file(out.status, k.name.status))
      return {save_method::through_descriptor, fd};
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
  const int directory = dest.directory.get();
  const char* const name = dest.name.get();
  const signal_hold hold(choice.method == save_method::create ||
                         choice.method == save_method::replace ||
                         choice.method == save_method::in_place);
  switch (choice.method) {
    case save_method::refuse:
      return choice.error;
    case save_method::through_descriptor:
      return write_through(choice.descriptor, bytes);
    case save_method::open_path:
      return write_path(path, bytes);
    case save_method::create:
      return replace(directory, name, nullptr, bytes, left_behind).error;
    case save_method::replace:
      if (const replace_result r = replace(
              directory, name, &dest.facts.name.status, bytes, left_behind);
          r.outcome != replace_result::in_place_needed)
        return r.error;
      [[fallthrough]];
    case save_method::in_place:
      return rewrite_in_place(directory, name, bytes);
  }
  return EINVAL;
}

}  // namespace vellbind
