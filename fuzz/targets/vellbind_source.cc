// SPDX-License-Identifier: BSD-2-Clause
// The key-binding compiler on whole sources: every byte value, long lines
// cut into 199-byte reads, CRs, NULs, escapes and control lines. Compared
// with a plain line-by-line reading of the source language: the same
// section bytes, the same error reports with their line numbers, and the
// same stop on a full section. After an
// error-free compile the sections are also walked back into entries, and
// the key file is written and checked against its layout.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/streams.hpp"
#include "compile_state.hpp"
#include "driver.hpp"
#include "key_file.hpp"
#include "source_parser.hpp"

namespace {

using namespace vellbind;

constexpr unsigned char stop_code = 0x67;
constexpr unsigned char string_flag = 0x80;
constexpr unsigned char variable_marker = 0x81;

// Reads as fgets with a 200-byte buffer makes them.
int expected_reads(const std::uint8_t* data, std::size_t size) {
  int reads = 0;
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t n = 0;
    while (n < line_buffer_size - 1 && pos + n < size)
      if (data[pos + n++] == '\n') break;
    pos += n;
    ++reads;
  }
  return reads;
}

bool code_in(std::span<const action_entry> table, int code) {
  for (const action_entry& e : table)
    if (e.code == code) return true;
  return code == unknown_action_code;  // only with an error, checked below
}

// Decoded bytes never hold a lone 0x0B: it always leads a six-byte
// special-key sequence. Returns the index after the run of bytes, which
// ends at a 0x00 that must lie inside the section.
std::size_t check_decoded_run(const key_section& s, std::size_t i,
                              std::size_t* count) {
  std::size_t start = i;
  while (i < s.fill && s.data[i] != 0) {
    if (s.data[i] == 0x0B) {
      FUZZ_CHECK(i + 6 <= s.fill);
      unsigned char code = s.data[i + 1];
      FUZZ_CHECK((code >= 0x01 && code <= 0x09) || code == 0x28);
      FUZZ_CHECK(s.data[i + 2] == 0x06 && s.data[i + 3] == 0x01 &&
                 s.data[i + 4] == 0x01 && s.data[i + 5] == 0x01);
      i += 6;
    } else {
      ++i;
    }
  }
  FUZZ_CHECK(i < s.fill);  // the run's terminator
  if (count != nullptr) *count = i - start;
  return i + 1;
}

void check_binding_section(const key_section& s,
                           std::span<const action_entry> table) {
  std::size_t i = 0;
  while (i < s.fill) {
    std::size_t key_size = 0;
    i = check_decoded_run(s, i, &key_size);
    FUZZ_CHECK(i < s.fill);
    unsigned char code = s.data[i++];
    if (key_size == 0 && code == stop_code) continue;
    FUZZ_CHECK(key_size <= max_key_bytes);
    FUZZ_CHECK(code_in(table, code & 0x7F));
    FUZZ_CHECK((code & 0x7F) != unknown_action_code);
    if (code & string_flag) i = check_decoded_run(s, i, nullptr);
  }
}

void check_env_section(const key_section& s) {
  std::size_t i = 0;
  while (i < s.fill) {
    std::size_t name_size = 0;
    i = check_decoded_run(s, i, &name_size);
    FUZZ_CHECK(i < s.fill);
    unsigned char marker = s.data[i++];
    if (name_size == 0 && marker == stop_code) continue;
    FUZZ_CHECK(marker == variable_marker);
    i = check_decoded_run(s, i, nullptr);
  }
}

