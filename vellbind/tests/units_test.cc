// SPDX-License-Identifier: BSD-2-Clause
// In-process checks of the pieces whose faults show most directly here:
// escape decoding, the action tables, the two-digit number format, the
// comment and line-end cutting, and the section store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "blackbox.hpp"
#include "driver.hpp"
#include "key_bytes.hpp"
#include "key_file.hpp"
#include "memstream.hpp"
#include "source_parser.hpp"

namespace {

using blackbox::bytes;
using namespace vellbind;

// The iterator forms: the range forms of all_of and none_of are missing
// from some C++ libraries still in use (libc++ 14).
static_assert(std::all_of(command_actions.begin(), command_actions.end(),
                          [](auto e) { return e.code < 0x80; }));
// Every action code in both tables stays below 0x80, and no command row uses unknown_action_code.
// These are checked at compile time, so a table edit that breaks either rule fails the build.
static_assert(std::all_of(line_edit_actions.begin(), line_edit_actions.end(),
                          [](auto e) { return e.code < 0x80; }));
static_assert(std::none_of(command_actions.begin(), command_actions.end(),
                           [](auto e) {
                             return e.code == unknown_action_code;
                           }));

// text is what decode_unit reads; unit and consumed are what it must give back and how far it must
// move the pointer.
struct decode_case {
  const char* purpose;
  std::string text;
  std::string unit;      // bytes of the first unit
  std::size_t consumed;  // characters the unit took
};

void PrintTo(const decode_case& c, std::ostream* os) { *os << c.purpose; }

// Control-K, however it is spelled (a raw 0x0B, ^K or \013), decodes to this six-byte unit rather
// than a single byte. special_key(code) builds the same unit with only its second byte changed,
// and \kr to \kx put codes 1 to 9 there.
const std::string ctrl_k = bytes({0x0B, 0x28, 6, 1, 1, 1});

std::string special_key(int code) { return bytes({0x0B, code, 6, 1, 1, 1}); }

// Worked examples: \1234 reads just three octal digits, 123 = 83 = 'S', uses 4 characters and
// leaves the '4'. \400 is 256, which wraps to 0 and so gives no byte. ^? keeps the low five bits:
// 0x3F & 0x1F = 0x1F. ^a and ^A both give 0x01.
const std::vector<decode_case> decode_cases = {
    {"a plain character stands for itself", "a", "a", 1},
    {"backslash b is backspace", "\\b", "\b", 2},
    {"backslash e is escape", "\\e", "\x1b", 2},
    {"backslash n is line feed", "\\n", "\n", 2},
    {"backslash r is carriage return", "\\r", "\r", 2},
    {"backslash t is tab", "\\t", "\t", 2},
    {"escape letters are case-sensitive: B", "\\B", "B", 2},
    {"escape letters are case-sensitive: E", "\\E", "E", 2},
    {"escape letters are case-sensitive: K", "\\K", "K", 2},
    {"escape letters are case-sensitive: N", "\\N", "N", 2},
    {"8 is no octal digit", "\\8", "8", 2},
    {"9 is no octal digit", "\\9", "9", 2},
    {"an escaped backslash", "\\\\", "\\", 2},
    {"an escaped caret", "\\^", "^", 2},
    {"an escaped hash", "\\#", "#", 2},
    {"an escaped blank", "\\ ", " ", 2},
    {"three octal digits", "\\101", "A", 4},
    {"one octal digit before a letter", "\\7x", "\x07", 2},
    {"octal stops after three digits", "\\1234", "S", 4},
    {"octal 777 is 0xFF", "\\777", "\xff", 4},
    {"octal 400 wraps to zero: no byte", "\\400", "", 4},
    {"octal zero gives no byte", "\\0", "", 2},
    {"three octal zeros give no byte", "\\000", "", 4},
    {"octal 13 is control-K", "\\013", ctrl_k, 4},
    {"a backslash ending the text", "\\", "", 1},
    {"a caret ending the text", "^", "", 1},
    {"caret A", "^A", "\x01", 2},
    {"caret a", "^a", "\x01", 2},
    {"caret bracket is escape", "^[", "\x1b", 2},
    {"caret question mark keeps the low five bits", "^?", "\x1f", 2},
    {"caret at is NUL: no byte", "^@", "", 2},
    {"caret K is control-K", "^K", ctrl_k, 2},
    {"a raw control-K byte", "\x0b", ctrl_k, 1},
    {"special key r", "\\kr", special_key(1), 3},
    {"special key l", "\\kl", special_key(2), 3},
    {"special key u", "\\ku", special_key(3), 3},
    {"special key d", "\\kd", special_key(4), 3},
    {"special key U", "\\kU", special_key(5), 3},
    {"special key D", "\\kD", special_key(6), 3},
    {"special key h", "\\kh", special_key(7), 3},
    {"special key e", "\\ke", special_key(8), 3},
    {"special key x", "\\kx", special_key(9), 3},
    {"a byte above 0x7F stands for itself", "\xfe", "\xfe", 1},
};

class vellbind_decode : public testing::TestWithParam<decode_case> {};

// decode_unit moves p past what it used. For valid input it must neither print a message nor count
// an error.
TEST_P(vellbind_decode, gives_the_unit_and_consumes_the_escape) {
  const decode_case& c = GetParam();
  blackbox::memstream err;
  compile_state state;
  state.messages = err.file();
  // Read as unsigned bytes so that 0xFE and the like are handled as values. c_str() ends the text
  // with a NUL, which is what the rows for a lone backslash or caret at the end run into.
  const auto* start = reinterpret_cast<const unsigned char*>(c.text.c_str());
  const unsigned char* p = start;
  decoded_unit u = decode_unit(state, p);
  // A unit of size 0 is the no-byte result of \0, ^@ and \400, and gives an empty string.
  std::string got(reinterpret_cast<const char*>(u.bytes), u.size);
  // Comparing hex spellings makes a failure show readable byte values.
  EXPECT_EQ(blackbox::hex(got), blackbox::hex(c.unit));
  EXPECT_EQ(static_cast<std::size_t>(p - start), c.consumed);
  EXPECT_EQ(err.contents(), "");
  EXPECT_EQ(state.error_count, 0);
}

INSTANTIATE_TEST_SUITE_P(table, vellbind_decode,
                         testing::ValuesIn(decode_cases),
                         blackbox::name_from_purpose);

struct bad_special_key_case {
  const char* purpose;
  std::string text;
  // The whole expected message, with the line number taken from state.line_number.
  std::string report;
};

void PrintTo(const bad_special_key_case& c, std::ostream* os) {
  *os << c.purpose;
}

const std::vector<bad_special_key_case> bad_special_key_cases = {
    {"a letter outside the table", "\\kz",
     "line 7: unknown special key after \\k\n"},
    {"the letters are case-sensitive", "\\kR",
     "line 7: unknown special key after \\k\n"},
    {"no letter at the end of the text", "\\k",
     "line 7: missing special key letter after \\k\n"},
};

class vellbind_bad_special_key
    : public testing::TestWithParam<bad_special_key_case> {};

// A bad \k gives a unit of size 0 but still uses the whole text: three characters for \kz, two for
// a bare \k. It is reported once.
TEST_P(vellbind_bad_special_key, is_reported_and_yields_nothing) {
  const bad_special_key_case& c = GetParam();
  blackbox::memstream err;
  compile_state state;
  state.messages = err.file();
  state.line_number = 7;
  const auto* start = reinterpret_cast<const unsigned char*>(c.text.c_str());
  const unsigned char* p = start;
  EXPECT_EQ(decode_unit(state, p).size, 0u);
  EXPECT_EQ(static_cast<std::size_t>(p - start), c.text.size());
  EXPECT_EQ(state.error_count, 1);
  EXPECT_EQ(err.contents(), c.report);
}

INSTANTIATE_TEST_SUITE_P(table, vellbind_bad_special_key,
                         testing::ValuesIn(bad_special_key_cases),
                         blackbox::name_from_purpose);

TEST(vellbind_tables, names_are_unique_lower_case_and_found_first) {
  // Both tables are wrapped as spans so that one loop checks each.
  for (auto table : {std::span<const action_entry>(command_actions),
                     std::span<const action_entry>(line_edit_actions)}) {
    std::set<std::string_view> seen;
    for (const auto& e : table) {
      // insert returns false for a name already seen, which marks a duplicate.
      EXPECT_TRUE(seen.insert(e.name).second) << e.name;
      // Names may hold only the letters a to z and hyphens.
      EXPECT_TRUE(std::all_of(e.name.begin(), e.name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || ch == '-';
      })) << e.name;
    }
  }
}

