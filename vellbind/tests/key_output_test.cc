// SPDX-License-Identifier: BSD-2-Clause
// How the key file reaches the disk, run as a user would run it: a failed
// write, sync or rename leaves the old key file byte for byte and no
// temporary file; mode and links of a replaced key file are kept; the
// source is never overwritten, whether named as the key file or opened on
// a closed standard descriptor; devices and pipes are written directly.
// Failures of system calls are injected with strace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "blackbox.hpp"
#include "expand.hpp"
#include "key_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using blackbox::bytes;
using vellbind_test::key_file;

const std::string quit_source = "x quit\n";
const std::string quit_key = key_file(bytes({0x78, 0x00, 0x18}));
const std::string stale = "stale key file\n";
const std::string usage = "usage: vellbind [-o output] [input]\n";
using blackbox::strace_path;

// Every name in the folder and below it, with a file's bytes or a link's
// target, so that any left-over or changed file shows.
std::vector<std::string> snapshot(const fs::path& dir) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(e.path(), dir).string();
    if (e.is_symlink())
      entries.push_back(name + " -> " + fs::read_symlink(e.path()).string());
    else if (e.is_regular_file())
      entries.push_back(name + " = " + blackbox::hex(blackbox::read_file(e)));
    else
      entries.push_back(name + "/");
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A folder with a source, a key file with the mode 0640, and a link to it.
struct key_folder {
  blackbox::scratch_dir dir;
  std::string root = dir.path().string();

  key_folder() {
    blackbox::write_file(dir / "src", quit_source);
    blackbox::write_file(dir / "k", stale);
    fs::permissions(dir / "k", fs::perms(0640));
    fs::create_symlink("k", dir / "link");
  }
};

// vellbind under strace, with the options given (a failure to inject, or
// a trace to write).
blackbox::result run_traced(std::vector<std::string> trace,
                            const std::vector<std::string>& args) {
  return blackbox::run_traced(std::move(trace),
                              {.program = "vellbind", .args = args});
}

// Which call to syscall, counting from 1, is the first one made from the
// first line of a trace on that holds one of `from` (that line included), found
// from a trace of a run like the one to come. Calls made before it, by the
// loader, the emulator or the program, are not the ones the test is about.
int call_number(const std::string& syscall,
                const std::vector<std::string>& from,
                const blackbox::invocation& how, const char* what) {
  blackbox::scratch_dir logs;
  const fs::path log = logs / "trace";
  blackbox::run_traced({"-o", log.string(), "-e", "trace=openat," + syscall},
                       how);
  const std::string text = blackbox::read_file(log);
  int count = 0;
  bool found = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    std::size_t name = line.find_first_not_of("0123456789 ");
    if (name == std::string::npos) continue;
    bool is_call = line.compare(name, syscall.size() + 1, syscall + "(") == 0;
    count += is_call;
    for (const auto& f : from) found |= line.find(f) != std::string::npos;
    if (found && is_call) return count;
  }
  ADD_FAILURE() << "no " << syscall << " at " << what << " in:\n" << text;
  return 0;
}

// The first call to syscall once the temporary file is being created,
// relative to the folder (the name alone, quoted) or by its path.
int first_call_at_temporary(const std::string& syscall,
                            const blackbox::invocation& how) {
  return call_number(syscall, {"\".k.", "/.k."}, how, "the temporary file");
}

int first_call_at_temporary(const std::string& syscall,
                            const std::vector<std::string>& args) {
  return first_call_at_temporary(syscall,
                                 {.program = "vellbind", .args = args});
}

// The roads a key file takes to the disk. It is replaced by a new file
// where it can be; where it cannot, it is rewritten in place. Two ways
// there that every user meets: a folder that takes no new file, with a key
// file the user owns in it (root runs the program as another user for
// that, through setpriv), and a key file that is a bind mount, as
// containers have them (root mounts it, where mounting is permitted).
enum class road { replace, in_place_folder, in_place_bind_mount };

std::string road_name(road r) {
  switch (r) {
    case road::replace:
      return "replaced";
    case road::in_place_folder:
      return "in_place_in_a_folder_that_takes_no_new_file";
    case road::in_place_bind_mount:
      return "in_place_as_a_bind_mount";
  }
  return "";
}

const std::vector<road> roads = {road::replace, road::in_place_folder,
                                 road::in_place_bind_mount};

constexpr char setpriv_path[] = "/usr/bin/setpriv";
const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

// Mounts made by a test, undone when it ends, whatever happened. Each
// call returns why it could not mount, or "" when it did.
class mounts {
 public:
  mounts() = default;
  mounts(const mounts&) = delete;
  mounts& operator=(const mounts&) = delete;
  ~mounts() {
    for (auto p = points_.rbegin(); p != points_.rend(); ++p)
      if (umount2(p->c_str(), 0) != 0) umount2(p->c_str(), MNT_DETACH);
  }

