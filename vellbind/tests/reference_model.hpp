// SPDX-License-Identifier: BSD-2-Clause
// A second, deliberately plain reading of the key-binding source language
// and the key file, for checking the compiler: the tests and the fuzz
// target compare the program with it. It keeps its own copy of the action
// names and codes, so a wrong row in the program's tables shows up as a
// difference instead of being agreed with.
//
// The source is cut into the reads the program makes (up to and including
// a newline, at most 199 bytes); each read counts as a line and, being a C
// string to the program, ends at its first NUL byte.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vellbind_test::model {

struct action_row {
  int code;
  std::string_view name;
};

// clang-format off
inline constexpr std::array<action_row, 54> command_actions{{
  {36, "back-bracket"},   {2, "back-line"},        {30, "back-line-force"},
  {3, "back-screen"},     {4, "back-scroll"},      {5, "back-search"},
  {34, "back-window"},    {8, "debug"},            {6, "digit"},
  {7, "display-flag"},    {7, "display-option"},   {16, "end"},
  {9, "examine"},         {10, "first-cmd"},       {10, "firstcmd"},
  {11, "flush-repaint"},  {35, "forw-bracket"},    {50, "forw-forever"},
  {12, "forw-line"},      {29, "forw-line-force"}, {13, "forw-screen"},
  {40, "forw-screen-force"}, {14, "forw-scroll"},  {15, "forw-search"},
  {33, "forw-window"},    {16, "goto-end"},        {17, "goto-line"},
  {18, "goto-mark"},      {19, "help"},            {38, "index-file"},
  {102, "invalid"},       {41, "left-scroll"},     {20, "next-file"},
  {101, "noaction"},      {21, "percent"},         {37, "pipe"},
  {23, "prev-file"},      {24, "quit"},            {25, "repaint"},
  {11, "repaint-flush"},  {43, "repeat-search"},   {44, "repeat-search-all"},
  {45, "reverse-search"}, {46, "reverse-search-all"}, {42, "right-scroll"},
  {26, "set-mark"},       {27, "shell"},           {28, "status"},
  {47, "toggle-flag"},    {47, "toggle-option"},   {39, "undo-hilite"},
  {31, "version"},        {32, "visual"},          {80, "rotate-right"},
}};

inline constexpr std::array<action_row, 19> line_edit_actions{{
  {18, "back-complete"},  {1, "backspace"},        {8, "delete"},
  {14, "down"},           {10, "end"},             {15, "expand"},
  {17, "forw-complete"},  {9, "home"},             {7, "insert"},
  {102, "invalid"},       {2, "kill-line"},        {4, "left"},
  {19, "literal"},        {3, "right"},            {13, "up"},
  {11, "word-backspace"}, {12, "word-delete"},     {5, "word-left"},
  {6, "word-right"},
}};
// clang-format on

// Sections in the order the key file holds them.
enum class part { command = 0, line_edit = 1, env = 2 };

// Everything a compile of one source leads to.
struct outcome {
  std::array<std::string, 3> sections;  // data bytes, indexed by part
  std::string reports;    // the "line N: message\n" reports, in order
  int reads = 0;          // lines read (= number of the last line)
  int errors = 0;         // reports made, "too many commands" included
  bool overflow = false;  // a full section ended the run on line `reads`

  const std::string& data(part p) const {
    return sections[static_cast<std::size_t>(p)];
  }

  // The program's exit status.
  int status() const { return overflow || errors > 0 ? 1 : 0; }

  // All the program writes to standard error: the reports, then a summary
  // unless a full section stopped it.
  std::string diagnostics() const {
    if (overflow || errors == 0) return reports;
    return reports + std::to_string(errors) + " errors; no output produced\n";
  }

  // The key file bytes, written only when the status is 0.
  std::optional<std::string> key_file() const {
    if (status() != 0) return std::nullopt;
    std::string file("\0M+G", 4);
    const char ids[] = {'c', 'e', 'v'};
    for (std::size_t k = 0; k < 3; ++k) {
      std::size_t n = sections[k].size();
      file += ids[k];
      file += static_cast<char>(n % 64);
      file += static_cast<char>(n / 64);
      file += sections[k];
    }
    file += "xEnd";
    return file;
  }
};

class compiler {
 public:
  static constexpr std::size_t read_limit = 199;
  static constexpr std::size_t capacity = 500;
  static constexpr std::size_t key_limit = 16;

  outcome run(std::string_view source) {
    std::size_t at = 0;
    while (at < source.size()) {
      std::size_t end = at;
      while (end < source.size() && end - at < read_limit)
        if (source[end++] == '\n') break;
      std::string_view read = source.substr(at, end - at);
      at = end;
      ++out_.reads;
      std::size_t nul = read.find('\0');
      if (nul != std::string_view::npos) read = read.substr(0, nul);
      try {
        line(read);
      } catch (const full_section&) {
        out_.overflow = true;
        break;
      }
    }
    return std::move(out_);
  }

 private:
  struct full_section {};

  outcome out_;
  part current_ = part::command;

  static bool blank(char c) { return c == ' ' || c == '\t'; }

  void report(std::string_view message) {
    out_.reports += "line " + std::to_string(out_.reads) + ": ";
    out_.reports += message;
    out_.reports += '\n';
    ++out_.errors;
  }

  void put(std::string_view bytes) {
    std::string& data = out_.sections[static_cast<std::size_t>(current_)];
    for (char b : bytes) {
      if (data.size() == capacity) {
        report("too many commands");
        throw full_section{};
      }
      data += b;
    }
  }
  void put_byte(int b) { put(std::string(1, static_cast<char>(b))); }

