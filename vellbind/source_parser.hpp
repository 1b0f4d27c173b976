// SPDX-License-Identifier: BSD-2-Clause
// The key-binding source language: control lines that select a section,
// comments, command lines (key, action name, optional action string) and
// variable lines (name = value), compiled into the current section.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "key_file.hpp"

namespace vellbind {

struct action_entry {
  std::string_view name;
  int code;
};

// Codes stay below 0x80: the top bit marks a binding with an action string.
// clang-format off
inline constexpr std::array<action_entry, 54> command_actions{{
    {"back-bracket",       0x24}, {"back-line",          0x02},
    {"back-line-force",    0x1E}, {"back-screen",        0x03},
    {"back-scroll",        0x04}, {"back-search",        0x05},
    {"back-window",        0x22}, {"debug",              0x08},
    {"digit",              0x06}, {"display-flag",       0x07},
    {"display-option",     0x07}, {"end",                0x10},
    {"examine",            0x09}, {"first-cmd",          0x0A},
    {"firstcmd",           0x0A}, {"flush-repaint",      0x0B},
    {"forw-bracket",       0x23}, {"forw-forever",       0x32},
    {"forw-line",          0x0C}, {"forw-line-force",    0x1D},
    {"forw-screen",        0x0D}, {"forw-screen-force",  0x28},
    {"forw-scroll",        0x0E}, {"forw-search",        0x0F},
    {"forw-window",        0x21}, {"goto-end",           0x10},
    {"goto-line",          0x11}, {"goto-mark",          0x12},
    {"help",               0x13}, {"index-file",         0x26},
    {"invalid",            0x66}, {"left-scroll",        0x29},
    {"next-file",          0x14}, {"noaction",           0x65},
    {"percent",            0x15}, {"pipe",               0x25},
    {"prev-file",          0x17}, {"quit",               0x18},
    {"repaint",            0x19}, {"repaint-flush",      0x0B},
    {"repeat-search",      0x2B}, {"repeat-search-all",  0x2C},
    {"reverse-search",     0x2D}, {"reverse-search-all", 0x2E},
    {"right-scroll",       0x2A}, {"set-mark",           0x1A},
    {"shell",              0x1B}, {"status",             0x1C},
    {"toggle-flag",        0x2F}, {"toggle-option",      0x2F},
    {"undo-hilite",        0x27}, {"version",            0x1F},
    {"visual",             0x20}, {"rotate-right",       0x50},
}};

inline constexpr std::array<action_entry, 19> line_edit_actions{{
    {"back-complete",  0x12}, {"backspace",      0x01}, {"delete",    0x08},
    {"down",           0x0E}, {"end",            0x0A}, {"expand",    0x0F},
    {"forw-complete",  0x11}, {"home",           0x09}, {"insert",    0x07},
    {"invalid",        0x66}, {"kill-line",      0x02}, {"left",      0x04},
    {"literal",        0x13}, {"right",          0x03}, {"up",        0x0D},
    {"word-backspace", 0x0B}, {"word-delete",    0x0C}, {"word-left", 0x05},
    {"word-right",     0x06},
}};
// clang-format on

// Appended for a name in neither table; no name has this code.
inline constexpr int unknown_action_code = 100;

inline constexpr std::size_t max_key_bytes = 16;

// The bytes one source character or escape stands for; never holds 0x00.
struct decoded_unit {
  unsigned char bytes[6];
  std::size_t size;
  std::span<const unsigned char> view() const { return {bytes, size}; }
};

// One compile's sections, line number and error count: run() owns it and
// hands it to the parser with every line.
struct compile_state {
  section_store sections;
  // 64 bits: a source read from a pipe can run past 2^31 lines.
  std::int64_t line_number = 0;
  std::int64_t error_count = 0;
  std::FILE* messages = stderr;

  // Reports an error in the current line and counts it. Once a section is
  // full the line has ended the run, so what it would still report is dropped.
  void report_line_error(const char* message);
};

// Writes "line N: message" to the stream.
void write_line_error(std::FILE* to, std::int64_t line, const char* message);

// Decodes the character or escape at the cursor and moves past it; the text
// ends at a 0x00 byte. A faulty \k escape is reported.
decoded_unit decode_unit(compile_state& state, const unsigned char*& cursor);

// Looks the name up in the current section's table; reports and returns
// unknown_action_code when it is not there.
int lookup_action(compile_state& state, std::string_view name);

// A control line, read from its first byte, selects a section or appends a
// stop marker; returns whether the line was one.
bool is_control_line(section_store& sections, const char* line);

// Cuts comments and line ends off in place; returns the cleaned text,
// which starts at its first non-blank and is empty for a blank line.
char* clean_line(char* line);

// Compiles one line as read, into the current section.
void process_line(compile_state& state, char* line);

}  // namespace vellbind
