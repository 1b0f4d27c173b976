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
#include <vector>

#include "blackbox.hpp"
#include "catalogue_filter.hpp"
#include "memstream.hpp"
#include "programs.hpp"
#include "reference_model.hpp"

namespace {

using reference_model::reference_filter;

// Each program: its name and byte rules as the programs take them, and the
// model's name for them.
struct program_rules {
  const char* name;
  pofilters::catalogue_policy policy;
  reference_model::program model;
};

constexpr program_rules pofix{pofilters::pofix.name, pofilters::pofix.policy,
                              reference_model::program::pofix};
constexpr program_rules pomend{pofilters::pomend.name, pofilters::pomend.policy,
                               reference_model::program::pomend};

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

}  // namespace

namespace pofilters {

// ctest lists a kernel copy by its number rather than by its bytes.
void PrintTo(kernel_copy k, std::ostream* os) { *os << static_cast<int>(k); }

}  // namespace pofilters

namespace {

std::string filter_in_process(const std::string& in,
                              const pofilters::catalogue_policy& policy,
                              pofilters::kernel_copy kernel) {
  std::FILE* src = fmemopen(const_cast<char*>(in.data()), in.size(), "rb");
  if (src == nullptr) std::abort();
  blackbox::memstream dst;
  auto r = pofilters::filter_catalogue(src, dst.file(), policy, kernel);
  EXPECT_EQ(r.outcome, pofilters::filter_outcome::ok);
  std::fclose(src);
  return dst.contents();
}

// Each copy of the filter's block kernel, whichever the processor would
// pick; those this processor cannot run are skipped.
class pofilters_model : public testing::TestWithParam<pofilters::kernel_copy> {
 protected:
  void SetUp() override {
    if (!common::cpu_runs(GetParam()))
      GTEST_SKIP() << "this processor cannot run the kernel";
  }
};

TEST_P(pofilters_model, random_catalogues_in_process) {
  std::mt19937 rng(20261212);
  for (int round = 0; round < 100; ++round) {
    std::size_t size =
        std::uniform_int_distribution<std::size_t>(1, 300000)(rng);
    std::string in = random_catalogue(rng, size);
    for (const auto& program : {pofix, pomend}) {
      SCOPED_TRACE(std::string(program.name) + " round " +
                   std::to_string(round));
      std::string got = filter_in_process(in, program.policy, GetParam());
      std::string want = reference_filter(in, program.model);
      ASSERT_EQ(got.size(), want.size());
      ASSERT_TRUE(got == want)
          << "first difference at byte "
          << std::mismatch(got.begin(), got.end(), want.begin()).first -
                 got.begin();
    }
  }
}

// Short inputs dense with the bytes that matter, so that every block
// boundary meets patterns, pairs and the end of input in every position.
TEST_P(pofilters_model, short_dense_inputs_in_process) {
  std::mt19937 rng(4242);
  static const std::string pieces[] = {
      "charset=euc-jp",
      "CHARSET=euc-JP",
      "ja.po - Japanese message file",
      "\x81\x5F",
      "\x83\\",
      "\x83",
      "\\",
      "\n",
      "ch",
      "ja",
      "x",
  };
  std::uniform_int_distribution<int> piece(0, std::size(pieces) - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    const std::size_t size = std::uniform_int_distribution<std::size_t>(
        0, round < 2000 ? 200 : 1200)(rng);
    while (in.size() < size) in += pieces[piece(rng)];
    for (const auto& program : {pofix, pomend}) {
      SCOPED_TRACE(std::string(program.name) + ": " + blackbox::hex(in));
      ASSERT_EQ(filter_in_process(in, program.policy, GetParam()),
                reference_filter(in, program.model));
    }
  }
}

// Lines short and long (up to several reads and several of the filter's
// internal batches), each with a few patterns and characters at random
// places, so that read boundaries are worked out far from where the line
// began and after lines with rewrites.
TEST_P(pofilters_model, long_lines_in_process) {
  std::mt19937 rng(1023);
  static const std::string pieces[] = {
      "charset=euc-jp", "CHARSET=EUC-JP", "ja.po - Japanese message file",
      "\x81\x5F",       "\x83\\",         "\x83",
  };
  std::uniform_int_distribution<int> piece(0, std::size(pieces) - 1);
  for (int round = 0; round < 100; ++round) {
    std::string in;
    while (in.size() < 60000) {
      const bool long_line = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
      std::string line(std::uniform_int_distribution<std::size_t>(
                           0, long_line ? 20000 : 40)(rng),
                       'b');
      for (int k = std::uniform_int_distribution<int>(0, 4)(rng); k > 0; --k)
        line.insert(
            std::uniform_int_distribution<std::size_t>(0, line.size())(rng),
            pieces[piece(rng)]);
      in += line + "\n";
    }
    for (const auto& program : {pofix, pomend}) {
      SCOPED_TRACE(std::string(program.name) + " round " +
                   std::to_string(round));
      ASSERT_TRUE(filter_in_process(in, program.policy, GetParam()) ==
                  reference_filter(in, program.model));
    }
  }
}

std::string kernel_name(
    const testing::TestParamInfo<pofilters::kernel_copy>& p) {
  switch (p.param) {
    case pofilters::kernel_copy::base:
      return "base";
    case pofilters::kernel_copy::avx2:
      return "avx2";
  }
  return "unknown";
}

INSTANTIATE_TEST_SUITE_P(kernel, pofilters_model,
                         testing::Values(pofilters::kernel_copy::base,
                                         pofilters::kernel_copy::avx2),
                         kernel_name);

// The programs themselves, on a file larger than their buffers.
TEST(pofilters_programs, random_catalogue_matches_the_model) {
  std::mt19937 rng(7);
  std::string in = random_catalogue(rng, 1 << 20);
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "in.po", in);
  for (const auto& program : {pofix, pomend}) {
    auto r = blackbox::run({.program = program.name,
                            .stdin_path = (dir / "in.po").string(),
                            .stdout_path = (dir / "out.po").string()});
    EXPECT_EQ(r.status, 0) << program.name;
    EXPECT_EQ(r.err, "") << program.name;
    EXPECT_TRUE(blackbox::read_file(dir / "out.po") ==
                reference_filter(in, program.model))
        << program.name;
  }
}

