// SPDX-License-Identifier: BSD-2-Clause
// Runs a built program as a user would: chosen arguments, environment,
// standard input and working directory, and captures its exit status and
// both output streams byte for byte. Shared by every program's tests.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace blackbox {

struct invocation {
  // A suite program (a name in the build's bin directory, or its
  // program_path), started under the emulator when there is one; or the
  // path of any other program, started as it is.
  std::string program{};
  std::vector<std::string> args{};     // argv[1] onwards
  std::optional<std::string> argv0{};  // argv[0]; the program path by default
  std::string input{};                 // bytes fed to standard input (a pipe)
  std::optional<std::string> stdin_path{};  // read standard input from a file
  // Standard input is this open descriptor of the caller's, shared with the
  // child: its file offset afterwards shows how far the child read.
  std::optional<int> stdin_fd{};
  std::optional<std::string> stdout_path{};  // send standard output to a file
  // Standard output is this open descriptor of the caller's, its offset and
  // flags (O_APPEND) shared with the child; out then stays empty.
  std::optional<int> stdout_fd{};
  // The child starts from an environment holding PATH only; an entry with a
  // value sets that variable, an entry without one leaves it unset.
  std::map<std::string, std::optional<std::string>> env{};
  std::optional<std::filesystem::path> cwd{};
};

struct result {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended it, if any
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Absolute path of a suite program: $SUITE_BIN_DIR/name.
std::string program_path(std::string_view name);

// A cross build's programs run under an emulator (qemu-user), which the
// harness puts in front of them itself, since the system may have no
// handler that would start a foreign program on execve. The build sets
// SUITE_EMULATOR in the tests' environment to the emulator's command words,
// separated by blanks; it is empty or unset in a native build. An argv0
// given reaches the program through qemu's -0 option.
std::vector<std::string> emulator();
bool emulated();  // the programs run under an emulator

// The command words that start a suite program: the emulator's words (if
// any), then program_path(name). Every test that has another tool start a
// suite program (strace, prlimit, setpriv, sh -c, env, timeout) puts these
// words on that tool's command line, never program_path alone. run() does
// so itself for invocation.program when that names a suite program.
//
// A test that cannot hold under emulation skips there, with its reason:
//   if (blackbox::emulated()) GTEST_SKIP() << "strace would fail qemu's own "
//                                             "lseek, not the program's";
// Only for such reasons: the emulator itself makes the system calls the
// test counts or fails, or needs the memory the test takes away. Any other
// difference under emulation is a fault to find, not to skip.
std::vector<std::string> program_command(std::string_view name);

// At most one of input, stdin_path and stdin_fd may be given, and at most
// one of stdout_path and stdout_fd.
result run(const invocation& how);

// strace, with which tests make chosen system calls fail
// (-e inject=write:error=ENOSPC) or record them (-o FILE -e trace=read).
inline constexpr char strace_path[] = "/usr/bin/strace";

// Runs how.program as run() does, but under strace -f (its children traced
// too), with strace's own options first; without an -o among them, strace
// writes to /dev/null rather than into the program's standard error.
// LeakSanitizer, which cannot work in a process that is traced already, is
// turned off unless how.env sets ASAN_OPTIONS. how.argv0 is not used.
result run_traced(std::vector<std::string> strace_options,
                  const invocation& how);

// One system call of a traced run, as strace shows it.
struct system_call {
  std::string name;   // such as "openat" or "write"
  std::string path;   // the file it names or acts on; "" for none
  long result = 0;    // what it returned; -1 when it failed
  std::string error;  // the failure's errno name ("ENOSPC"), or ""
};

struct traced_result {
  result run;                      // status, signal and output, as run()
  std::vector<system_call> calls;  // in the order they were made
};

// Runs how under strace (as run_traced, with strace's options first: the
// calls to trace, failures to inject) and returns the calls it made, each
// with the path it names or the file its descriptor is open on; a path
// relative to a directory's descriptor is joined to that directory's. Only the
// calls whose path begins with `under` are kept ("" keeps them all).
traced_result trace_calls(std::vector<std::string> strace_options,
                          const invocation& how, std::string_view under = "");

// prlimit, with which tests cap a run's data segment (--data) or the size
// of the files it writes (--fsize).
inline constexpr char prlimit_path[] = "/usr/bin/prlimit";

// Runs how as run() does, under prlimit --data=bytes (a suite program
// started with its emulator's words, if any): the kernel holds brk and
// private mappings alike to that cap, so malloc's every way of getting
// memory fails at it, as on a machine that has no more.
result run_with_data_limit(long bytes, const invocation& how);

// The smallest data limit, in bytes and a whole number of pages, under
// which a run of how goes through (went_through holds for its result); none
// when even 1 GiB is too little. A run that goes through under a limit goes
// through under any larger one, so the limit is found by bisection in about
// twenty runs. One page means that the system does not enforce the limit.
std::optional<long> smallest_data_limit(
    const invocation& how,
    const std::function<bool(const result&)>& went_through);

// A fresh directory under the system's temporary directory, removed with all
// its contents when the object goes away.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes);
bool file_exists(const std::filesystem::path& p);

// Builds a byte string from a list of byte values, e.g. bytes({0x80, 0x03}).
std::string bytes(std::initializer_list<int> values);

// Turns a case's one-sentence purpose into a GoogleTest name (letters,
// digits and underscores), for readable test names in ctest's listing.
std::string test_name(std::string_view purpose, std::size_t index);

// The name generator for a table of cases that each have a `purpose`:
//   INSTANTIATE_TEST_SUITE_P(table, suite, testing::ValuesIn(cases),
//                            blackbox::name_from_purpose);
inline constexpr auto name_from_purpose = [](const auto& info) {
  return test_name(info.param.purpose, info.index);
};

// Renders bytes as space-separated hex pairs, for readable failures.
std::string hex(std::string_view data);

// The C library's text for an errno value, for the messages a test expects:
// a test names the error, not one C library's wording of it.
std::string error_text(int errnum);

// Integration tests need tools from other packages (strace, prlimit,
// t1utils, fonts). On a developer's machine a missing one skips the test;
// where SUITE_REQUIRE_INTEGRATION is set, as in CI, it fails it. Both
// record the failure where it is required; the caller then skips.
void integration_missing(std::string_view why);
// True when the program at path can be run; otherwise integration_missing.
bool have_tool(const char* path);

}  // namespace blackbox
