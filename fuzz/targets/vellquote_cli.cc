// SPDX-License-Identifier: BSD-2-Clause
// The argument quoter's command line, run whole in-process and compared
// with a plain reading of its rules: the exact operand line, messages and
// exit status. The arguments are the NUL-separated fields of the input;
// the exits of usage, version and option errors are trapped.
#include <cstdint>
#include <string>
#include <vector>

#include "common/args.hpp"
#include "common/exit_trap.hpp"
#include "common/streams.hpp"
#include "quoter.hpp"

namespace {

struct outcome {
  int status;
  std::string out;
  std::string err;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// The number after -p or -d: its low byte, or false when nothing at all
// was read.
bool quote_number(const char* s, unsigned char& quote) {
  const char* p = s;
  while (blank(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  unsigned base = 10;
  if (*p == '0') {
    ++p;
    base = 8;
    if (*p == 'x') {
      ++p;
      base = 16;
    }
  }
  std::uint32_t value = 0;
  for (; digit(*p) < static_cast<int>(base); ++p)
    value = value * base + static_cast<std::uint32_t>(digit(*p));
  while (blank(*p)) ++p;
  if (negative) value = 0u - value;
  quote = static_cast<unsigned char>(value & 0xFF);
  return p != s;
}

outcome reference_run(const std::vector<std::string>& args) {
  const std::string usage = vellquote::usage_text;
  unsigned char open = '"', close = '"';
  bool all = false, end_of_options = false;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (end_of_options || a.empty() || a[0] != '-') break;
    const char* rest = a.c_str() + 2;
    switch (a.size() > 1 ? a[1] : '\0') {
      case 'o':
        open = static_cast<unsigned char>(a.size() > 2 ? a[2] : 0);
        break;
      case 'c':
        close = static_cast<unsigned char>(a.size() > 2 ? a[2] : 0);
        break;
      case 'p':
        if (!quote_number(rest, open))
          return {1, "", "Missing number after -O\n"};
        break;
      case 'd':
        if (!quote_number(rest, close))
          return {1, "", "Missing number after -C\n"};
        break;
      case 'a':
        all = true;
        break;
      case '?':
        return {0, "", usage};
      case '-':
        if (a == "--")
          end_of_options = true;
        else if (a == "--version")
          return {0, "1.6\n", ""};
        else if (a == "--help")
          return {0, "", usage};
        else
          return {1, "", "Invalid option after --\n"};
        break;
      default:
        return {1, "", "Invalid option letter\n"};
    }
  }
  std::string out;
  for (std::size_t k = i; k < args.size(); ++k) {
    bool quoted = all || args[k].find(' ') != std::string::npos;
    if (quoted) out += static_cast<char>(open);
    out += args[k];
    if (quoted) out += static_cast<char>(close);
    out += k + 1 < args.size() ? ' ' : '\n';
  }
  return {0, out, ""};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> args = fuzz::split_fields(data, size, 64);
  std::vector<char*> argv = fuzz::make_argv("vellquote", args);

  fuzz::memory_output out, err;
  out.open();
  err.open();
  auto saved = fuzz::standard_streams::swap({stdin, out.stream, err.stream});
  int status = -1;
  fuzz::call_result r = fuzz::call_trapping_exit([&] {
    status = vellquote::run(static_cast<int>(argv.size() - 1), argv.data());
  });
  fuzz::standard_streams::swap(saved);
  out.close();
  err.close();
  outcome got{r.exited ? r.status : status, std::string(out.buffer, out.size),
              std::string(err.buffer, err.size)};
  out.release();
  err.release();

  outcome want = reference_run(args);
  FUZZ_CHECK(got.status == want.status);
  FUZZ_CHECK(got.out == want.out);
  FUZZ_CHECK(got.err == want.err);
  return 0;
}
