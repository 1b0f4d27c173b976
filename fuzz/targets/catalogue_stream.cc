// SPDX-License-Identifier: BSD-2-Clause
// The catalogue filters (built twice: FUZZ_POFIX for the filter with the
// title rewrite and lower-case charset match, else the one that folds the
// charset's case) on arbitrary byte streams, compared with a read-by-read
// reading of the byte rules (the model the filter's tests use): through
// each copy of the filter's block kernel that the processor can run, then
// through the program's own run, with its command line, its check that
// standard output is not the input file, its messages and its status.
//
// Input: one mode byte, then the catalogue. With the mode bits 0xE0 all
// set the catalogue is put behind about 64 KiB of filler (bit 0x10: one
// long line, else short lines; bits 0x0F shift it), so that it meets the
// filter's buffer refills. Any other mode byte picks the command line with
// its bits 0x03 (none, --help, --version, or the NUL-separated fields of
// the catalogue's first line, which then leaves the catalogue), and with
// bit 0x04 appends standard output to the input file itself.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_filter.hpp"
#include "common/args.hpp"
#include "common/streams.hpp"
#include "driver.hpp"
#include "memstream.hpp"
#include "programs.hpp"
// The tests' read-by-read model of the byte rules is the oracle; it is kept
// out of the coverage feedback (common/oracle-ignorelist.txt) so that only
// the filter's paths guide the fuzzer.
#include "tests/reference_model.hpp"

namespace {

using namespace pofilters;

#ifdef FUZZ_POFIX
constexpr const filter_program& program = pofix;
constexpr reference_model::program model = reference_model::program::pofix;
#else
constexpr const filter_program& program = pomend;
constexpr reference_model::program model = reference_model::program::pomend;
#endif

// A fresh stream on its own copy of fd (the same file offset), as a run
// takes its streams: never used before.
std::FILE* stream_on(int fd, const char* mode) {
  std::FILE* f = fdopen(dup(fd), mode);
  if (f == nullptr) std::abort();
  return f;
}

bool starts_with(std::string_view s, std::string_view start) {
  return s.substr(0, start.size()) == start;
}

// The program as a user runs it, with args, the catalogue on its standard
// input; standard output a file of its own, or the input file opened
// again for appending.
void check_whole_run(const std::vector<std::string>& args, bool same_file,
                     int in_fd, int out_fd, const std::string& catalogue,
                     const std::string& want) {
  if (ftruncate(in_fd, 0) != 0 ||
      pwrite(in_fd, catalogue.data(), catalogue.size(), 0) !=
          static_cast<ssize_t>(catalogue.size()) ||
      lseek(in_fd, 0, SEEK_SET) != 0 || ftruncate(out_fd, 0) != 0 ||
      lseek(out_fd, 0, SEEK_SET) != 0)
    std::abort();
  std::FILE* in = stream_on(in_fd, "rb");
  std::FILE* out =
      same_file
          ? std::fopen(("/proc/self/fd/" + std::to_string(in_fd)).c_str(), "ab")
          : stream_on(out_fd, "wb");
  if (out == nullptr) std::abort();
  std::vector<std::string> storage = args;
  std::vector<char*> argv = fuzz::make_argv(program.name, storage);
  blackbox::memstream err;
  const int status = run(static_cast<int>(argv.size() - 1), argv.data(),
                         {in, out, err.file()}, program);
  std::fclose(in);
  std::fclose(out);
  const std::string got_err = err.contents();
  // Before file_contents moves the offset.
  const off_t read_to = lseek(in_fd, 0, SEEK_CUR);
  const std::string got_out =
      same_file ? fuzz::file_contents(in_fd).substr(catalogue.size())
                : fuzz::file_contents(out_fd);
  const std::string name = program.name;
  const std::string usage = "usage: " + name + " < input > output\n";

  // The options answer without reading a byte of the input.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
    FUZZ_CHECK(status == 0);
    FUZZ_CHECK(got_err.empty());
    FUZZ_CHECK(starts_with(
        got_out, args[0] == "--help" ? usage : name + " (vell-tools) "));
    FUZZ_CHECK(read_to == 0);
    return;
  }
  // Anything else on the command line is refused.
  if (!args.empty()) {
    FUZZ_CHECK(status == 1);
    FUZZ_CHECK(got_err == usage);
    FUZZ_CHECK(got_out.empty());
    FUZZ_CHECK(read_to == 0);
    return;
  }
  // Output appended to input not yet read would be read back, without end.
  if (same_file && !catalogue.empty()) {
    FUZZ_CHECK(status == 1);
    FUZZ_CHECK(got_err ==
               name + ": standard input: input file is output file\n");
    FUZZ_CHECK(got_out.empty());
    FUZZ_CHECK(read_to == 0);
    return;
  }
  FUZZ_CHECK(status == 0);
  FUZZ_CHECK(got_err.empty());
  FUZZ_CHECK(got_out == want);
  FUZZ_CHECK(read_to == static_cast<off_t>(catalogue.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const int in_fd = fuzz::memory_file("fuzz-in");
  static const int out_fd = fuzz::memory_file("fuzz-out");
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const bool filler = (mode & 0xE0) == 0xE0;
  std::string input;
  if (filler) {
    std::size_t length = (std::size_t{1} << 16) - 48 + (mode & 0x0F) * 5;
    if (mode & 0x10) {
      input.assign(length, 'a');
    } else {
      while (input.size() + 3 <= length) input += "ab\n";
      input.append(length - input.size(), 'b');
    }
  }
  input.append(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> args;
  const unsigned command_line = filler ? 0 : mode & 0x03;
  if (command_line == 1) args = {"--help"};
  if (command_line == 2) args = {"--version"};
  if (command_line == 3) {
    const std::size_t line_end = std::min(input.find('\n'), input.size());
    args = fuzz::split_fields(
        reinterpret_cast<const std::uint8_t*>(input.data()), line_end, 4);
    if (args.empty()) args = {""};
    input.erase(0, line_end + 1);
  }
  const bool same_file = !filler && (mode & 0x04) != 0;

  // Every copy of the block kernel that this processor can run, whichever
  // it would pick.
  const std::string want = reference_model::reference_filter(input, model);
  for (kernel_copy kernel : {kernel_copy::base, kernel_copy::avx2}) {
    if (!common::cpu_runs(kernel)) continue;
    std::FILE* in = fuzz::memory_input(
        reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    blackbox::memstream out;
    filter_result r = filter_catalogue(in, out.file(), program.policy, kernel);
    std::fclose(in);
    const std::string got = out.contents();

    FUZZ_CHECK(r.outcome == filter_outcome::ok);
    FUZZ_CHECK(got == want);
  }
  check_whole_run(args, same_file, in_fd, out_fd, input, want);
  return 0;
}
