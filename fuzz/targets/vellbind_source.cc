// SPDX-License-Identifier: BSD-2-Clause
// The key-binding compiler on whole sources: every byte value, long lines
// cut into 199-byte reads, CRs, NULs, escapes and control lines. Compared
// with the tests' reference model of the language, which keeps its own
// copy of the action tables: the same section bytes, the same error
// reports with their line numbers, and the same stop on a full section.
// After an error-free compile the sections are also walked back into
// entries, and the key file is written and checked against its layout and
// the model's bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/streams.hpp"
#include "driver.hpp"
#include "key_file.hpp"
#include "memstream.hpp"
// The oracle, from the tests' directory.
#include "tests/reference_model.hpp"

namespace {

namespace model = vellbind_test::model;

// What the program made of one source.
struct program_run {
  std::string sections[3];
  std::string messages;
  std::int64_t lines = 0;
  std::int64_t errors = 0;
  bool full = false;
  bool read_ok = true;
  std::string key_file;  // written only after an error-free compile
};

program_run run_program(const std::uint8_t* data, std::size_t size) {
  program_run got;
  std::FILE* in = fuzz::memory_input(data, size);
  blackbox::memstream err;
  vellbind::compile_state state;
  state.messages = err.file();
  vellbind::compile_outcome outcome = vellbind::compile_stream(state, in);
  std::fclose(in);
  got.full = outcome == vellbind::compile_outcome::section_full;
  got.read_ok = outcome != vellbind::compile_outcome::read_error;
  got.lines = state.line_number;
  got.errors = state.error_count;
  got.messages = err.contents();

  const vellbind::section_id ids[] = {vellbind::section_id::command,
                                      vellbind::section_id::line_edit,
                                      vellbind::section_id::env};
  for (int k = 0; k < 3; ++k) {
    const vellbind::key_section& s = state.sections.section(ids[k]);
    FUZZ_CHECK(s.fill <= sizeof s.data);
    got.sections[k].assign(reinterpret_cast<const char*>(s.data), s.fill);
  }
  if (!got.full && got.errors == 0) {
    unsigned char file[vellbind::max_key_file_size];
    const std::size_t written = vellbind::write_key_file(state.sections, file);
    FUZZ_CHECK(written <= sizeof file);
    got.key_file.assign(reinterpret_cast<const char*>(file), written);
  }
  return got;
}

// --- invariants of the compiled bytes ----------------------------------------

constexpr char stop_code = 0x67;
constexpr unsigned char string_flag = 0x80;
constexpr char variable_marker = '\x81';

bool code_in(std::span<const model::action_row> table, int code) {
  for (const model::action_row& row : table)
    if (row.code == code) return true;
  return false;
}

// Decoded bytes never hold a lone 0x0B: it always leads a six-byte
// special-key sequence. Returns the index after the run of bytes, which
// ends at a 0x00 that must lie inside the section.
std::size_t check_decoded_run(std::string_view s, std::size_t i,
                              std::size_t* count) {
  std::size_t start = i;
  while (i < s.size() && s[i] != 0) {
    if (s[i] == 0x0B) {
      FUZZ_CHECK(i + 6 <= s.size());
      unsigned char code = static_cast<unsigned char>(s[i + 1]);
      FUZZ_CHECK((code >= 0x01 && code <= 0x09) || code == 0x28);
      FUZZ_CHECK(s.substr(i + 2, 4) == "\x06\x01\x01\x01");
      i += 6;
    } else {
      ++i;
    }
  }
  FUZZ_CHECK(i < s.size());  // the run's terminator
  if (count != nullptr) *count = i - start;
  return i + 1;
}

void check_binding_section(std::string_view s,
                           std::span<const model::action_row> table) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t key_size = 0;
    i = check_decoded_run(s, i, &key_size);
    FUZZ_CHECK(i < s.size());
    unsigned char code = static_cast<unsigned char>(s[i++]);
    if (key_size == 0 && code == stop_code) continue;
    FUZZ_CHECK(key_size <= 16);
    // 100 stands for an unknown name, which is an error.
    FUZZ_CHECK(code_in(table, code & 0x7F));
    if (code & string_flag) i = check_decoded_run(s, i, nullptr);
  }
}

void check_env_section(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t name_size = 0;
    i = check_decoded_run(s, i, &name_size);
    FUZZ_CHECK(i < s.size());
    char marker = s[i++];
    if (name_size == 0 && marker == stop_code) continue;
    FUZZ_CHECK(marker == variable_marker);
    i = check_decoded_run(s, i, nullptr);
  }
}

void check_key_file_layout(const program_run& got) {
  const std::string& b = got.key_file;
  std::size_t total = 17;
  for (const std::string& s : got.sections) total += s.size();
  FUZZ_CHECK(b.size() == total);
  FUZZ_CHECK(b.compare(0, 4, std::string_view("\0M+G", 4)) == 0);
  std::size_t at = 4;
  const char ids[] = {'c', 'e', 'v'};
  for (int k = 0; k < 3; ++k) {
    const std::string& s = got.sections[k];
    FUZZ_CHECK(b[at] == ids[k]);
    FUZZ_CHECK(static_cast<unsigned char>(b[at + 1]) == (s.size() & 0x3F));
    FUZZ_CHECK(static_cast<unsigned char>(b[at + 2]) == (s.size() >> 6));
    FUZZ_CHECK(b.compare(at + 3, s.size(), s) == 0);
    at += 3 + s.size();
  }
  FUZZ_CHECK(b.compare(at, std::string::npos, "xEnd") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const program_run got = run_program(data, size);
  const model::outcome want = model::compile(
      std::string_view(reinterpret_cast<const char*>(data), size));

  FUZZ_CHECK(got.read_ok);
  // The driver, not the compile loop, reports the line that filled a
  // section, after the loop has returned.
  std::string_view reports = want.reports;
  if (want.overflow) {
    const std::string last =
        "line " + std::to_string(want.reads) + ": too many commands\n";
    FUZZ_CHECK(reports.ends_with(last));
    reports.remove_suffix(last.size());
  }
  FUZZ_CHECK(got.messages == reports);
  for (int k = 0; k < 3; ++k) FUZZ_CHECK(got.sections[k] == want.sections[k]);
  FUZZ_CHECK(got.full == want.overflow);
  FUZZ_CHECK(got.lines == want.reads);
  if (got.full) {
    // Only a full section ends a compile early.
    FUZZ_CHECK(want.sections[0].size() == 500 ||
               want.sections[1].size() == 500 ||
               want.sections[2].size() == 500);
    return 0;
  }
  FUZZ_CHECK(got.errors == want.errors);
  if (got.errors != 0) return 0;

  check_binding_section(got.sections[0], model::command_actions);
  check_binding_section(got.sections[1], model::line_edit_actions);
  check_env_section(got.sections[2]);
  check_key_file_layout(got);
  FUZZ_CHECK(want.key_file() && got.key_file == *want.key_file());
  return 0;
}