struct lookup_case {
  const char* purpose;
  section_id section;
  std::string_view name;
  int code;
};

void PrintTo(const lookup_case& c, std::ostream* os) { *os << c.purpose; }

// 100 is the code this table expects for an unknown name, and only those rows must also report.
// goto-end shares end's 16, and invalid is a real row in both tables, at 102.
const std::vector<lookup_case> lookup_cases = {
    {"quit is a command", section_id::command, "quit", 24},
    {"end is 16 among commands", section_id::command, "end", 16},
    {"goto-end shares end's code", section_id::command, "goto-end", 16},
    {"the last command row is found", section_id::command, "rotate-right", 80},
    {"the first command row is found", section_id::command, "back-bracket", 36},
    {"invalid is an ordinary command name", section_id::command, "invalid",
     102},
    {"home is no command", section_id::command, "home", 100},
    {"case matters", section_id::command, "Quit", 100},
    {"no abbreviations", section_id::command, "forw", 100},
    {"an empty name is unknown", section_id::command, "", 100},
    {"end is 10 in line editing", section_id::line_edit, "end", 10},
    {"home is a line-editing action", section_id::line_edit, "home", 9},
    {"the last line-editing row is found", section_id::line_edit, "word-right",
     6},
    {"invalid is in both tables", section_id::line_edit, "invalid", 102},
    {"quit is no line-editing action", section_id::line_edit, "quit", 100},
};

