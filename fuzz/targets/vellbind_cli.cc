// SPDX-License-Identifier: BSD-2-Clause
// The key-binding compiler's command line and paths, through the driver's
// pure steps: parse_options, source_path and key_file_path with HOME and
// VELLBIND from the input, then the compile of the chosen source and the
// key file written to memory. No file is opened for real. Compared with a
// plain reading of the option rules: the exit status, the version line,
// which files would be opened (paths and modes, in order) and the HOME
// warnings; a whole key file only after a clean compile.
//
// Input: one flags byte, then NUL-separated fields: the value of HOME if
// flag 0x01, the value of VELLBIND if flag 0x02, then the arguments.
// Flags 0x0C pick the source any opened input file holds; 0x10 makes
// opening the input fail, 0x20 opening the key file.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/args.hpp"
#include "common/streams.hpp"
#include "compile_state.hpp"
#include "driver.hpp"
#include "key_file.hpp"

namespace {

std::string overflowing_source() {
  std::string s;
  for (int i = 0; i < 200; ++i) s += "ab quit\n";
  return s;
}

const std::string sources[] = {
    "",
    "x quit\n#line-edit\n^A home\n#env\nTZ = UTC\n",
    "x nosuch\n\\kQ quit\n",
    overflowing_source(),
};
// Which of them compile without an error.
constexpr bool compiles[] = {true, true, false, false};

bool is_key_file(const std::string& k) {
  return k.size() >= 17 && std::memcmp(k.data(), "\0M+G", 4) == 0 &&
         k.compare(k.size() - 4, 4, "xEnd") == 0;
}

struct variable {
  bool set = false;
  std::string value;
  const char* get() const { return set ? value.c_str() : nullptr; }
};

struct setup {
  variable home, key_variable;
  bool readable = true;  // else opening the source fails
  bool writable = true;  // else opening the key file fails
};

struct opened_file {
  std::string path;
  std::string mode;
};

struct expected {
  int status = 0;
  bool version = false;
  std::vector<opened_file> opened;
  int warnings = 0;
  std::vector<std::string> written;  // key files, whole
};

expected reference_run(const std::vector<std::string>& args, const setup& setup,
                       int source) {
  expected e;
  const variable& home = setup.home;
  const variable& key_variable = setup.key_variable;
  auto home_path = [&](const char* name) {
    if (home.set && !home.value.empty()) return home.value + "/" + name;
    ++e.warnings;
    return std::string("./") + name;
  };
  auto usage = [&] {
    e.status = 1;
    return e;
  };

  std::size_t i = 0;
  bool have_output = false;
  std::string output;
  while (i < args.size() && args[i].size() > 1 && args[i][0] == '-') {
    const std::string& a = args[i++];
    if (a == "--") break;
    std::string value;
    if (a[1] == 'V' || a == "--version") {
      e.version = true;
      return e;
    } else if (a[1] == 'o') {
      value = a.substr(2);
    } else if (a.compare(0, 8, "--output") == 0) {
      if (a.size() > 8 && a[8] != '=') return usage();
      value = a.size() > 8 ? a.substr(9) : "";
    } else {
      return usage();
    }
    if (value.empty()) {
      if (i >= args.size()) return usage();
      value = args[i++];
    }
    have_output = true;
    output = value;
  }
  if (args.size() - i > 1) return usage();
  std::string input = args.size() - i == 1 ? args[i] : home_path(".vellbind");

  bool clean = compiles[1];  // standard input holds the clean source
  if (input != "-") {
    e.opened.push_back({input, "r"});
    if (input.empty() || !setup.readable) return usage();
    clean = compiles[source];
  }
  if (!clean) return usage();
  std::string key = have_output        ? output
                    : key_variable.set ? key_variable.value
                                       : home_path(".vell");
  e.opened.push_back({key, "wb"});
  if (key.empty() || !setup.writable) return usage();
  return e;
}

// The driver's steps in run()'s order, with files and the environment
// replaced by the input's choices.
expected product_run(const std::vector<std::string>& args, const setup& setup,
                     int source) {
  expected e;
  std::vector<const char*> argv{"vellbind"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const vellbind::command_line cl =
      vellbind::parse_options(static_cast<int>(argv.size() - 1), argv.data());
  if (cl.what == vellbind::request::show_usage) {
    e.status = vellbind::status_error;
    return e;
  }
  if (cl.what == vellbind::request::show_version) {
    e.version = true;
    return e;
  }
  const char* home = setup.home.get();
  const vellbind::chosen_path in = vellbind::source_path(cl.input_path, home);
  e.warnings += in.home_missing;
  FUZZ_CHECK(in.path != nullptr);
  const std::string in_path = in.path;
  std::string text = sources[1];  // standard input
  if (in_path != "-") {
    e.opened.push_back({in_path, "r"});
    if (in_path.empty() || !setup.readable) {
      e.status = vellbind::status_error;
      return e;
    }
    text = sources[source];
  }
  vellbind::compile_state state;
  state.messages = fuzz::null_sink();
  std::FILE* f = fuzz::memory_input(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  vellbind::compile_outcome outcome = vellbind::compile_stream(state, f);
  std::fclose(f);
  bool clean =
      outcome == vellbind::compile_outcome::done && state.error_count == 0;
  FUZZ_CHECK(clean == compiles[in_path == "-" ? 1 : source]);
  if (!clean) {
    e.status = vellbind::status_error;
    return e;
  }
  const vellbind::chosen_path key =
      vellbind::key_file_path(cl.output_path, setup.key_variable.get(), home);
  e.warnings += key.home_missing;
  FUZZ_CHECK(key.path != nullptr);
  e.opened.push_back({key.path, "wb"});
  if (*key.path == '\0' || !setup.writable) {
    e.status = vellbind::status_error;
    return e;
  }
  fuzz::memory_output out;
  out.open();
  FUZZ_CHECK(!vellbind::write_key_file(out.stream, state.sections));
  out.close();
  e.written.emplace_back(out.buffer, out.size);
  out.release();
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::vector<std::string> fields = fuzz::split_fields(data + 1, size - 1, 40);

  setup setup;
  setup.readable = (flags & 0x10) == 0;
  setup.writable = (flags & 0x20) == 0;
  std::size_t next = 0;
  for (auto [var, bit] :
       {std::pair{&setup.home, 0x01}, std::pair{&setup.key_variable, 0x02}}) {
    var->set = (flags & bit) != 0;
    if (var->set && next < fields.size()) var->value = fields[next++];
  }
  std::vector<std::string> args(fields.begin() + static_cast<long>(next),
                                fields.end());
  const int source = (flags >> 2) & 3;

  const expected got = product_run(args, setup, source);
  const expected want = reference_run(args, setup, source);
  FUZZ_CHECK(got.status == want.status);
  FUZZ_CHECK(got.version == want.version);
  FUZZ_CHECK(got.opened.size() == want.opened.size());
  for (std::size_t k = 0; k < got.opened.size(); ++k)
    FUZZ_CHECK(got.opened[k].path == want.opened[k].path &&
               got.opened[k].mode == want.opened[k].mode);
  FUZZ_CHECK(got.warnings == want.warnings);
  // A key file is written only by a successful run, and is whole.
  FUZZ_CHECK(got.written.size() == (got.status == 0 && !got.version ? 1u : 0u));
  if (!got.written.empty()) FUZZ_CHECK(is_key_file(got.written[0]));
  return 0;
}
