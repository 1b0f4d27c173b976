// SPDX-License-Identifier: BSD-2-Clause
// The font converter's packet loop on arbitrary packet streams, compared
// with the tests' byte-at-a-time reference model: the same output and the
// same stop with every hex kernel this processor runs, with and without
// read-ahead and for reads of several sizes, and the input left right
// behind the last byte the model read; then the whole program's run on the
// same input, with its message and exit status.
//
// Input: the packet stream; or, when the first byte is 0xFF, the rest
// repeated to 160 KiB, so that packets span many reads and the output
// buffer is flushed along the way.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/streams.hpp"
#include "converter.hpp"
#include "driver.hpp"
#include "memstream.hpp"
#include "tests/reference_model.hpp"

namespace {

using glyphex::kernel_copy;
using glyphex::outcome;

// The kernels this processor runs, the base one first.
std::vector<kernel_copy> runnable_kernels() {
  std::vector<kernel_copy> kernels;
  for (kernel_copy k : {kernel_copy::base, kernel_copy::avx2})
    if (common::cpu_runs(k)) kernels.push_back(k);
  return kernels;
}

// The program as a user runs it, the font on its standard input.
void check_whole_run(int in_fd, int out_fd,
                     const glyphex_test::model_result& want) {
  if (lseek(in_fd, 0, SEEK_SET) != 0 || ftruncate(out_fd, 0) != 0 ||
      lseek(out_fd, 0, SEEK_SET) != 0)
    std::abort();
  // Streams on copies of the descriptors, which share their offsets.
  std::FILE* in = fdopen(dup(in_fd), "rb");
  std::FILE* out = fdopen(dup(out_fd), "wb");
  if (in == nullptr || out == nullptr) std::abort();
  blackbox::memstream err;
  const char* const argv[] = {"glyphex", nullptr};
  int status = glyphex::run(1, argv, {in, out, err.file()}, {nullptr});
  std::fclose(in);
  std::fclose(out);
  const std::string got_err = err.contents();
  FUZZ_CHECK(status == (want.message.empty() ? 0 : 2));
  FUZZ_CHECK(got_err ==
             (want.message.empty() ? "" : "glyphex: " + want.message + "\n"));
  FUZZ_CHECK(fuzz::file_contents(out_fd) == want.out);
  FUZZ_CHECK(lseek(in_fd, 0, SEEK_CUR) == static_cast<off_t>(want.consumed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const int in_fd = fuzz::memory_file("fuzz-in");
  static const int out_fd = fuzz::memory_file("fuzz-out");
  static const std::vector<kernel_copy> kernels = runnable_kernels();
  static std::basic_string<std::uint8_t> repeated;  // kept: no page faults
  bool big = size > 1 && data[0] == 0xFF;
  if (big) {
    repeated.clear();
    while (repeated.size() < 160 * 1024) repeated.append(data + 1, size - 1);
    data = repeated.data();
    size = repeated.size();
  }
  if (ftruncate(in_fd, 0) != 0 ||
      (size > 0 && pwrite(in_fd, data, size, 0) != static_cast<ssize_t>(size)))
    std::abort();

  const glyphex_test::model_result want = glyphex_test::reference_convert(
      std::string_view(reinterpret_cast<const char*>(data), size));
  // Every kernel both ways with full reads; small reads, which cost a call
  // each and so are kept for short inputs, take the kernels in turn.
  std::vector<glyphex::settings> ways;
  for (kernel_copy k : kernels)
    for (bool read_ahead : {true, false})
      ways.push_back({.kernel = k, .read_ahead = read_ahead});
  std::vector<std::size_t> small_reads{4093};
  if (!big) small_reads.push_back(33);
  if (size <= 512) small_reads.push_back(5);
  if (size <= 128) small_reads.push_back(1);
  for (std::size_t i = 0; i < small_reads.size(); ++i)
    ways.push_back({.kernel = kernels[i % kernels.size()],
                    .read_ahead = i % 2 == 0,
                    .max_read = small_reads[i]});

  for (const glyphex::settings& how : ways) {
    if (lseek(in_fd, 0, SEEK_SET) != 0 || ftruncate(out_fd, 0) != 0 ||
        lseek(out_fd, 0, SEEK_SET) != 0)
      std::abort();
    const outcome got = glyphex::convert(in_fd, out_fd, how).outcome;
    if (want.message.empty()) {
      FUZZ_CHECK(got == outcome::end_packet);
    } else {
      const char* message = glyphex::packet_message(got);
      FUZZ_CHECK(message != nullptr && message == want.message);
    }
    FUZZ_CHECK(fuzz::file_contents(out_fd) == want.out);
    FUZZ_CHECK(lseek(in_fd, 0, SEEK_CUR) == static_cast<off_t>(want.consumed));
  }
  check_whole_run(in_fd, out_fd, want);
  return 0;
}
