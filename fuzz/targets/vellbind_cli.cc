// SPDX-License-Identifier: BSD-2-Clause
// The key-binding compiler's command line, run whole through its driver in
// a sandbox: no file is opened for real, HOME and VELLBIND come from the
// input, and the exits of usage, version and errors are trapped. Compared
// with a plain reading of the option rules: the exit status, the version
// line, which files are opened (paths and modes, in order) and the HOME
// warnings.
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
#include "common/exit_trap.hpp"
#include "common/sandbox.hpp"
#include "common/streams.hpp"
#include "driver.hpp"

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

constexpr char version_line[] = "vellbind  version 291+mbx077(QZ-r2)\n";

bool is_key_file(const std::string& k) {
  return k.size() >= 17 && std::memcmp(k.data(), "\0M+G", 4) == 0 &&
         k.compare(k.size() - 4, 4, "xEnd") == 0;
}

constexpr char home_warning[] = "cannot find $HOME - using current directory\n";

struct expected {
  int status = 0;
  bool version = false;
  std::vector<fuzz::sandbox::opened_file> opened;
  int warnings = 0;
};

expected reference_run(const std::vector<std::string>& args,
                       const fuzz::sandbox::setup& setup, int source) {
  expected e;
  const fuzz::sandbox::variable& home = setup.environment[0];
  const fuzz::sandbox::variable& key_variable = setup.environment[1];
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::vector<std::string> fields = fuzz::split_fields(data + 1, size - 1, 40);

  fuzz::sandbox::setup setup;
  setup.source = sources[(flags >> 2) & 3];
  setup.readable = (flags & 0x10) == 0;
  setup.writable = (flags & 0x20) == 0;
  std::size_t next = 0;
  for (const char* name : {"HOME", "VELLBIND"}) {
    bool set = (flags & (name[0] == 'H' ? 0x01 : 0x02)) != 0;
    std::string value;
    if (set && next < fields.size()) value = fields[next++];
    setup.environment.push_back({name, set, value});
  }
  std::vector<std::string> args(fields.begin() + static_cast<long>(next),
                                fields.end());
  std::vector<char*> argv = fuzz::make_argv("vellbind", args);

  std::string standard_input = sources[1];
  std::FILE* in = fmemopen(standard_input.data(), standard_input.size(), "r");
  fuzz::memory_output out, err;
  out.open();
  err.open();
  auto saved = fuzz::standard_streams::swap({in, out.stream, err.stream});
  fuzz::sandbox::begin(setup);
  int status = -1;
  fuzz::call_result r = fuzz::call_trapping_exit([&] {
    status = vellbind::run(static_cast<int>(argv.size() - 1), argv.data());
  });
  std::vector<fuzz::sandbox::opened_file> opened = fuzz::sandbox::opened();
  std::vector<std::string> written = fuzz::sandbox::end();
  fuzz::standard_streams::swap(saved);
  std::fclose(in);
  out.close();
  err.close();
  std::string printed(out.buffer, out.size);
  std::string messages(err.buffer, err.size);
  out.release();
  err.release();
  if (r.exited) status = r.status;

  const expected want = reference_run(args, setup, (flags >> 2) & 3);
  FUZZ_CHECK(status == want.status);
  FUZZ_CHECK(printed == (want.version ? version_line : ""));
  FUZZ_CHECK(opened.size() == want.opened.size());
  for (std::size_t k = 0; k < opened.size(); ++k)
    FUZZ_CHECK(opened[k].path == want.opened[k].path &&
               opened[k].mode == want.opened[k].mode);
  int warnings = 0;
  for (std::size_t at = 0;
       (at = messages.find(home_warning, at)) != std::string::npos;
       at += sizeof home_warning - 1)
    ++warnings;
  // Paths are echoed in messages: one may hold the warning's text.
  bool echoed = false;
  for (const std::string& a : args)
    echoed |= a.find("$HOME") != std::string::npos;
  for (const auto& v : setup.environment)
    echoed |= v.value.find("$HOME") != std::string::npos;
  FUZZ_CHECK(echoed || warnings == want.warnings);
  // A key file is written only by a successful run, and is whole.
  FUZZ_CHECK(written.size() == (status == 0 && !want.version ? 1u : 0u));
  if (status == 0 && !want.version) FUZZ_CHECK(is_key_file(written[0]));
  return 0;
}
