// SPDX-License-Identifier: BSD-2-Clause
// In-process checks of the pieces whose faults show most directly here:
// escape decoding, the action tables, the two-digit number format, the
// comment and line-end cutting, and the section store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "blackbox.hpp"
#include "compile_state.hpp"
#include "driver.hpp"
#include "key_file.hpp"
#include "memstream.hpp"
#include "source_parser.hpp"

namespace {

using blackbox::bytes;
using namespace vellbind;

static_assert(command_actions.size() == 54);
static_assert(line_edit_actions.size() == 19);
static_assert(std::ranges::all_of(command_actions,
                                  [](auto e) { return e.code < 0x80; }));
static_assert(std::ranges::all_of(line_edit_actions,
                                  [](auto e) { return e.code < 0x80; }));
static_assert(std::ranges::none_of(command_actions, [](auto e) {
  return e.code == unknown_action_code;
}));

struct decode_case {
  std::string text;
  std::string unit;      // bytes of the first unit
  std::size_t consumed;  // characters the unit took
};

const decode_case decode_cases[] = {
    {"a", "a", 1},
    {"\\b", "\b", 2},
    {"\\e", "\x1b", 2},
    {"\\n", "\n", 2},
    {"\\r", "\r", 2},
    {"\\t", "\t", 2},
    {"\\B", "B", 2},
    {"\\E", "E", 2},
    {"\\K", "K", 2},
    {"\\N", "N", 2},
    {"\\8", "8", 2},
    {"\\9", "9", 2},
    {"\\\\", "\\", 2},
    {"\\^", "^", 2},
    {"\\#", "#", 2},
    {"\\ ", " ", 2},
    {"\\101", "A", 4},
    {"\\7x", "\x07", 2},
    {"\\1234", "S", 4},
    {"\\777", "\xff", 4},
    {"\\400", "", 4},  // 256 modulo 256 is zero: no byte
    {"\\0", "", 2},
    {"\\000", "", 4},
    {"\\013", bytes({0x0B, 0x28, 6, 1, 1, 1}), 4},
    {"\\", "", 1},
    {"^", "", 1},
    {"^A", "\x01", 2},
    {"^a", "\x01", 2},
    {"^[", "\x1b", 2},
    {"^?", "\x1f", 2},
    {"^@", "", 2},
    {"^K", bytes({0x0B, 0x28, 6, 1, 1, 1}), 2},
    {"\x0b", bytes({0x0B, 0x28, 6, 1, 1, 1}), 1},
    {"\\kr", bytes({0x0B, 1, 6, 1, 1, 1}), 3},
    {"\\kl", bytes({0x0B, 2, 6, 1, 1, 1}), 3},
    {"\\ku", bytes({0x0B, 3, 6, 1, 1, 1}), 3},
    {"\\kd", bytes({0x0B, 4, 6, 1, 1, 1}), 3},
    {"\\kU", bytes({0x0B, 5, 6, 1, 1, 1}), 3},
    {"\\kD", bytes({0x0B, 6, 6, 1, 1, 1}), 3},
    {"\\kh", bytes({0x0B, 7, 6, 1, 1, 1}), 3},
    {"\\ke", bytes({0x0B, 8, 6, 1, 1, 1}), 3},
    {"\\kx", bytes({0x0B, 9, 6, 1, 1, 1}), 3},
    {"\xfe", "\xfe", 1},
};

TEST(vellbind_decode, every_escape) {
  compile_state state;
  for (const auto& c : decode_cases) {
    const auto* start = reinterpret_cast<const unsigned char*>(c.text.c_str());
    const unsigned char* p = start;
    decoded_unit u = decode_unit(state, p);
    std::string got(reinterpret_cast<const char*>(u.bytes), u.size);
    EXPECT_EQ(blackbox::hex(got), blackbox::hex(c.unit)) << "text " << c.text;
    EXPECT_EQ(static_cast<std::size_t>(p - start), c.consumed)
        << "text " << c.text;
  }
}

TEST(vellbind_decode, unknown_special_key_is_reported_and_yields_nothing) {
  blackbox::memstream err;
  compile_state state;
  state.messages = err.file();
  state.line_number = 7;
  for (std::string text : {"\\kz", "\\kR", "\\k"}) {
    auto before = state.error_count;
    const auto* start = reinterpret_cast<const unsigned char*>(text.c_str());
    const unsigned char* p = start;
    EXPECT_EQ(decode_unit(state, p).size, 0u) << text;
    EXPECT_EQ(static_cast<std::size_t>(p - start), text.size()) << text;
    EXPECT_EQ(state.error_count, before + 1) << text;
  }
  EXPECT_EQ(err.contents(),
            "line 7: unknown special key after \\k\n"
            "line 7: unknown special key after \\k\n"
            "line 7: missing special key letter after \\k\n");
}

TEST(vellbind_tables, names_are_unique_lower_case_and_found_first) {
  for (auto table : {std::span<const action_entry>(command_actions),
                     std::span<const action_entry>(line_edit_actions)}) {
    std::set<std::string_view> seen;
    for (const auto& e : table) {
      EXPECT_TRUE(seen.insert(e.name).second) << e.name;
      EXPECT_TRUE(std::ranges::all_of(e.name, [](char ch) {
        return (ch >= 'a' && ch <= 'z') || ch == '-';
      })) << e.name;
    }
  }
}

TEST(vellbind_tables, lookup_depends_on_the_current_section) {
  struct lookup_case {
    section_id section;
    std::string_view name;
    int code;
  };
  const lookup_case cases[] = {
      {section_id::command, "quit", 24},
      {section_id::command, "end", 16},
      {section_id::command, "goto-end", 16},
      {section_id::command, "rotate-right", 80},
      {section_id::command, "back-bracket", 36},
      {section_id::command, "invalid", 102},
      {section_id::command, "home", 100},
      {section_id::command, "Quit", 100},
      {section_id::command, "forw", 100},
      {section_id::command, "", 100},
      {section_id::line_edit, "end", 10},
      {section_id::line_edit, "home", 9},
      {section_id::line_edit, "word-right", 6},
      {section_id::line_edit, "invalid", 102},
      {section_id::line_edit, "quit", 100},
  };
  blackbox::memstream err;
  compile_state state;
  state.messages = err.file();
  for (const auto& c : cases) {
    state.sections.select_section(c.section);
    auto before = state.error_count;
    EXPECT_EQ(lookup_action(state, c.name), c.code) << c.name;
    EXPECT_EQ(state.error_count - before, c.code == 100 ? 1 : 0) << c.name;
  }
}

std::string written_number(unsigned value, bool fits = true) {
  blackbox::memstream out;
  EXPECT_EQ(write_number(out.file(), value), fits) << value;
  return out.contents();
}

TEST(vellbind_key_file, two_digit_numbers) {
  EXPECT_EQ(blackbox::hex(written_number(0)), "00 00");
  EXPECT_EQ(blackbox::hex(written_number(63)), "3f 00");
  EXPECT_EQ(blackbox::hex(written_number(64)), "00 01");
  EXPECT_EQ(blackbox::hex(written_number(500)), "34 07");
  EXPECT_EQ(blackbox::hex(written_number(4095)), "3f 3f");
}

TEST(vellbind_key_file, numbers_above_4095_are_refused_unwritten) {
  EXPECT_EQ(written_number(4096, false), "");
  EXPECT_EQ(written_number(~0u, false), "");
}

TEST(vellbind_key_file, reselecting_a_section_continues_after_its_bytes) {
  section_store s;
  s.append_byte('a');
  s.select_section(section_id::env);
  s.append_byte('v');
  s.select_section(section_id::command);
  s.append_byte('b');
  EXPECT_EQ(s.section(section_id::command).fill, 2u);
  EXPECT_EQ(s.section(section_id::command).data[1], 'b');
  EXPECT_EQ(s.section(section_id::env).fill, 1u);
  EXPECT_EQ(s.section(section_id::line_edit).fill, 0u);
  s.init_sections();
  EXPECT_EQ(s.section(section_id::command).fill, 0u);
  EXPECT_EQ(s.current_section(), section_id::command);
}

TEST(vellbind_key_file, the_501st_byte_is_dropped_and_the_store_stays_full) {
  section_store s;
  for (std::size_t i = 0; i < section_capacity; ++i) s.append_byte('a');
  EXPECT_FALSE(s.full());
  s.append_byte('b');
  EXPECT_TRUE(s.full());
  EXPECT_EQ(s.section(section_id::command).fill, section_capacity);
  EXPECT_EQ(s.section(section_id::command).data[section_capacity - 1], 'a');
  // Another section still takes bytes, but the store stays full.
  s.select_section(section_id::env);
  s.append_byte('v');
  EXPECT_EQ(s.section(section_id::env).fill, 1u);
  EXPECT_TRUE(s.full());
}

TEST(vellbind_key_file, a_full_section_stops_the_compile_after_its_line) {
  // 166 bindings of three bytes fill 498; the next line's key overflows,
  // and what that line would report after it is not reported.
  std::string src;
  for (int i = 0; i < 166; ++i) src += "a quit\n";
  src += "bc nosuch\nnever read\n";
  blackbox::memstream err;
  compile_state state;
  state.messages = err.file();
  std::FILE* in = fmemopen(src.data(), src.size(), "r");
  EXPECT_EQ(compile_stream(state, in), compile_outcome::section_full);
  std::fclose(in);
  EXPECT_EQ(state.line_number, 167);
  EXPECT_EQ(state.error_count, 0);
  EXPECT_EQ(err.contents(), "");
}

TEST(vellbind_key_file, line_numbers_past_32_bits_are_reported_whole) {
  blackbox::memstream err;
  compile_state state;
  state.messages = err.file();
  state.line_number = 4294967298;
  state.report_line_error("missing action");
  EXPECT_EQ(err.contents(), "line 4294967298: missing action\n");
  EXPECT_EQ(state.error_count, 1);
}

struct clean_case {
  std::string line;
  std::string text;
};

TEST(vellbind_clean, cuts_comments_and_line_ends) {
  const clean_case cases[] = {
      {"  x quit\n", "x quit"},
      {"x quit  \r\n", "x quit  "},
      {"#x\n", ""},
      {" \t# comment\n", ""},
      {"\t\n", ""},
      {"\r\n", ""},
      {"a#b quit\n", "a"},
      {"a\\#b quit\n", "a\\#b quit"},
      {"\\#x\n", "\\#x"},
      {"a\\\\#b\n", "a\\\\#b"},
      {"x quit # note\n", "x quit "},
  };
  for (const auto& c : cases) {
    std::string buf = c.line;
    EXPECT_EQ(std::string(clean_line(buf.data())), c.text) << c.line;
  }
}

}  // namespace