class vellbind_lookup : public testing::TestWithParam<lookup_case> {};

TEST_P(vellbind_lookup, uses_the_current_section_s_table) {
  const lookup_case& c = GetParam();
  blackbox::memstream err;
  compile_state state;
  state.messages = err.file();
  state.line_number = 3;
  // lookup_action searches the current section's table, so the same name, such as end, gives 16
  // among commands and 10 in line editing.
  state.sections.select_section(c.section);
  EXPECT_EQ(lookup_action(state, c.name), c.code);
  // Only a name that comes back as 100 prints the report, and it counts one error.
  const bool unknown = c.code == 100;
  EXPECT_EQ(state.error_count, unknown ? 1 : 0);
  EXPECT_EQ(err.contents(), unknown ? "line 3: unknown action\n" : "");
}

INSTANTIATE_TEST_SUITE_P(table, vellbind_lookup,
                         testing::ValuesIn(lookup_cases),
                         blackbox::name_from_purpose);

// two_digits gives two bytes, which are copied into a string so they can be compared in hex.
std::string written_number(unsigned value) {
  const auto digits = two_digits(value);
  return std::string(digits.begin(), digits.end());
}

// Each byte holds six bits, low digit first: 500 = 7 * 64 + 52 gives 0x34 then 0x07, and 4095 = 63
// * 64 + 63 gives 3f 3f.
TEST(vellbind_key_file, two_digit_numbers) {
  EXPECT_EQ(blackbox::hex(written_number(0)), "00 00");
  EXPECT_EQ(blackbox::hex(written_number(63)), "3f 00");
  EXPECT_EQ(blackbox::hex(written_number(64)), "00 01");
  EXPECT_EQ(blackbox::hex(written_number(500)), "34 07");
  EXPECT_EQ(blackbox::hex(written_number(4095)), "3f 3f");
}

