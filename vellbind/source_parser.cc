// SPDX-License-Identifier: BSD-2-Clause
// Compiler for one line of key-binding source. Escapes are decoded unit by
// unit straight into the current section; errors are reported against the
// line and compiling goes on, so one run shows every faulty line.
#include "source_parser.hpp"

#include <algorithm>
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

constexpr unsigned char control_k = 0x0B;
constexpr unsigned char special_key_lead = 0x0B;
constexpr unsigned char control_k_code = 0x28;
constexpr unsigned char string_flag = 0x80;
constexpr unsigned char variable_marker = 0x81;
constexpr unsigned char stop_code = 0x67;

struct special_key {
  unsigned char letter;
  unsigned char code;
};

constexpr special_key special_key_letters[] = {
    {'r', 0x01}, {'l', 0x02}, {'u', 0x03}, {'d', 0x04}, {'U', 0x05},
    {'D', 0x06}, {'h', 0x07}, {'e', 0x08}, {'x', 0x09},
};

// A special key is six bytes: lead, key code, then a fixed tail.
decoded_unit special_key_unit(unsigned char code) {
  return {{special_key_lead, code, 0x06, 0x01, 0x01, 0x01}, 6};
}

// A lone 0x0B would look like the start of a special-key sequence to the
// pager, so control-K always travels as a special key of its own.
decoded_unit byte_unit(unsigned char c) {
  if (c == 0) return {{}, 0};
  if (c == control_k) return special_key_unit(control_k_code);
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

decoded_unit decode_escape(compile_state& state, const unsigned char*& p) {
  // p is just past the backslash.
  unsigned char c = *p;
  if (c == 0) return {{}, 0};
  if (is_octal(c)) {
    unsigned value = 0;
    for (int digits = 0; digits < 3 && is_octal(*p); ++digits)
      value = value * 8 + (*p++ - '0');
    return byte_unit(static_cast<unsigned char>(value & 0xFF));
  }
  ++p;
  switch (c) {
    case 'b':
      return byte_unit(0x08);
    case 'e':
      return byte_unit(0x1B);
    case 'n':
      return byte_unit(0x0A);
    case 'r':
      return byte_unit(0x0D);
    case 't':
      return byte_unit(0x09);
    case 'k': {
      unsigned char letter = *p;
      if (letter == 0) {
        state.report_line_error("missing special key letter after \\k");
        return {{}, 0};
      }
      ++p;
      for (const special_key& k : special_key_letters)
        if (k.letter == letter) return special_key_unit(k.code);
      // Inventing a key here would bind something the user never asked for.
      state.report_line_error("unknown special key after \\k");
      return {{}, 0};
    }
    default:
      return byte_unit(c);
  }
}

void append_terminated_units(compile_state& state, const unsigned char* p) {
  while (*p != 0) state.sections.append_string(decode_unit(state, p).view());
}

void parse_command_line(compile_state& state, const unsigned char* p) {
  section_store& out = state.sections;
  std::size_t total = 0;
  do {
    decoded_unit unit = decode_unit(state, p);
    total += unit.size;
    if (total > max_key_bytes)
      state.report_line_error("command too long");
    else
      out.append_string(unit.view());
  } while (*p != 0 && !is_blank(*p));
  out.append_byte(0x00);

  p = skip_blanks(p);
  if (*p == 0) {
    state.report_line_error("missing action");
    return;
  }
  const unsigned char* name_end = find_blank(p);
  int code = lookup_action(
      state, std::string_view(reinterpret_cast<const char*>(p),
                              static_cast<std::size_t>(name_end - p)));
  p = skip_blanks(name_end);
  if (*p == 0) {
    out.append_byte(static_cast<unsigned char>(code));
    return;
  }
  out.append_byte(static_cast<unsigned char>(code | string_flag));
  append_terminated_units(state, p);
  out.append_byte(0x00);
}

void parse_variable_line(compile_state& state, const unsigned char* p) {
  section_store& out = state.sections;
  do {
    out.append_string(decode_unit(state, p).view());
  } while (*p != 0 && !is_blank(*p) && *p != '=');
  out.append_byte(0x00);

  p = skip_blanks(p);
  if (*p != '=') {
    state.report_line_error("missing =");
    return;
  }
  out.append_byte(variable_marker);
  append_terminated_units(state, skip_blanks(p + 1));
  out.append_byte(0x00);
}

void act_on_control_line(section_store& sections, control_line which) {
  switch (which) {
    case control_line::line_edit:
      sections.select_section(section_id::line_edit);
      break;
    case control_line::command:
      sections.select_section(section_id::command);
      break;
    case control_line::env:
      sections.select_section(section_id::env);
      break;
    case control_line::stop:
      sections.append_byte(0x00);
      sections.append_byte(stop_code);
      break;
    case control_line::none:
      break;
  }
}

}  // namespace

decoded_unit decode_unit(compile_state& state, const unsigned char*& p) {
  unsigned char c = *p;
  if (c == 0) return {{}, 0};
  ++p;
  if (c == '\\') return decode_escape(state, p);
  if (c == '^') {
    if (*p == 0) return {{}, 0};
    return byte_unit(static_cast<unsigned char>(*p++ & 0x1F));
  }
  return byte_unit(c);
}

int lookup_action(compile_state& state, std::string_view name) {
  std::span<const action_entry> table;
  switch (state.sections.current_section()) {
    case section_id::command:
      table = command_actions;
      break;
    case section_id::line_edit:
      table = line_edit_actions;
      break;
    case section_id::env:
      break;
  }
  for (const action_entry& e : table)
    if (e.name == name) return e.code;
  state.report_line_error("unknown action");
  return unknown_action_code;
}

control_line find_control_line(const char* line) {
  // Each keyword is compared one character short of its length, so
  // "#end" selects the environment and "#story" is a stop.
  struct keyword {
    std::string_view text;
    control_line which;
  };
  static constexpr keyword keywords[] = {
      {"#line-edit", control_line::line_edit},
      {"#command", control_line::command},
      {"#env", control_line::env},
      {"#stop", control_line::stop},
  };
  for (const keyword& k : keywords)
    if (std::strncmp(line, k.text.data(), k.text.size() - 1) == 0)
      return k.which;
  return control_line::none;
}

char* clean_line(char* line) {
  auto* p = reinterpret_cast<unsigned char*>(line);
  while (is_blank(*p)) ++p;
  unsigned char* start = p;
  if (*p == 0 || is_line_end(*p) || *p == '#') {
    *p = 0;
    return reinterpret_cast<char*>(start);
  }
  for (++p; *p != 0; ++p) {
    if (is_line_end(*p) || (*p == '#' && p[-1] != '\\')) {
      *p = 0;
      break;
    }
  }
  return reinterpret_cast<char*>(start);
}

void process_line(compile_state& state, char* line) {
  if (control_line c = find_control_line(line); c != control_line::none) {
    act_on_control_line(state.sections, c);
    return;
  }
  const auto* text = reinterpret_cast<const unsigned char*>(clean_line(line));
  if (*text == 0) return;
  if (state.sections.current_section() == section_id::env)
    parse_variable_line(state, text);
  else
    parse_command_line(state, text);
}

}  // namespace vellbind
