// SPDX-License-Identifier: BSD-2-Clause
// The argument quoter's command line, run in-process and compared with the
// model in the quoter's tests: what the option reader makes of the
// arguments, the number reader on each argument, and the whole run's
// exact operand line, messages and exit status. The arguments are the
// NUL-separated fields of the input.
#include <cstdint>
#include <string>
#include <vector>

#include "common/args.hpp"
#include "common/streams.hpp"
#include "driver.hpp"
#include "memstream.hpp"
#include "quoter.hpp"
#include "tests/quoter_model.hpp"

namespace {

void check_option_reader(const std::vector<std::string>& args,
                         const std::vector<char*>& argv) {
  vellquote::command_line got = vellquote::read_command_line(
      static_cast<int>(argv.size() - 1), argv.data());
  std::string difference =
      quoter_model::difference(got, quoter_model::read_arguments(args));
  if (!difference.empty())
    fuzz::check_failed(("the option reader gives " + difference).c_str());
}

// Every argument as number text, in the base its prefix picks and in a
// base from 2 to 16 that its first byte picks.
void check_number_reader(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    unsigned given =
        2 + (arg.empty() ? 0u : static_cast<std::uint8_t>(arg[0]) % 15u);
    for (unsigned radix : {0u, given}) {
      const char* end = nullptr;
      auto got = static_cast<std::uint32_t>(
          vellquote::parse_number(arg.c_str(), radix, &end));
      quoter_model::number want = quoter_model::read_number(arg, radix);
      FUZZ_CHECK(got == want.value);
      FUZZ_CHECK(static_cast<std::size_t>(end - arg.c_str()) == want.consumed);
      FUZZ_CHECK(static_cast<std::uint32_t>(
                     vellquote::parse_number(arg.c_str(), radix)) == got);
    }
  }
}

void check_whole_run(const std::vector<std::string>& args,
                     const std::vector<char*>& argv) {
  blackbox::memstream out, err;
  int status = vellquote::run(static_cast<int>(argv.size() - 1), argv.data(),
                              {nullptr, out.file(), err.file()});
  const std::string got_out = out.contents(), got_err = err.contents();

  quoter_model::run_result want = quoter_model::expected_run(args);
  FUZZ_CHECK(status == want.status);
  FUZZ_CHECK(got_out == want.out);
  FUZZ_CHECK(got_err == want.err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> args = fuzz::split_fields(data, size, 64);
  std::vector<char*> argv = fuzz::make_argv("vellquote", args);
  check_option_reader(args, argv);
  check_number_reader(args);
  check_whole_run(args, argv);
  return 0;
}
