// SPDX-License-Identifier: BSD-2-Clause
// The compiler against the reference model (reference_model.hpp): first
// the model itself on worked sources with literal results, then the
// program on generated sources, compared byte for byte with what the
// model says (key file, messages, status), and the program's action tables
// row by row against the model's own copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox.hpp"
#include "driver.hpp"
#include "key_file.hpp"
#include "memstream.hpp"
#include "reference_model.hpp"
#include "source_parser.hpp"

namespace {

using blackbox::bytes;
namespace model = vellbind_test::model;

// --- the model on worked sources --------------------------------------------

struct worked_case {
  // Shown as the test's label by PrintTo, and used by name_from_purpose to name each instantiated
  // case.
  const char* purpose;
  std::string source;
  std::array<std::string, 3> sections;  // command, line-editing, environment
  // Expected report lines in the order the model produces them. The default empty string means the
  // source must compile without complaint.
  std::string reports = {};
  // How many lines (reads) the model consumed. It is 1 for a one-line source, and more when a long
  // line is split or several lines are given.
  int reads = 1;
  // Set only when a section passed its byte limit and the run stopped on that line.
  bool overflow = false;
};

// Lets GoogleTest print a failing parameter as its purpose instead of dumping the whole struct.
void PrintTo(const worked_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_model_worked : public testing::TestWithParam<worked_case> {};

TEST_P(vellbind_model_worked, gives_the_sections_and_reports) {
  const worked_case& t = GetParam();
  model::outcome got = model::compile(t.source);
  // Each section is compared as a hex string, so a mismatch shows readable bytes rather than raw
  // control characters.
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(blackbox::hex(got.sections[k]), blackbox::hex(t.sections[k]))
        << "section " << k;
  EXPECT_EQ(got.reports, t.reports);
  EXPECT_EQ(got.reads, t.reads);
  EXPECT_EQ(got.overflow, t.overflow);
}

// Key bytes shared by every spelling in the control-K case. That case expects them four times,
// each followed by the same action bytes.
const std::string ctrl_k = bytes({0x0B, 0x28, 6, 1, 1, 1});

// Concatenates piece `times` times. It returns an empty string for zero or negative counts.
std::string repeated(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

const std::vector<worked_case> worked_cases = {
    {"a plain binding", "x quit\n", {bytes({'x', 0, 0x18}), "", ""}},
    {"an action string with its trailing blanks",
     "g examine foo   ",
     {bytes({'g', 0, 0x89, 'f', 'o', 'o', ' ', ' ', ' ', 0}), "", ""}},
    {"an escape key",
     "\\e[A back-line\r\n",
     {bytes({0x1B, '[', 'A', 0, 0x02}), "", ""}},
    {"a special key",
     "\\kU back-screen\n",
     {bytes({0x0B, 5, 6, 1, 1, 1, 0, 0x03}), "", ""}},
    {"every spelling of control-K",
     "^K quit\n^k quit\n\\13 quit\n\x0b quit\n",
     {repeated(ctrl_k + bytes({0, 0x18}), 4), "", ""},
     "",
     4},
    {"a caret keeps only the low five bits of the next character",
     "^?^[ quit\n",
     {bytes({0x1F, 0x1B, 0, 0x18}), "", ""}},
    {"octal zero and a caret before the at sign give no byte",
     "\\0^@ quit\n",
     {bytes({0, 0x18}), "", ""}},
    {"octal takes three digits at most, modulo 256",
     "\\777\\1234 quit\n",
     {bytes({0xFF, 0x53, '4', 0, 0x18}), "", ""}},
    {"a key of 17 bytes: one report, the 17th dropped",
     "abcdefghijklmnopq quit\n",
     {"abcdefghijklmnop" + bytes({0, 0x18}), "", ""},
     "line 1: command too long\n"},
    {"a special key over the limit drops every later unit too",
     "abcdefghijklmn\\krz quit\n",
     {"abcdefghijklmn" + bytes({0, 0x18}), "", ""},
     "line 1: command too long\nline 1: command too long\n"},
    {"a key without action, then an unknown one",
     "x\nx nosuch\n",
     {bytes({'x', 0, 'x', 0, 100}), "", ""},
     "line 1: missing action\nline 2: unknown action\n",
     2},
    {"a hash cuts the line unless escaped",
     "a#b quit\na\\#b quit\n",
     {bytes({'a', 0, 'a', '#', 'b', 0, 0x18}), "", ""},
     "line 1: missing action\n",
     2},
    {"near-miss control lines",
     "#story\n#envy\nA = b\n#commander\n #env\n",
     {bytes({0, 0x67}), "", bytes({'A', 0, 0x81, 'b', 0})},
     "",
     5},
    {"the line-editing table",
     "#line-edi\n^A home\nx end\ny quit\n",
     {"", bytes({1, 0, 9, 'x', 0, 10, 'y', 0, 100}), ""},
     "line 4: unknown action\n",
     4},
    {"variable lines",
     "#env\n==x\n=x\nA b\nA=\n",
     {"", "",
      bytes({'=', 0, 0x81, 'x', 0, '=', 'x', 0, 'A', 0, 'A', 0, 0x81, 0})},
     "line 3: missing =\nline 4: missing =\n",
     5},
    {"bad special keys are reported and yield nothing",
     "a\\kz quit \\k\n",
     {bytes({'a', 0, 0x98, 0}), "", ""},
     "line 1: unknown special key after \\k\n"
     "line 1: missing special key letter after \\k\n"},
    {"a line of 199 bytes and more is two reads",
     "x quit" + std::string(193, ' ') + "y home\n",
     {bytes({'x', 0, 0x18, 'y', 0, 100}), "", ""},
     "line 2: unknown action\n",
     2},
    {"a read ends at its first NUL",
     std::string("x quit\0junk\ny home\n", 19),
     {bytes({'x', 0, 0x18, 'y', 0, 100}), "", ""},
     "line 2: unknown action\n",
     2},
    {"a section takes exactly 500 bytes",
     repeated("#stop\n", 250),
     {repeated(bytes({0, 0x67}), 250), "", ""},
     "",
     250},
    {"the 501st byte ends the run on its line",
     repeated("#stop\n", 251),
     {repeated(bytes({0, 0x67}), 250), "", ""},
     "line 251: too many commands\n",
     251,
     true},
};

// Each table row becomes its own test, named from its purpose string.
INSTANTIATE_TEST_SUITE_P(table, vellbind_model_worked,
                         testing::ValuesIn(worked_cases),
                         blackbox::name_from_purpose);

TEST(vellbind_model, key_file_and_status_follow_the_outcome) {
  // A source without errors must give status 0, no diagnostics and a key file whose bytes are
  // fixed literally here.
  model::outcome clean = model::compile("x quit\n#env\nTZ=UTC\n");
  EXPECT_EQ(clean.status(), 0);
  EXPECT_EQ(clean.diagnostics(), "");
  ASSERT_TRUE(clean.key_file().has_value());
  EXPECT_EQ(blackbox::hex(*clean.key_file()),
            "00 4d 2b 47 63 03 00 78 00 18 65 00 00 76 08 00 "
            "54 5a 00 81 55 54 43 00 78 45 6e 64");

  // Two errors give status 1, the per-line reports followed by a summary line, and no key file.
  model::outcome faulty = model::compile("x\ny\n");
  EXPECT_EQ(faulty.status(), 1);
  EXPECT_EQ(faulty.diagnostics(),
            "line 1: missing action\nline 2: missing action\n"
            "2 errors; no output produced\n");
  EXPECT_FALSE(faulty.key_file().has_value());

  model::outcome full = model::compile(repeated("#stop\n", 251) + "x\n");
  EXPECT_EQ(full.status(), 1);
  EXPECT_EQ(full.diagnostics(), "line 251: too many commands\n");
  EXPECT_FALSE(full.key_file().has_value());
}

// --- the program's tables against the model's copy ---------------------------

template <typename Program, typename Copy>
void expect_same_rows(const Program& program, const Copy& copy,
                      const char* table) {
  // A size mismatch returns from this helper before the loop, so neither table is indexed past its
  // end.
  ASSERT_EQ(program.size(), copy.size()) << table;
  for (std::size_t r = 0; r < copy.size(); ++r) {
    // Rows are reported one-based in failure messages, although the index r starts at zero.
    EXPECT_EQ(program[r].name, copy[r].name) << table << " row " << r + 1;
    EXPECT_EQ(program[r].code, copy[r].code) << table << " row " << r + 1;
  }
}

// Guards the model's own copy of the action tables. The generated-source tests rely on that copy
// agreeing with the program, down to each row's name and code.
TEST(vellbind_model, action_tables_equal_the_models_copy_row_by_row) {
  expect_same_rows(vellbind::command_actions, model::command_actions,
                   "command");
  expect_same_rows(vellbind::line_edit_actions, model::line_edit_actions,
                   "line-editing");
}

// --- generated sources -------------------------------------------------------

// Random sources that mix every kind of line: control lines and their
// near misses, comments, bindings with every action name and near misses,
// escapes of every kind, variable lines, lines over 199 bytes, NULs and
// enough bytes to fill a section. A "careful" source mostly avoids errors,
// so that whole key files get compared too.
class source_maker {
 public:
  // A fixed seed makes every generated source reproducible from the round number shown in the
  // trace.
  explicit source_maker(unsigned seed) : rng_(seed) {}

  // Builds one source. The careful flag is drawn once per source, and section tracking restarts at
  // the command table. With 15% odds the source has 40–159 lines, otherwise 0–24, so an empty
  // source is possible.
  std::string source() {
    careful_ = chance(45);
    section_ = model::part::command;
    int lines = chance(15) ? 40 + pick(120) : pick(25);
    std::string s;
    for (int i = 0; i < lines; ++i) s += line(i + 1 == lines);
    return s;
  }

 private:
  std::mt19937 rng_;
  // When true, the helpers below avoid the error-prone choices, so that whole key files come out
  // to compare.
  bool careful_ = false;
  // Follows the section the control lines select. It lets action names and the choice of binding
  // or variable line match the section being generated.
  model::part section_ = model::part::command;

  // Draws uniformly from 0 to n−1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  template <typename T, std::size_t N>
  const T& one_of(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(pick(static_cast<int>(N)))];
  }

  // Gives at_least plus zero or one pieces, each one or two blank characters. blanks(0) may be
  // empty, while blanks(1) always separates.
  std::string blanks(int at_least) {
    static constexpr std::array<std::string_view, 4> b{" ", "\t", "  ", " \t"};
    std::string s;
    for (int n = at_least + pick(2); n > 0; --n) s += one_of(b);
    return s;
  }

  // A final line has a 30% chance of having no terminator at all. Careful sources otherwise always
  // end lines with "\n". The others may use CR, CRLF, or a CRLF followed by a stray "junk" line.
  std::string line_end(bool last) {
    static constexpr std::array<std::string_view, 6> ends{
        "\n", "\n", "\n", "\r\n", "\r", "\r\njunk\n"};
    if (last && chance(30)) return "";
    if (careful_) return "\n";
    return std::string(one_of(ends));
  }

  std::string unit() {
    static constexpr std::array<std::string_view, 36> units{
        "a",     "q",    "Z",    "7",    "=",    "[",    "\xe9",  "\x7f",
        "\x0b",  "\x01", "\\e",  "\\b",  "\\n",  "\\r",  "\\t",   "\\E",
        "\\kr",  "\\kx", "\\kU", "\\kD", "\\0",  "\\13", "\\777", "\\1234",
        "\\101", "\\8",  "\\ ",  "\\#",  "\\\\", "^K",   "^k",    "^?",
        "^[",    "^@",   "^ ",   "\\^"};
    static constexpr std::array<std::string_view, 8> risky{
        "\\kz", "\\kR", "\\k ", "\\k",
        "\\",   "^",    "#",    std::string_view("\0", 1)};
    // Risky units (bad \k letters, a bare backslash or caret, a hash, or a NUL) are used 6% of the
    // time and only in sources that are not careful.
    if (!careful_ && chance(6)) return std::string(one_of(risky));
    return std::string(one_of(units));
  }

  std::string units(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += unit();
    return s;
  }

  // Careful sources always take a name from the current section's table. Other sources do so 80%
  // of the time, and otherwise produce a near miss: first letter shifted, last character dropped,
  // a suffix added, or "nosuch".
  std::string action_name() {
    const bool line_edit = section_ == model::part::line_edit;
    if (careful_ || chance(80)) {
      // Using != as an exclusive or, a 15% flip swaps in the other section's table. For careful
      // sources the short-circuit stops chance() from even drawing.
      if (line_edit != (!careful_ && chance(15)))
        return std::string(one_of(model::line_edit_actions).name);
      return std::string(one_of(model::command_actions).name);
    }
    std::string name(one_of(model::command_actions).name);
    switch (pick(5)) {
      case 0:
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        break;
      case 1:
        name.pop_back();
        break;
      case 2:
        name += '-';
        break;
      case 3:
        name = "nosuch";
        break;
      default:
        name += "x";
    }
    return name;
  }

  std::string binding() {
    // Careful keys use one or two units. Other keys use up to 5 units, or up to 20 with 20% odds,
    // which reaches past the 16-byte key limit.
    int key_units = careful_ ? 1 + pick(2) : 1 + pick(chance(20) ? 20 : 5);
    std::string s = blanks(0) + units(key_units);
    // Ends the binding after its key with no action, to provoke "missing action".
    if (!careful_ && chance(8)) return s + blanks(0);  // no action
    s += blanks(1) + action_name();
    if (chance(30)) {
      // Lengths of 150–449 units push the line past 199 bytes, so the model splits it into several
      // reads.
      int length = chance(20) ? 150 + pick(300) : pick(12);
      s += blanks(1) + units(length);
      if (chance(30)) s += blanks(1);
    }
    // The hash starts a comment in the source, as the worked cases expect.
    if (chance(10)) s += blanks(0) + "# note";
    return s;
  }

  // Careful sources always include '='. Others leave it out 15% of the time, which the model
  // reports as "missing =". The value may be empty.
  std::string variable() {
    std::string s = blanks(0) + units(1 + pick(4));
    if (careful_ || chance(85)) s += blanks(0) + "=" + blanks(0);
    if (chance(80)) s += units(pick(8));
    return s;
  }

  std::string control() {
    struct control_line {
      std::string_view text;
      int effect;  // 0-2: selects that part, 3: stop or none
    };
    static constexpr std::array<control_line, 16> controls{{
        {"#command", 0},
        {"#commander", 0},
        {"#comman", 0},
        {"#line-edit", 1},
        {"#line-edi", 1},
        {"#line-editing", 1},
        {"#env", 2},
        {"#end", 2},
        {"#envy", 2},
        {"#en", 2},
        {"#stop", 3},
        {"#story", 3},
        {"#sto", 3},
        {"#commen", 3},
        {" #command", 3},
        {"#Command", 3},
    }};
    const control_line& c = one_of(controls);
    // Effects 0–2 are cast by value onto model::part. Effect 3 lines leave the tracked section
    // unchanged.
    if (c.effect < 3) section_ = static_cast<model::part>(c.effect);
    return std::string(c.text);
  }

  std::string line(bool last) {
    // Of 100 draws, 0–14 give a control line, 15–21 a comment and 22–26 a blank line. In sources
    // that are not careful, 27–34 give the kind of line that does not fit the current section.
    int kind = pick(100);
    std::string s;
    if (kind < 15)
      s = control();
    else if (kind < 22)
      s = blanks(0) + "# a comment \\";
    else if (kind < 27)
      s = blanks(0);
    else if ((section_ != model::part::env) != (!careful_ && kind < 35))
      s = binding();
    else
      s = variable();
    // The terminator is added here, so every line kind shares the same choice of endings.
    return s + line_end(last);
  }
};

// Runs the built program as a child process for 400 sources. It compares stderr, the status and
// the key file bytes with what the model predicts.
TEST(vellbind_model, generated_sources_through_the_program) {
  // HOME points into this scratch directory for each run, alongside the output key file.
  blackbox::scratch_dir dir;
  const auto key = dir / "key";
  source_maker maker(20261212);
  int clean = 0, faulty = 0, full = 0, long_lines = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string source = maker.source();
    const model::outcome want = model::compile(source);
    SCOPED_TRACE("round " + std::to_string(round) +
                 ", source in hex: " + blackbox::hex(source));
    // Removing the key file first means a file left from an earlier round cannot satisfy the
    // existence check.
    std::filesystem::remove(key);
    auto r = blackbox::run({.program = "vellbind",
                            .args = {"-o", key.string(), "-"},
                            .input = source,
                            .env = {{"HOME", dir.path().string()}}});
    ASSERT_EQ(r.err, want.diagnostics());
    ASSERT_EQ(r.status, want.status());
    // The program must print nothing on stdout, whatever the outcome.
    ASSERT_EQ(r.out, "");
    if (auto file = want.key_file()) {
      ASSERT_TRUE(blackbox::file_exists(key));
      ASSERT_EQ(blackbox::hex(blackbox::read_file(key)), blackbox::hex(*file));
    } else {
      ASSERT_FALSE(blackbox::file_exists(key));
    }
    (want.overflow ? full : want.errors > 0 ? faulty : clean) += 1;
    // More reads than newline-separated lines means at least one line was split, so this counts
    // sources that reached the long-line path.
    long_lines +=
        want.reads >
        static_cast<int>(std::count(source.begin(), source.end(), '\n')) + 1;
  }
  // The generator must reach every outcome, or the comparison proves little.
  EXPECT_GE(clean, 40);
  EXPECT_GE(faulty, 40);
  EXPECT_GE(full, 10);
  EXPECT_GE(long_lines, 10);
}

// Calls compile_stream directly for ten times as many sources. It checks internal state that the
// child-process test cannot see: the line counter, the error count and each section's filled
// bytes.
TEST(vellbind_model, generated_sources_in_process) {
  source_maker maker(4242);
  const vellbind::section_id ids[] = {vellbind::section_id::command,
                                      vellbind::section_id::line_edit,
                                      vellbind::section_id::env};
  for (int round = 0; round < 4000; ++round) {
    std::string source = maker.source();
    const model::outcome want = model::compile(source);
    SCOPED_TRACE("round " + std::to_string(round) +
                 ", source in hex: " + blackbox::hex(source));
    blackbox::memstream messages;
    vellbind::compile_state state;
    state.messages = messages.file();
    // Passing source.size() keeps embedded NULs in the stream, so the compiler sees them as the
    // model did.
    std::FILE* in = fmemopen(source.data(), source.size(), "r");
    ASSERT_NE(in, nullptr);
    const vellbind::compile_outcome outcome =
        vellbind::compile_stream(state, in);
    std::fclose(in);

    // The loop stops on the line that filled a section and leaves its
    // report to the driver.
    std::string reports = want.reports;
    // The model's final overflow report is removed because compile_stream leaves it to the driver.
    // The assertion first confirms that the report was last.
    if (want.overflow) {
      const std::string last =
          "line " + std::to_string(want.reads) + ": too many commands\n";
      ASSERT_TRUE(reports.ends_with(last)) << reports;
      reports.resize(reports.size() - last.size());
    }
    ASSERT_EQ(messages.contents(), reports);
    ASSERT_EQ(outcome == vellbind::compile_outcome::section_full,
              want.overflow);
    // Reading from memory must never fail, so a read error here points to the compiler itself.
    ASSERT_NE(outcome, vellbind::compile_outcome::read_error);
    ASSERT_EQ(state.line_number, want.reads);
    // The model counts the overflow as an error, but compile_stream does not, hence the
    // subtraction.
    ASSERT_EQ(state.error_count, want.errors - (want.overflow ? 1 : 0));
    for (std::size_t k = 0; k < 3; ++k) {
      // Only the first `fill` bytes of each section are compared; anything beyond is not part of
      // the result.
      const vellbind::key_section& s = state.sections.section(ids[k]);
      ASSERT_EQ(blackbox::hex(std::string_view(
                    reinterpret_cast<const char*>(s.data), s.fill)),
                blackbox::hex(want.sections[k]))
          << "section " << k;
    }
    // Writing is checked only when the model expects a key file. The buffer is sized to the
    // largest file write_key_file can produce.
    if (auto file = want.key_file()) {
      unsigned char written[vellbind::max_key_file_size];
      const std::size_t n = vellbind::write_key_file(state.sections, written);
      ASSERT_EQ(blackbox::hex(std::string_view(
                    reinterpret_cast<const char*>(written), n)),
                blackbox::hex(*file));
    }
  }
}

}  // namespace
