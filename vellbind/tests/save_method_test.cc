// SPDX-License-Identifier: BSD-2-Clause
// How a key file is saved, chosen in-process from what was looked up:
// every branch of the choice is reached here by the facts alone, with no
// file made, no root and no other user. The end-to-end tests show each
// method carried out; the move from a replacement that the directory or the
// name turns away onto the in-place rewrite is only seen there, as only
// the attempt shows it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <ostream>
#include <vector>

#include "blackbox.hpp"
#include "key_output.hpp"

namespace vellbind {

// Gives gtest a readable form for save_method in failure messages. gtest finds this overload
// through argument-dependent lookup, which is why it lives in namespace vellbind beside the type
// rather than in the anonymous namespace below.
void PrintTo(save_method m, std::ostream* os) {
  // Each named enumerator prints its name and returns. Any other value falls out of the switch and
  // is printed as its integer, so a cast 42 shows as "42".
  switch (m) {
    case save_method::refuse:
      *os << "refuse";
      return;
    case save_method::same_as_source:
      *os << "same_as_source";
      return;
    case save_method::through_descriptor:
      *os << "through_descriptor";
      return;
    case save_method::open_path:
      *os << "open_path";
      return;
    case save_method::create:
      *os << "create";
      return;
    case save_method::replace:
      *os << "replace";
      return;
    case save_method::in_place:
      *os << "in_place";
      return;
  }
  *os << static_cast<int>(m);
}

}  // namespace vellbind