// Only a section's fill is written, which a static_assert keeps within
// the format; a larger value is a fault, stopped before a byte is written.
TEST(vellbind_key_file, numbers_above_4095_stop_the_program) {
#ifdef NDEBUG
  // The limit is checked by an assertion, which an NDEBUG build removes.
  GTEST_SKIP() << "assertions are off in this build";
#else
  // 4096 would need a third six-bit digit.
  EXPECT_DEATH(written_number(4096), "");
  EXPECT_DEATH(written_number(~0u), "");
#endif
}

TEST(vellbind_key_file, reselecting_a_section_continues_after_its_bytes) {
  // A new store starts on the command section, so the first append goes there.
  section_store s;
  s.append_byte('a');
  s.select_section(section_id::env);
  s.append_byte('v');
  // Selecting command again carries on at its fill of 1, so 'b' lands at index 1 and does not
  // overwrite 'a'.
  s.select_section(section_id::command);
  s.append_byte('b');
  EXPECT_EQ(s.section(section_id::command).fill, 2u);
  EXPECT_EQ(s.section(section_id::command).data[1], 'b');
  EXPECT_EQ(s.section(section_id::env).fill, 1u);
  EXPECT_EQ(s.section(section_id::line_edit).fill, 0u);
  // init_sections empties every section and selects command again.
  s.init_sections();
  EXPECT_EQ(s.section(section_id::command).fill, 0u);
  EXPECT_EQ(s.current_section(), section_id::command);
}

TEST(vellbind_key_file, the_501st_byte_is_dropped_and_the_store_stays_full) {
  section_store s;
  // section_capacity bytes fit exactly, and the store is not yet full.
  for (std::size_t i = 0; i < section_capacity; ++i) s.append_byte('a');
  EXPECT_FALSE(s.full());
  // The byte past capacity is dropped, and that is what sets full.
  s.append_byte('b');
  EXPECT_TRUE(s.full());
  EXPECT_EQ(s.section(section_id::command).fill, section_capacity);
  EXPECT_EQ(s.section(section_id::command).data[section_capacity - 1], 'a');
  // Another section still takes bytes, but the store stays full.
  s.select_section(section_id::env);
  // Each section has its own room, but full belongs to the store and stays set until
  // init_sections.
  s.append_byte('v');
  EXPECT_EQ(s.section(section_id::env).fill, 1u);
  EXPECT_TRUE(s.full());
  // Emptied again, the store takes bytes and is no longer full.
  s.init_sections();
  EXPECT_FALSE(s.full());
  EXPECT_EQ(s.current_section(), section_id::command);
  s.append_byte('c');
  EXPECT_EQ(s.section(section_id::command).fill, 1u);
  EXPECT_EQ(s.section(section_id::env).fill, 0u);
}

TEST(vellbind_key_file, a_full_section_stops_the_compile_after_its_line) {
  // 166 bindings of three bytes fill 498; the next line's key overflows,
  // and what that line would report after it is not reported.
  std::string src;
  // Each "a quit" line adds three bytes (the key, 0x00 and quit's code), so after 166 lines the
  // fill is 498 and the 167th line is the one that overflows.
  for (int i = 0; i < 166; ++i) src += "a quit\n";
  src += "bc nosuch\nnever read\n";
  blackbox::memstream err;
  compile_state state;
  state.messages = err.file();
  // fmemopen reads src in place, so src must outlive the stream.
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
  const char* purpose;
  std::string line;
  std::string text;
};

void PrintTo(const clean_case& c, std::ostream* os) { *os << c.purpose; }