  std::string bind(const fs::path& from, const fs::path& to,
                   bool read_only = false) {
    if (geteuid() != 0) return "mounting needs root";
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "mounting is not permitted here: " + blackbox::error_text(errno);
    points_.push_back(to);
    if (read_only && mount(nullptr, to.c_str(), nullptr,
                           MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      return "a read-only bind mount is not permitted here: " +
             blackbox::error_text(errno);
    return "";
  }

  // A file system of 1 MiB in blocks of 1 KiB at `at`, made in image: a
  // key file of one block that grows to two finds the disk full once
  // fill() has taken the rest.
  std::string small_disk(const fs::path& image, const fs::path& at) {
    if (geteuid() != 0) return "mounting a small file system needs root";
    const char* mkfs = "/usr/sbin/mkfs.ext4";
    if (access(mkfs, X_OK) != 0) mkfs = "/sbin/mkfs.ext4";
    if (access(mkfs, X_OK) != 0) return "no mkfs.ext4 to make a small disk";
    blackbox::write_file(image, "");
    fs::resize_file(image, 1024 * 1024);
    auto r =
        blackbox::run({.program = mkfs,
                       .args = {"-q", "-F", "-b", "1024", "-m", "0", "-N", "64",
                                "-O", "^has_journal", image.string()}});
    if (r.status != 0) return "mkfs.ext4 failed: " + r.err;
    r = blackbox::run({.program = "/usr/bin/mount",
                       .args = {"-o", "loop", image.string(), at.string()}});
    if (r.status != 0) return "no loop mount here: " + r.err;
    points_.push_back(at);
    return "";
  }

 private:
  std::vector<fs::path> points_;
};

// Takes every free block of the file system that holds folder: files of
// whole blocks, each synced, until a new one gets none.
void fill(const fs::path& folder) {
  static const char block[1024] = {};
  for (int n = 0;; ++n) {
    const fs::path p = folder / ("fill" + std::to_string(n));
    const int fd =
        open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t blocks = 0;
    while (write(fd, block, sizeof block) == sizeof block) ++blocks;
    fsync(fd);
    close(fd);
    if (blocks == 0) return;
  }
}

// A folder d holding the key file k with its old bytes, taken down one
// road, and the source src beside d; on a small full disk if asked.
class road_fixture {
 public:
  road_fixture(road r, const std::string& source, const std::string& old,
               bool full_disk = false)
      : road_(r) {
    if (r == road::in_place_folder) {
      if (geteuid() != 0) {
        skip_ = "only root can run the program as another user";
        return;
      }
      if (!blackbox::have_tool(setpriv_path)) {
        skip_ = "no setpriv";
        return;
      }
    }
    fs::permissions(dir_.path(), fs::perms(0755));
    blackbox::write_file(dir_ / "src", source);
    fs::permissions(dir_ / "src", fs::perms(0644));
    fs::create_directories(dir_ / "d");
    fs::path stored = key();
    if (r == road::in_place_bind_mount) {
      fs::create_directories(dir_ / "disk");
      stored = dir_ / "disk/k";
    }
    if (full_disk) {
      skip_ = mounts_.small_disk(dir_ / "image", stored.parent_path());
      if (!skip_.empty()) return;
    }
    blackbox::write_file(stored, old);
    fs::permissions(stored, fs::perms(0644));
    if (r == road::in_place_folder) {
      // The folder is root's, so that the user can make no file in it.
      fs::permissions(dir_ / "d", fs::perms(0755));
      EXPECT_EQ(chown(key().c_str(), 65534, 65534), 0);
    }
    if (r == road::in_place_bind_mount) {
      blackbox::write_file(key(), "");
      skip_ = mounts_.bind(stored, key());
      if (!skip_.empty()) return;
    }
    if (full_disk) fill(stored.parent_path());
  }

  // Mounts the key file's folder read-only; why it could not be, or "".
  std::string read_only_folder() {
    return mounts_.bind(folder(), folder(), true);
  }

  // Why the road cannot be taken here; empty when it can.
  const std::string& skip() const { return skip_; }
  fs::path key() const { return dir_ / "d/k"; }
  fs::path folder() const { return dir_ / "d"; }

  // vellbind -o key src as the road's user, after the wrapper's words
  // (such as prlimit and its options), if any.
  blackbox::invocation how(std::vector<std::string> wrapper = {}) const {
    std::vector<std::string> words = std::move(wrapper);
    if (road_ == road::in_place_folder) {
      words.push_back(setpriv_path);
      words.insert(words.end(), as_nobody.begin(), as_nobody.end());
    }
    blackbox::invocation how{.program = "vellbind"};
    if (!words.empty()) {
      how.program = words.front();
      how.args.assign(words.begin() + 1, words.end());
      for (const auto& w : blackbox::program_command("vellbind"))
        how.args.push_back(w);
    }
    how.args.insert(how.args.end(),
                    {"-o", key().string(), (dir_ / "src").string()});
    return how;
  }

  // strace's options that make syscall take action (error=EIO,
  // signal=SIGINT) where the new bytes go: the first such call on the
  // temporary file, or in place on the key file; for openat, the opening
  // of that file for the new bytes. The call is counted in a trace of a
  // run like the one to come, whose key file is put back afterwards; in
  // place, calls on the key file are told by its path (-P).
  std::vector<std::string> inject_at_new_bytes(const std::string& syscall,
                                               const std::string& action) {
    std::string inject = "inject=" + syscall + ":" + action + ":when=";
    if (road_ != road::replace && syscall != "openat")
      return {"-P", key().string(), "-e", inject + "1"};
    const std::string old = blackbox::read_file(key());
    // The key file opened to be written, by its name in the folder or
    // by its path, as the system allows.
    const int n =
        road_ == road::replace
            ? first_call_at_temporary(syscall, how())
            : call_number(syscall, {"\"k\", O_RDWR", "/k\", O_WRONLY"}, how(),
                          "the key file's opening");
    blackbox::write_file(key(), old);
    if (road_ == road::replace) fs::permissions(key(), fs::perms(0644));
    return {"-e", inject + std::to_string(n)};
  }

  // The names in the key file's folder: a temporary file left shows.
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ino_t inode() const {
    struct stat st {};
    EXPECT_EQ(stat(key().c_str(), &st), 0);
    return st.st_ino;
  }

 private:
  road road_;
  std::string skip_;
  blackbox::scratch_dir dir_;
  mounts mounts_;  // after dir_: unmounted before the folder is removed
};

// A key file over 1 KiB, which grows a key file of one 1 KiB block to two.
std::string long_text(char c) { return std::string(120, c); }
const std::string big_source = [] {
  std::string s;
  for (int i = 0; i < 4; ++i) s += "a quit " + long_text('q') + "\n";
  s += "#line-edit\n";
  for (int i = 0; i < 4; ++i) s += "b home " + long_text('h') + "\n";
  s += "#env\n";
  for (int i = 0; i < 4; ++i)
    s += "V" + std::to_string(i) + "=" + long_text('v') + "\n";
  return s;
}();
const std::string big_key = [] {
  std::string c, e, v;
  for (int i = 0; i < 4; ++i) {
    c += "a" + bytes({0x00, 0x98}) + long_text('q') + bytes({0x00});
    e += "b" + bytes({0x00, 0x89}) + long_text('h') + bytes({0x00});
    v += "V" + std::to_string(i) + bytes({0x00, 0x81}) + long_text('v') +
         bytes({0x00});
  }
  return key_file(c, e, v);
}();

struct injected_case {
  const char* purpose;
  std::string syscall;  // the call that fails, or several
  std::string error;
  bool counted;     // only the first call from the temporary file on fails
  std::string key;  // the -o value, in the folder
  std::string err;
};

void PrintTo(const injected_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_injected_failure : public testing::TestWithParam<injected_case> {
};

TEST_P(vellbind_injected_failure, leaves_the_old_key_file_and_no_temporary) {
  const injected_case& c = GetParam();
  if (!blackbox::have_tool(strace_path)) GTEST_SKIP() << "no strace";
  key_folder f;
  const std::vector<std::string> args = {"-o", (f.dir / c.key).string(),
                                         (f.dir / "src").string()};
  std::string inject = "inject=" + c.syscall + ":error=" + c.error;
  if (c.counted) {
    inject +=
        ":when=" + std::to_string(first_call_at_temporary(c.syscall, args));
    blackbox::write_file(f.dir / "k", stale);  // the trace run replaced it
    fs::permissions(f.dir / "k", fs::perms(0640));
  }
  const auto before = snapshot(f.dir.path());
  auto r = run_traced({"-o", "/dev/null", "-e", inject}, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, blackbox::expand(c.err, f.root));
  EXPECT_EQ(snapshot(f.dir.path()), before);
  EXPECT_EQ(mode_of(f.dir / "k"), 0640u);
}

const std::vector<injected_case> injected_cases = {
    {"a temporary file that cannot be created", "openat", "ENOSPC", true, "k",
     "@/k: " + blackbox::error_text(ENOSPC) + "\n"},
    {"a mode that cannot be set", "fchmod", "EIO", false, "k",
     "@/k: " + blackbox::error_text(EIO) + "\n"},
    {"a write that finds the disk full", "write", "ENOSPC", true, "k",
     "@/k: " + blackbox::error_text(ENOSPC) + "\n"},
    {"a write over the file size limit", "write", "EFBIG", true, "k",
     "@/k: " + blackbox::error_text(EFBIG) + "\n"},
    {"a failed fsync", "fsync", "EIO", false, "k",
     "@/k: " + blackbox::error_text(EIO) + "\n"},
    {"a failed close", "close", "EIO", true, "k",
     "@/k: " + blackbox::error_text(EIO) + "\n"},
    {"a rename that finds no room for the new name",
     "rename,renameat,renameat2", "ENOSPC", false, "k",
     "@/k: " + blackbox::error_text(ENOSPC) + "\n"},
    {"a failed write through a link is reported with the link's name", "write",
     "ENOSPC", true, "link", "@/link: " + blackbox::error_text(ENOSPC) + "\n"},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_injected_failure,
                         testing::ValuesIn(injected_cases),
                         blackbox::name_from_purpose);

TEST(vellbind_key_output, a_replaced_key_file_keeps_its_mode_and_links) {
  key_folder f;
  fs::permissions(f.dir / "k", fs::perms(0604));
  for (const char* key : {"k", "link"}) {
    blackbox::write_file(f.dir / "k", stale);
    auto r = blackbox::run(
        {.program = "vellbind",
         .args = {"-o", (f.dir / key).string(), (f.dir / "src").string()}});
    EXPECT_EQ(r.status, 0) << key << ": " << r.err;
    EXPECT_EQ(blackbox::hex(blackbox::read_file(f.dir / "k")),
              blackbox::hex(quit_key))
        << key;
    EXPECT_EQ(mode_of(f.dir / "k"), 0604u) << key;
    EXPECT_TRUE(fs::is_symlink(f.dir / "link")) << key;
    EXPECT_EQ(fs::read_symlink(f.dir / "link"), "k") << key;
  }
}

TEST(vellbind_key_output, a_new_key_file_gets_0666_less_the_umask) {
  key_folder f;
  mode_t old = umask(027);  // the child inherits it
  auto r = blackbox::run(
      {.program = "vellbind",
       .args = {"-o", (f.dir / "new").string(), (f.dir / "src").string()}});
  umask(old);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of(f.dir / "new"), 0640u);
}

TEST(vellbind_key_output, a_dangling_link_gets_its_file_and_stays) {
  key_folder f;
  fs::create_directories(f.dir / "sub");
  fs::create_symlink("sub/absent", f.dir / "dangling");
  auto r = blackbox::run({.program = "vellbind",
                          .args = {"-o", (f.dir / "dangling").string(),
                                   (f.dir / "src").string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(f.dir / "dangling"));
  EXPECT_EQ(blackbox::hex(blackbox::read_file(f.dir / "sub/absent")),
            blackbox::hex(quit_key));
}

TEST(vellbind_key_output, a_fifo_is_written_directly) {
  key_folder f;
  const fs::path fifo = f.dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading first, so that the program's open does not wait.
  int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  auto r =
      blackbox::run({.program = "vellbind",
                     .args = {"-o", fifo.string(), (f.dir / "src").string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  ASSERT_GT(n, 0);
  EXPECT_EQ(blackbox::hex(std::string(buf, static_cast<std::size_t>(n))),
            blackbox::hex(quit_key));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Cases about who may write what. Root may write anything, so as root
// the program runs as the user nobody, on files that root owns unless the
// case gives the key file to that user.
struct permission_case {
  const char* purpose;
  unsigned folder_mode;
  unsigned key_mode;
  int status;
  std::string err;
  bool in_place;           // the key file is rewritten, keeping its inode
  bool users_own = false;  // the key file is the user's
};

void PrintTo(const permission_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_permissions : public testing::TestWithParam<permission_case> {};

TEST_P(vellbind_permissions, decide_between_replacing_and_rewriting) {
  const permission_case& c = GetParam();
  const bool as_root = geteuid() == 0;
  if (as_root && access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "no setpriv to run as another user";
  key_folder f;
  const fs::path key = f.dir / "d/k";
  fs::create_directories(f.dir / "d");
  blackbox::write_file(key, stale);
  fs::permissions(key, fs::perms(c.key_mode));
  if (as_root && c.users_own) {
    ASSERT_EQ(chown(key.c_str(), 65534, 65534), 0);
  }
  fs::permissions(f.dir / "d", fs::perms(c.folder_mode));
  fs::permissions(f.dir.path(), fs::perms(0755));
  fs::permissions(f.dir / "src", fs::perms(0644));
  struct stat before {};
  ASSERT_EQ(stat(key.c_str(), &before), 0);

  blackbox::invocation how{.program = "vellbind"};
  if (as_root) {
    how.program = "/usr/bin/setpriv";
    how.args = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const auto& w : blackbox::program_command("vellbind"))
      how.args.push_back(w);
  }
  how.args.insert(how.args.end(),
                  {"-o", key.string(), (f.dir / "src").string()});
  auto r = blackbox::run(how);
  struct stat after {};
  ASSERT_EQ(stat(key.c_str(), &after), 0);
  fs::permissions(f.dir / "d", fs::perms(0755));

  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, blackbox::expand(c.err, f.root));
  EXPECT_EQ(blackbox::hex(blackbox::read_file(key)),
            blackbox::hex(c.status == 0 ? quit_key : stale));
  EXPECT_EQ(after.st_mode & 07777, c.key_mode);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(f.dir / "d"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"k"});
  // Only another user's file shows whether it was rewritten in place.
  if (as_root && c.in_place) {
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

const std::vector<permission_case> permission_cases = {
    {"a folder that takes no new file: the key file is rewritten in place",
     0555, 0666, 0, "", true},
    {"a sticky folder and another user's key file: rewritten in place", 01777,
     0666, 0, "", true},
    {"a read-only key file in an open folder is not replaced", 0777, 0444, 1,
     "@/d/k: " + blackbox::error_text(EACCES) + "\n", false},
    {"the user's own key file, read-only, in an open folder is not replaced",
     0777, 0444, 1, "@/d/k: " + blackbox::error_text(EACCES) + "\n", false,
     true},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_permissions,
                         testing::ValuesIn(permission_cases),
                         blackbox::name_from_purpose);

// Runs that must change nothing at all in the folder.
struct untouched_case {
  const char* purpose;
  std::vector<std::string> args;
  std::string input;      // standard input, unless from_file is set
  std::string from_file;  // file in the folder given as standard input
  std::string err;
};

void PrintTo(const untouched_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_untouched : public testing::TestWithParam<untouched_case> {};

TEST_P(vellbind_untouched, leaves_the_folder_as_it_was) {
  const untouched_case& c = GetParam();
  key_folder f;
  fs::create_symlink("src", f.dir / "src-link");
  fs::create_hard_link(f.dir / "src", f.dir / "src-hard");
  fs::create_directories(f.dir / "folder");
  blackbox::write_file(f.dir / "bad", "x\ny nosuch\n");
  const auto before = snapshot(f.dir.path());
  blackbox::invocation how{.program = "vellbind", .input = c.input};
  for (const auto& a : c.args) how.args.push_back(blackbox::expand(a, f.root));
  if (!c.from_file.empty()) how.stdin_path = (f.dir / c.from_file).string();
  auto r = blackbox::run(how);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, blackbox::expand(c.err, f.root));
  EXPECT_EQ(snapshot(f.dir.path()), before);
}

const std::vector<untouched_case> untouched_cases = {
    {"the source named as the key file",
     {"-o", "@/src", "@/src"},
     "",
     "",
     "output @/src is the same file as input @/src; no output produced\n"},
    {"the source reached through a link as the key file",
     {"-o", "@/src-link", "@/src"},
     "",
     "",
     "output @/src-link is the same file as input @/src; no output "
     "produced\n"},
    {"the source's other hard link as the key file",
     {"-o", "@/src-hard", "@/src"},
     "",
     "",
     "output @/src-hard is the same file as input @/src; no output "
     "produced\n"},
    {"standard input redirected from the key file",
     {"-o", "@/src", "-"},
     "",
     "src",
     "output @/src is the same file as input -; no output produced\n"},
    {"errors in the source",
     {"-o", "@/k", "@/bad"},
     "",
     "",
     "line 1: missing action\nline 2: unknown action\n"
     "2 errors; no output produced\n"},
    {"a source that is a folder",
     {"-o", "@/k", "@/folder"},
     "",
     "",
     "@/folder: " + blackbox::error_text(EISDIR) + "\n"},
    {"a source that cannot be opened",
     {"-o", "@/k", "@/absent"},
     "",
     "",
     "@/absent: " + blackbox::error_text(ENOENT) + "\n" + usage},
    {"a key file in a folder that does not exist",
     {"-o", "@/absent/k", "@/src"},
     "",
     "",
     "@/absent/k: " + blackbox::error_text(ENOENT) + "\n"},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_untouched,
                         testing::ValuesIn(untouched_cases),
                         blackbox::name_from_purpose);

// The shell closes the descriptor and starts vellbind in its place.
blackbox::result run_with_closed(const char* redirect,
                                 std::vector<std::string> args) {
  std::vector<std::string> all = {
      "-c", std::string("exec \"$0\" \"$@\" ") + redirect};
  for (const auto& w : blackbox::program_command("vellbind")) all.push_back(w);
  all.insert(all.end(), args.begin(), args.end());
  return blackbox::run({.program = "/bin/sh", .args = all});
}

TEST(vellbind_closed_descriptors, a_key_file_on_closed_output_fails) {
  key_folder f;
  const auto before = snapshot(f.dir.path());
  // Were the source opened on descriptor 1, the key file would land on it.
  auto r =
      run_with_closed(">&-", {"-o", "/dev/stdout", (f.dir / "src").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "/dev/stdout: " + blackbox::error_text(EBADF) + "\n");
  EXPECT_EQ(snapshot(f.dir.path()), before);
}

TEST(vellbind_closed_descriptors, a_closed_input_is_not_a_source) {
  key_folder f;
  const auto before = snapshot(f.dir.path());
  auto r = run_with_closed("<&-", {"-o", (f.dir / "k").string(), "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "-: " + blackbox::error_text(EBADF) + "\n");
  r = run_with_closed("<&-", {"-o", (f.dir / "k").string(), "/dev/stdin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "/dev/stdin: " + blackbox::error_text(EBADF) + "\n" + usage);
  EXPECT_EQ(snapshot(f.dir.path()), before);
}

TEST(vellbind_closed_descriptors,
     closed_output_still_lets_a_key_file_be_written) {
  key_folder f;
  auto r = run_with_closed(
      ">&-", {"-o", (f.dir / "k").string(), (f.dir / "src").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(blackbox::hex(blackbox::read_file(f.dir / "k")),
            blackbox::hex(quit_key));
  EXPECT_EQ(blackbox::read_file(f.dir / "src"), quit_source);
}

// Running out of memory while building a path is reported like any other
// failure, and leaves the old key file as it was. The allocator keeps no
// reserve (a tunable) and the data segment is capped (prlimit) at the
// lowest size, in 16 KiB steps, at which a run with short paths succeeds:
// so a path of 128 KiB, which takes memory of its own, is what runs out.
constexpr char prlimit_path[] = "/usr/bin/prlimit";
constexpr std::size_t arg_text_limit =
    131071;  // one argument, terminator aside

blackbox::result run_capped(long data_bytes, const std::string& home,
                            const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--data=" + std::to_string(data_bytes),
                                  blackbox::program_path("vellbind")};
  all.insert(all.end(), args.begin(), args.end());
  return blackbox::run(
      {.program = prlimit_path,
       .args = all,
       .env = {{"HOME", home}, {"GLIBC_TUNABLES", "glibc.malloc.top_pad=0"}}});
}

struct memory_case {
  const char* purpose;
  bool long_home;    // else HOME is the folder
  bool long_output;  // -o names a 128 KiB path; else -o k
  bool operand;      // the source is given; else .vellbind in HOME
  std::string err;   // "" for the long -o path's own report
};

void PrintTo(const memory_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_memory : public testing::TestWithParam<memory_case> {};

TEST_P(vellbind_memory, running_out_is_reported_and_changes_nothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator asks the system for memory "
                  "in its own way";
#endif
  if (!blackbox::have_tool(prlimit_path)) GTEST_SKIP() << "no prlimit";
  if (blackbox::emulated())
    GTEST_SKIP() << "the data limit would fall on the emulator, which needs "
                    "far more memory than the program";
  const memory_case& c = GetParam();
  key_folder f;
  blackbox::write_file(f.dir / ".vellbind", quit_source);
  const std::string src = (f.dir / "src").string();
  const std::string key = (f.dir / "k").string();

  long limit = 64 * 1024;
  for (; limit <= 8 * 1024 * 1024; limit += 16 * 1024) {
    if (run_capped(limit, f.root, {"-o", key, src}).status == 0) break;
  }
  ASSERT_LE(limit, 8 * 1024 * 1024) << "no limit lets vellbind run";
  blackbox::write_file(f.dir / "k", stale);
  const auto before = snapshot(f.dir.path());

  std::string home = f.root;
  if (c.long_home) home.resize(arg_text_limit - 12, 'h');
  std::string output = key;
  if (c.long_output) {
    output = f.root + "/";
    while (output.size() < arg_text_limit) output += "d/";
    output.resize(arg_text_limit - 1);
    output += "k";
  }
  std::vector<std::string> args;
  if (!c.long_home || c.long_output) args = {"-o", output};
  if (c.operand) args.push_back(src);

  auto r = run_capped(limit, home, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err.empty()
                       ? output + ": " + blackbox::error_text(ENOMEM) + "\n"
                       : c.err);
  EXPECT_EQ(snapshot(f.dir.path()), before);
}

const memory_case memory_cases[] = {
    {"the source path in HOME", true, false, false,
     "vellbind: " + blackbox::error_text(ENOMEM) + "\n"},
    {"the key path in HOME", true, false, true,
     "vellbind: " + blackbox::error_text(ENOMEM) + "\n"},
    {"the key path given, while links are followed", false, true, true, ""},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_memory,
                         testing::ValuesIn(memory_cases),
                         blackbox::name_from_purpose);

// A key path that leads to one of the caller's open descriptors is written
// through it, as in
//   { vellbind -o /dev/stdout keys.src; echo done; } >> build.log
// The log keeps what it held, then the key file, then what came after.
struct descriptor_case {
  const char* purpose;
  std::string key;  // the -o value; "@" is the folder
  int fd;           // the descriptor the caller appends the log on
};

void PrintTo(const descriptor_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_descriptor_path
    : public testing::TestWithParam<descriptor_case> {};

// The caller's shell: sh -c script key source log command...
blackbox::result run_appending(const std::string& script,
                               const std::string& key, const fs::path& src,
                               const fs::path& log) {
  std::vector<std::string> args = {"-c", script,       "sh",
                                   key,  src.string(), log.string()};
  for (const auto& w : blackbox::program_command("vellbind")) args.push_back(w);
  return blackbox::run({.program = "/bin/sh", .args = args});
}

TEST_P(vellbind_descriptor_path, keeps_the_callers_output_in_order) {
  const descriptor_case& c = GetParam();
  key_folder f;
  blackbox::write_file(f.dir / "log", "before\n");
  fs::create_symlink("log", f.dir / "log-link");
  const std::string fd = std::to_string(c.fd);
  auto r = run_appending(
      "k=$1 s=$2 l=$3; shift 3; { \"$@\" -o \"$k\" \"$s\"; "
      "r=$?; echo done >&" +
          fd + "; exit $r; } " + fd + ">> \"$l\"",
      blackbox::expand(c.key, f.root), f.dir / "src", f.dir / "log");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(blackbox::hex(blackbox::read_file(f.dir / "log")),
            blackbox::hex("before\n" + quit_key + "done\n"));
  EXPECT_TRUE(fs::is_symlink(f.dir / "log-link"));
  EXPECT_EQ(blackbox::read_file(f.dir / "k"), stale);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(f.dir.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"k", "link", "log", "log-link", "src"}));
}

const std::vector<descriptor_case> descriptor_cases = {
    {"/dev/stdout", "/dev/stdout", 1},
    {"/dev/fd/1", "/dev/fd/1", 1},
    {"/proc/self/fd/1", "/proc/self/fd/1", 1},
    {"/dev/stderr", "/dev/stderr", 2},
    {"a descriptor other than the standard ones", "/dev/fd/3", 3},
    {"the log by its own name, open on standard output", "@/log", 1},
    {"a link to the log open on standard output", "@/log-link", 1},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_descriptor_path,
                         testing::ValuesIn(descriptor_cases),
                         blackbox::name_from_purpose);

TEST(vellbind_descriptor_path_extra, a_descriptor_open_for_reading_only_fails) {
  key_folder f;
  blackbox::write_file(f.dir / "log", "before\n");
  const auto before = snapshot(f.dir.path());
  // Opened anew by its name, the file would be emptied and written.
  auto r =
      blackbox::run({.program = "vellbind",
                     .args = {"-o", "/dev/stdin", (f.dir / "src").string()},
                     .stdin_path = (f.dir / "log").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "/dev/stdin: " + blackbox::error_text(EBADF) + "\n");
  EXPECT_EQ(snapshot(f.dir.path()), before);
}

// Under a file-size limit a write fails with EFBIG instead of ending the
// process: the usual report, the old file kept and no temporary file left.
TEST(vellbind_key_output, a_file_size_limit_is_a_write_error) {
  if (!blackbox::have_tool(prlimit_path)) GTEST_SKIP() << "no prlimit";
  key_folder f;
  blackbox::write_file(f.dir / "log", "before\n");
  const auto before = snapshot(f.dir.path());
  std::vector<std::string> args = {"--fsize=0"};
  for (const auto& w : blackbox::program_command("vellbind")) args.push_back(w);
  args.insert(args.end(),
              {"-o", (f.dir / "k").string(), (f.dir / "src").string()});
  auto r = blackbox::run({.program = prlimit_path, .args = args});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, f.root + "/k: " + blackbox::error_text(EFBIG) + "\n");
  EXPECT_EQ(snapshot(f.dir.path()), before);

  // Through the caller's descriptor, the log keeps what it held.
  r = run_appending(
      "k=$1 s=$2 l=$3; shift 3; prlimit --fsize=0 \"$@\" "
      "-o \"$k\" \"$s\" >> \"$l\"",
      "/dev/stdout", f.dir / "src", f.dir / "log");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "/dev/stdout: " + blackbox::error_text(EFBIG) + "\n");
  EXPECT_EQ(snapshot(f.dir.path()), before);
}

// Who owns the key file after it was written. As root the program runs as
// another user (setpriv), or as root itself on another user's file.
struct ownership_case {
  const char* purpose;
  uid_t owner;
  gid_t group;
  unsigned mode;
  gid_t folder_group;             // the folder is root's, mode 0770
  std::vector<std::string> user;  // setpriv's options; none: root
  bool in_place;                  // else a new file took the name
};

void PrintTo(const ownership_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_ownership : public testing::TestWithParam<ownership_case> {};

TEST_P(vellbind_ownership, a_key_file_never_changes_hands) {
  const ownership_case& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  if (!blackbox::have_tool("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv";
  key_folder f;
  const fs::path key = f.dir / "shared/k";
  fs::create_directories(f.dir / "shared");
  ASSERT_EQ(chown((f.dir / "shared").c_str(), 0, c.folder_group), 0);
  fs::permissions(f.dir / "shared", fs::perms(0770));
  fs::permissions(f.dir.path(), fs::perms(0755));
  fs::permissions(f.dir / "src", fs::perms(0644));
  blackbox::write_file(key, stale);
  ASSERT_EQ(chown(key.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
  struct stat before {};
  ASSERT_EQ(stat(key.c_str(), &before), 0);
  ASSERT_EQ(before.st_mode & 07777, c.mode);

  blackbox::invocation how{.program = "vellbind"};
  if (!c.user.empty()) {
    how.program = "/usr/bin/setpriv";
    how.args = c.user;
    for (const auto& w : blackbox::program_command("vellbind"))
      how.args.push_back(w);
  }
  how.args.insert(how.args.end(),
                  {"-o", key.string(), (f.dir / "src").string()});
  auto r = blackbox::run(how);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  struct stat after {};
  ASSERT_EQ(stat(key.c_str(), &after), 0);
  EXPECT_EQ(blackbox::hex(blackbox::read_file(key)), blackbox::hex(quit_key));
  EXPECT_EQ(after.st_uid, c.owner);
  EXPECT_EQ(after.st_gid, c.group);
  EXPECT_EQ(after.st_mode & 07777, c.mode);
  EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(f.dir / "shared"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"k"});
}

const std::vector<ownership_case> ownership_cases = {
    {"another user's key file shared through its group: rewritten in place",
     1001,
     2000,
     0660,
     2000,
     {"--reuid=1002", "--regid=2000", "--groups=2000"},
     true},
    {"the user's own key file keeps a group the user is in",
     1002,
     2000,
     0640,
     2000,
     {"--reuid=1002", "--regid=1002", "--groups=2000"},
     false},
    {"the user's own key file in a group the user is not in: in place",
     1002,
     3000,
     0660,
     1002,
     {"--reuid=1002", "--regid=1002", "--clear-groups"},
     true},
    {"root keeps another user's set-user-ID bit, which the owner change clears",
     1001,
     1001,
     04755,
     0,
     {},
     false},
    {"root keeps a set-group-ID bit, which the owner change clears",
     1001,
     2000,
     02775,
     0,
     {},
     false},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_ownership,
                         testing::ValuesIn(ownership_cases),
                         blackbox::name_from_purpose);

TEST(vellbind_closed_descriptors, a_folder_as_key_file_is_reported_as_one) {
  key_folder f;
  for (const char* redirect : {"<&-", ">&-"}) {
    auto r = run_with_closed(redirect, {"-o", "/", (f.dir / "src").string()});
    EXPECT_EQ(r.status, 1) << redirect;
    EXPECT_EQ(r.err, "/: " + blackbox::error_text(EISDIR) + "\n") << redirect;
  }
}

// Dates after 2038 need 64-bit times, which a 32-bit build has only when
// asked for: without them the identities could not be read.
TEST(vellbind_key_output, files_dated_after_2038_are_told_apart) {
  key_folder f;
  const struct timespec times[2] = {{2208988800, 0}, {2208988800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (f.dir / "src").c_str(), times, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (f.dir / "k").c_str(), times, 0), 0);
  const auto before = snapshot(f.dir.path());
  const std::string src = (f.dir / "src").string();
  auto r = blackbox::run({.program = "vellbind", .args = {"-o", src, src}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "output " + src + " is the same file as input " + src +
                       "; no output produced\n");
  EXPECT_EQ(snapshot(f.dir.path()), before);

  struct stat old {};
  ASSERT_EQ(stat((f.dir / "k").c_str(), &old), 0);
  r = blackbox::run(
      {.program = "vellbind", .args = {"-o", (f.dir / "k").string(), src}});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat now {};
  ASSERT_EQ(stat((f.dir / "k").c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino) << "rewritten in place, not replaced";
  EXPECT_EQ(blackbox::hex(blackbox::read_file(f.dir / "k")),
            blackbox::hex(quit_key));
}

// An identity that cannot be read (a 32-bit build without 64-bit files
// meets EOVERFLOW) stops the run: without it the source could not be told
// from the key file, nor the old key file kept.
struct identity_case {
  const char* purpose;
  std::string key;     // the -o value, in the folder
  std::string traced;  // where the identity is looked up: a file, or the
                       // folder a name is looked up in
  std::string reported;
};

void PrintTo(const identity_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_identity_failure : public testing::TestWithParam<identity_case> {
};

TEST_P(vellbind_identity_failure, stops_the_run_and_writes_nothing) {
  const identity_case& c = GetParam();
  if (!blackbox::have_tool(strace_path)) GTEST_SKIP() << "no strace";
  key_folder f;
  fs::create_directories(f.dir / "d");
  blackbox::write_file(f.dir / "d/k", stale);
  const auto before = snapshot(f.dir.path());
  auto r =
      run_traced({"-o", "/dev/null", "-P", (f.dir / c.traced).string(), "-e",
                  "inject=%stat,%lstat,%fstat:error=EOVERFLOW"},
                 {"-o", (f.dir / c.key).string(), (f.dir / "src").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, (f.dir / c.reported).string() + ": " +
                       blackbox::error_text(EOVERFLOW) + "\n");
  EXPECT_EQ(snapshot(f.dir.path()), before);
}

const std::vector<identity_case> identity_cases = {
    {"the source's identity", "k", "src", "src"},
    {"the key file's identity, looked up in its folder", "d/k", "d", "d/k"},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_identity_failure,
                         testing::ValuesIn(identity_cases),
                         blackbox::name_from_purpose);

// A link text as long as the buffer it is read into may have been cut: it
// is not followed by the cut name, which could lead to another file, but
// left to the system. The cut is made by strace, as no file system here
// holds such a link: the read of a link to a new key file returns a full
// buffer that begins with the name of another new file.
TEST(vellbind_key_output, a_link_read_to_the_full_buffer_is_not_followed) {
  if (!blackbox::have_tool(strace_path)) GTEST_SKIP() << "no strace";
  key_folder f;
  fs::create_symlink("new", f.dir / "to-new");
  std::string poke;
  for (unsigned char c : (f.dir / "decoy").string() + '\0') {
    static const char digits[] = "0123456789abcdef";
    poke += digits[c >> 4];
    poke += digits[c & 15];
  }
  const std::string link = (f.dir / "to-new").string();
  auto r = run_traced(
      {"-o", "/dev/null", "-P", link, "-e",
       "inject=readlink,readlinkat:retval=" + std::to_string(PATH_MAX) +
           ":poke_exit=@arg2=" + poke},
      {"-o", link, (f.dir / "src").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(blackbox::file_exists(f.dir / "decoy"));
  ASSERT_TRUE(blackbox::file_exists(f.dir / "new"));
  EXPECT_EQ(blackbox::hex(blackbox::read_file(f.dir / "new")),
            blackbox::hex(quit_key));
  EXPECT_TRUE(fs::is_symlink(f.dir / "to-new"));
}

// The key file's bytes, shown in hex where they differ (by their sizes
// alone when they are long).
testing::AssertionResult holds(const fs::path& p, const std::string& expected) {
  const std::string got = blackbox::read_file(p);
  if (got == expected) return testing::AssertionSuccess();
  if (got.size() + expected.size() > 4096)
    return testing::AssertionFailure()
           << p << " holds " << got.size() << " bytes, not the "
           << expected.size() << " expected";
  return testing::AssertionFailure() << p << " holds\n  " << blackbox::hex(got)
                                     << "\nnot\n  " << blackbox::hex(expected);
}

// A key file that a signal found being written: whole, old or new.
testing::AssertionResult holds_whole(const fs::path& p, const std::string& old,
                                     const std::string& fresh) {
  const std::string got = blackbox::read_file(p);
  if (got == old || got == fresh) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << p << " holds\n  " << blackbox::hex(got) << "\nneither the old\n  "
         << blackbox::hex(old) << "\nnor the new\n  " << blackbox::hex(fresh);
}

// A case of a table, taken down one road.
template <typename Case>
struct on_road {
  Case c;
  road r;
};

template <typename Case>
void PrintTo(const on_road<Case>& p, std::ostream* os) {
  *os << p.c.purpose << ", " << road_name(p.r);
}

// Each case down each road it applies to.
template <typename Case>
std::vector<on_road<Case>> down_each_road(const std::vector<Case>& cases) {
  std::vector<on_road<Case>> all;
  for (road r : roads)
    for (const Case& c : cases)
      if (r != road::replace || !c.in_place_only) all.push_back({c, r});
  return all;
}

constexpr auto road_and_purpose = [](const auto& info) {
  return blackbox::test_name(
      road_name(info.param.r) + " " + info.param.c.purpose, info.index);
};

// What can go wrong while the key file is saved, down each road. A failure
// leaves the old key file, or puts it back, byte for byte, with the report
// and status 1; a signal ends the run with the key file whole, old or new
// (one that comes once the first byte has changed is held until the new
// key file is whole); no temporary file is left, and a key file rewritten
// in place keeps its inode. In place, no byte changes before the new key
// file is known to fit (the file-size limit checked, the space reserved),
// and a failure after the first byte changed writes the old ones back.
struct save_case {
  const char* purpose;
  bool big;           // the source of a key file over 1 KiB; else x quit
  std::string old;    // the old key file
  std::string fsize;  // prlimit's --fsize, or none
  bool full_disk;
  std::string syscall;  // injected where the new bytes go, or none
  std::string action;   // strace's: error=EIO, signal=SIGINT
  int error;            // the one reported; 0: none
  int signal;           // the one that ends the run; 0: none
  bool in_place_only;   // the call is made on that road alone
  // No write reaches the key file: the failure shows before the first
  // byte could change (seen in a trace of the calls on the key file).
  bool untouched = false;
};

class vellbind_save : public testing::TestWithParam<on_road<save_case>> {};

TEST_P(vellbind_save, keeps_the_old_key_file_or_writes_the_new_one_whole) {
  const save_case& c = GetParam().c;
  const road r = GetParam().r;
  if ((!c.syscall.empty() || c.untouched) && !blackbox::have_tool(strace_path))
    GTEST_SKIP() << "no strace";
  std::vector<std::string> wrapper;
  if (!c.fsize.empty()) {
    if (!blackbox::have_tool(prlimit_path)) GTEST_SKIP() << "no prlimit";
    wrapper = {prlimit_path, "--fsize=" + c.fsize};
  }
  road_fixture f(r, c.big ? big_source : quit_source, c.old, c.full_disk);
  if (!f.skip().empty()) GTEST_SKIP() << f.skip();
  std::vector<std::string> inject;
  if (!c.syscall.empty()) inject = f.inject_at_new_bytes(c.syscall, c.action);
  // strace passes a signal on to itself: no core file for those that dump.
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const auto names = f.names();
  const ino_t inode = f.inode();

  blackbox::scratch_dir logs;
  if (c.untouched)
    inject = {"-o", (logs / "trace").string(),
              "-P", f.key().string(),
              "-e", "trace=write,pwrite64,writev,pwritev,ftruncate"};
  const blackbox::result res =
      inject.empty() ? blackbox::run(f.how(wrapper))
                     : blackbox::run_traced(inject, f.how(wrapper));
  if (c.untouched) {
    const std::string trace = blackbox::read_file(logs / "trace");
    EXPECT_EQ(trace.find("write"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("ftruncate"), std::string::npos) << trace;
  }
  const std::string fresh = c.big ? big_key : quit_key;
  if (c.error != 0) {
    EXPECT_EQ(res.signal, 0);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err,
              f.key().string() + ": " + blackbox::error_text(c.error) + "\n");
    EXPECT_TRUE(holds(f.key(), c.old));
  } else if (c.signal != 0) {
    EXPECT_EQ(res.signal, c.signal);
    EXPECT_EQ(res.err, "");
    EXPECT_TRUE(holds_whole(f.key(), c.old, fresh));
  } else {
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    EXPECT_TRUE(holds(f.key(), fresh));
  }
  EXPECT_EQ(f.names(), names);
  if (r != road::replace || c.error != 0) {
    EXPECT_EQ(f.inode(), inode);
  }
}

const std::string long_old(200, 'o');

const std::vector<save_case> save_cases = {
    {"nothing fails: the new key file over a shorter old one", false, stale, "",
     false, "", "", 0, 0, false},
    {"nothing fails: the new key file over a longer old one, cut to its "
     "length",
     false, long_old, "", false, "", "", 0, 0, false},
    {"a file-size limit of 0", false, stale, "0", false, "", "", EFBIG, 0,
     false, true},
    {"a file-size limit of 1 KiB and a new key file over it", true, stale,
     "1024", false, "", "", EFBIG, 0, false, true},
    {"a full disk", true, stale, "", true, "", "", ENOSPC, 0, false, true},
    {"a full disk where no space can be reserved: the write finds it", true,
     stale, "", true, "fallocate", "error=EOPNOTSUPP", ENOSPC, 0, true},
    {"an I/O error on the first write of the new bytes", false, stale, "",
     false, "write", "error=EIO", EIO, 0, false},
    {"an I/O error on the sync, once every new byte is written", false,
     long_old, "", false, "fsync", "error=EIO", EIO, 0, false},
    {"a file that cannot be cut to its new length", false, long_old, "", false,
     "ftruncate", "error=EIO", EIO, 0, true},
    {"an interrupt as the file for the new bytes is opened", false, long_old,
     "", false, "openat", "signal=SIGINT", 0, SIGINT, false},
    {"an interrupt while the new bytes are written", false, long_old, "", false,
     "write", "signal=SIGINT", 0, SIGINT, false},
    {"a termination as the file for the new bytes is opened", false, long_old,
     "", false, "openat", "signal=SIGTERM", 0, SIGTERM, false},
    {"a termination while the new bytes are written", false, long_old, "",
     false, "write", "signal=SIGTERM", 0, SIGTERM, false},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_save,
                         testing::ValuesIn(down_each_road(save_cases)),
                         road_and_purpose);

// Every signal that ends a process by default and that it can hold, sent
// while the new bytes are written over a longer old key file: it takes
// effect only once the key file is whole, cut to its new length, and
// leaves no temporary file.
struct signal_case {
  const char* purpose;
  int signal;
  std::string name;  // as strace takes it
  bool in_place_only = false;
};

class vellbind_signal_while_writing
    : public testing::TestWithParam<on_road<signal_case>> {};

TEST_P(vellbind_signal_while_writing,
       leaves_the_new_key_file_and_no_temporary) {
  const signal_case& c = GetParam().c;
  if (!blackbox::have_tool(strace_path)) GTEST_SKIP() << "no strace";
  road_fixture f(GetParam().r, quit_source, long_old);
  if (!f.skip().empty()) GTEST_SKIP() << f.skip();
  const auto inject = f.inject_at_new_bytes("write", "signal=" + c.name);
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const auto names = f.names();
  auto r = blackbox::run_traced(inject, f.how());
  EXPECT_EQ(r.signal, c.signal);
  EXPECT_TRUE(holds_whole(f.key(), long_old, quit_key));
  EXPECT_EQ(f.names(), names);
}

const std::vector<signal_case> signal_cases = {
    {"a hang-up", SIGHUP, "SIGHUP"},
    {"an interrupt", SIGINT, "SIGINT"},
    {"a quit", SIGQUIT, "SIGQUIT"},
    {"a user signal 1", SIGUSR1, "SIGUSR1"},
    {"a user signal 2", SIGUSR2, "SIGUSR2"},
    {"a broken pipe", SIGPIPE, "SIGPIPE"},
    {"an alarm", SIGALRM, "SIGALRM"},
    {"a termination", SIGTERM, "SIGTERM"},
    {"a processor time limit", SIGXCPU, "SIGXCPU"},
    {"a virtual timer", SIGVTALRM, "SIGVTALRM"},
    {"a profiling timer", SIGPROF, "SIGPROF"},
    {"an I/O possible", SIGIO, "SIGIO"},
    {"a power failure", SIGPWR, "SIGPWR"},
#ifdef SIGSTKFLT
    {"a coprocessor stack fault", SIGSTKFLT, "SIGSTKFLT"},
#endif
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_signal_while_writing,
                         testing::ValuesIn(down_each_road(signal_cases)),
                         road_and_purpose);

// Ways onto the in-place road that do not depend on who runs the program:
// the temporary file cannot be made, or cannot be renamed over the key
// file for what the name is. The key file keeps its inode, with the new
// bytes or, where it cannot be written either, the old ones.
struct way_in_case {
  const char* purpose;
  std::string inject;  // strace's, at the temporary file (counted) or not
  bool at_temporary;
  bool read_only;   // the folder is mounted read-only
  std::string old;  // the old key file
  std::string err;  // "@" for the key path; "" for none
  bool rewritten;   // the new bytes are in, else the old are kept
};

void PrintTo(const way_in_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_in_place : public testing::TestWithParam<way_in_case> {};

TEST_P(vellbind_in_place, rewrites_the_key_file_that_cannot_be_replaced) {
  const way_in_case& c = GetParam();
  if (!c.inject.empty() && !blackbox::have_tool(strace_path))
    GTEST_SKIP() << "no strace";
  road_fixture f(road::replace, quit_source, c.old);
  if (c.read_only) {
    const std::string why = f.read_only_folder();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  std::vector<std::string> inject;
  if (c.at_temporary) {
    const auto at = c.inject.find(':');
    inject =
        f.inject_at_new_bytes(c.inject.substr(0, at), c.inject.substr(at + 1));
  } else if (!c.inject.empty()) {
    inject = {"-e", "inject=" + c.inject};
  }
  const auto names = f.names();
  const ino_t inode = f.inode();
  const auto r = c.inject.empty() ? blackbox::run(f.how())
                                  : blackbox::run_traced(inject, f.how());
  EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
  EXPECT_EQ(r.err, blackbox::expand(c.err, f.key().string()));
  EXPECT_TRUE(holds(f.key(), c.rewritten ? quit_key : c.old));
  EXPECT_EQ(f.inode(), inode);
  EXPECT_EQ(f.names(), names);
}

// The largest old file that is rewritten in place, its bytes held.
constexpr std::size_t max_kept = 1024 * 1024;
const std::string mib_old(max_kept, 'o');

const std::vector<way_in_case> way_in_cases = {
    {"a temporary file refused with EPERM", "openat:error=EPERM", true, false,
     stale, "", true},
    {"a temporary file refused with EROFS", "openat:error=EROFS", true, false,
     stale, "", true},
    {"a temporary file refused with EACCES", "openat:error=EACCES", true, false,
     stale, "", true},
    {"a name that is a mount point: EBUSY",
     "rename,renameat,renameat2:error=EBUSY", false, false, stale, "", true},
    {"a name on another file system: EXDEV",
     "rename,renameat,renameat2:error=EXDEV", false, false, stale, "", true},
    {"a name in use: ETXTBSY", "rename,renameat,renameat2:error=ETXTBSY", false,
     false, stale, "", true},
    {"a folder that refuses the rename: EPERM",
     "rename,renameat,renameat2:error=EPERM", false, false, stale, "", true},
    {"a folder that refuses the rename: EACCES",
     "rename,renameat,renameat2:error=EACCES", false, false, stale, "", true},
    {"a folder mounted read-only: the key file cannot be written either", "",
     false, true, stale, "@: " + blackbox::error_text(EROFS) + "\n", false},
    {"an old file of 1 MiB is rewritten and cut", "openat:error=EPERM", true,
     false, mib_old, "", true},
    {"an old file over 1 MiB is refused before anything is written",
     "openat:error=EPERM", true, false, mib_old + "o",
     "@: over 1048576 bytes, too large to rewrite in place; left as it was\n",
     false},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_in_place,
                         testing::ValuesIn(way_in_cases),
                         blackbox::name_from_purpose);

// Key paths as long as the system takes, 4095 bytes less the terminator,
// new and existing: the temporary name, longer than the key file's, is
// made relative to the folder, never as a longer path.
class vellbind_long_key_path : public testing::TestWithParam<std::size_t> {};

TEST_P(vellbind_long_key_path, is_written_new_and_replaced) {
  const std::size_t length = GetParam();
  ASSERT_LT(length, static_cast<std::size_t>(PATH_MAX));
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "src", quit_source);
  constexpr std::size_t name_size = 100;
  std::string folder = dir.path().string();
  while (folder.size() + 1 + 200 + 1 + name_size < length)
    folder += "/" + std::string(200, 'd');
  const std::size_t last = length - name_size - 2 - folder.size();
  ASSERT_GE(last, 1u);
  folder += "/" + std::string(last, 'e');
  fs::create_directories(folder);
  const std::string key = folder + "/" + std::string(name_size, 'k');
  ASSERT_EQ(key.size(), length);
  const std::vector<std::string> args = {"-o", key, (dir / "src").string()};

  auto r = blackbox::run({.program = "vellbind", .args = args});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(blackbox::file_exists(key));
  EXPECT_TRUE(holds(key, quit_key));
  blackbox::write_file(key, stale);
  r = blackbox::run({.program = "vellbind", .args = args});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(holds(key, quit_key));
  EXPECT_EQ(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
      1);
}

INSTANTIATE_TEST_SUITE_P(table, vellbind_long_key_path,
                         testing::Range<std::size_t>(PATH_MAX - 8, PATH_MAX));

// A link's text is followed from the link's own folder, as the system
// follows it, even where the folder's path and the text together are
// longer than any path the system takes.
TEST(vellbind_long_key_path_link, is_followed_from_its_folder) {
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "src", quit_source);
  std::string folder = dir.path().string();
  while (folder.size() < 2000) folder += "/" + std::string(200, 'd');
  fs::create_directories(folder);
  std::string text;
  while (text.size() < 2200) text += "./";
  text += "k";
  ASSERT_GT(folder.size() + 1 + text.size(), PATH_MAX - 1u);
  const std::string link = folder + "/l";
  ASSERT_EQ(symlink(text.c_str(), link.c_str()), 0) << std::strerror(errno);
  const std::vector<std::string> args = {"-o", link, (dir / "src").string()};

  for (const char* round : {"new", "existing"}) {
    SCOPED_TRACE(round);
    auto r = blackbox::run({.program = "vellbind", .args = args});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(blackbox::file_exists(folder + "/k"));
    EXPECT_TRUE(holds(folder + "/k", quit_key));
    EXPECT_TRUE(fs::is_symlink(link));
    blackbox::write_file(folder + "/k", stale);
  }
}

// A key path through another process's descriptor link (/proc/PID/fd/N),
// whose text names what it leads to only in words, is opened as the system
// opens it: a pipe gets the key file, and so does a deleted file, emptied
// first. No file is made by the name in the link's text.
TEST(vellbind_key_output,
     another_process_s_descriptors_are_opened_by_the_link) {
  key_folder f;
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  const int deleted =
      open((f.dir / "gone").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(deleted, 0);
  ASSERT_EQ(write(deleted, long_old.data(), long_old.size()),
            static_cast<ssize_t>(long_old.size()));
  ASSERT_EQ(unlink((f.dir / "gone").c_str()), 0);
  const auto before = snapshot(f.dir.path());
  // The other process holds both, as a shell's job would.
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
  }
  const std::string fds = "/proc/" + std::to_string(holder) + "/fd/";

  auto r = blackbox::run({.program = "vellbind",
                          .args = {"-o", fds + std::to_string(pipe_ends[1]),
                                   (f.dir / "src").string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  char buf[64];
  const ssize_t n = read(pipe_ends[0], buf, sizeof buf);
  EXPECT_EQ(blackbox::hex(std::string(buf, n > 0 ? n : 0)),
            blackbox::hex(quit_key));

  r = blackbox::run({.program = "vellbind",
                     .args = {"-o", fds + std::to_string(deleted),
                              (f.dir / "src").string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string content(64, '\0');
  const ssize_t m = pread(deleted, content.data(), content.size(), 0);
  content.resize(m > 0 ? m : 0);
  EXPECT_EQ(blackbox::hex(content), blackbox::hex(quit_key));
  EXPECT_EQ(snapshot(f.dir.path()), before);

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  close(deleted);
}

// A link named with digits is a descriptor link only in the descriptor
// folder: anywhere else it is an ordinary link, and its file gets the key
// file, not the descriptor of that number.
TEST(vellbind_descriptor_path_extra, a_link_named_with_digits_is_ordinary) {
  key_folder f;
  fs::create_symlink("target", f.dir / "1");
  auto r = blackbox::run({.program = "vellbind",
                          .args = {"-o", "1", (f.dir / "src").string()},
                          .stdout_path = (f.dir / "out").string(),
                          .cwd = f.dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(blackbox::file_exists(f.dir / "target"));
  EXPECT_TRUE(holds(f.dir / "target", quit_key));
  EXPECT_EQ(blackbox::read_file(f.dir / "out"), "");
  EXPECT_TRUE(fs::is_symlink(f.dir / "1"));
}

}  // namespace
