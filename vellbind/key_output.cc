// SPDX-License-Identifier: BSD-2-Clause
// Saving the key file: the path's links followed one name at a time, each
// from its own directory as the system does; the facts found where they end;
// the method chosen from them and carried out relative to that directory.
#include "key_output.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/limits.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <string_view>

#include "standard_io.hpp"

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

using bytes_view = std::span<const unsigned char>;

// A descriptor open for reading only fails the write with EBADF.
int write_through(int fd, bytes_view bytes) {
  int error = common::write_all(fd, bytes.data(), bytes.size());
  struct stat st;
  if (error == 0 && fstat(fd, &st) != 0) error = errno;
  if (error == 0 && S_ISREG(st.st_mode) && fsync(fd) != 0) error = errno;
  return error;  // pipes and devices have nothing to sync
}

// Makes ".name.XXXXXX" in directory as mkostemp does, the name shortened to fit
// any file system's name limit; temp holds it.
int create_temporary(int directory, const char* name,
                     decltype(save_result::temporary_left)& temp, mode_t mode) {
  static_assert(1 + 200 + 7 + 1 <= sizeof temp);
  // Names that follow from a seed no other run shares.
  std::uint32_t seed = 0;
  if (getentropy(&seed, sizeof seed) != 0)
    seed = static_cast<std::uint32_t>(getpid() ^ time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt, seed += 0x9E3779B9u) {
    std::snprintf(temp.data(), sizeof temp, ".%.200s.%06x", name,
                  static_cast<unsigned>(seed & 0xFFFFFF));
    const int fd = openat(directory, temp.data(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives `to` exactly the extended attributes of `from` (ACL, user and
// security attributes, as far as the process can read them). 0, or the
// errno of what could not be listed, read, set or removed.
int carry_attributes(int from, int to) {
  static char names[XATTR_LIST_MAX];
  static char value[XATTR_SIZE_MAX];
  // Each name ends in NUL. ENOTSUP: a file system without attributes.
  const auto list = [](int fd) {
    const ssize_t size = flistxattr(fd, names, sizeof names);
    return size < 0 && errno == ENOTSUP ? 0 : size;
  };
  // One that `to` took from its directory, such as a default ACL, goes.
  ssize_t size = list(to);
  if (size < 0) return errno;
  for (const char* p = names; p < names + size; p += std::strlen(p) + 1)
    if (fgetxattr(from, p, nullptr, 0) < 0 &&
        (errno != ENODATA || fremovexattr(to, p) != 0))
      return errno;
  size = list(from);
  if (size < 0) return errno;
  for (const char* p = names; p < names + size; p += std::strlen(p) + 1) {
    const ssize_t n = fgetxattr(from, p, value, sizeof value);
    if (n < 0 || fsetxattr(to, p, value, static_cast<std::size_t>(n), 0) != 0)
      return errno;
  }
  return 0;
}

// Gives `to` the flags of `from` a user may set (chattr's no-dump, no
// copy-on-write, compression and the others), where a new file got others
// from its directory: 0, or the errno of the failure.
int carry_flags(int from, int to) {
  constexpr int settable = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                           FS_NODUMP_FL | FS_NOATIME_FL | FS_JOURNAL_DATA_FL |
                           FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL |
                           FS_PROJINHERIT_FL;
  // ENOTTY: a file system without flags.
  const auto flags_of = [](int fd, int& flags) {
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 || errno == ENOTTY;
  };
  int old_flags = 0;
  int new_flags = 0;
  if (!flags_of(from, old_flags) || !flags_of(to, new_flags)) return errno;
  if ((old_flags & settable) == (new_flags & settable)) return 0;
  int flags = (new_flags & ~settable) | (old_flags & settable);
  if (ioctl(to, FS_IOC_SETFLAGS, &flags) != 0 || !flags_of(to, new_flags))
    return errno;
  // A file system may take the call and keep a flag as it was.
  return (old_flags & settable) == (new_flags & settable) ? 0 : ENOTSUP;
}

// Gives fd these bytes in the order that leaves a whole key file, old or
// new, on the disk at every step: one that grows is extended (zeros after
// the old end marker) and synced before it is written and synced; one that
// shrinks is written (the old tail after the new end marker) and synced
// before it is truncated and synced. Writing back, every step is tried
// whatever the one before gave, but a file is truncated only over bytes
// written whole. The first errno, or 0.
int overwrite(int fd, bytes_view bytes, std::size_t old_size,
              bool writing_back = false) {
  int first = 0;
  // Notes a step's errno, or 0: whether to take the next step.
  const auto go_on = [&](int error) {
    if (first == 0) first = error;
    return first == 0 || writing_back;
  };
  const auto call = [&](int result) { return go_on(result != 0 ? errno : 0); };
  const off_t size = static_cast<off_t>(bytes.size());
  if (bytes.size() > old_size &&
      !(call(ftruncate(fd, size)) && call(fsync(fd))))
    return first;
  int written = lseek(fd, 0, SEEK_SET) != 0 ? errno : 0;
  if (written == 0) written = common::write_all(fd, bytes.data(), bytes.size());
  if (!go_on(written) || !call(fsync(fd))) return first;
  if (bytes.size() < old_size && written == 0) {
    call(ftruncate(fd, size));
    call(fsync(fd));
  }
  return first;
}

// No byte changes before the new file is known to fit, and on a failure the
// old bytes go back. An exclusive lock, held from before the old bytes are
// read until the last sync, makes two saves at once end as one whole key
// file; another process's lock is waited for under waiting: nothing has
// changed yet, so an interrupt may still end the run.
save_result rewrite_in_place(int directory, const char* name, bytes_view fresh,
                             const sigset_t* waiting) {
  const owned_fd fd(openat(directory, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return {errno};
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return {errno};
    sigset_t held;
    sigprocmask(SIG_SETMASK, waiting, &held);  // null: the mask stays
    int error;
    while ((error = flock(fd.get(), LOCK_EX) != 0 ? errno : 0) == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &held, nullptr);
    if (error != 0) return {error};
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return {errno};
  if (st.st_size < 0 || st.st_size > static_cast<off_t>(max_kept_size))
    return {0, true};
  static unsigned char old[max_kept_size];
  // A regular file gives all it holds to one read.
  const ssize_t n =
      pread(fd.get(), old, static_cast<std::size_t>(st.st_size), 0);
  if (n < 0) return {errno};
  const auto old_size = static_cast<std::size_t>(n);
  // The old bytes must fit too, should they have to be written back.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      std::max(old_size, fresh.size()) > limit.rlim_cur)
    return {EFBIG};
  // A full disk shows here; a file system that cannot reserve space shows
  // it at the write.
  if (fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0,
                static_cast<off_t>(fresh.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return {errno};
  // The old bytes go back into the blocks they had; the first error is
  // the one reported.
  const int error = overwrite(fd.get(), fresh, old_size);
  if (error != 0) overwrite(fd.get(), {old, old_size}, fresh.size(), true);
  // A write or truncate by a process without CAP_FSETID clears the set-ID
  // bits; the owner may set them again.
  struct stat now;
  if (fstat(fd.get(), &now) == 0 && now.st_mode != st.st_mode &&
      now.st_uid == geteuid() && fchmod(fd.get(), st.st_mode & 07777) == 0)
    fsync(fd.get());
  return {error};
}

// With old, the status of the file at name, the new file gets all of it
// that others see: flags while empty, as some take effect only then; after
// the bytes owner, group, extended attributes and, last, mode, as a write,
// an owner change and an ACL each may clear the set-ID bits. Where the
// directory or the name refuses, or any of these but the mode cannot be
// given, the old file is rewritten in place.
save_result rename_new_file(int directory, const char* name,
                            const struct stat* old, bytes_view bytes,
                            const sigset_t* waiting) {
  save_result r;
  auto& temp = r.temporary_left;
  // A new key file gets the mode any new file gets.
  const int fd =
      create_temporary(directory, name, temp, old != nullptr ? 0600 : 0666);
  if (fd < 0 && old != nullptr &&
      (errno == EACCES || errno == EPERM || errno == EROFS))
    return rewrite_in_place(directory, name, bytes, waiting);
  if (fd < 0) return {errno};
  bool in_place = false;
  owned_fd from;  // the old file, opened as its user may open it
  if (old != nullptr) {
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    from = owned_fd(openat(directory, name, O_RDONLY | flags));
    if (from.get() < 0)
      from = owned_fd(openat(directory, name, O_WRONLY | O_APPEND | flags));
    struct stat st;
    if (from.get() < 0 || fstat(from.get(), &st) != 0)
      r.error = errno;
    else if (!same_regular_file(st, *old))
      r.error = EAGAIN;  // another file took the name: the one to rewrite
    else
      r.error = carry_flags(from.get(), fd);
    in_place = r.error != 0;
  }
  if (r.error == 0) r.error = common::write_all(fd, bytes.data(), bytes.size());
  if (old != nullptr && r.error == 0) {
    // Only root may give a file away, and only its owner give it a group
    // it is in: where refused, the new file would change hands.
    r.error = fchown(fd, old->st_uid, old->st_gid) != 0
                  ? errno
                  : carry_attributes(from.get(), fd);
    in_place = r.error != 0;
    if (r.error == 0 && fchmod(fd, old->st_mode & 07777) != 0) r.error = errno;
  }
  if (r.error == 0 && fsync(fd) != 0) r.error = errno;
  if (close(fd) != 0 && r.error == 0) r.error = errno;
  if (r.error == 0 && renameat(directory, temp.data(), directory, name) != 0) {
    // Refused for what the name is, not for what went wrong: a mount
    // point, another file system's, in use, or a directory that refuses (a
    // sticky one does for another user's file).
    r.error = errno;
    in_place = old != nullptr &&
               (r.error == EACCES || r.error == EPERM || r.error == EBUSY ||
                r.error == EXDEV || r.error == ETXTBSY);
  }
  if (r.error != 0) {
    if (unlinkat(directory, temp.data(), 0) == 0) temp[0] = '\0';
    if (!in_place) return r;
    // A temporary file left is named before a signal may end the run.
    save_result done = rewrite_in_place(directory, name, bytes,
                                        temp[0] == '\0' ? waiting : nullptr);
    done.temporary_left = temp;
    return done;
  }
  temp[0] = '\0';
  // The rename survives a crash; the new key file is in place already, so
  // a failure here changes nothing for the user.
  if (const owned_fd dir(
          openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      dir.get() >= 0)
    fsync(dir.get());
  return r;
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

save_choice choose_save(const key_facts& k) {
  const auto refuse = [](int error) {
    return save_choice{save_method::refuse, -1, error};
  };
  const save_choice open_path{save_method::open_path};
  // Never over the source. A path that reaches no file, for a reason that
  // opening it meets too, harms none; one whose file cannot be told might.
  if (k.source.exists() && S_ISREG(k.source.status.st_mode)) {
    const int e = k.path.error;
    if (e != 0 && e != ENOENT && e != ENOTDIR && e != ENAMETOOLONG &&
        e != ELOOP)
      return refuse(e);
    if (e == 0 && same_regular_file(k.path.status, k.source.status))
      return {save_method::same_as_source};
  }
  // A descriptor closed at start is not the caller's, nor is the source's
  // own, closed by then.
  if (k.descriptor >= 0 &&
      (k.descriptor == k.source_descriptor ||
       (k.descriptor <= 2 && (k.closed & (1u << k.descriptor)) != 0)))
    return refuse(EBADF);
  // The system's own limit on links, /dev/fd and /proc/self among them.
  if (k.path.error == ELOOP) return refuse(ELOOP);
  if (k.descriptor >= 0) return {save_method::through_descriptor, k.descriptor};
  if (k.opened_as_given) return open_path;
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
  // Every other hard link must see the new key file too.
  if (k.mount_point || k.append_only || k.name.status.st_nlink > 1)
    return {save_method::in_place};
  return {save_method::replace};
}

save_result save(const save_choice& choice, const char* path,
                 const key_path& key, const section_store& sections,
                 const sigset_t* waiting) {
  unsigned char buffer[max_key_file_size];
  const bytes_view bytes(buffer, write_key_file(sections, buffer));
  const save_method m = choice.method;
  if (m == save_method::refuse) return {choice.error};
  if (m == save_method::through_descriptor)
    return {write_through(choice.descriptor, bytes)};
  if (m == save_method::open_path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return {errno};
    const int error = write_through(fd, bytes);
    return {close(fd) != 0 && error == 0 ? errno : error};
  }
  const int directory = key.directory.get();
  const char* const name = key.name.get();
  if (m == save_method::create)
    return rename_new_file(directory, name, nullptr, bytes, waiting);
  if (m == save_method::replace)
    return rename_new_file(directory, name, &key.facts.name.status, bytes,
                           waiting);
  if (m == save_method::in_place)
    return rewrite_in_place(directory, name, bytes, waiting);
  return {EINVAL};  // same_as_source: not to be carried out
}

}  // namespace vellbind
