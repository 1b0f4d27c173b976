// SPDX-License-Identifier: BSD-2-Clause
// A second reading of the argument quoter's rules, written apart from the
// program and sharing none of its headers: the unit tests hold it to
// written cases, and the command-line fuzz target uses it as its oracle,
// so a wrong rule in the program cannot agree with itself here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quoter_model {

inline constexpr std::uint64_t modulus = std::uint64_t{1} << 32;

struct number {
  std::uint32_t value;   // the number modulo 2^32, any sign applied
  std::size_t consumed;  // bytes read, the blanks that end it included
};

// Reads a number from the start of text, as the quoter does for -p and
// -d (radix 0: "0x" picks base 16, another leading zero base 8, anything
// else base 10), or in a given base from 2 to 16 with no prefix.
inline number read_number(std::string_view text, unsigned radix) {
  std::size_t at = 0;
  auto next = [&]() -> char { return at < text.size() ? text[at] : '\0'; };
  auto skip_blanks = [&] {
    while (next() == ' ' || next() == '\t') ++at;
  };

  skip_blanks();
  const bool minus = next() == '-';
  if (minus || next() == '+') ++at;

  unsigned base = radix;
  if (radix == 0 && next() != '0') {
    base = 10;
  } else if (radix == 0) {
    ++at;  // the zero is read whatever follows it
    base = 8;
    if (next() == 'x') {
      ++at;
      base = 16;
    }
  }

  constexpr std::string_view lower = "0123456789abcdef";
  constexpr std::string_view upper = "0123456789ABCDEF";
  std::uint64_t total = 0;
  for (;; ++at) {
    std::size_t digit = lower.find(next());
    if (digit == std::string_view::npos) digit = upper.find(next());
    if (digit == std::string_view::npos || digit >= base) break;
    total = (total * base + digit) % modulus;
  }
  skip_blanks();

  if (minus) total = (modulus - total) % modulus;
  return {static_cast<std::uint32_t>(total), at};
}

enum class ask { operands, usage, version, error };

// What the command line comes to, for arguments that hold no NUL byte.
struct reading {
  ask what = ask::operands;
  unsigned char open = '"';
  unsigned char close = '"';
  bool quote_all = false;
  std::size_t first = 0;  // with operands: index in args of the first one
  std::string message{};  // with error: the message, no newline
};

// args are the arguments after the program name.
inline reading read_arguments(const std::vector<std::string>& args) {
  reading r;
  auto stop = [&r](ask what, std::string message = "") {
    r.what = what;
    r.message = std::move(message);
    return r;
  };

  std::size_t i = 0;
  while (i < args.size() && args[i].starts_with('-')) {
    const std::string& arg = args[i];
    ++i;
    if (arg == "--") break;  // whatever comes next is an operand
    if (arg == "--version") return stop(ask::version);
    if (arg == "--help") return stop(ask::usage);
    if (arg.starts_with("--"))
      return stop(ask::error, "Invalid option after --");

    const char letter = arg.size() > 1 ? arg[1] : '\0';
    const std::string_view value =
        std::string_view(arg).substr(arg.size() > 1 ? 2 : 1);
    const unsigned char first_byte =
        value.empty() ? 0 : static_cast<unsigned char>(value.front());
    const number n = read_number(value, 0);
    const auto low_byte = static_cast<unsigned char>(n.value % 256);

    if (letter == 'o') {
      r.open = first_byte;
    } else if (letter == 'c') {
      r.close = first_byte;
    } else if (letter == 'p') {
      if (n.consumed == 0) return stop(ask::error, "Missing number after -O");
      r.open = low_byte;
    } else if (letter == 'd') {
      if (n.consumed == 0) return stop(ask::error, "Missing number after -C");
      r.close = low_byte;
    } else if (letter == 'a') {
      r.quote_all = true;
    } else if (letter == '?') {
      return stop(ask::usage);
    } else {
      return stop(ask::error, "Invalid option letter");
    }
  }
  r.first = i;
  return r;
}

// Where the program's reading of a command line (its command_line, taken
// as a template parameter so that this header needs none of the
// program's) differs from the model's, in words; empty when they agree.
template <typename CommandLine>
std::string difference(const CommandLine& got, const reading& want) {
  using request = decltype(got.what);
  const ask got_ask = got.what == request::show_help      ? ask::usage
                      : got.what == request::show_version ? ask::version
                      : got.what == request::refuse       ? ask::error
                                                          : ask::operands;
  if (got_ask != want.what) return "a different request";
  if (want.what == ask::error &&
      (got.message == nullptr || got.message != want.message))
    return "a different message";
  if (want.what != ask::operands) return "";
  if (got.how.opening_quote != want.open) return "a different opening quote";
  if (got.how.closing_quote != want.close) return "a different closing quote";
  if (got.how.quote_every_operand != want.quote_all)
    return "a different quote-every-operand flag";
  // argv counts the program name, args does not.
  if (static_cast<std::size_t>(got.first_operand) != want.first + 1)
    return "a different first operand";
  return "";
}

struct run_result {
  int status;
  std::string out;
  std::string err;
};

// The whole run, with every write succeeding.
inline run_result expected_run(const std::vector<std::string>& args) {
  const reading r = read_arguments(args);
  switch (r.what) {
    case ask::usage:
      return {0, "",
              "usage: vellquote [-ox] [-cx] [-pn] [-dn] [-a] file ...\n"};
    case ask::version:
      return {0, "1.6\n", ""};
    case ask::error:
      return {1, "", r.message + "\n"};
    case ask::operands:
      break;
  }
  std::string line;
  for (std::size_t k = r.first; k < args.size(); ++k) {
    const std::string& operand = args[k];
    if (r.quote_all || operand.find(' ') != std::string::npos)
      line += static_cast<char>(r.open) + operand + static_cast<char>(r.close);
    else
      line += operand;
    line += k + 1 == args.size() ? '\n' : ' ';
  }
  return {0, line, ""};
}

}  // namespace quoter_model