// The model itself must agree with hand-worked cases, or the comparisons
// above prove nothing.
struct worked_case {
  std::string purpose;
  std::string in, pofix, pomend;
};

void PrintTo(const worked_case& c, std::ostream* os) { *os << c.purpose; }

class pofilters_reference_model : public testing::TestWithParam<worked_case> {};

TEST_P(pofilters_reference_model, agrees_with_worked_case) {
  const worked_case& c = GetParam();
  EXPECT_EQ(reference_filter(c.in, reference_model::program::pofix), c.pofix);
  EXPECT_EQ(reference_filter(c.in, reference_model::program::pomend), c.pomend);
}

INSTANTIATE_TEST_SUITE_P(
    table, pofilters_reference_model,
    testing::ValuesIn(std::vector<worked_case>{
        {"the charset text in capitals is rewritten by pomend only",
         "CHARSET=euc-jp charset=euc-jp\n", "CHARSET=euc-jp charset=cp932\n",
         "charset=cp932 charset=cp932\n"},
        {"the backslash pair, a doubled second byte, a pair after a lead",
         "\x81\x5F\x83\\\x88\x81\x5F", "\\\x83\\\\\x88\x81\x5F",
         "\\\x83\\\\\x88\x81\x5F"},
        {"a backslash pair cut by a read boundary stays",
         std::string(1022, 'a') + "\x81\x5F",
         std::string(1022, 'a') + "\x81\x5F",
         std::string(1022, 'a') + "\x81\x5F"},
        {"the title line of pofix, its carriage return dropped",
         "# ja.po - Japanese message file x\r\ny",
         "# ja.sjis.po - Japanese message file for Oxe (version 6.x)\n"
         "# generated from ja.po, DO NOT EDIT\ny",
         "# ja.po - Japanese message file x\r\ny"},
    }),
    blackbox::name_from_purpose);

}  // namespace
