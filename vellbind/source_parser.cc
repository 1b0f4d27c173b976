// SPDX-License-Identifier: BSD-2-Clause
// Compiler for one line of key-binding source. Escapes are decoded unit by
// unit straight into the current section; errors are reported against the
// line and compiling goes on, so one run shows every faulty line.
#include "source_parser.hpp"

#include <algorithm>
#include <cstring>

#include "driver.hpp"
#include "key_file.hpp"

namespace vellbind {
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

decoded_unit decode_escape(const unsigned char*& p) {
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
        report_line_error("missing special key letter after \\k");
        return {{}, 0};
      }
      ++p;
      for (const special_key& k : special_key_letters)
        if (k.letter == letter) return special_key_unit(k.code);
      // Inventing a key here would bind something the user never asked for.
      report_line_error("unknown special key after \\k");
      return {{}, 0};
    }
    default:
      return byte_unit(c);
  }
}

void append_terminated_units(const unsigned char* p) {
  while (*p != 0) append_string(decode_unit(p).view());
}

void parse_command_line(const unsigned char* p) {
  std::size_t total = 0;
  do {
    decoded_unit unit = decode_unit(p);
    total += unit.size;
    if (total > max_key_bytes)
      report_line_error("command too long");
    else
      append_string(unit.view());
  } while (*p != 0 && !is_blank(*p));
  append_byte(0x00);

  p = skip_blanks(p);
  if (*p == 0) {
    report_line_error("missing action");
    return;
  }
  const unsigned char* name_end = find_blank(p);
  int code =
      lookup_action(std::string_view(reinterpret_cast<const char*>(p),
                                     static_cast<std::size_t>(name_end - p)));
  p = skip_blanks(name_end);
  if (*p == 0) {
    append_byte(static_cast<unsigned char>(code));
    return;
  }
  append_byte(static_cast<unsigned char>(code | string_flag));
  append_terminated_units(p);
  append_byte(0x00);
}

void parse_variable_line(const unsigned char* p) {
  do {
    append_string(decode_unit(p).view());
  } while (*p != 0 && !is_blank(*p) && *p != '=');
  append_byte(0x00);

  p = skip_blanks(p);
  if (*p != '=') {
    report_line_error("missing =");
    return;
  }
  append_byte(variable_marker);
  append_terminated_units(skip_blanks(p + 1));
  append_byte(0x00);
}

}  // namespace

decoded_unit decode_unit(const unsigned char*& p) {
  unsigned char c = *p;
  if (c == 0) return {{}, 0};
  ++p;
  if (c == '\\') return decode_escape(p);
  if (c == '^') {
    if (*p == 0) return {{}, 0};
    return byte_unit(static_cast<unsigned char>(*p++ & 0x1F));
  }
  return byte_unit(c);
}

int lookup_action(std::string_view name) {
  std::span<const action_entry> table;
  switch (current_section()) {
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
  report_line_error("unknown action");
  return unknown_action_code;
}

bool is_control_line(const char* line) {
  // Each keyword is compared one character short of its length, so
  // "#end" selects the environment and "#story" is a stop.
  struct control {
    const char* keyword;
    std::size_t compared;
  };
  static constexpr control controls[] = {
      {"#line-edit", 9}, {"#command", 7}, {"#env", 3}, {"#stop", 4}};
  for (std::size_t i = 0; i < std::size(controls); ++i) {
    if (std::strncmp(line, controls[i].keyword, controls[i].compared) != 0)
      continue;
    switch (i) {
      case 0:
        select_section(section_id::line_edit);
        break;
      case 1:
        select_section(section_id::command);
        break;
      case 2:
        select_section(section_id::env);
        break;
      default:
        append_byte(0x00);
        append_byte(stop_code);
    }
    return true;
  }
  return false;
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

void process_line(char* line) {
  if (is_control_line(line)) return;
  const auto* text = reinterpret_cast<const unsigned char*>(clean_line(line));
  if (*text == 0) return;
  if (current_section() == section_id::env)
    parse_variable_line(text);
  else
    parse_command_line(text);
}

}  // namespace vellbind