// Worked cases: "x quit # note" keeps the blank before the hash. In a\\#b only the one character
// before the hash is checked, and it is a backslash, so the hash stays.
const std::vector<clean_case> clean_cases = {
    {"leading blanks and the line end go", "  x quit\n", "x quit"},
    {"trailing blanks stay, CR LF goes", "x quit  \r\n", "x quit  "},
    {"a comment line is empty", "#x\n", ""},
    {"an indented comment is empty", " \t# comment\n", ""},
    {"a line of blanks is empty", "\t\n", ""},
    {"a bare CR LF is empty", "\r\n", ""},
    {"a hash cuts the text", "a#b quit\n", "a"},
    {"an escaped hash stays", "a\\#b quit\n", "a\\#b quit"},
    {"an escaped hash may begin the text", "\\#x\n", "\\#x"},
    {"only the one character before the hash is looked at", "a\\\\#b\n",
     "a\\\\#b"},
    {"a comment after the action", "x quit # note\n", "x quit "},
};

class vellbind_clean : public testing::TestWithParam<clean_case> {};

TEST_P(vellbind_clean, cuts_comments_and_line_ends) {
  const clean_case& c = GetParam();
  // clean_line works inside the buffer it is given, so the line is copied into a writable string
  // first.
  std::string buf = c.line;
  EXPECT_EQ(std::string(clean_line(buf.data())), c.text);
}

INSTANTIATE_TEST_SUITE_P(table, vellbind_clean, testing::ValuesIn(clean_cases),
                         blackbox::name_from_purpose);

// What a control line does; none: the line is no control line.
enum class control_effect { none, line_edit, command, env, stop };

struct control_case {
  const char* purpose;
  std::string line;
  control_effect effect;
};

void PrintTo(const control_case& c, std::ostream* os) { *os << c.purpose; }

// Keywords match on their leading characters, as the rows show: #line-edi, #commander, #end, #envy
// and #story are all taken. #comment and #commen are not command lines, and a keyword after a
// blank is a comment.
const std::vector<control_case> control_cases = {
    {"#line-edit", "#line-edit\n", control_effect::line_edit},
    {"nine characters are enough for line-edit", "#line-edi",
     control_effect::line_edit},
    {"#command", "#command\n", control_effect::command},
    {"#commander selects the command section", "#commander\n",
     control_effect::command},
    {"#comment is no control line", "#comment\n", control_effect::none},
    {"#commen is no control line", "#commen\n", control_effect::none},
    {"#env", "#env\n", control_effect::env},
    {"#end selects the environment", "#end\n", control_effect::env},
    {"#envy selects the environment", "#envy\n", control_effect::env},
    {"#stop", "#stop\n", control_effect::stop},
    {"#story is a stop", "#story\n", control_effect::stop},
    {"an indented keyword is a comment", " #command\n", control_effect::none},
    {"a command line", "x quit\n", control_effect::none},
    {"an empty line", "", control_effect::none},
};

class vellbind_control_line : public testing::TestWithParam<control_case> {};

