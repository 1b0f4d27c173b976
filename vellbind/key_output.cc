// SPDX-License-Identifier: BSD-2-Clause
// Replacing the key file: temporary file, write, flush, fsync, close,
// rename, all relative to the key file's folder; and where it cannot be
// replaced, rewriting it in place without losing it. Signals that would end
// the process meanwhile are held back, so that no temporary file and no
// half-written key file is left by them, and a file-size limit fails the
// write instead of ending the process.
#include "key_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "owned_text.hpp"

namespace vellbind {
namespace {

// Enough of the key file's name to tell the temporary file by, short
// enough that ".name.XXXXXX" stays within any file system's name limit.
constexpr std::size_t max_temp_name_part = 200;

// Holds back, for its lifetime, every signal that can be held: delivered
// when it ends, one that ends the process finds the key file whole, old or
// new, and no temporary file. The signals a fault raises in the process
// itself are left alone, as holding them would hide the fault or hang;
// SIGKILL and SIGSTOP cannot be held at all.
class signal_hold {
 public:
  signal_hold() {
    sigset_t set;
    sigfillset(&set);
    for (int fault :
         {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP})
      sigdelset(&set, fault);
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

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

save_result failure(int error) { return {false, error != 0 ? error : EIO}; }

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
save_result write_by_plain_open(const char* path,
                                const section_store& sections) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return failure(errno);
  char buffer[BUFSIZ];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);
  write_key_file(out, sections);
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
  char buffer[BUFSIZ];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);
  write_key_file(out, sections);
  struct stat st;
  bool regular = fstat(copy, &st) == 0 && S_ISREG(st.st_mode);
  return finish(out, regular);
}

standard_descriptor look_up_standard(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return {};
  return {true, regular_file_identity(fd)};
}

key_situation look_up_situation(const destination& dest) {
  key_situation s;
  s.name_built = static_cast<bool>(dest.name);
  s.descriptor = dest.descriptor;
  s.unfinished = dest.unfinished;
  s.folder_open = dest.folder.get() >= 0;
  s.name_status = dest.name_status;
  s.path_status = dest.path_status;
  for (int fd = 0; fd <= 2; ++fd) s.standard[fd] = look_up_standard(fd);
  if (s.name_built && s.folder_open &&
      faccessat(dest.folder.get(), dest.name.get(), W_OK, AT_EACCESS) != 0)
    s.write_error = errno;
  return s;
}

// Makes the rename itself survive a crash; the new key file is in place
// already, so a failure here changes nothing for the user. The folder is
// held for its names only; "." opened from it is the same folder, read.
void sync_folder(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Creates a new file in folder, named by template with its last six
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

// A rename refused because of what the key file's name is, not because of
// what went wrong: the name is a mount point (a key file bind-mounted into
// a container), another file system's, or in use; the folder refuses (a
// sticky folder does that for another user's file). The name can still be
// written, in place.
bool rename_refused_for_the_name(int error) {
  return error == EACCES || error == EPERM || error == EBUSY ||
         error == EXDEV || error == ETXTBSY;
}

// What happened to the temporary file, and whether the old key file must
// be rewritten in place instead: the folder refused to take a new file or
// to let it take the key file's name, or the new file could not have the
// old one's owner and group.
struct replace_result {
  save_result result;
  bool in_place = false;
};

replace_result replace(int folder, const char* name, const struct stat* old,
                       const section_store& sections) {
  const owned_text temp = concat(
      {".", std::string_view(name).substr(0, max_temp_name_part), ".XXXXXX"});
  if (!temp) return {failure(ENOMEM)};
  signal_hold hold;
  int fd = create_temporary(folder, temp.get());
  if (fd < 0) {
    int error = errno;
    bool closed = error == EACCES || error == EPERM || error == EROFS;
    return {failure(error), closed};
  }
  auto discard = [&](save_result r, bool in_place = false) {
    unlinkat(folder, temp.get(), 0);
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
  char buffer[BUFSIZ];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);
  write_key_file(out, sections);
  save_result written = finish(out, true);
  if (!written.saved) return discard(written);
  if (renameat(folder, temp.get(), folder, name) != 0) {
    int error = errno;
    return discard(failure(error), rename_refused_for_the_name(error));
  }
  sync_folder(folder);
  return {};
}

// The largest key file: magic, three full sections with their identifiers
// and lengths, the end marker.
constexpr std::size_t max_key_file_size = 4 + 3 * (3 + section_capacity) + 4;

// The key file's bytes, in buf; the count, or 0 with errno set.
std::size_t render(const section_store& sections, unsigned char* buf,
                   std::size_t size) {
  std::FILE* out = fmemopen(buf, size, "wb");
  if (out == nullptr) return 0;
  write_key_file(out, sections);
  const bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
  const long n = std::ftell(out);
  std::fclose(out);
  if (failed || n <= 0 || static_cast<std::size_t>(n) >= size) {
    errno = EIO;
    return 0;
  }
  return static_cast<std::size_t>(n);
}

// Writes bytes over fd from its start; 0, or the errno of the write that
// failed.
int put(int fd, const unsigned char* bytes, std::size_t count) {
  if (lseek(fd, 0, SEEK_SET) != 0) return errno;
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0) return errno;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Whether a file of size bytes stays within the file-size limit.
bool within_size_limit(std::size_t size) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return true;
  return limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur;
}

// Rewrites the key file over its own bytes, where it cannot be replaced.
// No byte changes until the new file is known to fit: the file-size limit
// is checked and the space reserved first. The new bytes then go over the
// old ones, the file is cut to its new length last and synced; if anything
// fails on the way, the old bytes, held in memory, are written back.
save_result rewrite_in_place(int folder, const char* name,
                             const section_store& sections) {
  unsigned char fresh[max_key_file_size + 1];
  const std::size_t fresh_size = render(sections, fresh, sizeof fresh);
  if (fresh_size == 0) return failure(errno);
  // Opened to be read and written, never emptied on the way.
  const owned_fd fd(openat(folder, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return failure(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return failure(errno);
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_kept_size)
    return {false, EFBIG, true};
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  const owned_text old(static_cast<char*>(std::malloc(size + 1)));
  if (!old) return failure(ENOMEM);
  auto* const kept = reinterpret_cast<unsigned char*>(old.get());
  std::size_t old_size = 0;
  while (old_size < size) {
    const ssize_t n = pread(fd.get(), kept + old_size, size - old_size,
                            static_cast<off_t>(old_size));
    if (n < 0) return failure(errno);
    if (n == 0) break;
    old_size += static_cast<std::size_t>(n);
  }
  // The old bytes must fit too, should they have to be written back.
  if (!within_size_limit(std::max(old_size, fresh_size))) return failure(EFBIG);

  signal_hold hold;
#ifdef FALLOC_FL_KEEP_SIZE
  // Blocks for the new bytes, the file's length left as it is: a full disk
  // shows here, before any byte has changed. A file system that cannot
  // reserve space shows it at the write, and the old bytes go back.
  if (fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0,
                static_cast<off_t>(fresh_size)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return failure(errno);
#endif
  int error = put(fd.get(), fresh, fresh_size);
  if (error == 0 && fresh_size < old_size &&
      ftruncate(fd.get(), static_cast<off_t>(fresh_size)) != 0)
    error = errno;
  if (error == 0 && fsync(fd.get()) != 0) error = errno;
  if (error != 0) {
    // Writing back reuses the blocks the old bytes had; the error to
    // report is the first one, whatever happens now.
    if (put(fd.get(), kept, old_size) == 0 &&
        ftruncate(fd.get(), static_cast<off_t>(old_size)) == 0)
      fsync(fd.get());
    return failure(error);
  }
  // Synced: a failing close cannot take the new bytes back.
  return {};
}

}  // namespace

save_choice choose_road(const key_situation& s) {
  const auto refuse = [](int error) {
    return save_choice{save_road::refuse, -1, error};
  };
  const auto through = [](int fd) {
    return save_choice{save_road::through_descriptor, fd};
  };
  const save_choice plain_open{save_road::plain_open};
  if (!s.name_built) return refuse(ENOMEM);
  if (s.descriptor >= 0) return through(s.descriptor);
  if (s.unfinished) return plain_open;
  // A folder that cannot be opened holds no file to keep, and takes none.
  if (!s.folder_open) return refuse(s.name_status.error);
  // An identity that cannot be read stops the run: without it the old
  // file could be neither told apart nor kept.
  const stat_result& old = s.name_status;
  const stat_result& path = s.path_status;
  if (!old.exists() && old.error != ENOENT) return refuse(old.error);
  if (!path.exists() && path.error != ENOENT) return refuse(path.error);
  if (!old.exists())
    return path.exists() ? plain_open : save_choice{save_road::create};
  // Replace only what the path itself names: a link under another
  // process's /proc/PID/fd leads elsewhere than its text.
  if (!S_ISREG(old.status.st_mode) || !path.exists() ||
      path.status.st_dev != old.status.st_dev ||
      path.status.st_ino != old.status.st_ino)
    return plain_open;
  // A standard descriptor open for writing on the old file is a name for
  // the file the caller writes to there, such as build.log in a run with
  // >> build.log: the key file goes there, at its offset. One whose
  // identity cannot be read could be that one.
  const file_identity id{old.status.st_dev, old.status.st_ino};
  for (int fd = 0; fd <= 2; ++fd) {
    const standard_descriptor& out = s.standard[fd];
    if (!out.writable) continue;
    if (out.file.error != 0) return refuse(out.file.error);
    if (out.file.regular == id) return through(fd);
  }
  // A key file the user may not write stays as protected as it was.
  if (s.write_error != 0) return refuse(s.write_error);
  return {save_road::replace};
}

save_result save_key_file(const char* path, const destination& dest,
                          const section_store& sections) {
  const size_limit_as_error limit;
  const save_choice choice = choose_road(look_up_situation(dest));
  const int folder = dest.folder.get();
  const char* const name = dest.name.get();
  switch (choice.road) {
    case save_road::refuse:
      return failure(choice.error);
    case save_road::through_descriptor:
      return write_through(choice.descriptor, sections);
    case save_road::plain_open:
      return write_by_plain_open(path, sections);
    case save_road::create:
      return replace(folder, name, nullptr, sections).result;
    case save_road::replace:
      break;
  }
  // Only the attempt shows that the old file must be rewritten in place:
  // the folder refuses the new file or its rename, or the new file cannot
  // keep the old one's owner and group.
  const replace_result r =
      replace(folder, name, &dest.name_status.status, sections);
  return r.in_place ? rewrite_in_place(folder, name, sections) : r.result;
}

}  // namespace vellbind
