// SPDX-License-Identifier: BSD-2-Clause
// Compiler for one line of key-binding source. Escapes are decoded unit by
// unit straight into the current section; errors are reported against the
// line and compiling goes on, so one run shows every faulty line.
#include "source_parser.hpp"

#include <cinttypes>
#include <cstring>

namespace vellbind {

void write_line_error(std::FILE* to, std::int64_t line, const char* message) {
  std::fprintf(to, "line %" PRId64 ": %s\n", line, message);
}

void compile_state::report_line_error(const char* message) {
  if (sections.full()) return;
  write_line_error(messages, line_number, message);
  ++error_count;
}

namespace {

constexpr bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
constexpr bool is_line_end(unsigned char c) { return c == '\n' || c == '\r'; }
constexpr bool is_octal(unsigned char c) { return c >= '0' && c <= '7'; }

constexpr unsigned char variable_marker = 0x81;
constexpr unsigned char stop_marker[] = {0x00, 0x67};

// A letter and the byte it stands for after a backslash, or the key code it
// stands for after \k.
struct letter_code {
  unsigned char letter;
  unsigned char code;
};
constexpr letter_code escape_letters[] = {
    {'b', 0x08}, {'e', 0x1B}, {'n', 0x0A}, {'r', 0x0D}, {'t', 0x09},
};
constexpr letter_code special_key_letters[] = {
    {'r', 0x01}, {'l', 0x02}, {'u', 0x03}, {'d', 0x04}, {'U', 0x05},
    {'D', 0x06}, {'h', 0x07}, {'e', 0x08}, {'x', 0x09},
};

// The code beside the letter in the table, else the fallback.
unsigned char code_of(std::span<const letter_code> table, unsigned char c,
                      unsigned char fallback) {
  for (const letter_code& e : table)
    if (e.letter == c) return e.code;
  return fallback;
}

// A special key is six bytes: 0x0B, key code, then a fixed tail.
decoded_unit special_key_unit(unsigned char code) {
  return {{0x0B, code, 0x06, 0x01, 0x01, 0x01}, 6};
}

// A lone 0x0B (control-K) would look like the start of a special-key
// sequence to the pager, so it always travels as a special key of its own.
decoded_unit byte_unit(unsigned char c) {
  if (c == 0) return {};
  if (c == 0x0B) return special_key_unit(0x28);
  return {{c}, 1};
}

const unsigned char* skip_blanks(const unsigned char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

const unsigned char* find_blank(const unsigned char* p) {
  while (*p != 0 && !is_blank(*p)) ++p;
  return p;
}

// An action string or a value: the marker, every unit to the end, 0x00.
void append_string_entry(compile_state& state, unsigned char marker,
                         const unsigned char* p) {
  state.sections.append_byte(marker);
  while (*p != 0) state.sections.append_string(decode_unit(state, p).view());
  state.sections.append_byte(0x00);
}

void parse_command_line(compile_state& state, const unsigned char* p) {
  std::size_t total = 0;
  do {
    const decoded_unit unit = decode_unit(state, p);
    total += unit.size;
    if (total > max_key_bytes)
      state.report_line_error("command too long");
    else
      state.sections.append_string(unit.view());
  } while (*p != 0 && !is_blank(*p));
  state.sections.append_byte(0x00);

  p = skip_blanks(p);
  if (*p == 0) {
    state.report_line_error("missing action");
    return;
  }
  const unsigned char* name_end = find_blank(p);
  const int code = lookup_action(
      state, std::string_view(reinterpret_cast<const char*>(p),
                              static_cast<std::size_t>(name_end - p)));
  p = skip_blanks(name_end);
  if (*p == 0)
    state.sections.append_byte(static_cast<unsigned char>(code));
  else
    append_string_entry(state, static_cast<unsigned char>(code | 0x80), p);
}

void parse_variable_line(compile_state& state, const unsigned char* p) {
  do {
    state.sections.append_string(decode_unit(state, p).view());
  } while (*p != 0 && !is_blank(*p) && *p != '=');
  state.sections.append_byte(0x00);

  p = skip_blanks(p);
  if (*p == '=')
    append_string_entry(state, variable_marker, skip_blanks(p + 1));
  else
    state.report_line_error("missing =");
}

}  // namespace

decoded_unit decode_unit(compile_state& state, const unsigned char*& p) {
  const unsigned char c = *p;
  if (c == 0) return {};
  const unsigned char next = *++p;
  if (c != '\\' && c != '^') return byte_unit(c);
  if (next == 0) return {};
  ++p;
  if (c == '^') return byte_unit(next & 0x1F);
  if (is_octal(next)) {
    unsigned value = next - '0';
    for (int digits = 1; digits < 3 && is_octal(*p); ++digits)
      value = value * 8 + (*p++ - '0');
    return byte_unit(static_cast<unsigned char>(value & 0xFF));
  }
  if (next != 'k') return byte_unit(code_of(escape_letters, next, next));
  const unsigned char letter = *p;
  if (letter != 0) ++p;
  if (const unsigned char code = code_of(special_key_letters, letter, 0))
    return special_key_unit(code);
  // Inventing a key here would bind something the user never asked for.
  state.report_line_error(letter == 0 ? "missing special key letter after \\k"
                                      : "unknown special key after \\k");
  return {};
}

int lookup_action(compile_state& state, std::string_view name) {
  // Indexed by section_id; the environment has no action names.
  static constexpr std::span<const action_entry> tables[] = {
      command_actions, line_edit_actions, {}};
  for (const action_entry& e :
       tables[static_cast<int>(state.sections.current_section())])
    if (e.name == name) return e.code;
  state.report_line_error("unknown action");
  return unknown_action_code;
}

bool is_control_line(section_store& sections, const char* line) {
  // Each keyword is compared one character short of its length, so
  // "#end" selects the environment and "#story" is a stop.
  const auto is = [line](std::string_view keyword) {
    return std::strncmp(line, keyword.data(), keyword.size() - 1) == 0;
  };
  if (is("#line-edit"))
    sections.select_section(section_id::line_edit);
  else if (is("#command"))
    sections.select_section(section_id::command);
  else if (is("#env"))
    sections.select_section(section_id::env);
  else if (is("#stop"))
    sections.append_string(stop_marker);
  else
    return false;
  return true;
}

char* clean_line(char* line) {
  while (is_blank(*line)) ++line;
  // A '#' ends the text unless a backslash is the one character before it.
  char* p = line;
  while (*p != 0 && !is_line_end(*p) &&
         !(*p == '#' && (p == line || p[-1] != '\\')))
    ++p;
  *p = 0;
  return line;
}

void process_line(compile_state& state, char* line) {
  if (is_control_line(state.sections, line)) return;
  const auto* text = reinterpret_cast<const unsigned char*>(clean_line(line));
  if (*text == 0) return;
  if (state.sections.current_section() == section_id::env)
    parse_variable_line(state, text);
  else
    parse_command_line(state, text);
}

}  // namespace vellbind
