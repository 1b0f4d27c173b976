// The argument quoter's command line, run whole in-process: the arguments
// are the NUL-separated fields of the input; the exits of usage, version
// and option errors are trapped.
#include <cstdint>
#include <string>
#include <vector>

#include "common/args.hpp"
#include "common/exit_trap.hpp"
#include "common/streams.hpp"
#include "quoter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = fuzz::split_fields(data, size, 64);
  std::vector<char*> argv = fuzz::make_argv("vellquote", args);

  fuzz::memory_output out;
  out.open();
  auto saved = fuzz::standard_streams::swap({stdin, out.stream, fuzz::null_sink()});
  int status = -1;
  fuzz::call_result r = fuzz::call_trapping_exit([&] {
    status = vellquote::run(static_cast<int>(argv.size() - 1), argv.data());
  });
  fuzz::standard_streams::swap(saved);
  out.close();
  std::string printed(out.buffer, out.size);
  out.release();

  if (r.exited) status = r.status;
  FUZZ_CHECK(status == vellquote::status_ok || status == vellquote::status_error);
  // Errors are found before anything is written; whatever is written is
  // one whole line.
  if (status == vellquote::status_error) FUZZ_CHECK(printed.empty());
  if (!printed.empty()) FUZZ_CHECK(printed.back() == '\n');
  if (!r.exited && args.empty()) FUZZ_CHECK(printed.empty());
  return 0;
}