// From each section in turn: a section keyword selects its section and
// appends nothing, a stop appends 00 67 to the section it finds, and any
// other line is left alone.
TEST_P(vellbind_control_line, is_found_by_its_first_characters) {
  // Each case is run from each of the three sections, so a keyword's effect is checked wherever
  // the line is met.
  const control_case& c = GetParam();
  const section_id ids[] = {section_id::command, section_id::line_edit,
                            section_id::env};
  for (section_id start : ids) {
    SCOPED_TRACE(static_cast<int>(start));
    section_store s;
    s.select_section(start);
    // is_control_line is true exactly for the rows with an effect.
    EXPECT_EQ(is_control_line(s, c.line.c_str()),
              c.effect != control_effect::none);
    // The section should stay as it was unless the line names another one.
    section_id want = start;
    if (c.effect == control_effect::line_edit) want = section_id::line_edit;
    if (c.effect == control_effect::command) want = section_id::command;
    if (c.effect == control_effect::env) want = section_id::env;
    EXPECT_EQ(s.current_section(), want);
    for (section_id id : ids) {
      const key_section& k = s.section(id);
      const std::string got(reinterpret_cast<const char*>(k.data), k.fill);
      // A stop appends 00 67 only to the section that was current; every other section stays
      // empty.
      const bool stop_here = c.effect == control_effect::stop && id == start;
      EXPECT_EQ(blackbox::hex(got), stop_here ? "00 67" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(table, vellbind_control_line,
                         testing::ValuesIn(control_cases),
                         blackbox::name_from_purpose);

// #story counts as a stop, so 00 67 goes to env, which #env had selected. #stop then adds 00 67 to
// command, and line_edit is never touched.
TEST(vellbind_process_line, a_stop_marker_goes_to_the_current_section) {
  compile_state state;
  std::string lines[] = {"#env\n", "#story\n", "#command\n", "#stop\n"};
  for (std::string& line : lines) process_line(state, line.data());
  const section_store& s = state.sections;
  EXPECT_EQ(s.current_section(), section_id::command);
  EXPECT_EQ(s.section(section_id::env).fill, 2u);
  EXPECT_EQ(s.section(section_id::env).data[1], 0x67);
  EXPECT_EQ(s.section(section_id::command).fill, 2u);
  EXPECT_EQ(s.section(section_id::command).data[0], 0x00);
  EXPECT_EQ(s.section(section_id::line_edit).fill, 0u);
}

struct options_case {
  const char* purpose;
  std::vector<const char*> args;
  request what;
  const char* output;  // none: not given
  const char* input;   // none: the default source
};

void PrintTo(const options_case& c, std::ostream* os) { *os << c.purpose; }

// --output= with an empty value takes the next argument, even -V. The last -o wins, and -- ends
// the options. -V stops the reading of arguments unless a usage error or a second operand comes
// before it, and any option after the operand is refused.
const std::vector<options_case> options_cases = {
    {"nothing: compile the defaults", {}, request::proceed, nullptr, nullptr},
    {"an operand is the source", {"src"}, request::proceed, nullptr, "src"},
    {"a lone dash is the standard input operand",
     {"-"},
     request::proceed,
     nullptr,
     "-"},
    {"-o and a name", {"-o", "k", "src"}, request::proceed, "k", "src"},
    {"-o with the name attached", {"-ok"}, request::proceed, "k", nullptr},
    {"--output=name", {"--output=k"}, request::proceed, "k", nullptr},
    {"--output and a name", {"--output", "k"}, request::proceed, "k", nullptr},
    {"an empty --output= value takes the next argument",
     {"--output=", "-V"},
     request::proceed,
     "-V",
     nullptr},
    {"the last -o counts", {"-o", "a", "-ob"}, request::proceed, "b", nullptr},
    {"-- ends the options", {"--", "-src"}, request::proceed, nullptr, "-src"},
    {"-V asks for the version",
     {"-V", "a", "b"},
     request::show_version,
     nullptr,
     nullptr},
    {"-V with more characters",
     {"-Vx"},
     request::show_version,
     nullptr,
     nullptr},
    {"--version exactly",
     {"--version"},
     request::show_version,
     nullptr,
     nullptr},
    {"the version after a bad operand count is never reached",
     {"a", "b", "-V"},
     request::refuse,
     nullptr,
     nullptr},
    {"a usage error stops before a later version request",
     {"-x", "-V"},
     request::refuse,
     nullptr,
     nullptr},
    {"-o without a name", {"-o"}, request::refuse, nullptr, nullptr},
    {"--output without a name",
     {"--output"},
     request::refuse,
     nullptr,
     nullptr},
    {"--output with a ninth character other than =",
     {"--outputx"},
     request::refuse,
     nullptr,
     nullptr},
    {"--vers is no abbreviation",
     {"--vers"},
     request::refuse,
     nullptr,
     nullptr},
    {"an option after the operand",
     {"src", "-o", "k"},
     request::refuse,
     nullptr,
     nullptr},
};

class vellbind_options : public testing::TestWithParam<options_case> {};

TEST_P(vellbind_options, say_what_is_asked) {
  const options_case& c = GetParam();
  std::vector<const char*> argv = {"vellbind"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  argv.push_back(nullptr);
  // argc leaves out the trailing null, and argv is null-terminated like main's.
  command_line cl =
      read_command_line(static_cast<int>(argv.size() - 1), argv.data());
  EXPECT_EQ(cl.what, c.what);
  // The paths are compared only when the request is to proceed.
  if (c.what != request::proceed) return;
  // Turning each pointer into an optional string compares text instead of addresses, and null
  // still differs from an empty string.
  auto text = [](const char* p) {
    return p != nullptr ? std::optional<std::string>(p) : std::nullopt;
  };
  EXPECT_EQ(text(cl.output_path), text(c.output));
  EXPECT_EQ(text(cl.input_path), text(c.input));
}

INSTANTIATE_TEST_SUITE_P(table, vellbind_options,
                         testing::ValuesIn(options_cases),
                         blackbox::name_from_purpose);

struct path_case {
  const char* purpose;
  const char* output;  // the -o value
  const char* vellbind;
  const char* home;
  std::string key;
  bool home_missing;
};

void PrintTo(const path_case& c, std::ostream* os) { *os << c.purpose; }

// Order of choice: -o, then VELLBIND, even when empty, then .vell in HOME joined with one slash,
// so "/h/" gives "/h//.vell". An unset or empty HOME falls back to "./.vell" and sets
// home_missing, unless -o decides the path.
const std::vector<path_case> path_cases = {
    {"-o wins over everything", "o", "v", "/h", "o", false},
    {"VELLBIND without -o", nullptr, "v", "/h", "v", false},
    {"an empty VELLBIND is used as it is", nullptr, "", "/h", "", false},
    {"else .vell in HOME", nullptr, nullptr, "/h", "/h/.vell", false},
    {"a trailing separator in HOME is kept", nullptr, nullptr, "/h/",
     "/h//.vell", false},
    {"HOME unset: the current directory, with a warning", nullptr, nullptr,
     nullptr, "./.vell", true},
    {"HOME empty counts as unset", nullptr, nullptr, "", "./.vell", true},
    {"HOME unset does not matter with -o", "o", nullptr, nullptr, "o", false},
};

class vellbind_key_path : public testing::TestWithParam<path_case> {};

TEST_P(vellbind_key_path, follows_o_then_vellbind_then_home) {
  const path_case& c = GetParam();
  chosen_path p = key_file_path(c.output, c.vellbind, c.home);
  EXPECT_STREQ(p.path, c.key.c_str());
  EXPECT_EQ(p.home_missing, c.home_missing);
}

INSTANTIATE_TEST_SUITE_P(table, vellbind_key_path,
                         testing::ValuesIn(path_cases),
                         blackbox::name_from_purpose);

// The source is chosen the same way: the operand, else .vellbind in HOME. An empty HOME again
// gives ./.vellbind and home_missing.
TEST(vellbind_source_path, is_the_operand_else_vellbind_in_home) {
  chosen_path p = source_path("src", nullptr);
  EXPECT_STREQ(p.path, "src");
  EXPECT_FALSE(p.home_missing);
  p = source_path(nullptr, "/h");
  EXPECT_STREQ(p.path, "/h/.vellbind");
  EXPECT_FALSE(p.home_missing);
  p = source_path(nullptr, "");
  EXPECT_STREQ(p.path, "./.vellbind");
  EXPECT_TRUE(p.home_missing);
}

// run() keeps nothing between calls and takes the environment from its
// caller, not from the process: the same calls in one process give the
// same results, and the process's own HOME is never read.
TEST(vellbind_run, gives_the_same_results_when_called_again) {
  blackbox::scratch_dir dir;
  const std::string home = dir.path().string();
  blackbox::write_file(dir / ".vellbind", "x quit\n");
  // The expected key file for "x quit": the byte 'x' (0x78), 0x00, then quit's code 0x18, which is
  // 24.
  const std::string quit_key =
      vellbind_test::key_file(bytes({0x78, 0x00, 0x18}));
  const char* own_home = std::getenv("HOME");
  const std::string saved_home = own_home != nullptr ? own_home : "";
  // The process's HOME is pointed at a directory that does not exist, so the run could not succeed
  // by reading it; the home comes only from run's last argument.
  ASSERT_EQ(setenv("HOME", "/nonexistent", 1), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The key file is deleted before each round so that what is compared was written in this
    // round.
    std::remove((dir / ".vell").c_str());
    blackbox::memstream out, err;
    const char* defaults[] = {"vellbind", nullptr};
    EXPECT_EQ(run(1, defaults, {stdin, out.file(), err.file()},
                  {nullptr, home.c_str()}),
              status_ok);
    EXPECT_EQ(err.contents(), "");
    EXPECT_EQ(blackbox::hex(blackbox::read_file(dir / ".vell")),
              blackbox::hex(quit_key));

    const char* bad[] = {"vellbind", "-x", nullptr};
    EXPECT_EQ(
        run(2, bad, {stdin, out.file(), err.file()}, {nullptr, home.c_str()}),
        status_error);
    // Each round has its own err stream, empty after the first run, so this is exactly the one
    // usage line.
    EXPECT_EQ(err.contents(), "usage: vellbind [-o output] [input]\n");

    const char* version[] = {"vellbind", "-V", nullptr};
    EXPECT_EQ(run(2, version, {stdin, out.file(), err.file()},
                  {nullptr, home.c_str()}),
              status_ok);
    // Only -V writes to the out stream, so out holds just the version line.
    EXPECT_EQ(out.contents(), "vellbind  version 291+mbx077(QZ-r2)\n");
  }
  // The test restores HOME, or unsets it again, so the tests after it see the process environment
  // unchanged.
  if (own_home != nullptr)
    setenv("HOME", saved_home.c_str(), 1);
  else
    unsetenv("HOME");
}

// Written through a descriptor (-o /dev/stdout), the key file goes out on
// a copy of it: the caller's descriptor stays open for what it writes
// next, so a second run in the same process writes there too.
TEST(vellbind_run, leaves_the_callers_descriptor_open) {
  blackbox::scratch_dir dir;
  const std::string src = (dir / "src").string();
  blackbox::write_file(src, "x quit\n");
  const std::string quit_key =
      vellbind_test::key_file(bytes({0x78, 0x00, 0x18}));
  // Flushed before descriptor 1 is redirected, so that output already buffered does not end up in
  // the file.
  std::fflush(stdout);
  // A copy of the real standard output, used to put it back afterwards.
  const int saved = dup(1);
  ASSERT_GE(saved, 0);
  const int out = open((dir / "out").c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  // Descriptor 1 now writes to the file. The opened descriptor is closed because dup2 has already
  // made descriptor 1 a copy of it.
  ASSERT_EQ(dup2(out, 1), 1);
  close(out);
  int statuses[2];
  blackbox::memstream version, err;
  const char* args[] = {"vellbind", "-o", "/dev/stdout", src.c_str(), nullptr};
  // Both runs write the key through /dev/stdout, which is descriptor 1 here. If the first run
  // closed descriptor 1, the second could not write.
  for (int& status : statuses)
    status = run(4, args, {stdin, version.file(), err.file()},
                 {nullptr, dir.path().c_str()});
  // F_GETFD returns -1 on a closed descriptor. The check is made before descriptor 1 is restored,
  // since dup2 would reopen it.
  const bool open_after = fcntl(1, F_GETFD) != -1;
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(statuses[0], status_ok);
  EXPECT_EQ(statuses[1], status_ok);
  EXPECT_EQ(err.contents(), "");
  EXPECT_TRUE(open_after);
  // Both runs wrote through descriptor 1, so the file holds the key twice.
  EXPECT_EQ(blackbox::hex(blackbox::read_file(dir / "out")),
            blackbox::hex(quit_key + quit_key));
}

}  // namespace
