// SPDX-License-Identifier: BSD-2-Clause
// The catalogue filters (built twice: FUZZ_POFIX for the filter with the
// title rewrite and lower-case charset match, else the one that folds the
// charset's case) on arbitrary byte streams, compared with a read-by-read
// reading of the byte rules (the model the filter's tests use), through
// each copy of the filter's block kernel that the processor can run.
//
// Input: one mode byte, then the catalogue. With the mode bits 0xE0 all
// set the catalogue is put behind about 64 KiB of filler (bit 0x10: one
// long line, else short lines; bits 0x0F shift it), so that it meets the
// filter's buffer refills.
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue_filter.hpp"
#include "common/streams.hpp"
// The tests' read-by-read model of the byte rules is the oracle; it is kept
// out of the coverage feedback (common/oracle-ignorelist.txt) so that only
// the filter's paths guide the fuzzer.
#include "tests/reference_model.hpp"

namespace {

using namespace pofilters;

#ifdef FUZZ_POFIX
constexpr catalogue_policy policy{.fold_charset_case = false,
                                  .rewrite_title = true};
constexpr reference_model::program model = reference_model::program::pofix;
#else
constexpr catalogue_policy policy{.fold_charset_case = true,
                                  .rewrite_title = false};
constexpr reference_model::program model = reference_model::program::pomend;
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string input;
  if ((mode & 0xE0) == 0xE0) {
    std::size_t filler = (std::size_t{1} << 16) - 48 + (mode & 0x0F) * 5;
    if (mode & 0x10) {
      input.assign(filler, 'a');
    } else {
      while (input.size() + 3 <= filler) input += "ab\n";
      input.append(filler - input.size(), 'b');
    }
  }
  input.append(reinterpret_cast<const char*>(data + 1), size - 1);

  // Every copy of the block kernel that this processor can run, whichever
  // it would pick.
  const std::string want = reference_model::reference_filter(input, model);
  for (kernel_copy kernel : {kernel_copy::built, kernel_copy::avx2}) {
    if (!cpu_runs(kernel)) continue;
    std::FILE* in = fuzz::memory_input(
        reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    fuzz::memory_output out;
    out.open();
    filter_result r = filter_catalogue(in, out.stream, policy, kernel);
    std::fclose(in);
    out.close();
    std::string got(out.buffer, out.size);
    out.release();

    FUZZ_CHECK(r.outcome == filter_outcome::ok);
    FUZZ_CHECK(got == want);
  }
  return 0;
}
