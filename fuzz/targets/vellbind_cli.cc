// SPDX-License-Identifier: BSD-2-Clause
// The key-binding compiler's whole run, through the driver's own run(),
// with the command line, HOME and VELLBIND taken from the input, in a
// private directory that every path of the input stays in. Compared with a
// plain reading of the option rules and of the files the run finds: the
// exit status, the version line and the HOME warnings; a whole key file at
// the key path after a successful run, and nothing changed after a failed
// one; the source never written.
//
// Input: one flags byte, then NUL-separated fields: the value of HOME if
// flag 0x01, the value of VELLBIND if flag 0x02, then the arguments.
// Flags 0x0C pick the source the input file holds; 0x10 leaves the input
// file out; 0x20 puts a directory where the key file would go. A field that
// begins with a slash names a path from the private directory, which is also
// the working directory; a field with any other slash or with ".." is not
// run, so that nothing outside that directory is touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/args.hpp"
#include "common/streams.hpp"
#include "driver.hpp"
#include "memstream.hpp"

namespace {

namespace fs = std::filesystem;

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
// Standard input holds this one.
constexpr int stdin_source = 1;

const char home_warning[] = "cannot find $HOME - using current directory\n";
const char version_line[] = "vellbind  version 291+mbx077(QZ-r2)\n";

bool is_key_file(const std::string& k) {
  return k.size() >= 17 && std::memcmp(k.data(), "\0M+G", 4) == 0 &&
         k.compare(k.size() - 4, 4, "xEnd") == 0;
}

// The private directory of one input, which is also the working directory while
// it runs; removed afterwards, and the fuzzer's own working directory back
// before any check can fail, for the paths the fuzzer writes to.
fs::path private_directory;

const fs::path& root() { return private_directory; }

class in_root {
 public:
  in_root() : saved_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string name = std::string(base) + "/vellbind-cli-XXXXXX";
    if (saved_ < 0 || mkdtemp(name.data()) == nullptr ||
        chdir(name.c_str()) != 0)
      std::abort();
    private_directory = name;
  }
  ~in_root() {
    if (fchdir(saved_) != 0) std::abort();
    close(saved_);
    std::error_code ignored;
    fs::remove_all(private_directory, ignored);
  }
  in_root(const in_root&) = delete;
  in_root& operator=(const in_root&) = delete;

 private:
  int saved_;
};

// The field as the run gets it: a leading slash starts at the private
// directory. None for a field that could lead out of it.
std::optional<std::string> confined(const std::string& field) {
  if (field.find("..") != std::string::npos) return std::nullopt;
  const std::size_t slash = field.find('/');
  if (slash == std::string::npos) return field;
  // One name under the directory, or the directory itself; trailing slashes are
  // part of the test.
  const std::size_t last = field.find_last_not_of('/');
  if (slash != 0 || (last != std::string::npos && field.find('/', 1) < last))
    return std::nullopt;
  return root().string() + field;
}

struct variable {
  bool set = false;
  std::string value;
  const char* get() const { return set ? value.c_str() : nullptr; }
};

struct expected {
  int status = 0;
  bool version = false;
  int source_warnings = 0;  // for a default source path
  int key_warnings = 0;     // for a default key path
  std::string source;       // the file read; "-" for standard input
  std::string key;          // the file written; empty for none
};

// The options, read as the manual page states them.
expected reference_run(const std::vector<std::string>& args,
                       const variable& home, const variable& key_variable) {
  expected e;
  auto home_path = [&](const char* name, int& warnings) {
    if (home.set && !home.value.empty()) return home.value + "/" + name;
    ++warnings;
    return std::string("./") + name;
  };
  auto fail = [&] {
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
      if (a.size() > 8 && a[8] != '=') return fail();
      value = a.size() > 8 ? a.substr(9) : "";
    } else {
      return fail();
    }
    if (value.empty()) {
      if (i >= args.size()) return fail();
      value = args[i++];
    }
    have_output = true;
    output = value;
  }
  if (args.size() - i > 1) return fail();
  e.source = args.size() - i == 1 ? args[i]
                                  : home_path(".vellbind", e.source_warnings);
  e.key = have_output        ? output
          : key_variable.set ? key_variable.value
                             : home_path(".vell", e.key_warnings);
  return e;
}