  // The bytes a decoded value stands for: none for 0, and control-K only
  // ever as the six-byte special key 0x28.
  static std::string value_bytes(int v) {
    v &= 0xFF;
    if (v == 0) return {};
    if (v == 0x0B) return special_key(0x28);
    return std::string(1, static_cast<char>(v));
  }
  static std::string special_key(int code) {
    return {'\x0B', static_cast<char>(code), '\x06', '\x01', '\x01', '\x01'};
  }

  // One character or escape of `text` from `pos`, which moves past it.
  std::string unit(std::string_view text, std::size_t& pos) {
    const char first = text[pos++];
    const bool more = pos < text.size();
    if (first == '^') return more ? value_bytes(text[pos++] & 0x1F) : "";
    if (first != '\\') return value_bytes(static_cast<unsigned char>(first));
    if (!more) return {};
    const std::string_view octal = "01234567";
    if (octal.find(text[pos]) != std::string_view::npos) {
      int v = 0;
      for (int digits = 0; digits < 3 && pos < text.size(); ++digits) {
        std::size_t d = octal.find(text[pos]);
        if (d == std::string_view::npos) break;
        v = v * 8 + static_cast<int>(d);
        ++pos;
      }
      return value_bytes(v);
    }
    const char second = text[pos++];
    if (second == 'k') {
      if (pos == text.size()) {
        report("missing special key letter after \\k");
        return {};
      }
      const std::string_view letters = "rludUDhex";  // codes 1 to 9
      std::size_t k = letters.find(text[pos++]);
      if (k == std::string_view::npos) {
        report("unknown special key after \\k");
        return {};
      }
      return special_key(static_cast<int>(k) + 1);
    }
    const std::string_view escapes = "b\be\x1Bn\nr\rt\t";
    for (std::size_t e = 0; e < escapes.size(); e += 2)
      if (escapes[e] == second) return value_bytes(escapes[e + 1]);
    return value_bytes(static_cast<unsigned char>(second));
  }

  int code_of(std::string_view name) {
    const action_row* rows = command_actions.data();
    std::size_t count = command_actions.size();
    if (current_ == part::line_edit) {
      rows = line_edit_actions.data();
      count = line_edit_actions.size();
    }
    for (std::size_t r = 0; r < count; ++r)
      if (rows[r].name == name) return rows[r].code;
    report("unknown action");
    return 100;
  }

  void binding(std::string_view text) {
    std::size_t pos = 0;
    std::size_t key_bytes = 0;
    for (;;) {
      std::string u = unit(text, pos);
      key_bytes += u.size();
      if (key_bytes > key_limit)
        report("command too long");
      else
        put(u);
      if (pos == text.size() || blank(text[pos])) break;
    }
    put_byte(0);
    while (pos < text.size() && blank(text[pos])) ++pos;
    if (pos == text.size()) {
      report("missing action");
      return;
    }
    std::size_t name_end = pos;
    while (name_end < text.size() && !blank(text[name_end])) ++name_end;
    int code = code_of(text.substr(pos, name_end - pos));
    pos = name_end;
    while (pos < text.size() && blank(text[pos])) ++pos;
    if (pos == text.size()) {
      put_byte(code);
      return;
    }
    put_byte(code | 0x80);
    while (pos < text.size()) put(unit(text, pos));
    put_byte(0);
  }

  void variable(std::string_view text) {
    std::size_t pos = 0;
    do {
      put(unit(text, pos));
    } while (pos < text.size() && !blank(text[pos]) && text[pos] != '=');
    put_byte(0);
    while (pos < text.size() && blank(text[pos])) ++pos;
    if (pos == text.size() || text[pos] != '=') {
      report("missing =");
      return;
    }
    put_byte(0x81);
    ++pos;
    while (pos < text.size() && blank(text[pos])) ++pos;
    while (pos < text.size()) put(unit(text, pos));
    put_byte(0);
  }

  // Control lines are told by a prefix one character short of the word,
  // tried in this order, from the very first column.
  bool control(std::string_view read) {
    if (read.starts_with("#line-edi")) {
      current_ = part::line_edit;
    } else if (read.starts_with("#comman")) {
      current_ = part::command;
    } else if (read.starts_with("#en")) {
      current_ = part::env;
    } else if (read.starts_with("#sto")) {
      put(std::string_view("\0g", 2));
    } else {
      return false;
    }
    return true;
  }

  // The text of a line without leading blanks, comment and line end.
  static std::string_view text_of(std::string_view read) {
    std::size_t from = 0;
    while (from < read.size() && blank(read[from])) ++from;
    if (from == read.size()) return {};
    const std::string_view stops = "\n\r#";
    if (stops.find(read[from]) != std::string_view::npos) return {};
    std::size_t to = from + 1;
    while (to < read.size()) {
      char c = read[to];
      if (c == '\n' || c == '\r' || (c == '#' && read[to - 1] != '\\')) break;
      ++to;
    }
    return read.substr(from, to - from);
  }

  void line(std::string_view read) {
    if (control(read)) return;
    std::string_view text = text_of(read);
    if (text.empty()) return;
    if (current_ == part::env)
      variable(text);
    else
      binding(text);
  }
};

inline outcome compile(std::string_view source) {
  return compiler{}.run(source);
}

}  // namespace vellbind_test::model
