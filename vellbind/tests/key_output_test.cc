// SPDX-License-Identifier: BSD-2-Clause
// How the key file reaches the disk, run as a user would run it: a failed
// write, sync or rename leaves the old key file byte for byte and no
// temporary file, replaced or rewritten in place; mode, owner and links of
// a key file are kept; the source is never overwritten, whether named as
// the key file or opened on a closed standard descriptor; devices and pipes
// are written directly. Failures of system calls are injected with strace.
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
#include <map>
#include <optional>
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
using blackbox::prlimit_path;
using blackbox::strace_path;

// Every name in the directory and below it, with a file's bytes or a link's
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

// A directory with a source, a key file with the mode 0640, and a link to it.
struct key_directory {
  blackbox::scratch_dir dir;
  std::string root = dir.path().string();

  key_directory() {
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

constexpr char setpriv_path[] = "/usr/bin/setpriv";
const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

// vellbind with args, as the user setpriv's options name, or as the user
// running the tests when there are none, after the wrapper's words (such
// as prlimit and its options). Another user runs a copy of the program
// put in dir, which that user can reach however closed the build directory
// is, with the counts of a coverage build set aside there too.
blackbox::invocation as_user(const fs::path& dir,
                             const std::vector<std::string>& user,
                             std::vector<std::string> args,
                             std::vector<std::string> wrapper = {}) {
  std::string program = blackbox::program_path("vellbind");
  blackbox::invocation how{.program = "vellbind"};
  if (!user.empty()) {
    const fs::path copy = dir / "bin/vellbind";
    if (!fs::exists(copy)) {
      fs::create_directories(dir / "bin");
      fs::copy_file(program, copy);
      fs::create_directories(dir / "counts");
      fs::permissions(dir / "counts", fs::perms::all);
    }
    program = copy.string();
    wrapper.push_back(setpriv_path);
    wrapper.insert(wrapper.end(), user.begin(), user.end());
    how.env = {{"GCOV_PREFIX", (dir / "counts").string()}};
  }
  if (!wrapper.empty()) {
    how.program = wrapper.front();
    how.args.assign(wrapper.begin() + 1, wrapper.end());
    for (const auto& w : blackbox::program_command(program))
      how.args.push_back(w);
  }
  how.args.insert(how.args.end(), args.begin(), args.end());
  return how;
}

// The ways a key file is saved. It is replaced by a new file where it can
// be; where it cannot, it is rewritten in place. Four ways there that
// users meet: a directory the user may not write, with a key file the user
// may write in it (as root, the program runs as another user for that);
// a key file that is a bind mount, as containers have them; an
// append-only directory (root mounts it and sets the flag, where
// permitted); and a key file with a second hard link, which must see the
// new key file too.
enum class method {
  replace,
  in_place_directory,
  in_place_mount,
  in_place_append,
  in_place_hard_link
};

std::string method_name(method r) {
  switch (r) {
    case method::replace:
      return "replaced";
    case method::in_place_directory:
      return "in_place_in_a_directory_of_mode_0555";
    case method::in_place_mount:
      return "in_place_as_a_bind_mount";
    case method::in_place_append:
      return "in_place_in_an_append_only_directory";
    case method::in_place_hard_link:
      return "in_place_with_a_second_hard_link";
  }
  return "";
}

const std::vector<method> methods = {
    method::replace, method::in_place_directory, method::in_place_mount,
    method::in_place_append, method::in_place_hard_link};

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

  // A tmpfs of 64 KiB at `at`.
  std::string small_tmpfs(const fs::path& at) {
    if (geteuid() != 0) return "mounting needs root";
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") != 0)
      return "mounting is not permitted here: " + blackbox::error_text(errno);
    points_.push_back(at);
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

// Takes every free block of the file system that holds directory: files of
// whole blocks, each synced, until a new one gets none.
void fill(const fs::path& directory) {
  static const char block[1024] = {};
  for (int n = 0;; ++n) {
    const fs::path p = directory / ("fill" + std::to_string(n));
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

constexpr char chattr_path[] = "/usr/bin/chattr";

// A directory d holding the key file k with its old bytes, taken down one
// way, the source src beside d and a link to k beside it; on a small full
// disk if asked.
class save_fixture {
 public:
  save_fixture(method r, const std::string& source, const std::string& old,
               bool full_disk = false)
      : method_(r) {
    const bool as_root = geteuid() == 0;
    if (r == method::in_place_directory && as_root &&
        !blackbox::have_tool(setpriv_path)) {
      skip_ = "no setpriv";
      return;
    }
    fs::permissions(dir_.path(), fs::perms(0755));
    blackbox::write_file(dir_ / "src", source);
    fs::permissions(dir_ / "src", fs::perms(0644));
    fs::create_directories(dir_ / "d");
    fs::create_symlink("d/k", dir_ / "link");
    fs::path stored = key();
    if (r == method::in_place_mount) {
      fs::create_directories(dir_ / "disk");
      stored = dir_ / "disk/k";
    }
    if (full_disk) {
      skip_ = mounts_.small_disk(dir_ / "image", stored.parent_path());
      if (!skip_.empty()) return;
    }
    blackbox::write_file(stored, old);
    fs::permissions(stored, fs::perms(0644));
    if (r == method::in_place_hard_link)
      fs::create_hard_link(stored, directory() / "k2");
    if (r == method::in_place_directory) {
      // The user may write the key file but make no file beside it: as
      // root, the key file is another user's, who runs the program.
      if (as_root) {
        EXPECT_EQ(chown(key().c_str(), 65534, 65534), 0);
        user_ = as_nobody;
      }
      fs::permissions(directory(), fs::perms(0555));
    }
    if (r == method::in_place_mount) {
      blackbox::write_file(key(), "");
      skip_ = mounts_.bind(stored, key());
      if (!skip_.empty()) return;
    }
    if (r == method::in_place_append) {
      if (!as_root) {
        skip_ = "only root can make a directory append-only";
        return;
      }
      if (!blackbox::have_tool(chattr_path)) {
        skip_ = "no chattr";
        return;
      }
      const auto set = blackbox::run(
          {.program = chattr_path, .args = {"+a", directory().string()}});
      if (set.status != 0) {
        skip_ = "no append-only directory here: " + set.err;
        return;
      }
      append_only_ = true;
    }
    if (full_disk) fill(stored.parent_path());
  }

  ~save_fixture() {
    if (append_only_)
      blackbox::run(
          {.program = chattr_path, .args = {"-a", directory().string()}});
  }

  // Mounts the key file's directory read-only; why it could not be, or "".
  std::string read_only_directory() {
    return mounts_.bind(directory(), directory(), true);
  }

  // Why this way cannot be taken here; empty when it can.
  const std::string& skip() const { return skip_; }
  fs::path key() const { return dir_ / "d/k"; }
  fs::path link() const { return dir_ / "link"; }
  fs::path directory() const { return dir_ / "d"; }

  // vellbind -o key src as the user of this way, after the wrapper's words.
  blackbox::invocation how(std::vector<std::string> wrapper = {},
                           const fs::path& key_path = {}) const {
    const fs::path k = key_path.empty() ? key() : key_path;
    return as_user(dir_.path(), user_,
                   {"-o", k.string(), (dir_ / "src").string()},
                   std::move(wrapper));
  }

  // strace's options that make a call take action (error=EIO,
  // signal=SIGINT) where the new bytes go: the first such call on the key
  // file in place, or on a new file beside it. The calls are counted in a
  // trace of a run like the one to come, whose key file is put back
  // afterwards. syscall may name several calls, of which the program
  // makes one.
  std::vector<std::string> inject_at_new_bytes(const std::string& syscall,
                                               const std::string& action) {
    const std::string old = blackbox::read_file(key());
    const auto traced =
        blackbox::trace_calls({"-e", "trace=" + syscall}, how());
    blackbox::write_file(key(), old);
    if (method_ == method::replace) fs::permissions(key(), fs::perms(0644));
    std::map<std::string, int> counts;
    for (const auto& call : traced.calls) {
      const int n = ++counts[call.name];
      const fs::path p = call.path;
      const bool beside =
          p.parent_path() == directory() && p != key() && p.filename() != ".";
      if (method_ == method::replace ? beside : p == key())
        return {"-e", "inject=" + call.name + ":" + action +
                          ":when=" + std::to_string(n)};
    }
    ADD_FAILURE() << "no " << syscall << " where the new bytes go";
    return {};
  }

  // The names in the key file's directory: a temporary file left shows.
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(directory()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  struct stat status() const {
    struct stat st {};
    EXPECT_EQ(stat(key().c_str(), &st), 0);
    return st;
  }

 private:
  method method_;
  std::string skip_;
  std::vector<std::string> user_;  // setpriv's options, or none
  bool append_only_ = false;
  blackbox::scratch_dir dir_;
  mounts mounts_;  // after dir_: unmounted before the directory is removed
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

TEST(vellbind_key_output, a_replaced_key_file_keeps_its_mode_and_links) {
  key_directory f;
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
  key_directory f;
  mode_t old = umask(027);  // the child inherits it
  auto r = blackbox::run(
      {.program = "vellbind",
       .args = {"-o", (f.dir / "new").string(), (f.dir / "src").string()}});
  umask(old);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of(f.dir / "new"), 0640u);
}

TEST(vellbind_key_output, a_dangling_link_gets_its_file_and_stays) {
  key_directory f;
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
  key_directory f;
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

// Who may write what, and who owns the key file once it is written. As
// root, the program runs as the user a case names (root may write
// anything), on files that root gives to the owners the case names; as
// any other user, it runs as that user on files of its own, and the cases
// that need files of another owner skip.
struct owner_case {
  const char* purpose;
  unsigned directory_mode;
  unsigned mode;  // the key file's
  int status = 0;
  std::string err{};      // "@" is the scratch directory
  bool in_place = false;  // the key file keeps its inode
  // As root: the directory's group (the directory is root's), the key file's
  // owner and group, and setpriv's options for the user (none: root).
  gid_t directory_group = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::vector<std::string> user = as_nobody;
  bool needs_root = false;  // the key file is another user's
};

void PrintTo(const owner_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_owner_and_mode : public testing::TestWithParam<owner_case> {};

TEST_P(vellbind_owner_and_mode, never_change_hands_nor_lose_protection) {
  const owner_case& c = GetParam();
  const bool as_root = geteuid() == 0;
  if (c.needs_root && !as_root) GTEST_SKIP() << "only root can give files away";
  if (as_root && !c.user.empty() && !blackbox::have_tool(setpriv_path))
    GTEST_SKIP() << "no setpriv";
  key_directory f;
  const fs::path key = f.dir / "d/k";
  fs::create_directories(f.dir / "d");
  fs::permissions(f.dir.path(), fs::perms(0755));
  fs::permissions(f.dir / "src", fs::perms(0644));
  blackbox::write_file(key, stale);
  if (as_root) {
    ASSERT_EQ(chown((f.dir / "d").c_str(), 0, c.directory_group), 0);
    ASSERT_EQ(chown(key.c_str(), c.owner, c.group), 0);
  }
  ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
  ASSERT_EQ(chmod((f.dir / "d").c_str(), c.directory_mode), 0);
  struct stat before {};
  ASSERT_EQ(stat(key.c_str(), &before), 0);
  ASSERT_EQ(before.st_mode & 07777, c.mode);

  const auto r = blackbox::run(
      as_user(f.dir.path(), as_root ? c.user : std::vector<std::string>{},
              {"-o", key.string(), (f.dir / "src").string()}));
  struct stat after {};
  ASSERT_EQ(stat(key.c_str(), &after), 0);
  fs::permissions(f.dir / "d", fs::perms(0755));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, blackbox::expand(c.err, f.root));
  EXPECT_TRUE(holds(key, c.status == 0 ? quit_key : stale));
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode & 07777, c.mode);
  if (c.status == 0) {
    EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(f.dir / "d"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"k"});
}

const std::vector<owner_case> owner_cases = {
    {.purpose = "a directory the user may not write: the key file is rewritten "
                "in place",
     .directory_mode = 0555,
     .mode = 0666,
     .in_place = true},
    {.purpose = "a read-only key file in an open directory is not replaced",
     .directory_mode = 0777,
     .mode = 0444,
     .status = 1,
     .err = "@/d/k: " + blackbox::error_text(EACCES) + "\n"},
    {.purpose =
         "the user's own key file, read-only, in an open directory is not "
         "replaced",
     .directory_mode = 0777,
     .mode = 0444,
     .status = 1,
     .err = "@/d/k: " + blackbox::error_text(EACCES) + "\n",
     .owner = 65534,
     .group = 65534},
    {.purpose = "the user's own key file, write-only, is replaced, its "
                "attributes read through a descriptor open for writing",
     .directory_mode = 0777,
     .mode = 0220,
     .owner = 65534,
     .group = 65534,
     .needs_root = true},
    {.purpose = "a sticky directory and another user's key file: rewritten in "
                "place",
     .directory_mode = 01777,
     .mode = 0666,
     .in_place = true,
     .needs_root = true},
    {.purpose = "another user's key file shared through its group: rewritten "
                "in place",
     .directory_mode = 0770,
     .mode = 0660,
     .in_place = true,
     .directory_group = 2000,
     .owner = 1001,
     .group = 2000,
     .user = {"--reuid=1002", "--regid=2000", "--groups=2000"},
     .needs_root = true},
    {.purpose = "the user's own key file keeps a group the user is in",
     .directory_mode = 0770,
     .mode = 0640,
     .directory_group = 2000,
     .owner = 1002,
     .group = 2000,
     .user = {"--reuid=1002", "--regid=1002", "--groups=2000"},
     .needs_root = true},
    {.purpose = "the user's own key file in a group the user is not in: in "
                "place",
     .directory_mode = 0770,
     .mode = 0660,
     .in_place = true,
     .directory_group = 1002,
     .owner = 1002,
     .group = 3000,
     .user = {"--reuid=1002", "--regid=1002", "--clear-groups"},
     .needs_root = true},
    {.purpose = "root keeps another user's set-user-ID bit, which the owner "
                "change clears",
     .directory_mode = 0770,
     .mode = 04755,
     .owner = 1001,
     .group = 1001,
     .user = {},
     .needs_root = true},
    {.purpose = "root keeps a set-group-ID bit, which the owner change clears",
     .directory_mode = 0770,
     .mode = 02775,
     .owner = 1001,
     .group = 2000,
     .user = {},
     .needs_root = true},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_owner_and_mode,
                         testing::ValuesIn(owner_cases),
                         blackbox::name_from_purpose);

// Runs that must change nothing at all in the directory.
struct untouched_case {
  const char* purpose;
  std::vector<std::string> args;
  std::string input;      // standard input, unless from_file is set
  std::string from_file;  // file in the directory given as standard input
  std::string err;
};

void PrintTo(const untouched_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_untouched : public testing::TestWithParam<untouched_case> {};

TEST_P(vellbind_untouched, leaves_the_directory_as_it_was) {
  const untouched_case& c = GetParam();
  key_directory f;
  fs::create_symlink("src", f.dir / "src-link");
  fs::create_hard_link(f.dir / "src", f.dir / "src-hard");
  fs::create_directories(f.dir / "directory");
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
    {"a source that is a directory",
     {"-o", "@/k", "@/directory"},
     "",
     "",
     "@/directory: " + blackbox::error_text(EISDIR) + "\n"},
    {"a source that cannot be opened",
     {"-o", "@/k", "@/absent"},
     "",
     "",
     "@/absent: " + blackbox::error_text(ENOENT) + "\n" + usage},
    {"a key file in a directory that does not exist",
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
  key_directory f;
  const auto before = snapshot(f.dir.path());
  // Were the source opened on descriptor 1, the key file would land on it.
  auto r =
      run_with_closed(">&-", {"-o", "/dev/stdout", (f.dir / "src").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "/dev/stdout: " + blackbox::error_text(EBADF) + "\n");
  EXPECT_EQ(snapshot(f.dir.path()), before);
}

TEST(vellbind_closed_descriptors, a_closed_input_is_not_a_source) {
  key_directory f;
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
  key_directory f;
  auto r = run_with_closed(
      ">&-", {"-o", (f.dir / "k").string(), (f.dir / "src").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(blackbox::hex(blackbox::read_file(f.dir / "k")),
            blackbox::hex(quit_key));
  EXPECT_EQ(blackbox::read_file(f.dir / "src"), quit_source);
}

// Running out of memory while building a path is reported like any other
// failure, and leaves the old key file as it was. The allocator keeps no
// reserve (a tunable) and the data segment is capped (prlimit) a few pages
// above the lowest size at which a run with short paths succeeds: so a
// path of 128 KiB, which takes memory of its own, is what runs out.
constexpr std::size_t arg_text_limit =
    131071;  // one argument, terminator aside

blackbox::invocation capped_run(const std::string& home,
                                const std::vector<std::string>& args) {
  return {
      .program = "vellbind",
      .args = args,
      .env = {{"HOME", home}, {"GLIBC_TUNABLES", "glibc.malloc.top_pad=0"}}};
}

struct memory_case {
  const char* purpose;
  bool long_home;    // else HOME is the directory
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
  key_directory f;
  blackbox::write_file(f.dir / ".vellbind", quit_source);
  const std::string src = (f.dir / "src").string();
  const std::string key = (f.dir / "k").string();

  const std::optional<long> lowest = blackbox::smallest_data_limit(
      capped_run(f.root, {"-o", key, src}),
      [](const blackbox::result& r) { return r.status == 0; });
  ASSERT_TRUE(lowest) << "no data limit lets vellbind run";
  const long page = sysconf(_SC_PAGESIZE);
  if (*lowest == page)
    GTEST_SKIP() << "the system does not enforce the data limit";
  // Any difference of a page between runs is not what runs out.
  const long limit = *lowest + 4 * page;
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

  auto r = blackbox::run_with_data_limit(limit, capped_run(home, args));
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
  std::string key;  // the -o value; "@" is the scratch directory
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
  key_directory f;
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
  key_directory f;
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
  key_directory f;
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

TEST(vellbind_closed_descriptors, a_directory_as_key_file_is_reported_as_one) {
  key_directory f;
  for (const char* redirect : {"<&-", ">&-"}) {
    auto r = run_with_closed(redirect, {"-o", "/", (f.dir / "src").string()});
    EXPECT_EQ(r.status, 1) << redirect;
    EXPECT_EQ(r.err, "/: " + blackbox::error_text(EISDIR) + "\n") << redirect;
  }
}

// Dates after 2038 need 64-bit times, which a 32-bit build has only when
// asked for: without them the identities could not be read.
TEST(vellbind_key_output, files_dated_after_2038_are_told_apart) {
  key_directory f;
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
  std::string key;     // the -o value, in the directory
  std::string traced;  // where the identity is looked up: a file, or the
                       // directory a name is looked up in
  std::string reported;
};

void PrintTo(const identity_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_identity_failure : public testing::TestWithParam<identity_case> {
};

TEST_P(vellbind_identity_failure, stops_the_run_and_writes_nothing) {
  const identity_case& c = GetParam();
  if (!blackbox::have_tool(strace_path)) GTEST_SKIP() << "no strace";
  key_directory f;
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
    {"the key file's identity, looked up in its directory", "d/k", "d", "d/k"},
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
  key_directory f;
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

// Which ways of saving a case of a table is taken down.
enum class methods_of { every, in_place_only, replace_only };

// A case of a table, taken down one way of saving.
template <typename Case>
struct by_method {
  Case c;
  method r;
};

template <typename Case>
void PrintTo(const by_method<Case>& p, std::ostream* os) {
  *os << p.c.purpose << ", " << method_name(p.r);
}

// Each case down each way it applies to.
template <typename Case>
std::vector<by_method<Case>> by_each_method(const std::vector<Case>& cases) {
  std::vector<by_method<Case>> all;
  for (method r : methods)
    for (const Case& c : cases)
      if (c.methods == methods_of::every ||
          (c.methods == methods_of::replace_only) == (r == method::replace))
        all.push_back({c, r});
  return all;
}

constexpr auto method_and_purpose = [](const auto& info) {
  return blackbox::test_name(
      method_name(info.param.r) + " " + info.param.c.purpose, info.index);
};

// The largest old file that is rewritten in place, its bytes held.
constexpr std::size_t max_kept = 1024 * 1024;
const std::string mib_old(max_kept, 'o');
const std::string long_old(200, 'o');

// What can go wrong while the key file is saved, down each way. A failure
// leaves the old key file, or puts it back, byte for byte, with the report
// and status 1; a signal ends the run with the key file whole, old or new
// (one that comes once the first byte has changed is blocked until the new
// key file is whole); no temporary file is left; the key file keeps its
// mode, and its inode where it is rewritten in place. In place, no byte
// changes before the new key file is known to fit (the file-size limit
// checked, the space reserved), and a failure after the first byte changed
// writes the old ones back. A replacement that the directory or the name
// turns away ends in place.
struct save_case {
  const char* purpose;
  bool big = false;         // the source of a key file over 1 KiB
  std::string old = stale;  // the old key file
  std::string fsize{};      // prlimit's --fsize, or none
  bool full_disk = false;
  std::string syscall{};  // injected where the new bytes go, or none
  std::string action{};   // strace's: error=EIO, signal=SIGINT
  std::string inject{};   // strace's whole -e inject= value, at any call
  int error = 0;          // the one reported; 0: none
  std::string err{};      // the message, where it is no errno's
  int signal = 0;         // the one that ends the run; 0: none
  methods_of methods = methods_of::every;
  // No write reaches the key file: the failure shows before the first
  // byte could change (seen in a trace of the calls on the key file).
  bool untouched = false;
  bool in_place = false;   // replacing too, the inode is kept
  bool read_only = false;  // the directory is mounted read-only
  bool via_link = false;   // -o names a link to the key file
};

class vellbind_save : public testing::TestWithParam<by_method<save_case>> {};

TEST_P(vellbind_save, keeps_the_old_key_file_or_writes_the_new_one_whole) {
  const save_case& c = GetParam().c;
  const method r = GetParam().r;
  const bool traced = !c.syscall.empty() || !c.inject.empty() || c.untouched;
  if (traced && !blackbox::have_tool(strace_path)) GTEST_SKIP() << "no strace";
  std::vector<std::string> wrapper;
  if (!c.fsize.empty()) {
    if (!blackbox::have_tool(prlimit_path)) GTEST_SKIP() << "no prlimit";
    wrapper = {prlimit_path, "--fsize=" + c.fsize};
  }
  save_fixture f(r, c.big ? big_source : quit_source, c.old, c.full_disk);
  if (!f.skip().empty()) GTEST_SKIP() << f.skip();
  if (c.read_only) {
    const std::string why = f.read_only_directory();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  std::vector<std::string> inject;
  if (!c.syscall.empty()) inject = f.inject_at_new_bytes(c.syscall, c.action);
  if (!c.inject.empty()) inject = {"-e", "inject=" + c.inject};
  // strace passes a signal on to itself: no core file for those that dump.
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const auto names = f.names();
  const struct stat before = f.status();

  const fs::path key = c.via_link ? f.link() : f.key();
  const auto how = f.how(wrapper, key);
  const auto got = traced ? blackbox::trace_calls(inject, how, f.key().string())
                          : blackbox::traced_result{blackbox::run(how), {}};
  const blackbox::result& res = got.run;
  if (c.untouched) {
    for (const auto& call : got.calls)
      EXPECT_TRUE(call.name.find("write") == std::string::npos &&
                  call.name != "ftruncate")
          << call.name << " on the key file";
  }
  const std::string fresh = c.big ? big_key : quit_key;
  if (c.error != 0 || !c.err.empty()) {
    EXPECT_EQ(res.signal, 0);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err,
              key.string() + ": " +
                  (c.err.empty() ? blackbox::error_text(c.error) : c.err) +
                  "\n");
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
  if (r == method::in_place_hard_link) {
    EXPECT_TRUE(holds(f.directory() / "k2", blackbox::read_file(f.key())));
  }
  const struct stat after = f.status();
  EXPECT_EQ(after.st_mode, before.st_mode);
  if (r != method::replace || c.error != 0 || c.in_place) {
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

const std::vector<save_case> save_cases = {
    {.purpose = "nothing fails: the new key file over a shorter old one"},
    {.purpose = "nothing fails: a new key file over a longer old one, cut",
     .old = long_old},
    {.purpose = "through a link to it", .via_link = true},
    {.purpose = "a file-size limit of 0",
     .fsize = "0",
     .error = EFBIG,
     .untouched = true},
    {.purpose = "a file-size limit of 1 KiB and a new key file over it",
     .big = true,
     .fsize = "1024",
     .error = EFBIG,
     .untouched = true},
    {.purpose = "a file-size limit below the old file's size and above the "
                "new one's: refused before a byte changes",
     .old = long_old,
     .fsize = "100",
     .error = EFBIG,
     .methods = methods_of::in_place_only,
     .untouched = true},
    {.purpose = "a file-size limit equal to the old file's size",
     .old = long_old,
     .fsize = "200"},
    {.purpose = "a full disk",
     .big = true,
     .full_disk = true,
     .error = ENOSPC,
     .untouched = true},
    {.purpose = "a full disk where no space can be reserved: the write finds "
                "it",
     .big = true,
     .full_disk = true,
     .syscall = "fallocate",
     .action = "error=EOPNOTSUPP",
     .error = ENOSPC,
     .methods = methods_of::in_place_only},
    {.purpose = "the file for the new bytes cannot be opened",
     .syscall = "openat",
     .action = "error=ENOSPC",
     .error = ENOSPC},
    {.purpose = "an I/O error on the first write of the new bytes",
     .syscall = "write",
     .action = "error=EIO",
     .error = EIO},
    {.purpose = "a write that finds the disk full",
     .syscall = "write",
     .action = "error=ENOSPC",
     .error = ENOSPC},
    {.purpose = "a write over the file-size limit",
     .syscall = "write",
     .action = "error=EFBIG",
     .error = EFBIG},
    {.purpose = "a failed write through a link is reported with its name",
     .syscall = "write",
     .action = "error=ENOSPC",
     .error = ENOSPC,
     .via_link = true},
    {.purpose = "an I/O error on the sync, once every new byte is written",
     .old = long_old,
     .syscall = "fsync",
     .action = "error=EIO",
     .error = EIO},
    {.purpose = "a sync that fails on a file that grows: the old bytes and "
                "length come back",
     .syscall = "fsync",
     .action = "error=EIO",
     .error = EIO},
    {.purpose = "a file that cannot be cut to its new length",
     .old = long_old,
     .syscall = "ftruncate",
     .action = "error=EIO",
     .error = EIO,
     .methods = methods_of::in_place_only},
    {.purpose = "a file that cannot be extended to its new length",
     .syscall = "ftruncate",
     .action = "error=ENOSPC",
     .error = ENOSPC,
     .methods = methods_of::in_place_only},
    {.purpose = "a temporary file that could not be removed is never made",
     .inject = "unlink,unlinkat:error=EIO"},
    {.purpose = "temporary names made without the system's random bytes",
     .inject = "getrandom:error=ENOSYS",
     .methods = methods_of::replace_only},
    {.purpose = "a mode that cannot be set",
     .syscall = "fchmod",
     .action = "error=EIO",
     .error = EIO,
     .methods = methods_of::replace_only},
    {.purpose = "a failed close",
     .syscall = "close",
     .action = "error=EIO",
     .error = EIO,
     .methods = methods_of::replace_only},
    {.purpose = "a rename that finds no room for the new name",
     .inject = "rename,renameat,renameat2:error=ENOSPC",
     .error = ENOSPC,
     .methods = methods_of::replace_only},
    {.purpose = "an interrupt as the file for the new bytes is opened",
     .old = long_old,
     .syscall = "openat",
     .action = "signal=SIGINT",
     .signal = SIGINT},
    {.purpose = "an interrupt while the new bytes are written",
     .old = long_old,
     .syscall = "write",
     .action = "signal=SIGINT",
     .signal = SIGINT},
    {.purpose = "a termination as the file for the new bytes is opened",
     .old = long_old,
     .syscall = "openat",
     .action = "signal=SIGTERM",
     .signal = SIGTERM},
    {.purpose = "a termination while the new bytes are written",
     .old = long_old,
     .syscall = "write",
     .action = "signal=SIGTERM",
     .signal = SIGTERM},
    // Ways from the replacement onto the in-place rewrite that do not
    // depend on who runs the program: the temporary file cannot be made,
    // or cannot be renamed over the key file for what the name is.
    {.purpose = "a temporary file refused with EPERM",
     .syscall = "openat",
     .action = "error=EPERM",
     .methods = methods_of::replace_only,
     .in_place = true},
    {.purpose = "a temporary file refused with EROFS",
     .syscall = "openat",
     .action = "error=EROFS",
     .methods = methods_of::replace_only,
     .in_place = true},
    {.purpose = "a temporary file refused with EACCES",
     .syscall = "openat",
     .action = "error=EACCES",
     .methods = methods_of::replace_only,
     .in_place = true},
    {.purpose = "a name that is a mount point: EBUSY",
     .inject = "rename,renameat,renameat2:error=EBUSY",
     .methods = methods_of::replace_only,
     .in_place = true},
    {.purpose = "a name on another file system: EXDEV",
     .inject = "rename,renameat,renameat2:error=EXDEV",
     .methods = methods_of::replace_only,
     .in_place = true},
    {.purpose = "a name in use: ETXTBSY",
     .inject = "rename,renameat,renameat2:error=ETXTBSY",
     .methods = methods_of::replace_only,
     .in_place = true},
    {.purpose = "a directory that refuses the rename: EPERM",
     .inject = "rename,renameat,renameat2:error=EPERM",
     .methods = methods_of::replace_only,
     .in_place = true},
    {.purpose = "a directory that refuses the rename: EACCES",
     .inject = "rename,renameat,renameat2:error=EACCES",
     .methods = methods_of::replace_only,
     .in_place = true},
    {.purpose = "a directory mounted read-only: the key file cannot be written "
                "either",
     .error = EROFS,
     .methods = methods_of::replace_only,
     .read_only = true},
    {.purpose = "an old file of 1 MiB is rewritten and cut",
     .old = mib_old,
     .syscall = "openat",
     .action = "error=EPERM",
     .methods = methods_of::replace_only,
     .in_place = true},
    {.purpose = "an old file over 1 MiB is refused before anything is written",
     .old = mib_old + "o",
     .syscall = "openat",
     .action = "error=EPERM",
     .err = "over 1048576 bytes, too large to rewrite in place; left as it "
            "was",
     .methods = methods_of::replace_only},
    {.purpose = "an old file of 1 MiB in place",
     .old = mib_old,
     .methods = methods_of::in_place_only},
    {.purpose = "an old file over 1 MiB in place",
     .old = mib_old + "o",
     .err = "over 1048576 bytes, too large to rewrite in place; left as it "
            "was",
     .methods = methods_of::in_place_only,
     .untouched = true},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_save,
                         testing::ValuesIn(by_each_method(save_cases)),
                         method_and_purpose);

// Every signal that ends a process by default and that it can block, sent
// while the new bytes are written over a longer old key file: it takes
// effect only once the key file is whole, cut to its new length, and
// leaves no temporary file. SIGXFSZ, which a write past the file-size
// limit raises too, among them.
struct signal_case {
  const char* purpose;
  int signal;
  std::string name;  // as strace takes it
  methods_of methods = methods_of::every;
};

class vellbind_signal_while_writing
    : public testing::TestWithParam<by_method<signal_case>> {};

TEST_P(vellbind_signal_while_writing,
       leaves_the_new_key_file_and_no_temporary) {
  const signal_case& c = GetParam().c;
  if (!blackbox::have_tool(strace_path)) GTEST_SKIP() << "no strace";
  save_fixture f(GetParam().r, quit_source, long_old);
  if (!f.skip().empty()) GTEST_SKIP() << f.skip();
  const auto inject = f.inject_at_new_bytes("write", "signal=" + c.name);
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const auto names = f.names();
  auto r = blackbox::run_traced(inject, f.how());
  EXPECT_EQ(r.signal, c.signal);
  EXPECT_TRUE(holds(f.key(), quit_key));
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
    {"a file size limit, sent from outside", SIGXFSZ, "SIGXFSZ"},
    {"a virtual timer", SIGVTALRM, "SIGVTALRM"},
    {"a profiling timer", SIGPROF, "SIGPROF"},
    {"an I/O possible", SIGIO, "SIGIO"},
    {"a power failure", SIGPWR, "SIGPWR"},
#ifdef SIGSTKFLT
    {"a coprocessor stack fault", SIGSTKFLT, "SIGSTKFLT"},
#endif
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_signal_while_writing,
                         testing::ValuesIn(by_each_method(signal_cases)),
                         method_and_purpose);

// In place, the length and the bytes change in the order that leaves a
// whole key file, old or new, on the disk whatever a power failure keeps:
// a file that grows is extended and synced before its bytes are written
// and synced; one that shrinks is written and synced before it is cut and
// synced.
TEST(vellbind_in_place, changes_length_and_bytes_in_an_order_a_crash_keeps) {
  if (!blackbox::have_tool(strace_path)) GTEST_SKIP() << "no strace";
  const struct {
    std::string old;
    std::vector<std::string> calls;
  } cases[] = {
      {stale, {"ftruncate", "fsync", "write", "fsync"}},
      {long_old, {"write", "fsync", "ftruncate", "fsync"}},
      {std::string(quit_key.size(), 'o'), {"write", "fsync"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old.size());
    save_fixture f(method::in_place_directory, quit_source, c.old);
    if (!f.skip().empty()) GTEST_SKIP() << f.skip();
    const auto got = blackbox::trace_calls(
        {"-e", "trace=write,pwrite64,ftruncate,fsync,fdatasync"}, f.how(),
        f.key().string());
    EXPECT_EQ(got.run.status, 0) << got.run.err;
    std::vector<std::string> calls;
    for (const auto& call : got.calls) calls.push_back(call.name);
    EXPECT_EQ(calls, c.calls);
    EXPECT_TRUE(holds(f.key(), quit_key));
  }
}

// A temporary file that cannot be removed, once the rename was refused
// and the key file rewritten in place, is named; the save's status holds.
TEST(vellbind_in_place, names_a_temporary_file_it_could_not_remove) {
  if (!blackbox::have_tool(strace_path)) GTEST_SKIP() << "no strace";
  save_fixture f(method::replace, quit_source, stale);
  const auto names = f.names();
  const auto r = blackbox::run_traced(
      {"-e", "inject=rename,renameat,renameat2:error=EXDEV", "-e",
       "inject=unlink,unlinkat:error=EIO"},
      f.how());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(holds(f.key(), quit_key));
  std::vector<std::string> left;
  for (const auto& name : f.names())
    if (std::find(names.begin(), names.end(), name) == names.end())
      left.push_back(name);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(r.err, f.key().string() + ": could not remove temporary file " +
                       left[0] + "\n");
}

// A full tmpfs directory holding a key file bind-mounted from a disk with
// room: no new file fits beside it, and none is needed.
TEST(vellbind_in_place, a_bind_mount_in_a_full_directory_is_rewritten) {
  blackbox::scratch_dir dir;
  fs::create_directories(dir / "d");
  fs::create_directories(dir / "disk");
  blackbox::write_file(dir / "src", quit_source);
  blackbox::write_file(dir / "disk/k", stale);
  mounts m;
  std::string why = m.small_tmpfs(dir / "d");
  if (why.empty()) {
    blackbox::write_file(dir / "d/k", "");
    fill(dir / "d");
    why = m.bind(dir / "disk/k", dir / "d/k");
  }
  if (!why.empty()) GTEST_SKIP() << why;
  const auto r = blackbox::run(
      {.program = "vellbind",
       .args = {"-o", (dir / "d/k").string(), (dir / "src").string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(holds(dir / "disk/k", quit_key));
}

// Standard input open for reading only on the key file is no name of the
// file the caller writes to: the key file is replaced.
TEST(vellbind_key_output, a_key_file_read_on_standard_input_is_replaced) {
  key_directory f;
  struct stat before {};
  ASSERT_EQ(stat((f.dir / "k").c_str(), &before), 0);
  const auto r = blackbox::run(
      {.program = "vellbind",
       .args = {"-o", (f.dir / "k").string(), (f.dir / "src").string()},
       .stdin_path = (f.dir / "k").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(holds(f.dir / "k", quit_key));
  struct stat after {};
  ASSERT_EQ(stat((f.dir / "k").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// Key paths at the system's limit (4095 bytes less the terminator), and a
// key file's name of 250 bytes, new and existing: the temporary name,
// longer than the key file's, is made relative to the directory and within
// the name limit.
struct key_path_case {
  const char* purpose;
  std::size_t length;  // of the whole path
  std::size_t name;    // of its last part
};

void PrintTo(const key_path_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_long_key_path : public testing::TestWithParam<key_path_case> {};

TEST_P(vellbind_long_key_path, is_written_new_and_replaced) {
  const key_path_case& c = GetParam();
  ASSERT_LT(c.length, static_cast<std::size_t>(PATH_MAX));
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "src", quit_source);
  std::string directory = dir.path().string();
  while (directory.size() + 1 + 200 + 1 + c.name < c.length)
    directory += "/" + std::string(200, 'd');
  const std::size_t last = c.length - c.name - 2 - directory.size();
  ASSERT_GE(last, 1u);
  directory += "/" + std::string(last, 'e');
  fs::create_directories(directory);
  const std::string key = directory + "/" + std::string(c.name, 'k');
  ASSERT_EQ(key.size(), c.length);
  const std::vector<std::string> args = {"-o", key, (dir / "src").string()};

  auto r = blackbox::run({.program = "vellbind", .args = args});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(blackbox::file_exists(key));
  EXPECT_TRUE(holds(key, quit_key));
  blackbox::write_file(key, stale);
  r = blackbox::run({.program = "vellbind", .args = args});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(holds(key, quit_key));
  EXPECT_EQ(std::distance(fs::directory_iterator(directory),
                          fs::directory_iterator()),
            1);
}

const std::vector<key_path_case> key_path_cases = {
    {"a path of 4094 bytes", PATH_MAX - 2, 100},
    {"a path of 4095 bytes, the longest", PATH_MAX - 1, 100},
    {"a name of 250 bytes", 600, 250},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_long_key_path,
                         testing::ValuesIn(key_path_cases),
                         blackbox::name_from_purpose);

// A link's text is followed from the link's own directory, as the system
// follows it, even where the directory's path and the text together are
// longer than any path the system takes.
TEST(vellbind_long_key_path_link, is_followed_from_its_directory) {
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "src", quit_source);
  std::string directory = dir.path().string();
  while (directory.size() < 2000) directory += "/" + std::string(200, 'd');
  fs::create_directories(directory);
  std::string text;
  while (text.size() < 2200) text += "./";
  text += "k";
  ASSERT_GT(directory.size() + 1 + text.size(), PATH_MAX - 1u);
  const std::string link = directory + "/l";
  ASSERT_EQ(symlink(text.c_str(), link.c_str()), 0) << std::strerror(errno);
  const std::vector<std::string> args = {"-o", link, (dir / "src").string()};

  for (const char* round : {"new", "existing"}) {
    SCOPED_TRACE(round);
    auto r = blackbox::run({.program = "vellbind", .args = args});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(blackbox::file_exists(directory + "/k"));
    EXPECT_TRUE(holds(directory + "/k", quit_key));
    EXPECT_TRUE(fs::is_symlink(link));
    blackbox::write_file(directory + "/k", stale);
  }
}

// A key path through another process's descriptor link (/proc/PID/fd/N),
// whose text names what it leads to only in words, is opened as the system
// opens it: a pipe gets the key file, and so does a deleted file, emptied
// first. No file is made by the name in the link's text.
TEST(vellbind_key_output,
     another_process_s_descriptors_are_opened_by_the_link) {
  key_directory f;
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
// directory: anywhere else it is an ordinary link, and its file gets the key
// file, not the descriptor of that number.
TEST(vellbind_descriptor_path_extra, a_link_named_with_digits_is_ordinary) {
  key_directory f;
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

// What others see of a key file besides its bytes: its ACL, extended
// attributes, flags, mode, owner, group and number of links, as the
// system's tools print them.
std::string seen_by_others(const fs::path& p) {
  std::string all;
  const auto add = [&](const char* tool, std::vector<std::string> args) {
    args.push_back(p.string());
    const auto r = blackbox::run({.program = tool, .args = args});
    all += std::string(tool) + ":\n" + r.out + r.err;
  };
  add("/usr/bin/getfacl", {"-p"});
  add("/usr/bin/getfattr", {"--absolute-names", "-d", "-m", "-"});
  add("/usr/bin/lsattr", {});
  add("/usr/bin/stat", {"-c", "%a %U %G %h"});
  return all;
}

// A key file that others share or see through more than its bytes, saved
// as its owner would: by root, and by an ordinary user who owns it (as
// root the program runs as nobody, on files given to nobody). The new key
// file is the same file to everyone: the tools print what they printed
// before. Where an attribute cannot be given to a new file (injected: the
// system refuses to set or remove an attribute, or a flag), the key file
// is rewritten in place, as safely, and they still do.
struct attribute_case {
  const char* purpose;
  unsigned mode = 0640;
  // Commands run on the key file ("@") and its directory ("@d") first,
  // as the owner; the first word is the tool.
  std::vector<std::vector<std::string>> setup{};
};

void PrintTo(const attribute_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_same_file : public testing::TestWithParam<attribute_case> {};

TEST_P(vellbind_same_file, after_every_save) {
  const attribute_case& c = GetParam();
  for (const char* tool :
       {"/usr/bin/getfacl", "/usr/bin/setfacl", "/usr/bin/getfattr",
        "/usr/bin/setfattr", "/usr/bin/lsattr", "/usr/bin/chattr", strace_path})
    if (!blackbox::have_tool(tool)) GTEST_SKIP() << "no " << tool;
  const bool as_root = geteuid() == 0;
  std::vector<std::vector<std::string>> users = {{}};
  if (as_root && blackbox::have_tool(setpriv_path)) users.push_back(as_nobody);
  const std::vector<std::vector<std::string>> injected = {
      {},
      {"-e", "inject=fsetxattr:error=EPERM"},
      {"-e", "inject=fsetxattr:error=EOPNOTSUPP"},
      {"-e", "inject=fremovexattr:error=EOPNOTSUPP"},
      {"-e", "inject=ioctl:error=EPERM"},
  };
  for (const auto& user : users) {
    for (const auto& inject : injected) {
      SCOPED_TRACE((user.empty() ? "as the test's user" : "as nobody") +
                   std::string(inject.empty() ? "" : ", " + inject[1]));
      // The scratch directory is on the disk that holds /tmp, which keeps
      // attributes and flags where tmpfs may not.
      blackbox::scratch_dir dir;
      fs::permissions(dir.path(), fs::perms(0755));
      blackbox::write_file(dir / "src", quit_source);
      fs::permissions(dir / "src", fs::perms(0644));
      const fs::path d = dir / "d";
      const fs::path key = d / "k";
      fs::create_directories(d);
      blackbox::write_file(key, stale);
      if (!user.empty()) {
        ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(key.c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
      for (const auto& command : c.setup) {
        blackbox::invocation how{.program = command[0]};
        for (std::size_t i = 1; i < command.size(); ++i)
          how.args.push_back(command[i] == "@" ? key.string()
                             : command[i].starts_with("@d")
                                 ? d.string() + command[i].substr(2)
                                 : command[i]);
        const auto r = blackbox::run(how);
        if (r.status != 0)
          GTEST_SKIP() << "the file system here takes no " << command[0] << " "
                       << command[1] << ": " << r.err;
      }
      const std::string before = seen_by_others(key);
      const bool linked = fs::hard_link_count(key) > 1;
      const auto r = blackbox::run_traced(
          inject, as_user(dir.path(), user,
                          {"-o", key.string(), (dir / "src").string()}));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(holds(key, quit_key));
      EXPECT_EQ(seen_by_others(key), before);
      if (linked) {
        EXPECT_TRUE(holds(d / "k2", quit_key));
      }
    }
  }
}

const std::vector<attribute_case> attribute_cases = {
    {.purpose = "an ACL that lets another user write",
     .setup = {{"/usr/bin/setfacl", "-m", "u:1001:rw", "@"}}},
    {.purpose = "a user attribute",
     .setup = {{"/usr/bin/setfattr", "-n", "user.note", "-v", "x", "@"}}},
    {.purpose = "a set-user-ID mode, 4754", .mode = 04754},
    {.purpose = "a set-group-ID mode, 2775", .mode = 02775},
    {.purpose = "two hard links", .setup = {{"/usr/bin/ln", "@", "@d/k2"}}},
    {.purpose = "the no-dump flag", .setup = {{"/usr/bin/chattr", "+d", "@"}}},
    {.purpose = "a default ACL on the directory, none on the key file",
     .mode = 0660,
     .setup = {{"/usr/bin/setfacl", "-d", "-m", "u:1001:rw", "@d"}}},
    {.purpose = "a default ACL on the directory, another on the key file",
     .mode = 0660,
     .setup = {{"/usr/bin/setfacl", "-d", "-m", "u:1001:rw", "@d"},
               {"/usr/bin/setfacl", "-m", "u:1002:r", "@"}}},
    {.purpose = "the no-dump flag on the directory, not on the key file",
     .setup = {{"/usr/bin/chattr", "+d", "@d"}}},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_same_file,
                         testing::ValuesIn(attribute_cases),
                         blackbox::name_from_purpose);

// Two saves at once of one key file end as one whole key file, the one or
// the other, by either method a user without root meets: replaced by a
// rename, and rewritten in place (a second hard link), where the rewrite
// holds an exclusive lock from before it reads the old bytes until its
// last sync.
TEST(vellbind_in_place, two_saves_at_once_end_as_one_whole_key_file) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "in place with a second hard link" : "replaced");
    blackbox::scratch_dir dir;
    blackbox::write_file(dir / "small.src", quit_source);
    blackbox::write_file(dir / "big.src", big_source);
    blackbox::write_file(dir / "k", quit_key);
    if (linked) fs::create_hard_link(dir / "k", dir / "k2");
    const auto start = [&](const char* source) {
      std::vector<std::string> words = blackbox::program_command("vellbind");
      words.insert(words.end(),
                   {"-o", (dir / "k").string(), (dir / source).string()});
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
      }
      return pid;
    };
    int neither = 0;
    for (int pair = 0; pair < 200; ++pair) {
      const pid_t small = start("small.src");
      const pid_t big = start("big.src");
      int status = 0;
      ASSERT_EQ(waitpid(small, &status, 0), small);
      EXPECT_EQ(status, 0);
      ASSERT_EQ(waitpid(big, &status, 0), big);
      EXPECT_EQ(status, 0);
      const std::string got = blackbox::read_file(dir / "k");
      if (got != quit_key && got != big_key) ++neither;
    }
    EXPECT_EQ(neither, 0);
    if (linked) {
      EXPECT_TRUE(holds_whole(dir / "k2", quit_key, big_key));
    }
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()),
                            fs::directory_iterator()),
              linked ? 4 : 3);
  }
}

// In place, a failure once every new byte is written and synced puts the
// old bytes back; a second failure while they go back stops none of the
// steps after it, so the old key file comes back whole wherever a write of
// it went in, and the first error is the one reported. Where the write
// back itself fails, the new key file stays whole (a reader stops at its
// end marker, before the zeros that follow it in a file that grew back).
struct write_back_case {
  const char* purpose;
  std::string old;
  std::vector<std::string> inject;  // strace's -e inject= values
  std::string left;                 // the key file afterwards
  methods_of methods = methods_of::in_place_only;
};

class vellbind_write_back
    : public testing::TestWithParam<by_method<write_back_case>> {};

TEST_P(vellbind_write_back, goes_on_after_a_second_failure) {
  const write_back_case& c = GetParam().c;
  if (!blackbox::have_tool(strace_path)) GTEST_SKIP() << "no strace";
  save_fixture f(GetParam().r, quit_source, c.old);
  if (!f.skip().empty()) GTEST_SKIP() << f.skip();
  std::vector<std::string> inject;
  for (const auto& i : c.inject)
    inject.insert(inject.end(), {"-e", "inject=" + i});
  const auto names = f.names();
  const auto r = blackbox::run_traced(inject, f.how());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, f.key().string() + ": " + blackbox::error_text(EIO) + "\n");
  EXPECT_TRUE(holds(f.key(), c.left));
  EXPECT_EQ(f.names(), names);
}

// Growing, 15 bytes to 20: truncate 1, sync 1, write 1, sync 2 (fails);
// back: write 2, sync 3, truncate 2, sync 4. Shrinking, 200 to 20: write
// 1, sync 1, truncate 1, sync 2 (fails); back: truncate 2, sync 3, write
// 2, sync 4.
const std::vector<write_back_case> write_back_cases = {
    {"growing, the write back fails",
     stale,
     {"fsync:error=EIO:when=2", "write:error=EIO:when=2"},
     quit_key},
    {"growing, the first sync back fails",
     stale,
     {"fsync:error=EIO:when=2..3"},
     stale},
    {"growing, the truncate back fails",
     stale,
     {"fsync:error=EIO:when=2", "ftruncate:error=EIO:when=2"},
     stale + quit_key.substr(stale.size())},
    {"growing, the last sync back fails",
     stale,
     {"fsync:error=EIO:when=2..4+2"},
     stale},
    {"shrinking, the extension back fails",
     long_old,
     {"fsync:error=EIO:when=2", "ftruncate:error=EIO:when=2"},
     long_old},
    {"shrinking, the first sync back fails",
     long_old,
     {"fsync:error=EIO:when=2..3"},
     long_old},
    {"shrinking, the write back fails",
     long_old,
     {"fsync:error=EIO:when=2", "write:error=EIO:when=2"},
     quit_key + std::string(long_old.size() - quit_key.size(), '\0')},
    {"shrinking, the last sync back fails",
     long_old,
     {"fsync:error=EIO:when=2..4+2"},
     long_old},
    {"shrinking, the sync of the new bytes and the first back fail",
     long_old,
     {"fsync:error=EIO:when=1..2"},
     long_old},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_write_back,
                         testing::ValuesIn(by_each_method(write_back_cases)),
                         method_and_purpose);

// An append-only directory that the user may search but not read (mode
// 0333): the flag is still seen, and the key file rewritten in place, with
// no temporary file left behind.
TEST(vellbind_in_place, an_append_only_directory_the_user_cannot_read) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can make a directory append-only";
  if (!blackbox::have_tool(chattr_path) || !blackbox::have_tool(setpriv_path))
    GTEST_SKIP() << "no chattr or setpriv";
  blackbox::scratch_dir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  blackbox::write_file(dir / "src", quit_source);
  fs::permissions(dir / "src", fs::perms(0644));
  fs::create_directories(dir / "d");
  blackbox::write_file(dir / "d/k", stale);
  ASSERT_EQ(chown((dir / "d/k").c_str(), 65534, 65534), 0);
  fs::permissions(dir / "d", fs::perms(0333));
  const auto set = blackbox::run(
      {.program = chattr_path, .args = {"+a", (dir / "d").string()}});
  if (set.status != 0)
    GTEST_SKIP() << "no append-only directory here: " << set.err;
  const auto r = blackbox::run(
      as_user(dir.path(), as_nobody,
              {"-o", (dir / "d/k").string(), (dir / "src").string()}));
  blackbox::run({.program = chattr_path, .args = {"-a", (dir / "d").string()}});
  fs::permissions(dir / "d", fs::perms(0755));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(holds(dir / "d/k", quit_key));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "d"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"k"});
}

// A temporary file that cannot be removed is named before a signal that
// came meanwhile takes effect: a new key file in an append-only directory,
// whose rename is refused, and a termination during the sync.
TEST(vellbind_in_place, names_the_temporary_file_before_a_signal_ends_it) {
  if (!blackbox::have_tool(strace_path)) GTEST_SKIP() << "no strace";
  save_fixture f(method::in_place_append, quit_source, stale);
  if (!f.skip().empty()) GTEST_SKIP() << f.skip();
  const fs::path key = f.directory() / "new";
  const auto names = f.names();
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const auto r = blackbox::run_traced(
      {"-e", "inject=fsync:signal=SIGTERM:when=1"}, f.how({}, key));
  EXPECT_EQ(r.signal, SIGTERM);
  std::vector<std::string> left;
  for (const auto& name : f.names())
    if (std::find(names.begin(), names.end(), name) == names.end())
      left.push_back(name);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(r.err, key.string() + ": could not remove temporary file " +
                       left[0] + "\n" + key.string() + ": " +
                       blackbox::error_text(EPERM) + "\n");
}

// The system's limit on symbolic links is the key path's: a chain that the
// system follows (stat, as a shell's test -e does) is followed, and one it
// refuses is refused with its error, the system counting /dev/fd and
// /proc/self among the links.
TEST(vellbind_key_output, follows_as_many_links_as_the_system) {
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "src", quit_source);
  for (const std::string end : {"/dev/fd/1", "file"}) {
    SCOPED_TRACE(end);
    // l0 -> l1 -> ... -> end, each one more link in front.
    std::string target = end;
    int longest = -1;  // the longest chain the system follows
    for (int n = 1; n <= 45; ++n) {
      const fs::path link = dir / (end[0] == '/' ? "d" : "f") +=
          std::to_string(n);
      fs::create_symlink(target, link);
      target = link.string();
      struct stat st;
      if (stat(link.c_str(), &st) == 0 || errno != ELOOP)
        longest = n;
      else
        break;
    }
    ASSERT_GT(longest, 30);
    for (int n : {longest, longest + 1}) {
      SCOPED_TRACE(n);
      const fs::path key = dir / (end[0] == '/' ? "d" : "f") +=
          std::to_string(n);
      std::remove((dir / "file").c_str());
      const auto r =
          blackbox::run({.program = "vellbind",
                         .args = {"-o", key.string(), (dir / "src").string()}});
      if (n == longest) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(
            blackbox::hex(end[0] == '/' ? r.out
                                        : blackbox::read_file(dir / "file")),
            blackbox::hex(quit_key));
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  key.string() + ": " + blackbox::error_text(ELOOP) + "\n");
        EXPECT_FALSE(fs::exists(dir / "file"));
      }
    }
  }
}

}  // namespace