std::optional<struct stat> stat_of(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Every name in the private directory, for a file left behind or taken away.
std::size_t entries() {
  std::size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(root());
       it != fs::recursive_directory_iterator(); ++it)
    ++n;
  return n;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The first failed check of one input, reported once the fuzzer's working
// directory is back.
const char* failed_check = nullptr;
#define CHECK(cond) \
  ((cond) || failed_check != nullptr ? (void)0 : (void)(failed_check = #cond))

void run_one(const std::uint8_t* data, std::size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  failed_check = nullptr;
  {
    const in_root here;
    run_one(data, size);
  }
  if (failed_check != nullptr) fuzz::check_failed(failed_check);
  return 0;
}

namespace {

void run_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t flags = data[0];
  std::vector<std::string> fields = fuzz::split_fields(data + 1, size - 1, 40);
  for (std::string& field : fields) {
    // Names past a directory entry's limit only fail at the first open.
    if (field.size() > 200) return;
    // A path holding the warning's text would make it seem written twice.
    if (field.find("cannot find") != std::string::npos) return;
    std::optional<std::string> inside = confined(field);
    if (!inside) return;
    field = *inside;
  }

  variable home, key_variable;
  std::size_t next = 0;
  for (auto [var, bit] :
       {std::pair{&home, 0x01}, std::pair{&key_variable, 0x02}}) {
    var->set = (flags & bit) != 0;
    if (var->set && next < fields.size()) var->value = fields[next++];
  }
  std::vector<std::string> args(fields.begin() + static_cast<long>(next),
                                fields.end());
  const int source = (flags >> 2) & 3;

  // The files the run meets: HOME's directory, the source (unless left out)
  // and, when asked, a directory in the key file's place.
  expected want = reference_run(args, home, key_variable);
  if (home.set && !home.value.empty()) fs::create_directories(home.value);
  if (!want.version && want.status == 0) {
    std::error_code ignored;
    if ((flags & 0x10) == 0 && want.source != "-" && !want.source.empty() &&
        !stat_of(want.source))
      std::ofstream(want.source, std::ios::binary) << sources[source];
    if ((flags & 0x20) != 0 && !stat_of(want.key))
      fs::create_directory(want.key, ignored);
  }
  const std::optional<struct stat> source_file =
      want.source == "-" ? std::nullopt : stat_of(want.source);
  const std::optional<struct stat> key_file = stat_of(want.key);
  const std::string source_before =
      source_file && S_ISREG(source_file->st_mode) ? contents(want.source) : "";

  const std::size_t entries_before = entries();

  // What the run must do with them.
  int warnings_wanted = want.source_warnings;
  if (!want.version && want.status == 0) {
    bool clean = compiles[stdin_source];
    if (want.source != "-")
      clean = source_file && S_ISREG(source_file->st_mode) && compiles[source];
    if (clean) warnings_wanted += want.key_warnings;
    const bool same = source_file && key_file &&
                      S_ISREG(source_file->st_mode) &&
                      source_file->st_dev == key_file->st_dev &&
                      source_file->st_ino == key_file->st_ino;
    const std::string directory = fs::path(want.key).parent_path().string();
    const bool directory_there =
        directory.empty() || fs::is_directory(directory);
    if (!clean || same || want.key.empty() || !directory_there ||
        (key_file && !S_ISREG(key_file->st_mode)))
      want.status = 1;
  }

  std::vector<char*> argv = fuzz::make_argv("vellbind", args);
  std::FILE* in = fuzz::memory_input(
      reinterpret_cast<const std::uint8_t*>(sources[stdin_source].data()),
      sources[stdin_source].size());
  blackbox::memstream out, err;
  const int status = vellbind::run(static_cast<int>(argv.size() - 1),
                                   argv.data(), {in, out.file(), err.file()},
                                   {key_variable.get(), home.get()});
  std::fclose(in);
  const std::string printed = out.contents();
  const std::string messages = err.contents();

  CHECK(status == (want.version ? 0 : want.status));
  CHECK(printed == (want.version ? version_line : ""));
  if (want.version) return;
  // The warnings come first, as the paths are chosen: the source's at
  // once, the key file's only after a clean compile.
  const std::string_view warning = home_warning;
  std::string_view rest = messages;
  int warnings = 0;
  for (; rest.substr(0, warning.size()) == warning;
       rest.remove_prefix(warning.size()))
    ++warnings;
  CHECK(warnings == warnings_wanted);
  if (want.source != "-" && !want.source.empty() && source_file &&
      S_ISREG(source_file->st_mode))
    CHECK(contents(want.source) == source_before);
  // A successful run adds the key file, if it was not there, and nothing
  // else; a failed one changes nothing.
  if (status == 0) {
    CHECK(is_key_file(contents(want.key)));
    CHECK(entries() == entries_before + (key_file ? 0 : 1));
  } else {
    CHECK(entries() == entries_before);
    CHECK(stat_of(want.key).has_value() == key_file.has_value());
  }
}

}  // namespace
