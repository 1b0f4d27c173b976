// SPDX-License-Identifier: BSD-2-Clause
// Process runner for black-box tests: fork, exec with a sealed environment,
// feed standard input through a pipe and drain both outputs with poll so
// that no amount of output can deadlock the child or the test.
#include "blackbox.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace blackbox {

// Runs suite programs and system tools as child processes for black-box tests and collects what
// they write and how they end. Program names resolve through SUITE_BIN_DIR, and a SUITE_EMULATOR
// command line, when set, is put in front of each suite program. The run function builds argv and
// a fresh environment, forks, and then feeds input and drains both outputs in one poll loop until
// the child closes them. run_traced, trace_calls and run_with_data_limit place the same invocation
// under strace or prlimit and pass it back through run. scratch_dir owns a temporary directory for
// a test's lifetime.
std::string program_path(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const char* dir = std::getenv("SUITE_BIN_DIR");
  if (dir == nullptr || *dir == '\0')
    throw std::runtime_error(
        "SUITE_BIN_DIR is not set; run the tests through ctest");
  return std::string(dir) + "/" + std::string(name);
}

// The words are split on whitespace, so "a -x b" gives three words. An unset or blank
// SUITE_EMULATOR gives an empty list, which callers take to mean a native run.
std::vector<std::string> emulator() {
  std::vector<std::string> words;
  const char* text = std::getenv("SUITE_EMULATOR");
  std::istringstream in(text != nullptr ? text : "");
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool emulated() { return !emulator().empty(); }

// Throws, through program_path, when the name has no slash and SUITE_BIN_DIR is unset.
std::vector<std::string> program_command(std::string_view name) {
  std::vector<std::string> words = emulator();
  words.push_back(program_path(name));
  return words;
}

namespace {

// A name, or a path in the bin directory, is a suite program; other paths are
// tools of the system (sh, strace), which run natively.
bool is_suite_program(std::string_view program) {
  // A name without a slash always counts as a suite program. A path counts only if its parent
  // equals SUITE_BIN_DIR as written; symlinks are not resolved.
  if (program.find('/') == std::string_view::npos) return true;
  const char* dir = std::getenv("SUITE_BIN_DIR");
  if (dir == nullptr || *dir == '\0') return false;
  return std::filesystem::path(program).parent_path() ==
         std::filesystem::path(dir);
}

// The words that start a program under another tool (strace, prlimit).
std::vector<std::string> command_words(std::string_view program) {
  return is_suite_program(program)
             ? program_command(program)
             : std::vector<std::string>{std::string(program)};
}

// The message goes straight to descriptor 2, which by then may already be the stderr pipe, so the
// test sees it in err. Exit status 127 tells a failed setup or exec apart from the program's own
// exit codes.
[[noreturn]] void child_fail(const char* what) {
  // Only async-signal-safe calls between fork and exec.
  const char* msg = strerror(errno);
  ssize_t r = write(2, "blackbox: ", 10);
  r = write(2, what, std::strlen(what));
  r = write(2, ": ", 2);
  r = write(2, msg, std::strlen(msg));
  r = write(2, "\n", 1);
  (void)r;
  _exit(127);
}

}  // namespace

result run(const invocation& how) {
  std::string path = program_path(how.program);
  // Each source adds one, so at most one of input, stdin_path and stdin_fd may be given. Empty
  // input counts as no input.
  if ((!how.input.empty()) + how.stdin_path.has_value() +
          how.stdin_fd.has_value() >
      1)
    throw std::invalid_argument("more than one standard input given");
  if (how.stdout_path && how.stdout_fd)
    throw std::invalid_argument("more than one standard output given");
  std::vector<std::string> argv_s;
  // Under an emulator, execve starts the emulator's first word, and the suite program's path
  // becomes an argument. A wanted argv0 is handed over as "-0 name" instead of as argv[0].
  if (std::vector<std::string> emu = emulator();
      !emu.empty() && is_suite_program(how.program)) {
    argv_s = emu;
    if (how.argv0) argv_s.insert(argv_s.end(), {"-0", *how.argv0});
    argv_s.push_back(path);
    path = argv_s.front();
  } else {
    argv_s.push_back(how.argv0 ? *how.argv0 : path);
  }
  argv_s.insert(argv_s.end(), how.args.begin(), how.args.end());
  std::vector<char*> argv;
  // The char pointers point into argv_s, which must stay alive and unchanged until execve.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Nothing is inherited from the test's own environment. An entry whose value is nullopt removes
  // the variable, even the default PATH. The map keeps the entries sorted by name.
  std::map<std::string, std::optional<std::string>> env_map;
  env_map["PATH"] = "/usr/bin:/bin";
  for (auto& [k, v] : how.env) env_map[k] = v;
  std::vector<std::string> env_s;
  for (auto& [k, v] : env_map)
    if (v) env_s.push_back(k + "=" + *v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps every pipe end out of the exec'd program. The copies that dup2 makes on 0, 1
  // and 2 do not carry the flag, so only those survive.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) ||
      pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The parent may ignore SIGPIPE, and an ignored signal stays ignored across exec, so the child
    // gets the default back.
    signal(SIGPIPE, SIG_DFL);
    if (how.cwd && chdir(how.cwd->c_str()) != 0) child_fail("chdir");
    if (how.stdin_path) {
      int fd = open(how.stdin_path->c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, 0) < 0) child_fail("stdin");
    } else if (how.stdin_fd) {
      if (dup2(*how.stdin_fd, 0) < 0) child_fail("stdin");
    } else if (dup2(in_pipe[0], 0) < 0) {
      child_fail("dup2");
    }
    if (how.stdout_path) {
      int fd =
          open(how.stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) child_fail("stdout");
    } else if (how.stdout_fd) {
      if (dup2(*how.stdout_fd, 1) < 0) child_fail("stdout");
    } else if (dup2(out_pipe[1], 1) < 0) {
      child_fail("dup2");
    }
    if (dup2(err_pipe[1], 2) < 0) child_fail("dup2");
    execve(path.c_str(), argv.data(), envp.data());
    // Reached only when execve fails.
    child_fail(path.c_str());
  }
  // The parent drops the child's ends, so its reads see end of file once the child and anything it
  // started have closed theirs.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  // The child may exit before taking all its input; that must not kill us.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  // The old action is put back after the loop.
  sigaction(SIGPIPE, &ignore, &old);

  result res;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // Non-blocking, so that a child busy writing a large output while it
  // reads is never waited on by a test that is itself blocked writing.
  fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  // Without piped input the write end closes at once, so a child that reads stdin sees end of file
  // and does not wait.
  if (how.stdin_path || how.stdin_fd || how.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    // A timeout means 60 seconds with no event on any descriptor, not 60 seconds in all. A timeout
    // or a poll error kills the child, and whatever was collected so far is returned.
    int ready = poll(fds, static_cast<nfds_t>(n), 60000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {  // a hung program fails its test instead of the run
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < n; ++i) {
      // revents also reports POLLHUP and POLLERR. A hung-up input pipe then fails its write with
      // EPIPE and is closed, and a hung-up output gives a read of 0.
      if (fds[i].revents == 0) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        // At most 64 KiB goes out per round, and partial writes move written forward by what was
        // taken.
        ssize_t w =
            write(in_fd, how.input.data() + written,
                  std::min<std::size_t>(how.input.size() - written, 65536));
        if (w > 0) written += static_cast<std::size_t>(w);
        // EAGAIN only means the pipe is full; the next POLLOUT retries. Any other error drops the
        // rest of the input.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) ||
            written == how.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
      } else {
        // A read of 0 is end of file. Any error except EINTR also closes that output.
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) {
          (fd == out_fd ? res.out : res.err)
              .append(buf, static_cast<std::size_t>(r));
        } else if (r == 0 || errno != EINTR) {
          close(fd);
          (fd == out_fd ? out_fd : err_fd) = -1;
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  sigaction(SIGPIPE, &old, nullptr);

  int st = 0;
  // The child is reaped here even after SIGKILL. Only one of status and signal is set, depending
  // on how the child ended.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) {
    res.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    res.signal = WTERMSIG(st);
  }
  return res;
}

// mkdtemp replaces the XXXXXX in place and creates the directory for the owner only.
scratch_dir::scratch_dir() {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "suite-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// Errors are collected in ec and ignored, so the destructor never throws.
scratch_dir::~scratch_dir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    // Adding owner rwx to each directory lets remove_all list and delete what is inside.
    if (it->is_directory(ec))
      std::filesystem::permissions(it->path(),
                                   std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  // Reads the whole file as bytes, NULs and CRs included.
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::filesystem::path& p, std::string_view data) {
  // The stream is checked after the write, so a failed open also throws.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  // symlink_status makes a dangling symlink count as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

// Each value is cut to char, so bytes({0x81, 0x5f}) is a two-byte string.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Each run of ASCII letters and digits becomes one underscore-led word. For example, ("pofix keeps
// CR-LF", 3) gives "3_pofix_keeps_CR_LF". The name stops growing once it reaches 60 characters.
std::string test_name(std::string_view purpose, std::size_t index) {
  std::string s = std::to_string(index);
  bool gap = true;
  for (char c : purpose) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c >= '0' && c <= '9');
    if (word) {
      if (gap) s += '_';
      s += c;
    }
    gap = !word;
    if (s.size() >= 60) break;
  }
  return s;
}

// For example, bytes 0x81 0x5f give "81 5f".
std::string hex(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : data) {
    if (!s.empty()) s.push_back(' ');
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

std::string error_text(int errnum) { return std::strerror(errnum); }

// The traced command includes the emulator words for a suite program, so strace then traces the
// emulator. -f follows children, the trace goes to /dev/null unless the caller passes -o, and
// ASAN_OPTIONS is set only when the caller has not set it.
result run_traced(std::vector<std::string> strace_options,
                  const invocation& how) {
  invocation traced = how;
  traced.program = strace_path;
  traced.argv0.reset();
  std::vector<std::string>& args = traced.args;
  args = {"-f"};
  args.insert(args.end(), strace_options.begin(), strace_options.end());
  if (std::find(strace_options.begin(), strace_options.end(), "-o") ==
      strace_options.end())
    args.insert(args.end(), {"-o", "/dev/null"});
  const std::vector<std::string> command = command_words(how.program);
  args.insert(args.end(), command.begin(), command.end());
  args.insert(args.end(), how.args.begin(), how.args.end());
  traced.env.try_emplace("ASAN_OPTIONS", "detect_leaks=0");
  return run(traced);
}

namespace {

// The text of an argument that starts at `at`: a quoted string, unescaped
// as far as paths need, or a descriptor's <path> annotation; "" for none.
std::string path_argument(std::string_view line, std::size_t& at) {
  // A backslash inside quotes takes the next character as it is, and at is left on the closing
  // quote. Outside quotes, only a <...> before the next comma or parenthesis counts: 3</w/a> gives
  // "/w/a".
  std::string text;
  if (at < line.size() && line[at] == '"') {
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      text += line[at];
    }
    return text;
  }
  const std::size_t end = line.find_first_of(",)", at);
  const std::size_t open = line.find('<', at);
  if (open == std::string_view::npos || open > end) return text;
  const std::size_t close = line.find('>', open);
  return std::string(line.substr(open + 1, close - open - 1));
}

// One line of strace -y's output, or none for a signal, an exit or a call
// split over two lines.
std::optional<system_call> parse_call(std::string_view line) {
  // Leading pid digits from -f are skipped. Signal lines (---), exit lines (+++) and unfinished
  // calls without " = " give nothing.
  std::size_t at = line.find_first_not_of("0123456789 ");
  const std::size_t paren = line.find('(', at);
  const std::size_t equals = line.rfind(" = ");
  if (at == std::string_view::npos || paren == std::string_view::npos ||
      equals == std::string_view::npos || line[at] == '-' || line[at] == '+')
    return std::nullopt;
  system_call call;
  call.name = std::string(line.substr(at, paren - at));
  at = paren + 1;
  std::string first = path_argument(line, at);
  const std::size_t comma = line.find(", ", at);
  const auto ends_with = [&call](std::string_view end) {
    return call.name.size() >= end.size() &&
           call.name.compare(call.name.size() - end.size(), end.size(), end) ==
               0;
  };
  // For *at calls with a quoted second argument, a relative name joins the directory of the first
  // argument. For example, openat(3</w>, "a", ...) records "/w/a"; an absolute name is kept as it
  // is.
  if (comma != std::string_view::npos && comma + 2 < line.size() &&
      line[comma + 2] == '"' &&
      (ends_with("at") || ends_with("at2") || call.name == "statx")) {
    // A name relative to the directory of the first argument.
    std::size_t name_at = comma + 2;
    const std::string name = path_argument(line, name_at);
    call.path = !name.empty() && name[0] == '/' ? name : first + "/" + name;
  } else {
    call.path = first;
  }
  std::string_view rest = line.substr(equals + 3);
  // For "-1 ENOENT (No such file)", the three characters "-1 " are skipped, and error becomes
  // "ENOENT".
  call.result = std::strtol(std::string(rest).c_str(), nullptr, 10);
  if (call.result == -1) {
    rest.remove_prefix(std::min<std::size_t>(3, rest.size()));
    call.error = std::string(rest.substr(0, rest.find(' ')));
  }
  return call;
}

}  // namespace

traced_result trace_calls(std::vector<std::string> strace_options,
                          const invocation& how, std::string_view under) {
  // -y makes strace print descriptors with their paths. The log lives in its own scratch
  // directory, which is removed on return.
  scratch_dir logs;
  const std::string log = (logs / "trace").string();
  strace_options.insert(strace_options.begin(), {"-y", "-o", log});
  traced_result traced{run_traced(std::move(strace_options), how), {}};
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) {
    std::optional<system_call> call = parse_call(line);
    // Only calls whose path starts with under are kept; an empty under keeps every parsed call.
    if (call && call->path.compare(0, under.size(), under) == 0)
      traced.calls.push_back(std::move(*call));
  }
  return traced;
}

result run_with_data_limit(long bytes, const invocation& how) {
  invocation capped = how;
  capped.program = prlimit_path;
  capped.argv0.reset();
  // prlimit sets the data segment limit in bytes for the command after "--".
  capped.args = {"--data=" + std::to_string(bytes), "--"};
  const std::vector<std::string> command = command_words(how.program);
  capped.args.insert(capped.args.end(), command.begin(), command.end());
  capped.args.insert(capped.args.end(), how.args.begin(), how.args.end());
  return run(capped);
}

std::optional<long> smallest_data_limit(
    const invocation& how,
    const std::function<bool(const result&)>& went_through) {
  // Binary search over page counts: fails always holds a count that did not pass, and enough one
  // that did. With 4096-byte pages it starts from 1 and 262144 pages (1 GiB). It assumes success
  // only grows with the limit.
  const long page = sysconf(_SC_PAGESIZE);
  const auto runs = [&](long pages) {
    return went_through(run_with_data_limit(pages * page, how));
  };
  if (runs(1)) return page;
  long fails = 1, enough = (1L << 30) / page;
  if (!runs(enough)) return std::nullopt;
  while (enough - fails > 1) {
    const long mid = fails + (enough - fails) / 2;
    (runs(mid) ? enough : fails) = mid;
  }
  return enough * page;
}

// The missing tool becomes a failure only when SUITE_REQUIRE_INTEGRATION is set; otherwise the
// caller may skip.
void integration_missing(std::string_view why) {
  if (std::getenv("SUITE_REQUIRE_INTEGRATION") != nullptr) ADD_FAILURE() << why;
}

bool have_tool(const char* path) {
  if (access(path, X_OK) == 0) return true;
  integration_missing(std::string(path) + " is missing");
  return false;
}

}  // namespace blackbox
