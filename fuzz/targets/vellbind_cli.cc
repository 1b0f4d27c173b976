// The key-binding compiler's command line, run whole through its driver in
// a sandbox: no file is opened for real, HOME and VELLBIND come from the
// input, and the exits of usage, version and errors are trapped.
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

constexpr char version_line[] = "vellbind  version 291+mbx077(QZ-r2)\n";

bool is_key_file(const std::string& k) {
  return k.size() >= 17 && std::memcmp(k.data(), "\0M+G", 4) == 0 &&
         k.compare(k.size() - 4, 4, "xEnd") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
  std::vector<std::string> args(fields.begin() + static_cast<long>(next), fields.end());
  std::vector<char*> argv = fuzz::make_argv("vellbind", args);

  std::string standard_input = sources[1];
  std::FILE* in = fmemopen(standard_input.data(), standard_input.size(), "r");
  fuzz::memory_output out;
  out.open();
  auto saved = fuzz::standard_streams::swap({in, out.stream, fuzz::null_sink()});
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
  std::string printed(out.buffer, out.size);
  out.release();

  if (r.exited) status = r.status;
  FUZZ_CHECK(status == 0 || status == 1);
  // Standard output carries the version line and nothing else.
  FUZZ_CHECK(printed.empty() || printed == version_line);
  if (!printed.empty()) {
    FUZZ_CHECK(status == 0 && opened.empty());
    return 0;
  }
  // At most the source and the key file are opened, the key file only
  // for writing and only after a clean compile.
  FUZZ_CHECK(written.size() <= 1);
  FUZZ_CHECK(opened.size() <= 2);
  if (status == 0) {
    FUZZ_CHECK(written.size() == 1);
    FUZZ_CHECK(is_key_file(written[0]));
  }
  for (const auto& f : opened)
    FUZZ_CHECK(f.mode == "r" || f.mode == "wb");
  return 0;
}
