// SPDX-License-Identifier: BSD-2-Clause
// Random catalogues full of the bytes that matter (patterns, lead bytes,
// 0x5C, 0x81 0x5F, NUL, newlines and very long lines) through the filter,
// compared with the literal read-by-read model. Inputs span several of the
// filter's internal blocks, so patterns and characters also straddle the
// points where it refills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "blackbox.hpp"
#include "catalogue_filter.hpp"
#include "reference_model.hpp"

namespace {

using pofilters::catalogue_policy;
using pofilters::testing::reference_filter;

constexpr catalogue_policy pofix_policy{"pofix", false, true};
constexpr catalogue_policy pomend_policy{"pomend", true, false};

std::string random_catalogue(std::mt19937& rng, std::size_t size) {
  static const std::string pieces[] = {
      "charset=euc-jp",
      "CharSet=EUC-jp",
      "charset=euc-j",
      "ja.po - Japanese message file",
      "\x81\x5F",
      "\x83\\",
      "\\",
      std::string(1, '\0'),
      "\n",
      "\r\n",
      "c",
      "j",
      "msgstr \"",
  };
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<int> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> ascii(0x20, 0x7E);
  std::string s;
  std::size_t long_line_end = 0;  // no newline before this size
  while (s.size() < size) {
    const bool in_long_line = s.size() < long_line_end;
    int k = pick(rng);
    if (k < 30) {
      const std::string& p = pieces[piece(rng)];
      if (!in_long_line || p.find('\n') == std::string::npos) s += p;
    } else if (k < 55) {
      s += static_cast<char>(byte(rng) | 0x80);
    } else if (k < 57) {
      const char c = static_cast<char>(byte(rng));
      if (!in_long_line || c != '\n') s += c;
    } else if (k < 58) {  // a line long enough to need several reads
      long_line_end =
          s.size() + std::uniform_int_distribution<std::size_t>(900, 5000)(rng);
    } else {
      s += static_cast<char>(ascii(rng));
    }
    // Otherwise mostly short lines, as in a catalogue.
    if (!in_long_line && pick(rng) < 3) s += '\n';
  }
  return s;
}

std::string filter_in_process(const std::string& in,
                              const catalogue_policy& policy) {
  std::FILE* src = fmemopen(const_cast<char*>(in.data()), in.size(), "rb");
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* dst = open_memstream(&data, &size);
  if (src == nullptr || dst == nullptr) std::abort();
  auto r = pofilters::filter_catalogue(src, dst, policy);
  EXPECT_EQ(r.outcome, pofilters::filter_outcome::ok);
  std::fclose(src);
  std::fclose(dst);
  std::string out(data, size);
  std::free(data);
  return out;
}

TEST(pofilters_model, random_catalogues_in_process) {
  std::mt19937 rng(20261212);
  for (int round = 0; round < 100; ++round) {
    std::size_t size =
        std::uniform_int_distribution<std::size_t>(1, 300000)(rng);
    std::string in = random_catalogue(rng, size);
    for (const auto& policy : {pofix_policy, pomend_policy}) {
      SCOPED_TRACE(std::string(policy.name) + " round " +
                   std::to_string(round));
      std::string got = filter_in_process(in, policy);
      std::string want = reference_filter(in, policy);
      ASSERT_EQ(got.size(), want.size());
      ASSERT_TRUE(got == want)
          << "first difference at byte "
          << std::mismatch(got.begin(), got.end(), want.begin()).first -
                 got.begin();
    }
  }
}

// The programs themselves, on a file larger than their buffers.
TEST(pofilters_model, random_catalogue_through_the_programs) {
  std::mt19937 rng(7);
  std::string in = random_catalogue(rng, 1 << 20);
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "in.po", in);
  for (const auto& policy : {pofix_policy, pomend_policy}) {
    auto r = blackbox::run({.program = policy.name,
                            .stdin_path = (dir / "in.po").string(),
                            .stdout_path = (dir / "out.po").string()});
    EXPECT_EQ(r.status, 0) << policy.name;
    EXPECT_EQ(r.err, "") << policy.name;
    EXPECT_TRUE(blackbox::read_file(dir / "out.po") ==
                reference_filter(in, policy))
        << policy.name;
  }
}

// The model itself must agree with hand-worked cases, or the comparisons
// above prove nothing.
TEST(pofilters_model, model_agrees_with_worked_cases) {
  const std::string a1022(1022, 'a');
  struct worked {
    std::string in, pofix, pomend;
  } cases[] = {
      {"CHARSET=euc-jp charset=euc-jp\n", "CHARSET=euc-jp charset=cp932\n",
       "charset=cp932 charset=cp932\n"},
      {"\x81\x5F\x83\\\x88\x81\x5F", "\\\x83\\\\\x88\x81\x5F",
       "\\\x83\\\\\x88\x81\x5F"},
      {a1022 + "\x81\x5F", a1022 + "\x81\x5F", a1022 + "\x81\x5F"},
      {"# ja.po - Japanese message file x\r\ny",
       "# ja.sjis.po - Japanese message file for Oxe (version 6.x)\n"
       "# generated from ja.po, DO NOT EDIT\ny",
       "# ja.po - Japanese message file x\r\ny"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reference_filter(c.in, pofix_policy), c.pofix);
    EXPECT_EQ(reference_filter(c.in, pomend_policy), c.pomend);
  }
}

}  // namespace
