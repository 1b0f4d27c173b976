// The key-binding compiler on whole sources: every byte value, long lines
// cut into 199-byte reads, CRs, NULs, escapes and control lines. A full
// section ends the program with exit(1); that exit is trapped and checked.
// After an error-free compile the sections are walked back into entries
// and the key file is written and checked against its layout.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/exit_trap.hpp"
#include "common/streams.hpp"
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

void check_key_file() {
  fuzz::memory_output out;
  out.open();
  write_key_file(out.stream);
  out.close();
  std::size_t total = 17;
  for (auto id : {section_id::command, section_id::line_edit, section_id::env})
    total += section(id).fill;
  FUZZ_CHECK(out.size == total);
  const auto* b = reinterpret_cast<const unsigned char*>(out.buffer);
  FUZZ_CHECK(std::memcmp(b, "\0M+G", 4) == 0);
  std::size_t at = 4;
  for (auto id : {section_id::command, section_id::line_edit, section_id::env}) {
    const key_section& s = section(id);
    FUZZ_CHECK(b[at] == s.identifier);
    FUZZ_CHECK(b[at + 1] == (s.fill & 0x3F) && b[at + 2] == (s.fill >> 6));
    FUZZ_CHECK(std::memcmp(b + at + 3, s.data, s.fill) == 0);
    at += 3 + s.fill;
  }
  FUZZ_CHECK(std::memcmp(b + at, "xEnd", 4) == 0);
  out.release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = fuzz::memory_input(data, size);
  auto saved = fuzz::standard_streams::swap(
      {stdin, fuzz::null_sink(), fuzz::null_sink()});
  init_sections();
  bool read_ok = true;
  fuzz::call_result r =
      fuzz::call_trapping_exit([&] { read_ok = compile_stream(in); });
  fuzz::standard_streams::swap(saved);
  std::fclose(in);

  if (r.exited) {
    // Only a full section ends a compile early.
    FUZZ_CHECK(r.status == status_error);
    FUZZ_CHECK(section(current_section()).fill == section_capacity);
    return 0;
  }
  FUZZ_CHECK(read_ok);
  FUZZ_CHECK(line_number() == expected_reads(data, size));
  for (auto id : {section_id::command, section_id::line_edit, section_id::env})
    FUZZ_CHECK(section(id).fill <= section_capacity);
  if (error_count() != 0) return 0;

  check_binding_section(section(section_id::command), command_actions);
  check_binding_section(section(section_id::line_edit), line_edit_actions);
  check_env_section(section(section_id::env));
  check_key_file();
  return 0;
}