void check_key_file(const section_store& sections) {
  fuzz::memory_output out;
  out.open();
  FUZZ_CHECK(!write_key_file(out.stream, sections));
  out.close();
  std::size_t total = 17;
  for (auto id : {section_id::command, section_id::line_edit, section_id::env})
    total += sections.section(id).fill;
  FUZZ_CHECK(out.size == total);
  const auto* b = reinterpret_cast<const unsigned char*>(out.buffer);
  FUZZ_CHECK(std::memcmp(b, "\0M+G", 4) == 0);
  std::size_t at = 4;
  for (auto id :
       {section_id::command, section_id::line_edit, section_id::env}) {
    const key_section& s = sections.section(id);
    FUZZ_CHECK(b[at] == s.identifier);
    FUZZ_CHECK(b[at + 1] == (s.fill & 0x3F) && b[at + 2] == (s.fill >> 6));
    FUZZ_CHECK(std::memcmp(b + at + 3, s.data, s.fill) == 0);
    at += 3 + s.fill;
  }
  FUZZ_CHECK(std::memcmp(b + at, "xEnd", 4) == 0);
  out.release();
}

// --- a plain reading of the source language --------------------------------

struct section_full {};

struct reference {
  std::vector<unsigned char> sections[3];
  int current = 0;
  int line = 0;
  std::string messages;

  void report(const char* message) {
    messages += "line " + std::to_string(line) + ": " + message + "\n";
  }
  void append(unsigned char b) {
    if (sections[current].size() == section_capacity) {
      report("too many commands");
      throw section_full{};
    }
    sections[current].push_back(b);
  }
  void append(const std::vector<unsigned char>& bytes) {
    for (unsigned char b : bytes) append(b);
  }

  static bool blank(unsigned char c) { return c == ' ' || c == '\t'; }

  static std::vector<unsigned char> byte(unsigned v) {
    v &= 0xFF;
    if (v == 0) return {};
    if (v == 0x0B) return {0x0B, 0x28, 0x06, 0x01, 0x01, 0x01};
    return {static_cast<unsigned char>(v)};
  }

  std::vector<unsigned char> decode(const unsigned char*& p) {
    unsigned char c = *p;
    if (c == 0) return {};
    ++p;
    if (c == '^')
      return *p == 0 ? std::vector<unsigned char>{} : byte(*p++ & 0x1F);
    if (c != '\\') return byte(c);
    unsigned char d = *p;
    if (d == 0) return {};
    if (d >= '0' && d <= '7') {
      unsigned v = 0;
      for (int n = 0; n < 3 && *p >= '0' && *p <= '7'; ++n)
        v = v * 8 + (*p++ - '0');
      return byte(v);
    }
    ++p;
    switch (d) {
      case 'b':
        return byte(0x08);
      case 'e':
        return byte(0x1B);
      case 'n':
        return byte(0x0A);
      case 'r':
        return byte(0x0D);
      case 't':
        return byte(0x09);
      case 'k': {
        static const char letters[] = "rludUDhex";
        unsigned char letter = *p;
        if (letter == 0) {
          report("missing special key letter after \\k");
          return {};
        }
        ++p;
        for (int k = 0; letters[k] != 0; ++k)
          if (letters[k] == letter)
            return {0x0B, static_cast<unsigned char>(k + 1), 0x06, 0x01, 0x01,
                    0x01};
        report("unknown special key after \\k");
        return {};
      }
      default:
        return byte(d);
    }
  }

  int lookup(std::string_view name) {
    std::span<const action_entry> table = command_actions;
    if (current == 1) table = line_edit_actions;
    for (const action_entry& e : table)
      if (e.name == name) return e.code;
    report("unknown action");
    return unknown_action_code;
  }

  void command(const unsigned char* p) {
    std::size_t total = 0;
    do {
      std::vector<unsigned char> unit = decode(p);
      total += unit.size();
      if (total > max_key_bytes)
        report("command too long");
      else
        append(unit);
    } while (*p != 0 && !blank(*p));
    append(0x00);
    while (blank(*p)) ++p;
    if (*p == 0) {
      report("missing action");
      return;
    }
    const unsigned char* name = p;
    while (*p != 0 && !blank(*p)) ++p;
    int code = lookup(std::string_view(reinterpret_cast<const char*>(name),
                                       static_cast<std::size_t>(p - name)));
    while (blank(*p)) ++p;
    if (*p == 0) {
      append(static_cast<unsigned char>(code));
      return;
    }
    append(static_cast<unsigned char>(code | 0x80));
    while (*p != 0) append(decode(p));
    append(0x00);
  }

