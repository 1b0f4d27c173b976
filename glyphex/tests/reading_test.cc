// SPDX-License-Identifier: BSD-2-Clause
// How far glyphex reads: never past the end packet, so that a pipe whose
// writer stays open does not hold it up, and a descriptor shared with the
// caller is left just after the font, whether the program read it in
// packet-sized pieces or in large blocks that it then seeks back over, or
// could not seek at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "blackbox.hpp"
#include "open_input_pipe.hpp"
#include "pfb.hpp"
#include "reference_model.hpp"

namespace {

using namespace glyphex_test;

struct pipe_case {
  const char* purpose;
  std::string font;   // read by the program
  std::string after;  // in the pipe behind it, never to be read
  int status;
};

const std::vector<pipe_case> pipe_cases = {
    {"the end packet alone", end_packet, "\x80\x01", 0},
    {"a binary packet longer than a read piece",
     text("%!") + binary(run_of(0, 70000)) + end_packet, text("next"), 0},
    {"many small packets",
     [] {
       std::string s;
       for (int i = 0; i < 300; ++i) s += text("a\r") + binary(run_of(i, 40));
       return s + end_packet;
     }(),
     std::string(1000, '\x80'), 0},
    {"a bad marker is the last byte read", text("x") + "\x41", "\x80\x03", 2},
    {"a bad type is the last byte read", text("x") + "\x80\x07", "\x80\x03", 2},
    {"a negative length is the last byte read",
     blackbox::bytes({0x80, 0x02, 0x00, 0x00, 0x00, 0x80}), "tail", 2},
};

void PrintTo(const pipe_case& c, std::ostream* os) { *os << c.purpose; }

class glyphex_reading_pipe : public testing::TestWithParam<pipe_case> {};

// The writing end stays open in the test: a program that read on past the
// font would wait for ever (and the harness would kill it).
TEST_P(glyphex_reading_pipe, stops_where_the_font_ends) {
  const pipe_case& c = GetParam();
  blackbox::open_input_pipe p(c.font + c.after);
  ASSERT_GE(p.write_end, 0) << "no pipe that holds the input";
  auto r = blackbox::run(
      {.program = "glyphex", .argv0 = "glyphex", .stdin_fd = p.read_end});
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(blackbox::hex(p.rest()), blackbox::hex(c.after));
}

INSTANTIATE_TEST_SUITE_P(table, glyphex_reading_pipe,
                         testing::ValuesIn(pipe_cases),
                         blackbox::name_from_purpose);

struct file_case {
  const char* purpose;
  std::string font;  // up to the last byte the program must read
  int status = 0;
  bool at_end = false;  // the file ends with the font: nothing follows
};

const std::vector<file_case> file_cases = {
    {"end packet alone", end_packet},
    {"small packets", text("a\r") + binary("\x01\x02") + end_packet},
    {"a packet longer than a read piece",
     binary(run_of(3, 200000)) + text(std::string(70000, 'q')) + end_packet},
    {"many packets of 64 KiB",
     [] {
       std::string s = text("%!");
       for (int i = 0; i < 20; ++i) s += binary(run_of(i, 65536));
       return s + end_packet;
     }()},
    {"a header across the boundary of a large read",
     [] {
       std::string s;
       for (int n : {65536 - 6 - 3, 131072 - 6 - 1, 100, 0})
         s += binary(run_of(1, n));
       return s + end_packet;
     }()},
    {"a bad marker: just after it", text("x") + "\x41", 2},
    {"a bad type after a long packet: just after the type byte",
     binary(run_of(0, 100000)) + "\x80\x05", 2},
    // The bytes of a header cut short are taken like every byte read before
    // an error: the next reader gets none of them.
    {"a header cut short by the end of input is taken whole",
     text("abc") + "\x80\x01\x05\x00", 2, true},
    {"a header cut short after a long packet is taken whole",
     binary(run_of(0, 200000)) + "\x80\x02\x01", 2, true},
};

void PrintTo(const file_case& c, std::ostream* os) { *os << c.purpose; }

class glyphex_reading_file : public testing::TestWithParam<file_case> {};

// The file offset is shared with the program, so it shows how much was
// taken: exactly the font, whatever follows it. Malformed input leaves it
// just after the byte found wrong.
TEST_P(glyphex_reading_file, leaves_a_shared_file_just_after_the_end_packet) {
  const file_case& c = GetParam();
  blackbox::scratch_dir dir;
  const std::string prefix = "not part of the font";
  blackbox::write_file(
      dir / "f", prefix + c.font + std::string(c.at_end ? 0 : 300000, '\x80'));
  int fd = open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, static_cast<off_t>(prefix.size()), SEEK_SET),
            static_cast<off_t>(prefix.size()));
  auto r =
      blackbox::run({.program = "glyphex", .argv0 = "glyphex", .stdin_fd = fd});
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR),
            static_cast<off_t>(prefix.size() + c.font.size()));
  close(fd);
}

using blackbox::strace_path;

// Some regular files cannot seek (under /proc or /sys, on some FUSE file
// systems): strace makes every lseek on a file that could fail (only on
// that file, as an emulator seeks in files of its own). Such a file is read
// as a pipe is, so the text, the status and the offset left for the next
// reader are those of a file that can seek.
TEST_P(glyphex_reading_file, a_file_that_cannot_seek_is_read_as_a_pipe) {
  const file_case& c = GetParam();
  if (!blackbox::have_tool(strace_path))
    GTEST_SKIP() << "needs " << strace_path;
  blackbox::scratch_dir dir;
  const std::string prefix = "not part of the font";
  const std::string after = c.at_end ? "" : "\x80\x01 for the next reader";
  blackbox::write_file(dir / "f", prefix + c.font + after);
  int fd = open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, static_cast<off_t>(prefix.size()), SEEK_SET),
            static_cast<off_t>(prefix.size()));
  auto r = blackbox::run_traced(
      {"-P", (dir / "f").string(), "-e", "inject=lseek:error=EINVAL"},
      {.program = "glyphex", .stdin_fd = fd});
  const model_result want = reference_convert(c.font);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.err.empty(), want.message.empty()) << r.err;
  EXPECT_NE(r.err.find(want.message), std::string::npos) << r.err;
  EXPECT_TRUE(r.out == want.out) << r.out.size() << " bytes";
  // What the next reader of the shared descriptor gets.
  std::string rest(after.size() + 1, '\0');
  ssize_t got = read(fd, rest.data(), rest.size());
  rest.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  EXPECT_EQ(blackbox::hex(rest),
            blackbox::hex(c.font.substr(want.consumed) + after));
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(table, glyphex_reading_file,
                         testing::ValuesIn(file_cases),
                         blackbox::name_from_purpose);

}  // namespace
