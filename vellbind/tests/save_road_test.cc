// SPDX-License-Identifier: BSD-2-Clause
// The road a key file is first sent down, chosen in-process from what was
// looked up: every branch of the choice is reached here by the situation
// alone, with no file made, no root and no other user. The end-to-end
// tests show each road carried out; the move from a replacement that the
// folder or the name turns away onto the in-place rewrite is only seen
// there, as only the attempt shows it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <ostream>
#include <vector>

#include "blackbox.hpp"
#include "key_output.hpp"

namespace vellbind {

// Defined in the library's namespace so that GoogleTest finds it by argument-dependent lookup and
// prints a road by name in a failure message. A value outside the five named ones leaves the
// switch without returning and is printed as its number.
void PrintTo(save_road r, std::ostream* os) {
  switch (r) {
    case save_road::refuse:
      *os << "refuse";
      return;
    case save_road::through_descriptor:
      *os << "through_descriptor";
      return;
    case save_road::plain_open:
      *os << "plain_open";
      return;
    case save_road::create:
      *os << "create";
      return;
    case save_road::replace:
      *os << "replace";
      return;
  }
  *os << static_cast<int>(r);
}

}  // namespace vellbind

namespace {

using namespace vellbind;

// These are only identities to compare. found() gives key_inode on disk by default, so
// other_inode, or disk + 1, makes a file that differs from the key file in just one half of the
// (device, inode) pair.
constexpr dev_t disk = 1;
constexpr ino_t key_inode = 10;
constexpr ino_t other_inode = 11;

// A lookup that failed: only the error is set, and the status fields keep whatever a default
// stat_result holds.
stat_result missing(int error) {
  stat_result r;
  r.error = error;
  return r;
}

// The type bits are ORed with 0644, so found(S_IFIFO) gives a fifo with mode S_IFIFO | 0644 on
// device 1, inode 10.
stat_result found(mode_t type, ino_t inode = key_inode, dev_t dev = disk) {
  stat_result r;
  r.status.st_mode = type | 0644;
  r.status.st_dev = dev;
  r.status.st_ino = inode;
  return r;
}

// A standard descriptor open for writing on the regular file inode.
standard_descriptor writing_on(ino_t inode) {
  // The first field marks the descriptor as open for writing; the read-only cases below put false
  // there. The error is left at its default.
  return {true, {file_identity{disk, inode}}};
}

// One whose file's identity could not be read.
standard_descriptor unreadable(int error) {
  // No identity, with the error in its place. The refusal cases expect this same error back from
  // choose_road.
  return {true, {std::nullopt, error}};
}

// A key path naming a file of that type, a regular one being the old key
// file, in a folder that could be opened; no standard descriptor is open
// for writing.
key_situation old_key(mode_t type = S_IFREG) {
  // The name and the path start with equal statuses, so both reach the same file. The cases then
  // change one of them to split the two.
  key_situation s;
  s.name_status = found(type);
  s.path_status = s.name_status;
  return s;
}

// A key path naming nothing yet.
key_situation new_key() {
  key_situation s;
  s.name_status = missing(ENOENT);
  s.path_status = s.name_status;
  return s;
}

// Takes the situation by value, changes the copy and returns it. Each table row therefore builds
// its own variant of old_key() or new_key() and shares nothing with the other rows.
template <typename Change>
key_situation with(key_situation s, Change change) {
  change(s);
  return s;
}

// descriptor defaults to -1 and error to 0. That is what every road except through_descriptor and
// refuse must report, so most rows give only the road.
struct road_case {
  const char* purpose;
  key_situation situation;
  save_road road;
  int descriptor = -1;
  int error = 0;
};

// Printing just the purpose keeps a failing row's message to the sentence that says what it
// checks.
void PrintTo(const road_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_save_road : public testing::TestWithParam<road_case> {};

// All three fields of the choice are compared, so the right road with a stray descriptor or error
// still fails.
TEST_P(vellbind_save_road, follows_from_what_was_looked_up) {
  const road_case& c = GetParam();
  const save_choice got = choose_road(c.situation);
  EXPECT_EQ(got.road, c.road);
  EXPECT_EQ(got.descriptor, c.descriptor);
  EXPECT_EQ(got.error, c.error);
}

const std::vector<road_case> road_cases = {
    {"a new name: a new file is made and renamed to it", new_key(),
     save_road::create},
    {"an old regular key file is replaced", old_key(), save_road::replace},
    {"memory ran out for the name: refused before anything else",
     with(old_key(),
          [](key_situation& s) {
            // The name could not be built and a descriptor link was also found; the refusal with
            // ENOMEM still wins over the link, and the name's looked-up status is never consulted.
            s.name_built = false;
            s.descriptor = 1;
          }),
     save_road::refuse, -1, ENOMEM},
    {"a descriptor link such as /dev/stdout is written through",
     with(new_key(), [](key_situation& s) { s.descriptor = 5; }),
     save_road::through_descriptor, 5},
    {"a descriptor link is written through whatever else was found",
     with(new_key(),
          [](key_situation& s) {
            // A descriptor link is taken even with the folder unopened and the name turned away
            // with EACCES; neither of those errors surfaces.
            s.descriptor = 1;
            s.folder_open = false;
            s.name_status = missing(EACCES);
          }),
     save_road::through_descriptor, 1},
    {"a link left to the system to follow: the plain open",
     with(old_key(), [](key_situation& s) { s.unfinished = true; }),
     save_road::plain_open},
    {"a folder that cannot be opened: refused with its error",
     with(new_key(),
          [](key_situation& s) {
            // With the folder unopened, the refusal carries the name's own error; in the next row
            // that is the ENOENT that new_key() already holds.
            s.folder_open = false;
            s.name_status = missing(EACCES);
            s.path_status = s.name_status;
          }),
     save_road::refuse, -1, EACCES},
    {"a folder that does not exist: refused with its error",
     with(new_key(), [](key_situation& s) { s.folder_open = false; }),
     save_road::refuse, -1, ENOENT},
    {"a name whose status cannot be read: refused",
     with(old_key(),
          [](key_situation& s) { s.name_status = missing(EOVERFLOW); }),
     save_road::refuse, -1, EOVERFLOW},
    {"a path whose status cannot be read: refused",
     with(old_key(),
          [](key_situation& s) { s.path_status = missing(EOVERFLOW); }),
     save_road::refuse, -1, EOVERFLOW},
    {"the name's unreadable status is reported before the path's",
     with(old_key(),
          [](key_situation& s) {
            // Both lookups failed; the name's error, EOVERFLOW, is the one returned and EIO is
            // dropped.
            s.name_status = missing(EOVERFLOW);
            s.path_status = missing(EIO);
          }),
     save_road::refuse, -1, EOVERFLOW},
    {"a new name whose path cannot be looked at: refused",
     with(new_key(), [](key_situation& s) { s.path_status = missing(EIO); }),
     save_road::refuse, -1, EIO},
    {"a fifo: the plain open", old_key(S_IFIFO), save_road::plain_open},
    {"a device: the plain open", old_key(S_IFCHR), save_road::plain_open},
    {"a folder: the plain open, which reports it", old_key(S_IFDIR),
     save_road::plain_open},
    {"another process's descriptor link to a pipe: the plain open",
     with(new_key(), [](key_situation& s) { s.path_status = found(S_IFIFO); }),
     save_road::plain_open},
    {"another process's descriptor link to a deleted file: the plain open",
     with(
         old_key(),
         [](key_situation& s) { s.path_status = found(S_IFREG, other_inode); }),
     save_road::plain_open},
    {"the same inode number on another device: the plain open",
     with(old_key(),
          [](key_situation& s) {
            // Same inode number, 10, but on device 2: a file is matched by the whole pair, so this
            // counts as a different file.
            s.path_status = found(S_IFREG, key_inode, disk + 1);
          }),
     save_road::plain_open},
    {"a name whose file the path does not reach: the plain open",
     with(old_key(), [](key_situation& s) { s.path_status = missing(ENOENT); }),
     save_road::plain_open},
    {"the old key file open for writing on standard output: through it",
     with(old_key(),
          [](key_situation& s) { s.standard[1] = writing_on(key_inode); }),
     save_road::through_descriptor, 1},
    {"the old key file on standard error, another file on standard output",
     with(old_key(),
          [](key_situation& s) {
            // The standard descriptors are searched in index order for one writing on the key
            // file. Descriptor 1 is on another file, so descriptor 2 is the one returned.
            s.standard[1] = writing_on(other_inode);
            s.standard[2] = writing_on(key_inode);
          }),
     save_road::through_descriptor, 2},
    {"the old key file on standard input, open for writing too",
     with(old_key(),
          [](key_situation& s) {
            // Descriptors 0 and 1 both write on the key file; the lower index, 0, is returned.
            s.standard[0] = writing_on(key_inode);
            s.standard[1] = writing_on(key_inode);
          }),
     save_road::through_descriptor, 0},
    {"the old key file open for reading only: replaced",
     with(old_key(),
          [](key_situation& s) {
            // A descriptor on the key file that is only open for reading does not change the road,
            // which stays replace.
            s.standard[0] = {false, {file_identity{disk, key_inode}}};
          }),
     save_road::replace},
    {"standard descriptors on other files or none: replaced",
     with(old_key(),
          [](key_situation& s) {
            // A writable descriptor with no identity and an error of 0 is neither a match nor a
            // refusal.
            s.standard[0] = {true, {}};
            s.standard[1] = writing_on(other_inode);
          }),
     save_road::replace},
    {"a writable standard descriptor whose file cannot be told: refused",
     with(old_key(),
          [](key_situation& s) { s.standard[1] = unreadable(EOVERFLOW); }),
     save_road::refuse, -1, EOVERFLOW},
    {"an unreadable descriptor before the one on the key file: refused",
     with(old_key(),
          [](key_situation& s) {
            // The unreadable descriptor 0 is met first, so the search refuses with EIO before it
            // reaches descriptor 1 on the key file.
            s.standard[0] = unreadable(EIO);
            s.standard[1] = writing_on(key_inode);
          }),
     save_road::refuse, -1, EIO},
    {"the key file's descriptor before an unreadable one: through it",
     with(old_key(),
          [](key_situation& s) {
            // The search stops at descriptor 1, which is on the key file, so the unreadable
            // descriptor 2 never counts.
            s.standard[1] = writing_on(key_inode);
            s.standard[2] = unreadable(EIO);
          }),
     save_road::through_descriptor, 1},
    {"a descriptor that is only read is not looked at",
     with(old_key(),
          [](key_situation& s) {
            // A read-only descriptor's identity is not looked at, so even its EIO leaves the road
            // at replace.
            s.standard[0] = {false, {std::nullopt, EIO}};
          }),
     save_road::replace},
    {"a key file the user may not write: refused, as protected as it was",
     with(old_key(), [](key_situation& s) { s.write_error = EACCES; }),
     save_road::refuse, -1, EACCES},
    {"a key file on a read-only file system: refused",
     with(old_key(), [](key_situation& s) { s.write_error = EROFS; }),
     save_road::refuse, -1, EROFS},
    {"a key file the user may not write, open on standard output: through it",
     with(old_key(),
          [](key_situation& s) {
            // A standard descriptor already writing on the key file wins over the EACCES the write
            // check reported.
            s.write_error = EACCES;
            s.standard[1] = writing_on(key_inode);
          }),
     save_road::through_descriptor, 1},
    {"a new name: neither the descriptors nor the right to write count",
     with(new_key(),
          [](key_situation& s) {
            // With no file at the name there is nothing to match or protect: neither the
            // unreadable descriptor nor the write error stops create.
            s.standard[1] = unreadable(EIO);
            s.write_error = ENOENT;
          }),
     save_road::create},
};

// One test per row, named from its purpose by blackbox::name_from_purpose.
INSTANTIATE_TEST_SUITE_P(table, vellbind_save_road,
                         testing::ValuesIn(road_cases),
                         blackbox::name_from_purpose);

}  // namespace
