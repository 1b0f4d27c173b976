// SPDX-License-Identifier: BSD-2-Clause
// The driver called in-process, run after run: each run reads its own
// options and operand whatever the runs before it read, writes its
// messages to the stream it is given, and leaves the caller's descriptors
// as they were and none of its own open.
#include "driver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blackbox.hpp"
#include "expand.hpp"
#include "memstream.hpp"
#include "pfb.hpp"

namespace {

using namespace glyphex_test;

int memory_file(const std::string& bytes) {
  int fd = memfd_create("glyphex-driver", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0),
            static_cast<ssize_t>(bytes.size()));
  return fd;
}

// A stream on fd, which it takes over: a run converts through the
// descriptors of its streams.
std::FILE* stream_on(int fd, const char* mode) {
  std::FILE* f = fdopen(fd, mode);
  EXPECT_NE(f, nullptr);
  return f;
}

std::string contents(int fd) {
  std::string s(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd, s.data(), s.size(), 0), static_cast<ssize_t>(s.size()));
  return s;
}

// How many descriptors the process holds (the listing's own included).
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

const std::string version = "glyphex kernix version 1.16\n";
const std::string usage = "usage: gx [-v] [pfb_file]\n";
const std::string from_input = text("from the input") + end_packet;
const std::string after_font = "for the next reader";

struct run_case {
  const char* purpose;
  // After the program's name; "@" is the scratch directory.
  std::vector<std::string> args;
  const char* posixly_correct;
  int status;
  std::string out;
  std::string err;
  bool reads_input;  // the given input is read, up to its end packet
};

// The same process runs one command line after another, as a fuzz target
// or a test does: options, operands and the input are each run's own.
TEST(glyphex_driver, runs_again_with_other_options) {
  blackbox::scratch_dir dir;
  const std::string file = (dir / "f.pfb").string();
  blackbox::write_file(file, text("from the file") + end_packet);
  const std::vector<run_case> runs = {
      {"-v twice and a file operand",
       {"-v", "-v", "@/f.pfb"},
       nullptr,
       0,
       "from the file\n",
       version + version,
       false},
      {"no arguments: the given input",
       {},
       nullptr,
       0,
       "from the input\n",
       "",
       true},
      {"an option after the operand still counts",
       {"@/f.pfb", "-v"},
       nullptr,
       0,
       "from the file\n",
       version,
       false},
      {"with POSIXLY_CORRECT set it is a second operand",
       {"@/f.pfb", "-v"},
       "",
       1,
       "",
       usage,
       false},
      {"an unknown letter after a known one",
       {"-vx", "@/f.pfb"},
       nullptr,
       1,
       "",
       version + "gx: invalid option -- 'x'\n" + usage,
       false},
      {"-- ends the options",
       {"--", "-v"},
       nullptr,
       1,
       "",
       "-v: " + blackbox::error_text(ENOENT) + "\n",
       false},
      {"the given input again after errors",
       {"-v"},
       nullptr,
       0,
       "from the input\n",
       version,
       true},
  };

  struct stat standard_input_before {};
  const bool standard_input_open = fstat(0, &standard_input_before) == 0;
  const std::size_t descriptors_before = open_descriptors();
  for (const run_case& c : runs) {
    SCOPED_TRACE(c.purpose);
    std::vector<std::string> words = {"gx"};
    for (const std::string& a : c.args)
      words.push_back(blackbox::expand(a, dir.path().string()));
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    const int in = memory_file(from_input + after_font);
    const int out = memory_file("");
    blackbox::memstream err;

    std::FILE* in_stream = stream_on(in, "rb");
    std::FILE* out_stream = stream_on(out, "wb");

    const int status =
        glyphex::run(static_cast<int>(words.size()), argv.data(),
                     {in_stream, out_stream, err.file()}, {c.posixly_correct});
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(contents(out), c.out);
    EXPECT_EQ(err.contents(), c.err);
    EXPECT_EQ(lseek(in, 0, SEEK_CUR),
              c.reads_input ? static_cast<off_t>(from_input.size()) : 0)
        << "the given input is still open, where the run left it";
    std::fclose(in_stream);
    std::fclose(out_stream);
  }
  EXPECT_EQ(open_descriptors(), descriptors_before)
      << "a run left a descriptor open";
  struct stat standard_input_after {};
  if (standard_input_open) {
    ASSERT_EQ(fstat(0, &standard_input_after), 0);
    EXPECT_EQ(standard_input_after.st_ino, standard_input_before.st_ino)
        << "the process's standard input was replaced";
    EXPECT_EQ(standard_input_after.st_dev, standard_input_before.st_dev);
  }
}

// A caller whose standard input is closed hands on a descriptor number
// that the file operand then gets: the run still closes the file it opened.
TEST(glyphex_driver, closes_a_file_that_took_the_number_of_a_closed_input) {
  blackbox::scratch_dir dir;
  const std::string file = (dir / "f.pfb").string();
  blackbox::write_file(file, text("from the file") + end_packet);
  const int out = memory_file("");
  std::FILE* out_stream = stream_on(out, "wb");
  std::FILE* in_stream = stream_on(memory_file(""), "rb");
  close(fileno(in_stream));
  const std::size_t descriptors_before = open_descriptors();
  blackbox::memstream err;
  const char* const argv[] = {"gx", file.c_str(), nullptr};
  EXPECT_EQ(
      glyphex::run(2, argv, {in_stream, out_stream, err.file()}, {nullptr}), 0);
  EXPECT_EQ(contents(out), "from the file\n");
  EXPECT_EQ(err.contents(), "");
  EXPECT_EQ(open_descriptors(), descriptors_before)
      << "the file's descriptor was left open";
  // Its descriptor closed above: this closes nothing another holds.
  std::fclose(in_stream);
  std::fclose(out_stream);
}

}  // namespace