  void variable(const unsigned char* p) {
    do {
      append(decode(p));
    } while (*p != 0 && !blank(*p) && *p != '=');
    append(0x00);
    while (blank(*p)) ++p;
    if (*p != '=') {
      report("missing =");
      return;
    }
    append(0x81);
    ++p;
    while (blank(*p)) ++p;
    while (*p != 0) append(decode(p));
    append(0x00);
  }

  // One read as the driver hands it over: a C string, so the line ends at
  // its first NUL byte whatever follows.
  void process(std::string text) {
    const char* s = text.c_str();
    if (std::strncmp(s, "#line-edit", 9) == 0) {
      current = 1;
      return;
    }
    if (std::strncmp(s, "#command", 7) == 0) {
      current = 0;
      return;
    }
    if (std::strncmp(s, "#env", 3) == 0) {
      current = 2;
      return;
    }
    if (std::strncmp(s, "#stop", 4) == 0) {
      append(0x00);
      append(0x67);
      return;
    }
    auto* p = reinterpret_cast<unsigned char*>(text.data());
    while (blank(*p)) ++p;
    if (*p == 0 || *p == '\n' || *p == '\r' || *p == '#') return;
    for (unsigned char* q = p + 1; *q != 0; ++q)
      if (*q == '\n' || *q == '\r' || (*q == '#' && q[-1] != '\\')) {
        *q = 0;
        break;
      }
    if (current == 2)
      variable(p);
    else
      command(p);
  }

  // Returns false when a full section stopped the compile.
  bool compile(const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    try {
      while (pos < size) {
        std::size_t n = 0;
        while (n < line_buffer_size - 1 && pos + n < size)
          if (data[pos + n++] == '\n') break;
        ++line;
        process(std::string(reinterpret_cast<const char*>(data + pos), n));
        pos += n;
      }
    } catch (section_full&) {
      return false;
    }
    return true;
  }
};

void check_against_reference(const reference& want, const std::string& messages,
                             const section_store& sections) {
  FUZZ_CHECK(messages == want.messages);
  const section_id ids[] = {section_id::command, section_id::line_edit,
                            section_id::env};
  for (int k = 0; k < 3; ++k) {
    const key_section& s = sections.section(ids[k]);
    FUZZ_CHECK(s.fill == want.sections[k].size());
    FUZZ_CHECK(s.fill == 0 ||
               std::memcmp(s.data, want.sections[k].data(), s.fill) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::FILE* in = fuzz::memory_input(data, size);
  fuzz::memory_output err;
  err.open();
  compile_state state;
  state.messages = err.stream;
  const compile_outcome outcome = compile_stream(state, in);
  std::fclose(in);
  // The driver reports a full section as a line error of its own.
  if (outcome == compile_outcome::section_full)
    std::fprintf(err.stream, "line %lld: too many commands\n",
                 static_cast<long long>(state.line_number));
  err.close();
  std::string messages(err.buffer, err.size);
  err.release();

  reference want;
  bool completed = want.compile(data, size);
  check_against_reference(want, messages, state.sections);
  FUZZ_CHECK((outcome == compile_outcome::section_full) == !completed);
  if (!completed) {
    // Only a full section ends a compile early.
    const section_store& s = state.sections;
    FUZZ_CHECK(s.full());
    FUZZ_CHECK(s.section(s.current_section()).fill == section_capacity);
    return 0;
  }
  FUZZ_CHECK(outcome == compile_outcome::done);
  FUZZ_CHECK(!state.sections.full());
  FUZZ_CHECK(state.line_number == expected_reads(data, size));
  FUZZ_CHECK(state.line_number == want.line);
  if (state.error_count != 0) return 0;

  check_binding_section(state.sections.section(section_id::command),
                        command_actions);
  check_binding_section(state.sections.section(section_id::line_edit),
                        line_edit_actions);
  check_env_section(state.sections.section(section_id::env));
  check_key_file(state.sections);
  return 0;
}