namespace {

using namespace vellbind;

// Identities for the fake files. key_inode on disk is the key file, and other_inode is any other
// file. Rows that change the device to disk + 1 keep the inode number, so a match must compare
// both fields.
constexpr dev_t disk = 1;
constexpr ino_t key_inode = 10;
constexpr ino_t other_inode = 11;

// Builds the result of a lookup that failed with the given errno. The table uses it both for names
// that do not exist (ENOENT) and for lookups that failed for another reason (EOVERFLOW, EIO,
// ELOOP).
stat_result missing(int error) {
  stat_result r;
  r.error = error;
  return r;
}

// Builds a successful lookup of a file of the given S_IF type, with permission bits 0644 on top.
// By default it is the key inode on disk, so two calls with defaults describe the same file.
stat_result found(mode_t type, ino_t inode = key_inode, dev_t dev = disk) {
  stat_result r;
  r.status.st_mode = type | 0644;
  r.status.st_dev = dev;
  r.status.st_ino = inode;
  // One link is the single-name case; the hard-link rows raise st_nlink on the name alone to 2 or
  // 3.
  r.status.st_nlink = 1;
  return r;
}

// A standard descriptor open for writing on the regular file inode.
stat_result writing_on(ino_t inode) { return found(S_IFREG, inode); }

// One not open for writing.
const stat_result not_writing = missing(EBADF);

// A key path naming a file of that type, a regular one being the old key
// file, in a directory that could be opened; no standard descriptor is open
// for writing.
key_facts old_key(mode_t type = S_IFREG) {
  // The name and the path start out as the same result, so the file the path reaches is the named
  // file itself.
  key_facts k;
  k.name = found(type);
  k.path = k.name;
  // Iterates by reference so every standard slot is overwritten with EBADF. Rows then set only the
  // one or two indexes they test.
  for (stat_result& out : k.standard) out = not_writing;
  return k;
}

// A key path naming nothing yet.
key_facts new_key() {
  // Reuses old_key so the standard descriptors stay not writing. It then marks both the name and
  // the path absent with ENOENT.
  key_facts k = old_key();
  k.name = missing(ENOENT);
  k.path = k.name;
  return k;
}

// Takes the facts by value and applies one change to that copy. Each row therefore edits its own
// copy of old_key() or new_key() and never another row's.
template <typename Change>
key_facts with(key_facts k, Change change) {
  change(k);
  return k;
}

// One row of the table: the facts handed to choose_save and the method, descriptor and errno it
// must return. The defaults of -1 and 0 are what the rows expect whenever no descriptor is chosen
// and nothing is refused.
struct method_case {
  const char* purpose;
  key_facts facts;
  save_method method;
  int descriptor = -1;
  int error = 0;
};

// Prints only the purpose sentence, so a failing row is named by its description rather than by a
// dump of its facts.
void PrintTo(const method_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_save_method : public testing::TestWithParam<method_case> {};

// Checks all three fields separately. A row that gets the method right but the descriptor or errno
// wrong still fails, and each mismatch is reported on its own.
TEST_P(vellbind_save_method, follows_from_what_was_looked_up) {
  const method_case& c = GetParam();
  const save_choice got = choose_save(c.facts);
  EXPECT_EQ(got.method, c.method);
  EXPECT_EQ(got.descriptor, c.descriptor);
  EXPECT_EQ(got.error, c.error);
}

// Where several lookups fail at once, the row fixes which error must win. The name's EOVERFLOW
// beats the path's EIO, and standard input's EIO beats standard output on the key file. Standard
// output on the key file still beats an EIO on standard error.
const std::vector<method_case> method_cases = {
    {"a new name: a new file is made and renamed to it", new_key(),
     save_method::create},
    {"an old regular key file is replaced", old_key(), save_method::replace},
    {"memory ran out for a name: refused",
     with(old_key(),
          [](key_facts& s) {
            // The directory and both lookups fail with ENOMEM, and the same errno is expected back
            // with the refusal.
            s.directory_error = ENOMEM;
            s.name = s.path = missing(ENOMEM);
          }),
     save_method::refuse, -1, ENOMEM},
    {"a descriptor link such as /dev/stdout is written through",
     with(new_key(), [](key_facts& s) { s.descriptor = 5; }),
     save_method::through_descriptor, 5},
    {"a descriptor link is written through whatever else was found",
     with(new_key(),
          [](key_facts& s) {
            // A descriptor link is given together with EACCES on the directory and the name. The
            // expected through_descriptor on 1 means the descriptor outranks those failures.
            s.descriptor = 1;
            s.directory_error = EACCES;
            s.name = missing(EACCES);
          }),
     save_method::through_descriptor, 1},
    {"a link left to the system to follow: the plain open",
     with(old_key(), [](key_facts& s) { s.opened_as_given = true; }),
     save_method::open_path},
    {"a directory that cannot be opened: refused with its error",
     with(new_key(),
          [](key_facts& s) {
            // The name and the path both carry the directory's EACCES, as any lookup inside that
            // directory would.
            s.directory_error = EACCES;
            s.name = missing(EACCES);
            s.path = s.name;
          }),
     save_method::refuse, -1, EACCES},
    {"a directory that does not exist: refused with its error",
     with(new_key(), [](key_facts& s) { s.directory_error = ENOENT; }),
     save_method::refuse, -1, ENOENT},
    {"a name whose status cannot be read: refused",
     with(old_key(), [](key_facts& s) { s.name = missing(EOVERFLOW); }),
     save_method::refuse, -1, EOVERFLOW},
    {"a path whose status cannot be read: refused",
     with(old_key(), [](key_facts& s) { s.path = missing(EOVERFLOW); }),
     save_method::refuse, -1, EOVERFLOW},
    {"the name's unreadable status is reported before the path's",
     with(old_key(),
          [](key_facts& s) {
            // Two different errors, so the expected EOVERFLOW shows which lookup's error is
            // reported first.
            s.name = missing(EOVERFLOW);
            s.path = missing(EIO);
          }),
     save_method::refuse, -1, EOVERFLOW},
    {"a new name whose path cannot be looked at: refused",
     with(new_key(), [](key_facts& s) { s.path = missing(EIO); }),
     save_method::refuse, -1, EIO},
    {"a fifo: the plain open", old_key(S_IFIFO), save_method::open_path},
    {"a device: the plain open", old_key(S_IFCHR), save_method::open_path},
    {"a directory: the plain open, which reports it", old_key(S_IFDIR),
     save_method::open_path},
    {"another process's descriptor link to a pipe: the plain open",
     with(new_key(), [](key_facts& s) { s.path = found(S_IFIFO); }),
     save_method::open_path},
    {"another process's descriptor link to a deleted file: the plain open",
     with(old_key(),
          [](key_facts& s) { s.path = found(S_IFREG, other_inode); }),
     save_method::open_path},
    {"the same inode number on another device: the plain open",
     with(old_key(),
          [](key_facts& s) { s.path = found(S_IFREG, key_inode, disk + 1); }),
     save_method::open_path},
    {"a name whose file the path does not reach: the plain open",
     with(old_key(), [](key_facts& s) { s.path = missing(ENOENT); }),
     save_method::open_path},
    {"the old key file open for writing on standard output: through it",
     with(old_key(),
          [](key_facts& s) { s.standard[1] = writing_on(key_inode); }),
     save_method::through_descriptor, 1},
    {"the old key file on standard error, another file on standard output",
     with(old_key(),
          [](key_facts& s) {
            // Standard output writes to another inode and standard error to the key inode.
            // Expecting descriptor 2 shows the choice goes by inode, not by the first writable
            // descriptor.
            s.standard[1] = writing_on(other_inode);
            s.standard[2] = writing_on(key_inode);
          }),
     save_method::through_descriptor, 2},
    {"the old key file on standard input, open for writing too",
     with(old_key(),
          [](key_facts& s) {
            // Descriptors 0 and 1 both write to the key file, and 0 is expected: the lowest
            // matching descriptor is taken.
            s.standard[0] = writing_on(key_inode);
            s.standard[1] = writing_on(key_inode);
          }),
     save_method::through_descriptor, 0},
    {"the old key file open for reading only: replaced",
     with(old_key(), [](key_facts& s) { s.standard[0] = not_writing; }),
     save_method::replace},
    {"standard descriptors on other files or none: replaced",
     with(old_key(),
          [](key_facts& s) {
            // A character device and a writing descriptor, both on other_inode. Neither is the key
            // file, so the plain replacement is expected.
            s.standard[0] = found(S_IFCHR, other_inode);
            s.standard[1] = writing_on(other_inode);
          }),
     save_method::replace},
    {"a writable standard descriptor whose file cannot be told: refused",
     with(old_key(), [](key_facts& s) { s.standard[1] = missing(EOVERFLOW); }),
     save_method::refuse, -1, EOVERFLOW},
    {"an unreadable descriptor before the one on the key file: refused",
     with(old_key(),
          [](key_facts& s) {
            // The failed lookup on descriptor 0 comes before the match on 1, so the refusal with
            // EIO wins.
            s.standard[0] = missing(EIO);
            s.standard[1] = writing_on(key_inode);
          }),
     save_method::refuse, -1, EIO},
    {"the key file's descriptor before an unreadable one: through it",
     with(old_key(),
          [](key_facts& s) {
            // Here the match on 1 comes before the failure on 2, so descriptor 1 is chosen and the
            // EIO is never reached.
            s.standard[1] = writing_on(key_inode);
            s.standard[2] = missing(EIO);
          }),
     save_method::through_descriptor, 1},
    {"a descriptor open for writing on a directory is not the key file",
     with(old_key(),
          [](key_facts& s) { s.standard[2] = found(S_IFDIR, key_inode); }),
     save_method::replace},
    {"a key file the user may not write: refused, as protected as it was",
     with(old_key(), [](key_facts& s) { s.write_error = EACCES; }),
     save_method::refuse, -1, EACCES},
    {"a key file on a read-only file system: refused",
     with(old_key(), [](key_facts& s) { s.write_error = EROFS; }),
     save_method::refuse, -1, EROFS},
    {"a key file the user may not write, open on standard output: through it",
     with(old_key(),
          [](key_facts& s) {
            // Lacking write permission does not matter when an open writing descriptor is already
            // on the key file.
            s.write_error = EACCES;
            s.standard[1] = writing_on(key_inode);
          }),
     save_method::through_descriptor, 1},
    {"a new name: neither the descriptors nor the right to write count",
     with(new_key(),
          [](key_facts& s) {
            // For a new name, a failing standard descriptor and a write_error are both expected to
            // be ignored.
            s.standard[1] = missing(EIO);
            s.write_error = ENOENT;
          }),
     save_method::create},
    {"a key file that is a mount point: rewritten in place",
     with(old_key(), [](key_facts& s) { s.mount_point = true; }),
     save_method::in_place},
    {"a key file in an append-only directory: rewritten in place",
     with(old_key(), [](key_facts& s) { s.append_only = true; }),
     save_method::in_place},
    {"a mount point the user may not write: refused",
     with(old_key(),
          [](key_facts& s) {
            // A mount point still needs the right to write, so EACCES refuses it.
            s.mount_point = true;
            s.write_error = EACCES;
          }),
     save_method::refuse, -1, EACCES},
    {"a mount point open on standard output: through it",
     with(old_key(),
          [](key_facts& s) {
            // An open descriptor on the key file outranks the in-place rewrite a mount point would
            // otherwise get.
            s.mount_point = true;
            s.standard[1] = writing_on(key_inode);
          }),
     save_method::through_descriptor, 1},
    {"a new name in an append-only directory: a new file is made",
     with(new_key(), [](key_facts& s) { s.append_only = true; }),
     save_method::create},
    // The refusals that protect the source and the caller's descriptors.
    {"the key path names the source: nothing written",
     with(old_key(), [](key_facts& s) { s.source = s.name; }),
     save_method::same_as_source},
    {"the source reached through a link or another hard link",
     with(old_key(),
          [](key_facts& s) {
            // The source is the file the path reaches, while the name is a link on other_inode.
            // The source must therefore be recognised through the path's file.
            s.source = s.path;
            s.name = found(S_IFLNK, other_inode);
          }),
     save_method::same_as_source},
    {"a descriptor link to the source's file: nothing written",
     with(new_key(),
          [](key_facts& s) {
            // The descriptor link reaches the source's file, so nothing may be written even though
            // a descriptor was given.
            s.descriptor = 1;
            s.path = found(S_IFREG, other_inode);
            s.source = s.path;
          }),
     save_method::same_as_source},
    {"the same inode number on another device is not the source",
     with(old_key(),
          [](key_facts& s) { s.source = found(S_IFREG, key_inode, disk + 1); }),
     save_method::replace},
    {"a source that is no regular file is no file to protect",
     with(old_key(), [](key_facts& s) { s.source = found(S_IFIFO); }),
     save_method::replace},
    {"a source without a file (a memory stream) is no file to protect",
     with(old_key(), [](key_facts& s) { s.source = missing(EBADF); }),
     save_method::replace},
    {"a key file that cannot be told from the source: refused",
     with(old_key(),
          [](key_facts& s) {
            // The source is another file, but the key file's identity cannot be read. Since the
            // two cannot be compared, the refusal carries EOVERFLOW.
            s.source = found(S_IFREG, other_inode);
            s.path = missing(EOVERFLOW);
          }),
     save_method::refuse, -1, EOVERFLOW},
    {"a key path that reaches no file cannot harm the source",
     with(new_key(),
          [](key_facts& s) {
            // Nothing is reachable, so the result is the ordinary ENOTDIR refusal, not
            // same_as_source.
            s.source = found(S_IFREG, other_inode);
            s.path = missing(ENOTDIR);
            s.name = missing(ENOTDIR);
          }),
     save_method::refuse, -1, ENOTDIR},
    {"the source's own descriptor: refused, as it is closed by then",
     with(new_key(),
          [](key_facts& s) {
            // The descriptor link names the same number the source was read from, and the row
            // expects EBADF for it.
            s.descriptor = 3;
            s.source_descriptor = 3;
          }),
     save_method::refuse, -1, EBADF},
    {"a standard descriptor closed at start: refused",
     with(new_key(),
          [](key_facts& s) {
            // Bit n of closed stands for descriptor n. 1u << 1 is 2, marking descriptor 1, the one
            // the link names.
            s.descriptor = 1;
            s.closed = 1u << 1;
          }),
     save_method::refuse, -1, EBADF},
    {"another descriptor closed at start does not count",
     with(new_key(),
          [](key_facts& s) {
            // Bits 0 and 2 make the value 5, marking descriptors 0 and 2. Descriptor 1 stays
            // usable.
            s.descriptor = 1;
            s.closed = 1u << 0 | 1u << 2;
          }),
     save_method::through_descriptor, 1},
    {"a key file with another hard link: rewritten in place, for both names",
     with(old_key(), [](key_facts& s) { s.name.status.st_nlink = 2; }),
     save_method::in_place},
    {"another hard link, and the key file open on standard output: through it",
     with(old_key(),
          [](key_facts& s) {
            // An open descriptor on the key file outranks the in-place rewrite that a second hard
            // link would call for.
            s.name.status.st_nlink = 2;
            s.standard[1] = writing_on(key_inode);
          }),
     save_method::through_descriptor, 1},
    {"another hard link to a key file the user may not write: refused",
     with(old_key(),
          [](key_facts& s) {
            // Three links change nothing about permission: EACCES still refuses.
            s.name.status.st_nlink = 3;
            s.write_error = EACCES;
          }),
     save_method::refuse, -1, EACCES},
    {"a path the system refuses for its links: refused with ELOOP",
     with(old_key(),
          [](key_facts& s) {
            // opened_as_given alone would choose open_path (see the row above), but a path failing
            // with ELOOP turns it into a refusal.
            s.opened_as_given = true;
            s.path = missing(ELOOP);
          }),
     save_method::refuse, -1, ELOOP},
    {"a descriptor link at the end of too many links: refused with ELOOP",
     with(new_key(),
          [](key_facts& s) {
            // The same ELOOP refusal applies when a descriptor link was given.
            s.descriptor = 1;
            s.path = missing(ELOOP);
          }),
     save_method::refuse, -1, ELOOP},
    {"a device in an append-only directory: the open path",
     with(old_key(S_IFCHR), [](key_facts& s) { s.append_only = true; }),
     save_method::open_path},
};

// Makes one test per row of method_cases. The fourth argument is the name generator gtest calls
// for each row's test name.
INSTANTIATE_TEST_SUITE_P(table, vellbind_save_method,
                         testing::ValuesIn(method_cases),
                         blackbox::name_from_purpose);

}  // namespace
